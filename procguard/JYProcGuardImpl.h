// The application guard: ends the suite's programs of one brand before a tool opens
// a touch frame itself, takes the frame from the digitizer service and stops the
// service, and afterwards gives everything back.
//
// Per brand, within one process:
//   idle -> terminate: main program asked to quit and its path remembered (memory and
//           registry), companion ended, service link open and claiming, services
//           stopped and the flag set (memory and registry)
//        -> restore: claim released and link closed, service started and the flag
//           "false", main program started again and the path cleared -> idle.
// A later process that runs only the restore takes path and flag from the registry
// (HKCU "Software\KVApplicationManage").
//
// Processes: only this user's processes are reached (no privilege is raised); the
// calling process is always skipped. Ending a process: SIGTERM, SIGKILL after the
// grace period, then a bounded wait; one that outlives it is a failure. Only programs
// of the program folder, the folder this library was loaded from, or a folder the
// brand table names are started, from an
// argument vector: [image, "/q"] to make a running main program quit, [image, "/s"]
// to restore it.
//
// Results are return values; failures leave a status text (the last step's text
// replaces the one before) and never stop the sequence.
//
// Threads: one caller at a time (the exports are not synchronised); only the
// creation of the singleton is guarded. Each open service link runs its own thread,
// joined when the link closes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/ServiceOps.h"
#include "foundation/ServicePipeLink.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/ProcessHandle.h"
#include "platform/ServiceControl.h"
#include "procguard/ProcGuardBrand.h"

namespace JYProcGuard {

// What the guard works with. The defaults are the suite's; tests replace them.
struct JYProcGuardSettings {
  ProcGuardBrandTable brands = DefaultBrandTable();
  // The folder of the calling program, ending with '/'; "" is GetModuleDirectory().
  std::string program_folder;
  // Opens the service control (nullptr with errno in `*error` when there is none);
  // null is the system's.
  std::function<std::unique_ptr<platform::ServiceControl>(int* error)> open_service_control;
  ServiceStopWaits service_waits;
  // Whether `service` is the suite's own; null: its unit file under the system root
  // exists and starts a program of the program folder or a folder of the brand.
  std::function<bool(const std::string& service)> is_suite_service;
  platform::PipeScope pipe_scope = platform::PipeScope::kSystem;
  uint32_t reply_wait_ms = 1000;   // for "replyclosedevice" / "replyopendevice"
  uint32_t quit_wait_ms = 10000;   // for a main program asked to quit
  uint32_t term_grace_ms = 2000;   // after SIGTERM, before SIGKILL
  uint32_t kill_wait_ms = 5000;    // after SIGKILL
  uint32_t starter_wait_ms = 1000; // for the "/q" instance to end after its target did
};

// The text a stored registry value stands for: up to its first NUL, at most 1023 bytes.
std::string RestoreValueText(const std::string& stored);

// True when the remembered path may be started: an absolute path of an existing file
// whose real folder is the real `program_folder` or one of `start_folders`.
bool IsStartableImage(const std::string& image, const std::string& program_folder,
                      const std::vector<std::string>& start_folders);

// Every process of this user whose program is exactly `image` (its file name matched
// without regard to case first, then the whole path compared exactly), in `pids`.
// True when at least one was found.
bool FindProcessesByPath(const std::string& image, std::vector<int>& pids);

class JYProcGuardImpl {
 public:
  // The process-wide guard, made on first use under a spin lock.
  static JYProcGuardImpl& Instance();
  // Tests: drops the guard (closing its links) and makes the next Instance use `settings`.
  static void ResetForTesting(JYProcGuardSettings settings = {});

  // Closes and frees the three service links (no "opendevice" is sent).
  virtual ~JYProcGuardImpl();
  JYProcGuardImpl(const JYProcGuardImpl&) = delete;
  JYProcGuardImpl& operator=(const JYProcGuardImpl&) = delete;

  // Program steps: the main program asked to quit (its path remembered, also in the
  // registry), then the companion ended; the result is the companion's. Only programs
  // whose executable lies in the program folder, the folder of this library or a
  // folder of the brand's row are the brand's (the names are common words here).
  bool TerminateJYPrograms();
  bool TerminateRMPrograms();
  bool TerminateRLPrograms();
  // The same, matching by full path in the calling program's folder.
  bool TerminateRMProgramsInSameFolder();
  bool TerminateRLProgramsInSameFolder();

  // Service steps (from system version 6.1 on): claim the frame, stop the brand's
  // services (only the suite's own: IsSuiteService), record the flag. Always true.
  bool StopJYServices();
  bool StopRMServices();
  bool StopRLServices();

  // Asks every running process of that name (path) to quit, waits for it and ends it
  // when it does not; `path` takes the image path of each one handled. `found` (when
  // given) tells whether any process of that name (path) ran. Always true.
  bool QuitAndRememberByName(const std::string& name, std::string& path, bool* found = nullptr);
  bool QuitAndRememberByPath(const std::string& image, std::string& path, bool* found = nullptr);

  // Ends every process of that name (path) not in `keep`. True when each was ended or
  // none runs; `path` takes the image path of each one handled.
  bool TerminateByName(const std::string& name, const std::set<int>& keep, std::string& path);
  bool TerminateByPath(const std::string& image, const std::set<int>& keep, std::string& path);
  // False when any process of `pids` not in `keep` was not ended.
  bool TerminatePids(const std::vector<int>& pids, const std::set<int>& keep, std::string& path);
  // True when the process was ended (or had ended, or is this process).
  bool TerminatePid(int pid, std::string& path);

  // Starts `image` with "/s" in its own folder. True for "" or a started program;
  // false (with the status texts) when it may not or cannot be started.
  bool RestoreProgram(const std::string& image);
  // Starts `service` when `flag` (or the registry value `value`) says it was stopped;
  // writes "false" to `value` after an attempt. True when there was nothing to start
  // or it runs.
  bool RestoreService(const std::string& service, bool& flag, const std::string& value);
  // Stops `service` when it is running or starting. True when it is to be recorded as
  // stopped (also a paused service, which is left as it is).
  bool StopServiceIfRunning(const std::string& service);
  // True when `service` is the suite's own (see JYProcGuardSettings::is_suite_service).
  bool IsSuiteService(const std::string& service, const ProcGuardBrand& row) const;

  // Opens a link in `slot` when there is none, then claims the frame ("closedevice",
  // up to the reply wait). True when a new link was opened.
  bool ClaimDevice(std::unique_ptr<ServicePipeLink>& slot, const std::string& service_pipe,
                   const std::string& reply_pipe);
  // Gives the frame back ("opendevice", up to the reply wait) and closes the link.
  void ReleaseDevice(std::unique_ptr<ServicePipeLink>& slot);

  // Reads `value` of the registry key into `out` (at most 1023 bytes, up to a NUL);
  // `out` is unchanged when the value is missing.
  void ReadRestoreValue(const std::string& value, std::string& out);

  void SetStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetAdviceHint(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The brand's terminate and restore sequences as the exports run them.
  bool TerminatePrograms(Brand brand, bool same_folder);
  bool StopServices(Brand brand);
  bool Restore(Brand brand);

  const std::string& Status() const { return status_; }
  const std::string& RememberedPath(Brand brand) const { return paths_[Index(brand)]; }
  bool ServiceFlag(Brand brand) const { return flags_[Index(brand)]; }
  bool HasLink(Brand brand) const { return links_[Index(brand)] != nullptr; }
  const JYProcGuardSettings& Settings() const { return settings_; }

 private:
  explicit JYProcGuardImpl(JYProcGuardSettings settings);
  static size_t Index(Brand brand) { return static_cast<size_t>(brand); }

  bool QuitAndRemember(const std::vector<int>& pids, std::string& path);
  // The folders of the suite besides the program folder: the one this library was
  // loaded from and those the brand's row names.
  std::vector<std::string> SuiteFolders(const ProcGuardBrand& row) const;
  // The running processes of program `name` whose executable lies in the program
  // folder or a folder of SuiteFolders(row).
  std::vector<int> SuiteProcessesByName(const std::string& name, const ProcGuardBrand& row) const;
  // SIGTERM, SIGKILL after the grace period, then the bounded wait. False with errno
  // in `*error` when the process could not be ended.
  bool EndProcess(platform::ProcessHandle& process, int* error);
  // Starts `image` with `argument` when it may be started; nullptr with errno in `*error`.
  std::unique_ptr<platform::Process> Start(const std::string& image, const char* argument,
                                           const std::string& working_folder, int* error);
  std::unique_ptr<platform::ServiceControl> OpenControl(int* error);
  void WriteRestoreValue(const std::string& value, const std::string& text);
  std::string ProgramFolder() const;
  bool VersionGatePasses();

  const JYProcGuardSettings settings_;
  std::array<std::string, kBrandCount> paths_;
  std::array<bool, kBrandCount> flags_{};
  std::string status_;
  std::array<std::unique_ptr<ServicePipeLink>, kBrandCount> links_;
};

}  // namespace JYProcGuard
