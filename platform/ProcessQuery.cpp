/*
 * Answers one-off questions about processes, lock files and the machine, mostly from /proc, with
 * no state kept between calls. The process readers return nothing for ids below 1 or entries that
 * cannot be opened, so a process that ends between ListProcessIds and a later query is an ordinary
 * empty answer. Lock files rest on flock, which the kernel drops when the last descriptor of the
 * open file closes; a HeldLockFile therefore keeps its lock as long as it owns its descriptor.
 */
#include "platform/ProcessQuery.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

// Accepts only plain digits from 1 to 2147483647, which leaves out /proc names such as 'self'. The
// range is checked after each digit, so a long run of digits cannot overflow the sum.
bool ParsePid(const char* text, int* pid) {
  if (text == nullptr || *text == '\0') return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) return false;
  }
  *pid = static_cast<int>(value);
  return value > 0;
}

// Strips one matching pair of quotes, then drops each escaping backslash and keeps the character
// after it: "A \"B\"" becomes A "B". A lone backslash at the end stays.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::string ReadPrettyName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) == 0) return Unquote(line.substr(12));
    }
    // Only a file that cannot be opened leads to the next path; one without the entry ends the
    // search with an empty name.
    return {};
  }
  return {};
}

}  // namespace

std::optional<std::vector<int>> ListProcessIds() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  std::vector<int> pids;
  while (const dirent* entry = ::readdir(dir)) {
    int pid = 0;
    if (ParsePid(entry->d_name, &pid)) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> ProcessShortName(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  ssize_t n = -1;
  do {
    n = ::read(fd, buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string name(buf, static_cast<size_t>(n));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::optional<std::string> ProcessExePath(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kDeletedLen = sizeof(kDeleted) - 1;
  // '/opt/a (deleted)' has 16 characters; cutting the last 10 leaves '/opt/a'.
  if (path.size() > kDeletedLen && path.compare(path.size() - kDeletedLen, kDeletedLen, kDeleted) == 0) {
    path.resize(path.size() - kDeletedLen);
  }
  return path;
}

std::optional<long> ProcessUid(int pid) {
  if (pid <= 0) return std::nullopt;
  // The "Uid:" line of the status file: real, effective, saved and file-system ids.
  // The owner of the /proc entry is no substitute: a process that made itself
  // undumpable shows root there whoever runs it.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    char* end = nullptr;
    const char* start = line.c_str() + 4;
    // strtol skips the tab and stops after the first number, the real id: 'Uid: 1000 1001 1001
    // 1001' gives 1000.
    const long real = std::strtol(start, &end, 10);
    if (end == start || real < 0) return std::nullopt;
    return real;
  }
  return std::nullopt;
}

// The first line with an empty controller field (v2) or name=systemd decides. '4:memory:/x' is
// skipped, '0::/user.slice/session-2.scope' gives 'session-2.scope', and '0::/' gives nothing
// without a look at later lines.
std::optional<std::string> UnitOfControlGroups(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (!controllers.empty() && controllers != "name=systemd") continue;
    const std::string path = line.substr(second + 1);
    const size_t slash = path.rfind('/');
    const std::string unit = slash == std::string::npos ? path : path.substr(slash + 1);
    if (unit.empty()) return std::nullopt;
    return unit;
  }
  return std::nullopt;
}

std::optional<std::string> ProcessUnit(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  // The last, short read sets the stream's fail state but still delivers bytes, so gcount decides
  // whether they are appended.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > 65536) return std::nullopt;  // no process has a group list this long
  }
  return UnitOfControlGroups(text);
}

long CurrentUid() { return static_cast<long>(::geteuid()); }
int CurrentPid() { return static_cast<int>(::getpid()); }

bool SignalProcess(int pid, bool hard, std::string* error) {
  // kill takes 0 and negative ids as process groups or as every process it may signal, so they are
  // stopped here.
  if (pid <= 0) {
    if (error) *error = "invalid process id";
    return false;
  }
  if (::kill(pid, hard ? SIGKILL : SIGTERM) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

// A pidfd becomes readable when its process ends, so poll sleeps until then. If the pidfd cannot
// be opened, only ESRCH counts as ended; other errors return false at once.
bool WaitForProcessEnd(int pid, uint32_t timeout_ms) {
  if (pid <= 0) return true;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  struct pollfd p{fd, POLLIN, 0};
  // poll takes a signed int in which a negative number means no limit, so longer finite times are
  // cut to 2147483647 ms, about 24.8 days.
  const int timeout = timeout_ms == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(timeout_ms, 0x7fffffff));
  int ready = 0;
  do {
    ready = ::poll(&p, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

LockFileState ProbeLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == EACCES || errno == EPERM ? LockFileState::kDenied : LockFileState::kFree;
  LockFileState state = LockFileState::kFree;
  // Trying the lock without blocking is the test: EWOULDBLOCK means another open file has it. A
  // lock gained here is given back at once, so the answer holds only for that moment.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state = errno == EWOULDBLOCK ? LockFileState::kHeld : LockFileState::kFree;
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return state;
}

std::optional<HeldLockFile> HeldLockFile::Take(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // The move constructor sets the temporary's descriptor to -1; otherwise its destructor would
  // close the file and drop the lock just taken.
  return HeldLockFile(fd);
}

HeldLockFile::~HeldLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

MachineFacts ReadMachineFacts() {
  MachineFacts facts;
  struct utsname uts{};
  if (::uname(&uts) == 0) {
    const std::string machine = uts.machine;
    if (machine == "x86_64") facts.architecture = 9;
    else if (machine == "aarch64" || machine == "arm64") facts.architecture = 12;
    else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") facts.architecture = 0;
    else facts.architecture = 0xffff;  // unknown, as the system information reports it
    facts.kernel_release = uts.release;
    std::sscanf(uts.release, "%d.%d", &facts.kernel_major, &facts.kernel_minor);
  }
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  facts.processors = cpus > 0 ? static_cast<int>(cpus) : 1;
  struct sysinfo info{};
  if (::sysinfo(&info) == 0) {
    // sysinfo counts memory in units of mem_unit bytes: 2000000 units of 4096 are 8192000000
    // bytes.
    const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
    facts.total_physical = static_cast<unsigned long long>(info.totalram) * unit;
    facts.available_physical = static_cast<unsigned long long>(info.freeram + info.bufferram) * unit;
    facts.memory_ok = true;
  } else {
    facts.memory_error = errno;
  }
  struct rlimit limit{};
  // Starts from 128 TiB in a 64-bit build or 2 GiB in a 32-bit one; the process limit can only
  // lower it.
  unsigned long long space = sizeof(void*) == 8 ? (1ULL << 47) : (1ULL << 31);
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < space) {
    space = limit.rlim_cur;
  }
  facts.total_virtual = space;
  unsigned long long used = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long pages = 0;
    // The first number of statm is the whole address space in pages: 2560 pages of 4096 bytes are
    // 10485760 bytes. When it cannot be read, used stays 0.
    if (std::fscanf(f, "%llu", &pages) == 1) used = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  facts.available_virtual = used < space ? space - used : 0;
  facts.pretty_name = ReadPrettyName();
  facts.is_64bit = sizeof(void*) == 8;
  return facts;
}

}  // namespace platform
