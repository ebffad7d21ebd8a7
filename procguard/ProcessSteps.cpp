// Finding, asking to quit, ending and starting the suite's programs.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "platform/ProcessHandle.h"
#include "platform/Paths.h"
#include "platform/ProcessQuery.h"
#include "procguard/JYProcGuardImpl.h"

namespace JYProcGuard {
namespace {

// The access the guard asks for: everything, and query plus read.
constexpr uint32_t kAllAccess = 0x1fffff;
// Enough for FindProcessesByPath, which only looks; the methods that go on to end a process pass
// kAllAccess.
constexpr uint32_t kQueryAndRead = 0x410;

// The real path of `path` without a trailing '/'; "" when it does not resolve.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // With a null result realpath leaves the reason in errno, which is dropped here: a missing path
  // and an unreadable one both give "".
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  std::string text = resolved;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Cuts at the last '/': "/a/b" gives "/a", "/b" gives "/" rather than an empty text, and "b"
// without a slash gives "".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void LogError(const std::string& line) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s\n", line.c_str());
}

// The folder this library was loaded from (the suite's program folder, also when a
// program of another folder loads it); "" when unknown.
std::string LibraryFolder() {
  const std::string folder = platform::FolderOfLoadedFile(reinterpret_cast<const void*>(&LibraryFolder));
  // Cuts the last character, so the folder is expected to end with '/'; a lone "/" is kept whole.
  return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

// Opens process `pid` when it is this user's: the pidfd is taken first, the owner is
// checked next, and the process must still run after the check, so that an id handed
// to another user's process meanwhile is never acted on. nullptr when the process is
// gone or not this user's (the refusal is logged by the check).
std::unique_ptr<platform::ProcessHandle> OpenOwnProcess(int pid, uint32_t access) {
  std::unique_ptr<platform::ProcessHandle> process = platform::OpenProcessHandle(pid);
  if (!process) return nullptr;
  int handle = 0;
  if (!OpenProcessWithDebugPrivilege(pid, access, handle)) return nullptr;
  if (!process->IsRunning()) return nullptr;
  return process;
}

}  // namespace

// True when the image, with symbolic links resolved, lies directly in the program folder or one of
// the start folders. Folders are compared whole, so with "/s/bin" allowed, "/s/bin/tool" passes
// and "/s/bin/sub/tool" does not. A link in an allowed folder to a program elsewhere is refused,
// because the target's folder counts.
bool IsStartableImage(const std::string& image, const std::string& program_folder,
                      const std::vector<std::string>& start_folders) {
  // A relative path would depend on the caller's working directory, so it is refused before it is
  // resolved.
  if (image.empty() || image.front() != '/') return false;
  const std::string real = RealPath(image);
  if (real.empty()) return false;
  const std::string folder = FolderOf(real);
  std::vector<std::string> allowed{program_folder};
  allowed.insert(allowed.end(), start_folders.begin(), start_folders.end());
  for (const std::string& candidate : allowed) {
    // An unknown folder arrives as "" (LibraryFolder can return that) and must not match anything.
    if (candidate.empty()) continue;
    const std::string real_candidate = RealPath(candidate);
    if (!real_candidate.empty() && real_candidate == folder) return true;
  }
  return false;
}

// Searches by file name first, then keeps the processes that are this user's and whose image path
// equals `image` exactly. The comparison is on the text, without resolving links. Returns false,
// with `pids` empty, when none is left.
bool FindProcessesByPath(const std::string& image, std::vector<int>& pids) {
  pids.clear();
  std::vector<int> named;
  if (!FindProcessIdsByName(GetFileNameFromPath(image), named)) return false;
  for (const int pid : named) {
    // The handle is dropped at once and only the id is kept, so whoever acts on the id later has
    // to open and check the process again.
    if (!OpenOwnProcess(pid, kQueryAndRead)) continue;
    std::string path;
    if (GetProcessImagePath(pid, path) && path == image) pids.push_back(pid);
  }
  return !pids.empty();
}

// The program folder is not in this list; callers hand it to IsStartableImage separately.
std::vector<std::string> JYProcGuardImpl::SuiteFolders(const ProcGuardBrand& row) const {
  std::vector<std::string> folders{LibraryFolder()};
  folders.insert(folders.end(), row.start_folders.begin(), row.start_folders.end());
  return folders;
}

// Narrows a search by name to programs lying in the suite's folders, so a stranger's program of
// the same name is left out. The owner is not checked here.
std::vector<int> JYProcGuardImpl::SuiteProcessesByName(const std::string& name, const ProcGuardBrand& row) const {
  std::vector<int> named;
  std::vector<int> pids;
  if (!FindProcessIdsByName(name, named)) return pids;
  const std::vector<std::string> folders = SuiteFolders(row);
  for (const int pid : named) {
    std::string image;
    if (GetProcessImagePath(pid, image) && IsStartableImage(image, ProgramFolder(), folders)) pids.push_back(pid);
  }
  return pids;
}

std::unique_ptr<platform::Process> JYProcGuardImpl::Start(const std::string& image, const char* argument,
                                                          const std::string& working_folder, int* error) {
  // Takes the start folders of all brands, unlike SuiteFolders, since the caller does not say
  // which brand the image belongs to.
  std::vector<std::string> folders{LibraryFolder()};
  for (const ProcGuardBrand& brand : settings_.brands) {
    folders.insert(folders.end(), brand.start_folders.begin(), brand.start_folders.end());
  }
  if (!IsStartableImage(image, ProgramFolder(), folders)) {
    LogError(image + " is not a program of the program folder, not started");
    *error = EACCES;
    return nullptr;
  }
  // Checked ahead of the start because StartIn explains a failure only as text; this way a missing
  // execute permission still reaches the caller as an errno value.
  if (::access(image.c_str(), X_OK) != 0) {
    *error = errno != 0 ? errno : EACCES;
    return nullptr;
  }
  std::string reason;
  std::unique_ptr<platform::Process> process =
      platform::Process::StartIn({image, argument}, working_folder, &reason);
  if (!process) {
    LogError("start " + image + " fail:" + reason);
    *error = ENOEXEC;
  }
  return process;
}

// Sends SIGTERM, waits term_grace_ms, then sends SIGKILL and waits kill_wait_ms. Returns true once
// the process has ended; `error` is written only when the result is false.
bool JYProcGuardImpl::EndProcess(platform::ProcessHandle& process, int* error) {
  if (!process.Signal(SIGTERM)) {
    // Saved first, because the IsRunning call below may change errno.
    const int code = errno;
    // The signal can fail simply because the process ended in the meantime, and that is the result
    // wanted.
    if (!process.IsRunning()) return true;
    *error = code != 0 ? code : EPERM;
    return false;
  }
  if (process.Wait(settings_.term_grace_ms)) return true;
  if (!process.Signal(SIGKILL)) {
    const int code = errno;
    if (!process.IsRunning()) return true;
    *error = code != 0 ? code : EPERM;
    return false;
  }
  // SIGKILL cannot be caught, but the process may take time to go, for instance while blocked in
  // the kernel, hence a second limited wait.
  if (process.Wait(settings_.kill_wait_ms)) return true;
  *error = ETIMEDOUT;
  return false;
}

bool JYProcGuardImpl::QuitAndRememberByName(const std::string& name, std::string& path, bool* found) {
  std::vector<int> pids;
  const bool any = FindProcessIdsByName(name, pids);
  // Tells whether a process was listed, not whether it was ended; callers may pass null. Finding
  // none is a success and leaves `path` as it was.
  if (found) *found = any;
  if (!any) return true;
  return QuitAndRemember(pids, path);
}

bool JYProcGuardImpl::QuitAndRememberByPath(const std::string& image, std::string& path, bool* found) {
  std::vector<int> pids;
  const bool any = FindProcessesByPath(image, pids);
  if (found) *found = any;
  if (!any) return true;
  return QuitAndRemember(pids, path);
}

// For each process, starts its own image again with "/q" and gives the running one quit_wait_ms to
// leave, then falls back to EndProcess. A failure shows up in the status text, not in the result.
// `path` ends up as the image of the last process handled.
bool JYProcGuardImpl::QuitAndRemember(const std::vector<int>& pids, std::string& path) {
  const int self = platform::CurrentPid();
  for (const int pid : pids) {
    // The guard runs inside its caller, which may itself be one of the listed programs.
    if (pid == self) continue;
    std::unique_ptr<platform::ProcessHandle> process = OpenOwnProcess(pid, kAllAccess);
    // Also skips a process that went away since the listing, perhaps through the "/q" sent for an
    // earlier id.
    if (!process) continue;
    std::string image;
    // Read while the process lives: the path is needed to start the quitting instance and can't be
    // had afterwards.
    if (!GetProcessImagePath(pid, image)) continue;
    SetStatus("Terminate:%s here\n", image.c_str());
    int error = 0;
    bool ended = false;
    std::unique_ptr<platform::Process> starter = Start(image, "/q", std::string(), &error);
    if (starter) {
      // Signals are sent only if the wait runs out; when the program quits by itself, EndProcess
      // is not called.
      ended = process->Wait(settings_.quit_wait_ms) || EndProcess(*process, &error);
      // The quitting instance ends once its target has; collect it.
      starter->Wait(settings_.starter_wait_ms);
    } else {
      // No quitting instance could be started, for example because the image lies outside the
      // allowed folders, so the signals are used straight away.
      ended = EndProcess(*process, &error);
    }
    if (ended) {
      SetStatus("done\n");
    } else {
      SetStatus("TerminateRrocess fail:%s\n", std::strerror(error));
    }
    path = image;
  }
  return true;
}

bool JYProcGuardImpl::TerminateByName(const std::string& name, const std::set<int>& keep, std::string& path) {
  std::vector<int> pids;
  if (!FindProcessIdsByName(name, pids)) return true;
  return TerminatePids(pids, keep, path);
}

bool JYProcGuardImpl::TerminateByPath(const std::string& image, const std::set<int>& keep, std::string& path) {
  std::vector<int> pids;
  if (!FindProcessesByPath(image, pids)) return true;
  return TerminatePids(pids, keep, path);
}

// Goes on after a failure, so one stubborn process does not spare the rest; the result is true
// only if none failed. Ids in `keep` are passed over and do not count as failures.
bool JYProcGuardImpl::TerminatePids(const std::vector<int>& pids, const std::set<int>& keep, std::string& path) {
  bool all_ended = true;
  for (const int pid : pids) {
    if (keep.count(pid) != 0) continue;
    if (TerminatePid(pid, path)) continue;
    SetAdviceHint("Terminate JYKV Application with pid:[%d] fail.\nTerminate it manually please and retry.\n", pid);
    all_ended = false;
  }
  return all_ended;
}

bool JYProcGuardImpl::TerminatePid(int pid, std::string& path) {
  // The calling process counts as done, so it neither ends itself nor makes TerminatePids fail.
  if (pid == platform::CurrentPid()) return true;
  // A process that ended since the listing counts as ended; another user's is a failure.
  std::unique_ptr<platform::ProcessHandle> process = OpenOwnProcess(pid, kAllAccess);
  if (!process) return !IsProcessAlive(pid);
  std::string image;
  // The path may be unreadable because the process has just ended, which is a success; if it still
  // runs, this is a failure.
  if (!GetProcessImagePath(pid, image)) return !process->IsRunning();
  SetStatus("Terminate process:%s\n", image.c_str());
  // Set before the attempt, so the caller learns the path even when ending fails.
  path = image;
  int error = 0;
  if (!EndProcess(*process, &error)) {
    SetStatus("fail:%s\n", std::strerror(error));
    return false;
  }
  SetStatus("Done\n");
  return true;
}

}  // namespace JYProcGuard
