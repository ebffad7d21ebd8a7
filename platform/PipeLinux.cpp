// Message-mode pipes as Unix domain sockets of type SOCK_SEQPACKET.
#include "platform/Pipe.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/RuntimeDir.h"
#include "platform/ErrorText.h"

namespace platform {
namespace {

// Largest message Read accepts from a peer; the kernel's socket buffer limits a
// message long before this.
constexpr size_t kMaxIncoming = size_t{16} << 20;

// A descriptor closed when the last user lets go of it.
struct PipeFd {
  explicit PipeFd(int f) : fd(f) {}
  ~PipeFd() {
    if (fd >= 0) ::close(fd);
  }
  PipeFd(const PipeFd&) = delete;
  PipeFd& operator=(const PipeFd&) = delete;
  int fd;
};

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

// Who may be at the other end: kUser allows root and the same user; kSystem also a
// member of `group` (the system folder's group; -1 for none).
struct PeerRule {
  PipeScope scope = PipeScope::kUser;
  long group = -1;
};

struct PeerCred {
  long uid = -1;
  long gid = -1;
  long pid = -1;
};

PeerCred PeerCredOf(int fd) {
  struct ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return {};
  return PeerCred{static_cast<long>(cred.uid), static_cast<long>(cred.gid),
                  cred.pid > 0 ? static_cast<long>(cred.pid) : -1};
}

long PeerUidOf(int fd) { return PeerCredOf(fd).uid; }

// True when the peer's supplementary groups (as they were when it connected) hold `group`.
bool PeerInGroup(int fd, long group) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return std::find(groups.begin(), groups.end(), static_cast<gid_t>(group)) != groups.end();
    }
    if (errno != ERANGE || len / sizeof(gid_t) <= groups.size() || len / sizeof(gid_t) > 65536) {
      return false;
    }
    groups.resize(len / sizeof(gid_t));
  }
  return false;
}

bool PeerAllowed(int fd, const PeerRule& rule) {
  const PeerCred cred = PeerCredOf(fd);
  if (cred.uid < 0) return false;
  if (cred.uid == 0 || cred.uid == static_cast<long>(geteuid())) return true;
  if (rule.scope != PipeScope::kSystem || rule.group < 0) return false;
  return cred.gid == rule.group || PeerInGroup(fd, rule.group);
}

// True when user `uid` belongs to `group` (as its primary or a supplementary group).
bool UserInGroup(long uid, long group) {
  if (uid < 0 || group < 0) return false;
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (static_cast<long>(pw.pw_gid) == group) return true;
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return std::find(groups.begin(), groups.end(), static_cast<gid_t>(group)) != groups.end();
    }
    if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
    groups.resize(static_cast<size_t>(count));
  }
  return false;
}

// The peer rule for pipes in `dir` of `scope`. Only a process running as root (the
// digitizer service), or a server that opts in (a service running as a user of its
// own, kAdmitGroup), admits the folder's group: a user's own ends keep to root and
// the same user, so that no other member of the group can pose as the service.
PeerRule RuleFor(PipeScope scope, const std::string& dir,
                 PipeGroupAccess group_access = PipeGroupAccess::kRootServerOnly) {
  PeerRule rule{scope, -1};
  struct stat st{};
  const bool admit = geteuid() == 0 || group_access == PipeGroupAccess::kAdmitGroup;
  if (scope == PipeScope::kSystem && admit && ::stat(dir.c_str(), &st) == 0) {
    rule.group = static_cast<long>(st.st_gid);
  }
  return rule;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

enum class Wait { kReady, kTimeout, kWoken, kError };

// A time-out that runs from its creation. Left() is what is still to wait in
// milliseconds: kInfinite stays kInfinite, 0 once the time is up.
class Deadline {
 public:
  explicit Deadline(uint32_t timeout_ms)
      : timeout_ms_(timeout_ms), end_(Clock::now() + std::chrono::milliseconds(timeout_ms)) {}

  uint32_t Left() const {
    if (timeout_ms_ == kInfinite) return kInfinite;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return ms > 0 ? static_cast<uint32_t>(ms) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  uint32_t timeout_ms_;
  Clock::time_point end_;
};

// Waits until `fd` shows `events` (or hang-up/error), `wake_fd` is signalled, or the
// time-out passes. `revents` receives what `fd` showed.
Wait WaitFor(int fd, short events, int wake_fd, uint32_t timeout_ms, short* revents = nullptr) {
  const Deadline deadline(timeout_ms);
  for (;;) {
    const uint32_t left = deadline.Left();
    const int wait_ms = left == kInfinite ? -1 : static_cast<int>(left);
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
    const int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kError;
    }
    if (fds[0].revents != 0) return Wait::kWoken;
    if (fds[1].revents != 0) {
      if (revents) *revents = fds[1].revents;
      return Wait::kReady;
    }
    if (n == 0) return Wait::kTimeout;
  }
}

PipeResult Result(PipeStatus status, size_t bytes = 0, int error = 0) {
  return PipeResult{status, bytes, error};
}

// The connected side shared by the server and client ends.
class Connection {
 public:
  Connection(PipeDirection direction, bool is_server)
      : direction_(direction),
        reads_(is_server == (direction == PipeDirection::kInbound)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool Valid() const { return wake_.fd >= 0; }
  int WakeFd() const { return wake_.fd; }
  PipeDirection Direction() const { return direction_; }

  void Attach(int fd) { Adopt(std::make_shared<PipeFd>(fd)); }

  void Adopt(std::shared_ptr<PipeFd> conn) {
    std::lock_guard lock(mutex_);
    const PeerCred cred = PeerCredOf(conn->fd);
    conn_ = std::move(conn);
    peer_uid_ = cred.uid;
    peer_pid_ = cred.pid;
  }

  // Lets go of the connection without closing it (it moves to another end).
  std::shared_ptr<PipeFd> Release() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<PipeFd> conn;
    conn.swap(conn_);
    peer_uid_ = -1;
    peer_pid_ = -1;
    return conn;
  }

  void Detach() {
    std::lock_guard lock(mutex_);
    if (conn_) ::shutdown(conn_->fd, SHUT_RDWR);
    conn_.reset();
    peer_uid_ = -1;
    peer_pid_ = -1;
  }

  bool IsConnected() const {
    std::lock_guard lock(mutex_);
    return conn_ != nullptr;
  }

  // The peer's later writes fail as a broken pipe; what it sent before stays readable.
  void StopReceiving() {
    std::lock_guard lock(mutex_);
    if (conn_) ::shutdown(conn_->fd, SHUT_RD);
  }

  // True when a message (or the peer's hang-up) waits to be read.
  bool HasInput() const {
    std::shared_ptr<PipeFd> conn = Current();
    if (!conn) return false;
    pollfd fd{conn->fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

  long PeerUid() const {
    std::lock_guard lock(mutex_);
    return peer_uid_;
  }

  long PeerPid() const {
    std::lock_guard lock(mutex_);
    return peer_pid_;
  }

  // The status a call returns once the end was cancelled or closed.
  PipeStatus Terminal() const {
    return cancelled_.load() ? PipeStatus::kCancelled : PipeStatus::kBroken;
  }
  bool Ended() const { return cancelled_.load() || closed_.load(); }

  void Cancel() {
    cancelled_ = true;
    Wake();
  }

  void Close() {
    closed_ = true;
    Detach();
    Wake();
  }

  PipeResult Read(void* buffer, size_t capacity, uint32_t timeout_ms) {
    if (!reads_) return Result(PipeStatus::kWrongWay);
    std::lock_guard read_lock(read_mutex_);
    if (pending_pos_ < pending_.size()) return ServePending(buffer, capacity);
    if (Ended()) return Result(Terminal());
    std::shared_ptr<PipeFd> conn = Current();
    if (!conn) return Result(PipeStatus::kNotConnected);
    const Deadline deadline(timeout_ms);
    for (;;) {
      const uint32_t left = deadline.Left();
      short revents = 0;
      switch (WaitFor(conn->fd, POLLIN | POLLRDHUP, wake_.fd, left, &revents)) {
        case Wait::kWoken: return Result(Terminal());
        case Wait::kTimeout: return Result(PipeStatus::kNoData);
        case Wait::kError: return Result(PipeStatus::kError, 0, errno);
        case Wait::kReady: break;
      }
      // The real length of the next message, without taking it.
      const ssize_t length = ::recv(conn->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      if (length < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return ErrnoResult(errno);
      }
      if (length == 0) {
        if (revents & (POLLHUP | POLLRDHUP)) return Result(Ended() ? Terminal() : PipeStatus::kBroken);
        // An empty message: take it off the queue.
        char dummy;
        (void)::recv(conn->fd, &dummy, 0, MSG_DONTWAIT);
        return Result(PipeStatus::kOk, 0);
      }
      const auto size = static_cast<size_t>(length);
      if (size <= capacity) {
        const ssize_t got = ::recv(conn->fd, buffer, capacity, MSG_DONTWAIT);
        if (got < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          return ErrnoResult(errno);
        }
        return Result(PipeStatus::kOk, static_cast<size_t>(got));
      }
      // Longer than the caller's buffer: keep the rest for the next reads.
      pending_.assign(std::min(size, kMaxIncoming), 0);
      const ssize_t got = ::recv(conn->fd, pending_.data(), pending_.size(), MSG_DONTWAIT);
      if (got < 0) {
        pending_.clear();
        if (errno == EAGAIN || errno == EINTR) continue;
        return ErrnoResult(errno);
      }
      pending_.resize(static_cast<size_t>(got));
      pending_pos_ = 0;
      return ServePending(buffer, capacity);
    }
  }

  PipeResult Write(const void* data, size_t length, bool wait) {
    if (reads_) return Result(PipeStatus::kWrongWay);
    if (length == 0) return Result(PipeStatus::kOk, 0);
    if (length > kPipeMaxMessage) return Result(PipeStatus::kTooLarge);
    std::lock_guard write_lock(write_mutex_);
    if (Ended()) return Result(Terminal());
    std::shared_ptr<PipeFd> conn = Current();
    if (!conn) return Result(PipeStatus::kNotConnected);
    for (;;) {
      const ssize_t sent = ::send(conn->fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) return Result(PipeStatus::kOk, static_cast<size_t>(sent));
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return ErrnoResult(errno);
      if (!wait) return Result(PipeStatus::kNoData);
      switch (WaitFor(conn->fd, POLLOUT, wake_.fd, kInfinite)) {
        case Wait::kWoken: return Result(Terminal());
        case Wait::kError: return Result(PipeStatus::kError, 0, errno);
        case Wait::kTimeout:
        case Wait::kReady: break;
      }
    }
  }

 private:
  std::shared_ptr<PipeFd> Current() const {
    std::lock_guard lock(mutex_);
    return conn_;
  }

  void Wake() {
    const uint64_t one = 1;
    (void)!::write(wake_.fd, &one, sizeof(one));
  }

  PipeResult ErrnoResult(int error) const {
    switch (error) {
      case EPIPE:
      case ECONNRESET:
      case ENOTCONN:
        return Result(Ended() ? Terminal() : PipeStatus::kBroken);
      case EMSGSIZE:
      case ENOBUFS:
        return Result(PipeStatus::kTooLarge, 0, error);
      default:
        return Result(PipeStatus::kError, 0, error);
    }
  }

  PipeResult ServePending(void* buffer, size_t capacity) {
    const size_t left = pending_.size() - pending_pos_;
    const size_t take = std::min(left, capacity);
    if (take > 0) std::memcpy(buffer, pending_.data() + pending_pos_, take);
    pending_pos_ += take;
    if (pending_pos_ < pending_.size()) return Result(PipeStatus::kMoreData, take);
    pending_.clear();
    pending_pos_ = 0;
    return Result(PipeStatus::kOk, take);
  }

  const PipeDirection direction_;
  const bool reads_;
  PipeFd wake_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex mutex_;  // guards conn_, peer_uid_ and peer_pid_
  std::shared_ptr<PipeFd> conn_;
  long peer_uid_ = -1;
  long peer_pid_ = -1;
  std::mutex read_mutex_;  // one reader at a time; guards pending_
  std::vector<uint8_t> pending_;
  size_t pending_pos_ = 0;
  std::mutex write_mutex_;
};

// A client's end, or a server's connection handed over by TakeClient.
class LinuxPipeEnd final : public PipeEnd {
 public:
  LinuxPipeEnd(PipeDirection direction, bool is_server) : conn_(direction, is_server) {}
  ~LinuxPipeEnd() override { conn_.Close(); }

  bool Valid() const { return conn_.Valid(); }
  void Attach(int fd) { conn_.Attach(fd); }
  void Adopt(std::shared_ptr<PipeFd> conn) { conn_.Adopt(std::move(conn)); }

  PipeResult Read(void* buffer, size_t capacity, uint32_t timeout_ms) override {
    return conn_.Read(buffer, capacity, timeout_ms);
  }
  PipeResult Write(const void* data, size_t length, bool wait) override {
    return conn_.Write(data, length, wait);
  }
  void Cancel() override { conn_.Cancel(); }
  void Close() override { conn_.Close(); }
  bool IsConnected() const override { return conn_.IsConnected(); }
  PipeDirection Direction() const override { return conn_.Direction(); }
  long PeerUid() const override { return conn_.PeerUid(); }
  long PeerPid() const override { return conn_.PeerPid(); }
  bool HasInput() const override { return conn_.HasInput(); }

 private:
  Connection conn_;
};

class LinuxPipeServer final : public PipeServer {
 public:
  LinuxPipeServer(PipeDirection direction, std::string path, int listener, PeerRule rule)
      : conn_(direction, /*is_server=*/true), path_(std::move(path)), listener_(std::make_shared<PipeFd>(listener)),
        rule_(rule) {
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
      inode_ = st.st_ino;
      device_ = st.st_dev;
    }
  }
  ~LinuxPipeServer() override { Close(); }

  bool Valid() const { return conn_.Valid(); }

  PipeResult Connect(uint32_t timeout_ms) override {
    std::lock_guard connect_lock(connect_mutex_);
    if (conn_.IsConnected()) return Result(PipeStatus::kOk);
    if (conn_.Ended()) return Result(conn_.Terminal());
    std::shared_ptr<PipeFd> listener = Listener();
    if (!listener) return Result(PipeStatus::kBroken);
    const Deadline deadline(timeout_ms);
    for (;;) {
      const uint32_t left = deadline.Left();
      switch (WaitFor(listener->fd, POLLIN, conn_.WakeFd(), left)) {
        case Wait::kWoken: return Result(conn_.Terminal());
        case Wait::kTimeout: return Result(PipeStatus::kNoData);
        case Wait::kError: return Result(PipeStatus::kError, 0, errno);
        case Wait::kReady: break;
      }
      const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
        if (conn_.Ended()) return Result(conn_.Terminal());
        return Result(PipeStatus::kError, 0, errno);
      }
      if (!PeerAllowed(fd, rule_)) {
        last_refused_uid_ = PeerUidOf(fd);
        ::close(fd);
        return Result(PipeStatus::kRefused);
      }
      conn_.Attach(fd);
      return Result(PipeStatus::kOk);
    }
  }

  void Disconnect() override { conn_.Detach(); }

  bool ClientWaiting() const override {
    std::shared_ptr<PipeFd> listener = Listener();
    if (!listener) return false;
    pollfd fd{listener->fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

  void StopReceiving() override { conn_.StopReceiving(); }
  bool HasInput() const override { return conn_.HasInput(); }

  std::shared_ptr<PipeEnd> TakeClient() override {
    std::lock_guard connect_lock(connect_mutex_);
    std::shared_ptr<PipeFd> conn = conn_.Release();
    if (!conn) return nullptr;
    auto end = std::make_shared<LinuxPipeEnd>(conn_.Direction(), /*is_server=*/true);
    if (!end->Valid()) return nullptr;  // no eventfd: the connection closes with `conn`
    end->Adopt(std::move(conn));
    return end;
  }

  bool StillNamed() const override {
    if (!Listener()) return false;
    struct stat st{};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_ && st.st_dev == device_;
  }

  long LastRefusedUid() const override { return last_refused_uid_.load(); }
  const std::string& Path() const override { return path_; }

  PipeResult Read(void* buffer, size_t capacity, uint32_t timeout_ms) override {
    return conn_.Read(buffer, capacity, timeout_ms);
  }
  PipeResult Write(const void* data, size_t length, bool wait) override {
    return conn_.Write(data, length, wait);
  }
  void Cancel() override { conn_.Cancel(); }

  void Close() override {
    conn_.Close();
    std::shared_ptr<PipeFd> listener;
    {
      std::lock_guard lock(listener_mutex_);
      listener.swap(listener_);
    }
    if (!listener) return;
    ::shutdown(listener->fd, SHUT_RDWR);
    // Remove the name, unless another server has taken it meanwhile.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_dev == device_) {
      ::unlink(path_.c_str());
    }
  }

  bool IsConnected() const override { return conn_.IsConnected(); }
  PipeDirection Direction() const override { return conn_.Direction(); }
  long PeerUid() const override { return conn_.PeerUid(); }
  long PeerPid() const override { return conn_.PeerPid(); }

 private:
  std::shared_ptr<PipeFd> Listener() const {
    std::lock_guard lock(listener_mutex_);
    return listener_;
  }

  Connection conn_;
  const std::string path_;
  mutable std::mutex listener_mutex_;
  std::shared_ptr<PipeFd> listener_;
  std::mutex connect_mutex_;
  const PeerRule rule_;
  std::atomic<long> last_refused_uid_{-1};
  ino_t inode_ = 0;
  dev_t device_ = 0;
};

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// True when a server answers at `addr` (so the name is in use, not stale). When it
// does and `holder` is given, the server's process and user as the system reports them.
bool ServerAnswers(const sockaddr_un& addr, PipeNameHolder* holder = nullptr) {
  PipeFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.fd < 0) return true;  // cannot tell: do not remove it
  if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    if (holder != nullptr) {
      const PeerCred cred = PeerCredOf(probe.fd);
      holder->pid = cred.pid;
      holder->uid = cred.uid;
    }
    return true;
  }
  return errno != ECONNREFUSED;
}

}  // namespace

const char* ToString(PipeStatus status) {
  switch (status) {
    case PipeStatus::kOk: return "ok";
    case PipeStatus::kMoreData: return "more data";
    case PipeStatus::kNoData: return "no data";
    case PipeStatus::kNotConnected: return "not connected";
    case PipeStatus::kBroken: return "broken pipe";
    case PipeStatus::kCancelled: return "cancelled";
    case PipeStatus::kTooLarge: return "message too large";
    case PipeStatus::kWrongWay: return "wrong direction";
    case PipeStatus::kRefused: return "peer of another user refused";
    case PipeStatus::kError: return "system error";
  }
  return "?";
}

std::string PipePath(const std::string& name, std::string* error, PipeScope scope) {
  if (!ValidName(name)) {
    SetError(error, "invalid pipe name '" + name + "'");
    return {};
  }
  std::string dir = scope == PipeScope::kSystem ? SystemRuntimeDir(error) : RuntimeDir(error);
  if (dir.empty()) return {};
  std::string path = dir + name;
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) {
    SetError(error, "pipe path too long: " + path);
    return {};
  }
  return path;
}

namespace {

// Binds `fd` to `path` with the socket file's mode `mode`, never following a link
// that another user put in the folder: the socket is bound in a private folder made
// beside it, given its mode there, set listening and moved into place, so that a
// client that finds the file can connect (a file moved in before listen() refused
// the clients that came in between). A name that another live server answers on, or
// that is not a socket, is left alone (false, the reason in `error`) unless
// `take_over` allows taking it from its holder; a stale socket is replaced.
bool BindSystemSocket(int fd, const std::string& path, mode_t mode, PipeNameTakeOver* take_over,
                      std::string* error) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  sockaddr_un addr;
  FillAddress(path, &addr);
  struct stat st{};
  PipeNameHolder holder;
  bool taking = false;
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || ServerAnswers(addr, &holder))) {
    if (holder.uid < 0) holder.uid = static_cast<long>(st.st_uid);
    if (take_over == nullptr || !take_over->allow || S_ISDIR(st.st_mode) || !take_over->allow(holder)) {
      SetError(error, "pipe " + path + " is in use (held by process " + std::to_string(holder.pid) + " of user " +
                          std::to_string(holder.uid) + ")");
      return false;
    }
    taking = true;
  }
  std::string private_dir = dir + "/.bind-XXXXXX";
  if (::mkdtemp(private_dir.data()) == nullptr) {
    SetError(error, ErrnoText("mkdtemp in " + dir, errno));
    return false;
  }
  const std::string staged = private_dir + "/" + name;
  sockaddr_un staged_addr;
  bool ok = FillAddress(staged, &staged_addr);
  if (!ok) {
    SetError(error, "pipe path too long: " + staged);
  } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&staged_addr), sizeof(staged_addr)) != 0) {
    SetError(error, ErrnoText("bind " + staged, errno));
    ok = false;
  } else if (::chmod(staged.c_str(), mode) != 0) {  // inside our own 0700 folder: no link to follow
    SetError(error, ErrnoText("chmod " + staged, errno));
    ok = false;
  } else if (::listen(fd, SOMAXCONN) != 0) {
    SetError(error, ErrnoText("listen " + staged, errno));
    ok = false;
  } else if (::rename(staged.c_str(), path.c_str()) != 0) {  // replaces what was there in one step
    SetError(error, ErrnoText("rename to " + path, errno));
    ok = false;
  }
  if (!ok) ::unlink(staged.c_str());
  ::rmdir(private_dir.c_str());
  if (ok && taking) {
    take_over->taken = true;
    take_over->taken_from = holder;
  }
  return ok;
}

bool BindUserSocket(int fd, const std::string& path, std::string* error) {
  sockaddr_un addr;
  FillAddress(path, &addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
  if (errno != EADDRINUSE) {
    SetError(error, ErrnoText("bind " + path, errno));
    return false;
  }
  struct stat st{};
  if (ServerAnswers(addr) || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    SetError(error, "pipe " + path + " is in use");
    return false;
  }
  ::unlink(path.c_str());  // left behind by a server that ended
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    SetError(error, ErrnoText("bind " + path, errno));
    return false;
  }
  return true;
}

// Opens the socket file at `path` itself (a symbolic link is refused, never followed)
// and checks it: a socket owned by root, this user, or (for a root process in the
// system folder) a member of the folder's group. The descriptor (O_PATH) on success;
// -1 with the reason in `error`.
int OpenCheckedSocketFile(const std::string& path, const PeerRule& rule, std::string* error) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrnoText("open " + path, errno));
    return -1;
  }
  struct stat st{};
  const char* refusal = nullptr;
  if (::fstat(fd, &st) != 0) {
    refusal = "cannot be examined";
  } else if (S_ISLNK(st.st_mode)) {
    refusal = "is a symbolic link";
  } else if (!S_ISSOCK(st.st_mode)) {
    refusal = "is not a socket";
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid() &&
             !(rule.group >= 0 && UserInGroup(static_cast<long>(st.st_uid), rule.group))) {
    refusal = "belongs to a user outside the suite";
  }
  if (refusal != nullptr) {
    SetError(error, "pipe " + path + " " + refusal);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<PipeServer> CreatePipeServer(const std::string& name, PipeDirection direction,
                                             std::string* error, PipeScope scope,
                                             PipeGroupAccess group_access, PipeNameTakeOver* take_over) {
  const std::string path = PipePath(name, error, scope);
  if (path.empty()) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetError(error, ErrnoText("socket", errno));
    return nullptr;
  }
  PipeFd guard(fd);
  // The suite's group reaches the system folder's sockets; nobody else does.
  if (take_over != nullptr) take_over->taken = false;
  const bool bound = scope == PipeScope::kSystem ? BindSystemSocket(fd, path, 0660, take_over, error)
                                                 : BindUserSocket(fd, path, error);
  if (!bound) return nullptr;
  // (The system folder's socket listens already; a second listen() keeps it so.)
  if (::listen(fd, SOMAXCONN) != 0) {
    SetError(error, ErrnoText("listen " + path, errno));
    ::unlink(path.c_str());
    return nullptr;
  }
  guard.fd = -1;
  auto server = std::make_shared<LinuxPipeServer>(
      direction, path, fd, RuleFor(scope, path.substr(0, path.rfind('/')), group_access));
  if (!server->Valid()) {
    SetError(error, ErrnoText("eventfd", errno));
    return nullptr;
  }
  return server;
}

std::shared_ptr<PipeEnd> OpenPipe(const std::string& name, PipeDirection direction,
                                  std::string* error, PipeScope scope) {
  const std::string path = PipePath(name, error, scope);
  if (path.empty()) return nullptr;
  sockaddr_un addr;
  FillAddress(path, &addr);
  PipeFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) {
    SetError(error, ErrnoText("socket", errno));
    return nullptr;
  }
  const PeerRule rule = RuleFor(scope, path.substr(0, path.rfind('/')));
  if (scope == PipeScope::kSystem) {
    // A member of the group may have put anything under the name: connect to the
    // checked socket file itself, through its descriptor, so that no link is followed.
    PipeFd file(OpenCheckedSocketFile(path, rule, error));
    if (file.fd < 0) return nullptr;
    sockaddr_un by_fd;
    FillAddress("/proc/self/fd/" + std::to_string(file.fd), &by_fd);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&by_fd), sizeof(by_fd)) != 0) {
      SetError(error, ErrnoText("connect " + path, errno));
      return nullptr;
    }
  } else if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    SetError(error, ErrnoText("connect " + path, errno));
    return nullptr;
  }
  if (!PeerAllowed(fd.fd, rule)) {
    SetError(error, "pipe " + path + " is served by user " + std::to_string(PeerUidOf(fd.fd)));
    return nullptr;
  }
  auto client = std::make_shared<LinuxPipeEnd>(direction, /*is_server=*/false);
  if (!client->Valid()) {
    SetError(error, ErrnoText("eventfd", errno));
    return nullptr;
  }
  client->Attach(fd.fd);
  fd.fd = -1;
  return client;
}

}  // namespace platform
