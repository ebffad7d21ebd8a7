// Started programs.
//
// A program is started from an argument vector, never through a shell: the first
// element is the program's absolute path (StartProgram finds a program of the
// program folder by its file name), the rest are its arguments. The program gets
// this process's environment and working folder, the standard input, output and
// error, and no other descriptor (the suite opens everything close-on-exec).
//
// Dropping a Process leaves the program running, as closing a process handle does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Event.h"

namespace platform {

class Process {
 public:
  // Starts argv[0] (an absolute path) with argv as its argument vector. nullptr when
  // the vector is empty, the path is not absolute or the program cannot be started
  // (the reason in `error` when given).
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv,
                                        std::string* error = nullptr);
  // The same, with `working_folder` as the program's working folder ("" keeps this
  // process's). nullptr also when that folder cannot be entered.
  static std::unique_ptr<Process> StartIn(const std::vector<std::string>& argv,
                                          const std::string& working_folder,
                                          std::string* error = nullptr);
  // The same as Start, with the program's standard input, output and error on
  // /dev/null instead of this process's (a program run hidden, with no console).
  static std::unique_ptr<Process> StartWithNullStreams(const std::vector<std::string>& argv,
                                                       std::string* error = nullptr);
  // Starts the program `file_name` of the program folder (platform::ProgramDir) with
  // `args` after it. A name with a '/' or one that is "." or ".." is refused.
  static std::unique_ptr<Process> StartProgram(const std::string& file_name,
                                               const std::vector<std::string>& args,
                                               std::string* error = nullptr);

  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Id() const { return pid_; }
  // True until the program has ended.
  bool IsRunning();
  // Waits up to `timeout_ms` (kInfinite: no limit) for the program to end. True when
  // it has ended; a time-out returns false and leaves it running.
  bool Wait(uint32_t timeout_ms);
  // The exit code once ended: the program's exit status, or 128 + the signal that
  // ended it. Empty while it runs.
  std::optional<int> ExitCode();
  // Ends the program at once (SIGKILL) and waits for it. True when it has ended
  // (also when it had ended before); false only when it could not be ended.
  bool Terminate();

 private:
  explicit Process(int pid);
  static std::unique_ptr<Process> Spawn(const std::vector<std::string>& argv,
                                        const std::string& working_folder, bool null_streams,
                                        std::string* error);
  // Collects the exit status if the program has ended; true when it has.
  bool ReapLocked(bool block);

  const int pid_;
  int pidfd_ = -1;
  std::mutex mutex_;
  std::optional<int> exit_code_;
};

}  // namespace platform
