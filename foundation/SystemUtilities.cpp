/*
 * Wraps pipes, lock files, process queries, displays and window classes of the platform layer in
 * calls that report failure by their result. The relay is reached in two independent ways: its
 * lock files tell whether it runs, its pipe takes commands. Process lookups go from an id to the
 * program's path and, through GetFileNameFromPath, to its bare name. What stays between calls is
 * the set of flags that limit the "not available" messages to one each.
 */
#include "foundation/SystemUtilities.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Event.h"
#include "platform/ProcessQuery.h"
#include "platform/RuntimeDir.h"

namespace {

constexpr int kRelayAttempts = 5;
// With 100 ms a wait, one attempt spends about 5.1 seconds at most on a busy relay.
constexpr int kRelayBusyWaits = 51;
constexpr uint32_t kRelayBusyWaitMs = 100;
constexpr size_t kMaxDisplays = 64;

// exchange returns the old value, so when several threads arrive together just one of them logs.
// Each caller passes its own static flag, which gives one line per facility and process.
void LogUnavailableOnce(std::atomic<bool>& logged, const char* what) {
  if (logged.exchange(true)) return;
  ErrorLogImpl::Instance().Write("%s: not available on this platform\n", what);
}

}  // namespace

std::shared_ptr<platform::PipeServer> CreateInboundMessagePipe(const std::string& name,
                                                               platform::PipeScope scope) {
  return platform::CreatePipeServer(name, platform::PipeDirection::kInbound, nullptr, scope);
}

std::vector<std::string> RelayLockPaths() {
  std::vector<std::string> paths;
  const std::string file = std::string(kRelayLockName) + ".lock";
  const std::string system_dir = platform::SystemRuntimeDir();
  if (!system_dir.empty()) paths.push_back(system_dir + file);
  const std::string user_dir = platform::RuntimeDir();
  // When both folders are the same the path is listed once, so the lock file is not probed twice.
  if (!user_dir.empty() && user_dir != system_dir) paths.push_back(user_dir + file);
  return paths;
}

bool IsRelayProgramRunning() {
  for (const std::string& path : RelayLockPaths()) {
    if (platform::ProbeLockFile(path) != platform::LockFileState::kFree) return true;
  }
  return false;
}

bool SendToRelayPipe(const std::string& command, int32_t value) {
  // The NUL separates the command from the value, so a command holding one would be ambiguous. The
  // longest message is 1019 + 1 + 4 = 1024 bytes.
  if (command.size() > kRelayCommandMax || command.find('\0') != std::string::npos) return false;
  std::vector<uint8_t> message(command.begin(), command.end());
  message.push_back(0);
  const uint32_t bits = static_cast<uint32_t>(value);
  // Lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00, and -1 becomes four
  // FF bytes.
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<uint8_t>(bits >> shift));

  // Nothing sets this event, so each Wait on it simply runs out its time.
  platform::Event never_set;
  for (int attempt = 0; attempt < kRelayAttempts; ++attempt) {
    // The direction is named from the relay's side: inbound there means that this end writes.
    auto pipe = platform::OpenPipe(kRelayPipeName, platform::PipeDirection::kInbound);
    if (!pipe) return false;  // no relay listens: no retries
    platform::PipeResult result = pipe->Write(message.data(), message.size(), false);
    for (int wait = 0; result.status == platform::PipeStatus::kNoData && wait < kRelayBusyWaits; ++wait) {
      never_set.Wait(kRelayBusyWaitMs);  // the relay is busy: give it time to read
      result = pipe->Write(message.data(), message.size(), false);
    }
    // The pipe is closed before the result is judged, so each attempt starts on a new connection.
    // A relay still busy after all waits ends the call; other write errors lead to the next
    // attempt.
    pipe->Close();
    if (result.status == platform::PipeStatus::kNoData) return false;  // still busy
    if (result.ok()) return true;
  }
  return false;
}

bool GetProcessExeName(int pid, std::string& name) {
  const auto pids = platform::ListProcessIds();
  if (!pids) return false;
  // Cleared only once the list was read, so a false result leaves the caller's text as it was.
  name.clear();
  if (const auto path = platform::ProcessExePath(pid)) name = GetFileNameFromPath(*path);
  return true;
}

bool FindProcessIdsByName(const std::string& exe_name, std::vector<int>& pids) {
  pids.clear();
  const auto all = platform::ListProcessIds();
  if (!all) return false;
  for (const int pid : *all) {
    const auto path = platform::ProcessExePath(pid);
    if (!path) continue;  // ended meanwhile, or not readable
    if (EqualsNoCase(GetFileNameFromPath(*path), exe_name)) pids.push_back(pid);
  }
  return !pids.empty();
}

bool OpenProcessWithDebugPrivilege(int pid, uint32_t /*access*/, int& handle) {
  const auto uid = platform::ProcessUid(pid);
  const long self = platform::CurrentUid();
  // Root is no exception: the suite ends only processes of the user that runs it.
  if (uid && *uid == self) {
    // The handle is the process id itself; nothing is opened, so there is nothing to close.
    handle = pid;
    return true;
  }
  const char* reason = uid ? "Operation not permitted" : "No such process";
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" ***** get app error,@@:%s, lookup process privilege \n", reason);
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" ***** after look up privilege, get app error,@@:%s \n", reason);
  return false;
}

bool GetProcessImagePath(int pid, std::string& path) {
  const auto found = platform::ProcessExePath(pid);
  if (!found) return false;
  path = found->size() > 1023 ? found->substr(0, 1023) : *found;
  return true;
}

bool GetProcessFileDescription(int /*pid*/, std::string& /*description*/) {
  static std::atomic<bool> logged{false};
  LogUnavailableOnce(logged, "file descriptions of programs");
  return false;
}

bool GetFileVersionString(const std::string& /*path*/, std::string& /*version*/) {
  static std::atomic<bool> logged{false};
  LogUnavailableOnce(logged, "file version resources");
  return false;
}

std::string GetFileNameFromPath(const std::string& path) {
  // For "a/b\c.exe" the index is 3 and the result "c.exe". A path that ends with a separator gives
  // an empty name.
  const int32_t at = FindLastBackslash(path);
  return at < 0 ? path : path.substr(static_cast<size_t>(at) + 1);
}

int32_t FindLastBackslash(const std::string& text) {
  const size_t at = text.find_last_of("/\\");
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

bool ListDisplayIndices(std::vector<int>& indices) {
  indices.clear();
  const size_t count = std::min(platform::CurrentDisplays().List().size(), kMaxDisplays);
  // These indices count the same list that GetDisplayRect looks up, so they can be passed to it
  // while the displays stay unchanged.
  for (size_t i = 0; i < count; ++i) indices.push_back(static_cast<int>(i));
  return !indices.empty();
}

bool IsDigitizerCalibrationToolRunning() {
  static std::atomic<bool> logged{false};
  LogUnavailableOnce(logged, "the system's digitizer calibration tool");
  return false;
}

std::string GetWindowClassName(platform::WindowHandle window) {
  if (window == platform::kNoWindow) return {};
  std::string name = platform::CurrentWindowQuery().ClassName(window);
  if (name.size() > 1023) name.resize(1023);
  return name;
}
