// The control texts of the main dialog: which text of the UI text table
// (JY_KV_Service::UIStringImpl) each control shows, set once when the dialog opens.
#pragma once

#include <array>

namespace host {

struct ControlText {
  int control_id;
  int text_index;
};

// In the order the dialog sets them.
inline constexpr std::array<ControlText, 34> kMainDialogControlTexts = {{
    {1125, 28}, {1129, 29}, {1130, 30}, {1061, 31}, {1131, 62}, {1126, 32}, {1019, 33},
    {1020, 34}, {1127, 36}, {1059, 37}, {1102, 38}, {1128, 41}, {1118, 47}, {1107, 48},
    {1144, 49}, {1042, 50}, {1043, 51}, {1045, 52}, {1048, 53}, {1099, 54}, {1009, 55},
    {1021, 35}, {1018, 59}, {1123, 57}, {1124, 56}, {1105, 58}, {1106, 60}, {1035, 61},
    {1104, 43}, {1121, 45}, {1110, 46}, {1029, 42}, {1011, 39}, {1012, 40},
}};

// The text index of control `control_id`; 0 (no text) for a control not in the table.
int MainDialogControlTextIndex(int control_id);

}  // namespace host
