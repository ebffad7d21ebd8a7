/*
 * Holds dialog behaviour apart from the windows: the progress logic acts through the loop and view
 * it is given, while the free functions format, parse and start programs. Constructing
 * ProgressDialogLogic connects the timer handler, but nothing ticks until OnInitDialog sets the
 * timer.
 */
#include "host/SmallDialogs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/DialogText.h"
#include "host/HostCommandLine.h"
#include "platform/Alert.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace host {

ProgressDialogLogic::ProgressDialogLogic(ITrayLoop& loop, ITrayView& view) : loop_(loop), view_(view) {
  // The handler captures this, so the loop must not fire it after this object is destroyed.
  loop_.SetTimerHandler([this](int id) { OnTimer(id); });
}

void ProgressDialogLogic::OnInitDialog() {
  view_.SetText(kIdText, UiText(98));
  loop_.SetTimer(kTimerStep, kStepMs);
}

void ProgressDialogLogic::OnTimer(int id) {
  // Runs for any timer id, whereas the bar moves only for kTimerStep.
  view_.RaiseTopmost();
  if (id == kTimerStep) view_.StepProgress(kIdBar);
}

AboutTexts MakeAboutTexts(const std::string& serial, const std::string& version, uint16_t type_word,
                          uint16_t firmware_word) {
  AboutTexts t;
  t.serial = serial;
  t.version_line = Format("%s %s", UiText(4).c_str(), version.c_str());
  // Type word 0x1234 with firmware word 0x00AB gives "12.00AB"; the type word's low byte is not
  // shown.
  t.firmware = Format("%x.%04X", static_cast<unsigned>(type_word >> 8), static_cast<unsigned>(firmware_word));
  return t;
}

int32_t ReadHeightBox(const std::string& text) {
  // Up to 127 characters are read from the box.
  return ParseValueWord(std::string_view(text).substr(0, 127));
}

std::vector<std::string> DiagnoseArguments(const std::string& serial) {
  if (serial.empty()) return {};
  return {"/diagnose", serial};
}

bool StartTool(const std::string& file_name, const std::vector<std::string>& args) {
  const std::string path = platform::JoinPath(platform::ProgramDir(), file_name);
  std::string error;
  int number = 0;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Any failure to read the status is reported as ENOENT, not just a missing file.
  if (ec || !std::filesystem::exists(status)) {
    number = ENOENT;
  } else if ((status.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none ||
             !std::filesystem::is_regular_file(status)) {
    number = EACCES;
  } else if (platform::Process::StartProgram(file_name, args, &error)) {
    return true;
  }
  // A number still 0 here means StartProgram itself failed, so its own error text is used.
  const std::string reason = number != 0 ? std::strerror(number) : error;
  const std::string line = Format("Cannot start %s,ret:[%d], lastError:%s\n", path.c_str(), number, reason.c_str());
  platform::ShowAlert("Error", line, platform::AlertButtons::kOk, platform::AlertIcon::kError);
  LogErrorLine(line);
  return false;
}

}  // namespace host
