/*
 * Opens a TCP connection within a deadline and moves bytes over it with a timeout per wait.
 * Connect turns its timeout into one deadline shared by the address attempts, and leaves the
 * socket non-blocking. Send and Receive therefore try the call first and turn to WaitFor when it
 * would block. Their failures leave a code in last_error_, while Connect reports through
 * error_code, which holds an EAI_ code or an errno value depending on the result. The object owns
 * fd_, with -1 for none.
 */
#include "platform/TcpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Sanitizers.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as no limit; less than one millisecond left
// counts as 0. The cap of 1 << 30 ms, about 12 days, keeps the cast within int.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

#if !KAVREL_THREAD_SANITIZER
// Resolver requests that ran out of time stay with the resolver until it finishes
// them; they are freed by a later call once done.
std::mutex g_abandoned_mutex;
std::vector<gaicb*> g_abandoned;

// Releases all that Resolve allocated for one request. The resolver must be done with it, as it
// reads these buffers and writes ar_result.
void FreeRequest(gaicb* request) {
  if (request->ar_result) freeaddrinfo(request->ar_result);
  delete request->ar_request;
  delete[] request->ar_name;
  delete[] request->ar_service;
  delete request;
}

void SweepAbandoned() {
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
    if (gai_error(*it) != EAI_INPROGRESS) {
      FreeRequest(*it);
      it = g_abandoned.erase(it);
    } else {
      ++it;
    }
  }
}

char* CopyText(const std::string& s) {
  char* c = new char[s.size() + 1];
  std::memcpy(c, s.c_str(), s.size() + 1);
  return c;
}
#endif

// Resolves within the deadline. Returns 0 and the list (caller frees), or an EAI_ code.
int Resolve(const std::string& host, uint16_t port, SteadyClock::time_point deadline, addrinfo** out) {
#if KAVREL_THREAD_SANITIZER
  // The asynchronous resolver starts its threads inside the C library, where
  // ThreadSanitizer cannot see them start, and its first allocation on them crashes
  // the program. A ThreadSanitizer build resolves in the calling thread: the deadline
  // then covers the connection but not the name lookup.
  (void)deadline;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (IsIpAddressLiteral(host) ? AI_NUMERICHOST : 0);
  return getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, out);
#else
  SweepAbandoned();
  auto* request = new gaicb{};
  request->ar_name = CopyText(host);
  request->ar_service = CopyText(std::to_string(port));
  auto* hints = new addrinfo{};
  hints->ai_family = AF_UNSPEC;
  hints->ai_socktype = SOCK_STREAM;
  hints->ai_flags = AI_NUMERICSERV | (IsIpAddressLiteral(host) ? AI_NUMERICHOST : 0);
  request->ar_request = hints;
  gaicb* list[1] = {request};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) {
    FreeRequest(request);
    return rc;
  }
  while (true) {
    const int left = RemainingMs(deadline);
    // 2500 ms becomes 2 s and 500,000,000 ns. gai_suspend may also return early, so its result is
    // ignored and gai_error decides.
    timespec wait{left / 1000, (left % 1000) * 1000000L};
    const gaicb* const waiting[1] = {request};
    gai_suspend(waiting, 1, &wait);
    rc = gai_error(request);
    if (rc != EAI_INPROGRESS) break;
    if (RemainingMs(deadline) == 0) {
      // Only a cancelled request may be freed here; one still being worked on, or finished just
      // now, goes to the list that a later Resolve sweeps.
      if (gai_cancel(request) == EAI_CANCELED) {
        FreeRequest(request);
      } else {
        std::lock_guard<std::mutex> lock(g_abandoned_mutex);
        g_abandoned.push_back(request);
      }
      return EAI_AGAIN;
    }
  }
  if (rc == 0) {
    *out = request->ar_result;
    // Cleared so that FreeRequest does not free the list the caller now owns.
    request->ar_result = nullptr;
  }
  FreeRequest(request);
  return rc;
#endif
}

}  // namespace

bool IsIpAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string ConnectErrorText(TcpConnection::ConnectResult result, int error_code) {
  if (result == TcpConnection::ConnectResult::kResolveFailed) return gai_strerror(error_code);
  char buf[256];
  // The GNU strerror_r returns the text, which need not lie in buf.
  return strerror_r(error_code, buf, sizeof(buf));
}

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ends traffic both ways but keeps fd_, so a thread waiting in WaitFor wakes up without the
// descriptor number becoming free for reuse.
void TcpConnection::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

TcpConnection::ConnectResult TcpConnection::Connect(const std::string& host, uint16_t port,
                                                    uint32_t timeout_ms, int* error_code) {
  Close();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  addrinfo* addresses = nullptr;
  const int rc = Resolve(host, port, deadline, &addresses);
  if (rc != 0) {
    *error_code = rc;
    return ConnectResult::kResolveFailed;
  }
  int error = ETIMEDOUT;
  // Addresses are tried in the resolver's order until one connects; error keeps the last failure.
  for (addrinfo* a = addresses; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        // A ready socket only tells that the attempt has ended; SO_ERROR puts its outcome into
        // error, 0 for connected.
        socklen_t len = sizeof(error);
        if (ready <= 0) {
          error = ready == 0 ? ETIMEDOUT : errno;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
          error = errno;
        }
      }
      if (error != 0) {
        ::close(fd);
        continue;
      }
    }
    fd_ = fd;
  }
  freeaddrinfo(addresses);
  if (fd_ < 0) {
    *error_code = error;
    return ConnectResult::kConnectFailed;
  }
  *error_code = 0;
  return ConnectResult::kConnected;
}

bool TcpConnection::WaitFor(short events) {
  pollfd p{fd_, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(io_timeout_ms_, 1u << 30)));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) last_error_ = ETIMEDOUT;
  if (ready < 0) last_error_ = errno;
  // Also true on a socket error or hang-up; the retried send or recv then reports it.
  return ready > 0;
}

// May send less than size, so the caller must go on from the returned count.
long TcpConnection::Send(const void* data, size_t size) {
  if (fd_ < 0) {
    last_error_ = EBADF;
    return -1;
  }
  while (true) {
    // MSG_NOSIGNAL turns a closed connection into EPIPE instead of a SIGPIPE, which could end the
    // process.
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      last_error_ = errno;
      return -1;
    }
    if (!WaitFor(POLLOUT)) return -1;
  }
}

long TcpConnection::Receive(void* data, size_t size) {
  if (fd_ < 0) {
    last_error_ = EBADF;
    return -1;
  }
  while (true) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    // 0 means the peer has closed its side (or size was 0) and is not an error.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      last_error_ = errno;
      return -1;
    }
    if (!WaitFor(POLLIN)) return -1;
  }
}

}  // namespace platform
