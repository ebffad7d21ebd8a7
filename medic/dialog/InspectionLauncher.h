// Hands a diagnosed frame over to the maker's assembly inspection tool, "Brevik" in
// the program folder (a separate program, not part of this suite).
//
// The tool is started from an argument vector through an IStartTool, never through a
// shell, so a serial number with blanks, ';' or '%' reaches it as one argument. A
// start that worked means the tool takes over the frame: the dialog state's
// KeepSuiteClosed is set, so that closing KavrelMedic does not restart the suite.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace JY_ANE {

class MedicDialogState;

inline constexpr char kInspectionToolName[] = "Brevik";

struct ToolStartResult {
  bool started = false;
  bool cancelled = false;  // the user declined the start: nothing is shown
  int error = 0;           // an errno value when it did not start
  std::string reason;      // the system's text for it
};

// Starts a program of the program folder with an argument vector.
class IStartTool {
 public:
  virtual ~IStartTool() = default;
  virtual ToolStartResult Start(const std::string& file_name, const std::vector<std::string>& args) = 0;
};

// Through platform::Process::StartProgram; a missing file gives ENOENT, one that is
// not an executable regular file EACCES.
class ProgramStartTool : public IStartTool {
 public:
  ToolStartResult Start(const std::string& file_name, const std::vector<std::string>& args) override;
};

// Records every start and answers with a preset result (started by default).
class RecordingStartTool : public IStartTool {
 public:
  struct Call {
    std::string file_name;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
  };
  ToolStartResult Start(const std::string& file_name, const std::vector<std::string>& args) override;
  void SetResult(const ToolStartResult& result);
  std::vector<Call> Calls() const;

 private:
  mutable std::mutex mutex_;
  ToolStartResult result_{true, false, 0, {}};
  std::vector<Call> calls_;
};

// Starts the tool for `serial`: "/select SERIAL /expert" when `expert`, else
// "/select SERIAL". A failed start (not a cancelled one) shows the box "Error" with
// "Start of PATH failed: error ERROR, REASON\n" and logs it. True when it
// started.
bool LaunchInspectionTool(MedicDialogState& state, IStartTool& tool, const std::string& serial,
                          bool expert);

// Starts the tool in detect mode ("/detect SERIAL /expert") for the serial selected in
// the main dialog's combo box. Nothing happens without a selection or when the tool
// cannot be opened for reading in the program folder. True when it started.
bool LaunchInspectionDetect(MedicDialogState& state, IStartTool& tool);

}  // namespace JY_ANE
