// The two tables of interface texts (see UIStringImpl).
#pragma once

namespace JY_KV_Service {

inline constexpr int kUIStringCount = 179;

struct UIStringRow {
  int index;         // 1..179
  bool wide;         // read as a wide text by its users
  const char* text;  // UTF-8
};

extern const UIStringRow kEnglishUIStrings[kUIStringCount];
extern const UIStringRow kChineseUIStrings[kUIStringCount];

}  // namespace JY_KV_Service
