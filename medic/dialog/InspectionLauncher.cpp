/*
 * Starts an external program from the program folder and turns the outcome into dialog state or an
 * error box. The two public functions build an argument vector and hand it to one shared start
 * routine, which goes through the caller's IStartTool, so a real start and a recorded one take the
 * same path. Success marks the suite to stay closed, a declined start is silent, and other
 * failures are shown and logged.
 */
#include "medic/dialog/InspectionLauncher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/ErrorLogImpl.h"
#include "medic/MedicDialogState.h"
#include "medic/MedicView.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace JY_ANE {
namespace {

bool Launch(MedicDialogState& state, IStartTool& tool, const std::vector<std::string>& args) {
  const ToolStartResult result = tool.Start(kInspectionToolName, args);
  if (result.started) {
    state.SetKeepSuiteClosed(true);
    return true;
  }
  if (result.cancelled) return false;
  const std::string path = platform::JoinPath(platform::ProgramDir(), kInspectionToolName);
  // A longer message is cut to 1023 characters, still null-terminated, so a very long path can
  // push out the reason at the end.
  char text[1024];
  std::snprintf(text, sizeof text, "Start of %s failed: error %d, %s\n", path.c_str(),
                result.error, result.reason.c_str());
  state.View().MessageBox({"Error", text, platform::AlertButtons::kOk, platform::AlertIcon::kError});
  ErrorLogImpl::Instance().Write("[ERROR]:");
  // The text holds a path, so it is passed as an argument; used as the format, a '%' in the path
  // would be read as a conversion.
  ErrorLogImpl::Instance().Write("%s", text);
  return false;
}

}  // namespace

ToolStartResult ProgramStartTool::Start(const std::string& file_name,
                                        const std::vector<std::string>& args) {
  ToolStartResult result;
  const std::string path = platform::JoinPath(platform::ProgramDir(), file_name);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The error_code overload does not throw; a failed lookup of whatever kind is reported as
  // ENOENT.
  if (ec || !std::filesystem::exists(status)) {
    result.error = ENOENT;
  } else if (!std::filesystem::is_regular_file(status) ||
             (status.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none) {
    // Only the owner's execute bit counts: mode 0644 ends here, 0755 goes on to the start.
    result.error = EACCES;
  } else {
    std::string error;
    if (platform::Process::StartProgram(file_name, args, &error)) {
      result.started = true;
      return result;
    }
    result.reason = error;
    return result;
  }
  result.reason = std::strerror(result.error);
  return result;
}

ToolStartResult RecordingStartTool::Start(const std::string& file_name,
                                          const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  calls_.push_back({file_name, args});
  return result_;
}

void RecordingStartTool::SetResult(const ToolStartResult& result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

std::vector<RecordingStartTool::Call> RecordingStartTool::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool LaunchInspectionTool(MedicDialogState& state, IStartTool& tool, const std::string& serial,
                          bool expert) {
  std::vector<std::string> args = {"/select", serial};
  if (expert) args.push_back("/expert");
  return Launch(state, tool, args);
}

bool LaunchInspectionDetect(MedicDialogState& state, IStartTool& tool) {
  IMedicView& view = state.View();
  const int selected = view.ComboSelection(kIdSerialCombo);
  const std::vector<std::string> items = view.ComboItems(kIdSerialCombo);
  if (selected < 0 || static_cast<size_t>(selected) >= items.size() || items[selected].empty())
    return false;
  const std::string path = platform::JoinPath(platform::ProgramDir(), kInspectionToolName);
  // A file that cannot be opened ends quietly here; with ProgramStartTool, one that opens but is
  // not executable gets as far as Launch's error box.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return Launch(state, tool, {"/detect", items[selected], "/expert"});
}

}  // namespace JY_ANE
