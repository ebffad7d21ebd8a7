// The logic of the tray program's small dialogs, without their windows: what each
// one shows in its controls, its timers and what its buttons do. The windows (Qt)
// hand their controls over as an ITrayView and their timers as an ITrayLoop of their
// own, so tests drive them with RecordingTrayView and ManualLoop.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/HintDialogLogic.h"
#include "host/TrayLoop.h"
#include "host/TrayView.h"

namespace host {

// Button ids every dialog shares.
inline constexpr int kIdDialogOk = 1;
inline constexpr int kIdDialogCancel = 2;

// The hint with a countdown on its OK button (dialog 153), shared with the other
// programs' windows.
using foundation::HintDialogLogic;

// The progress window shown while a frame's data are reset (dialog 176): above
// every window, its bar stepping every 500 ms.
class ProgressDialogLogic {
 public:
  static constexpr int kIdBar = 1097;
  static constexpr int kIdText = 1100;
  static constexpr int kTimerStep = 41;
  static constexpr uint32_t kStepMs = 500;

  ProgressDialogLogic(ITrayLoop& loop, ITrayView& view);
  void OnInitDialog();
  void OnTimer(int id);

 private:
  ITrayLoop& loop_;
  ITrayView& view_;
};

// The About box's lines (dialog 100).
struct AboutTexts {
  std::string serial;
  std::string version_line;  // "%s %s": UI text 4 and the version
  std::string firmware;      // "%x.%04X": type word's high byte, firmware word
};
AboutTexts MakeAboutTexts(const std::string& serial, const std::string& version, uint16_t type_word,
                          uint16_t firmware_word);

// The height box of the height dialog (181) read as a number: the leading decimal
// digits (0 when there are none), saturated at the int32 range.
int32_t ReadHeightBox(const std::string& text);

// The diagnostics program's arguments for ToolsDialog2: "/diagnose" and the serial,
// or none without a serial.
std::vector<std::string> DiagnoseArguments(const std::string& serial);

// Starts `file_name` of the program folder with `args`. On failure shows the box
// "Error" with "Cannot start %s,ret:[%d], lastError:%s\n" (the file, the error
// number, its text), logs "[ERROR]:" and the same line, and returns false.
bool StartTool(const std::string& file_name, const std::vector<std::string>& args);

}  // namespace host
