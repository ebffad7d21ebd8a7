// The socket layer: the only TUIO files that talk to the system's sockets.
#include "tuio/UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Sanitizers.h"

namespace JY_KV_Service {
namespace {

// Accepts ports from -1 to 65535 and leaves `out` untouched when it refuses one. Port -1 becomes
// 0, which lets bind pick a free port; 70000 is refused instead of being cut to 4464 by the 16-bit
// cast.
bool ToSockAddr(const IpEndpoint& endpoint, sockaddr_in* out) {
  if (endpoint.port < IpEndpoint::kAnyPort || endpoint.port > 65535) return false;
  *out = {};
  out->sin_family = AF_INET;
  out->sin_addr.s_addr = htonl(endpoint.address);
  out->sin_port = htons(static_cast<uint16_t>(endpoint.port < 0 ? 0 : endpoint.port));
  return true;
}

}  // namespace

bool ResolveHostName(const std::string& host, uint32_t* address) {
  *address = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      ok = true;
      break;
    }
  }
  freeaddrinfo(found);
  return ok;
}

// inet_pton takes only the full four-part decimal form, so a short form such as "127.1" is refused
// here and goes on to a lookup in ResolveHostNameUnless. On failure `address` is left as it was.
bool ParseDottedAddress(const std::string& host, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

#if !KAVREL_THREAD_SANITIZER
namespace {

// One asynchronous lookup: the request and what it points to stay put until the
// system's resolver is done with them.
struct PendingLookup {
  // The request holds raw pointers to this string and to `hints`. Keeping the struct behind a
  // unique_ptr lets ownership move to the abandoned list without changing either address.
  std::string name;
  addrinfo hints{};
  gaicb request{};
};

// Lookups given up on while the system's resolver still held them.
std::mutex& AbandonedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::unique_ptr<PendingLookup>>& Abandoned() {
  // Deliberately not destroyed at exit: the resolver's threads may still be writing into these
  // lookups while static objects are torn down.
  static auto* lookups = new std::vector<std::unique_ptr<PendingLookup>>();  // reachable to the end
  return *lookups;
}

void FreeResult(PendingLookup& lookup) {
  if (lookup.request.ar_result != nullptr) freeaddrinfo(lookup.request.ar_result);
  // Cleared so that a second call on the same lookup does not free the list twice.
  lookup.request.ar_result = nullptr;
}

// Frees the abandoned lookups that have finished and keeps those still in progress, whose memory
// the resolver may yet use. It runs only when a new name goes to the resolver, so a finished
// lookup can wait here until then.
void ReapAbandoned() {
  std::lock_guard lock(AbandonedMutex());
  auto& lookups = Abandoned();
  for (auto it = lookups.begin(); it != lookups.end();) {
    if (gai_error(&(*it)->request) == EAI_INPROGRESS) {
      ++it;
    } else {
      FreeResult(**it);
      it = lookups.erase(it);
    }
  }
}

}  // namespace

bool ResolveHostNameUnless(const std::string& host, uint32_t* address, const std::atomic<bool>& cancelled) {
  *address = 0;
  if (host.empty()) return false;
  // A dotted address succeeds without the resolver, even when `cancelled` is already set.
  if (ParseDottedAddress(host, address)) return true;
  ReapAbandoned();
  auto lookup = std::make_unique<PendingLookup>();
  lookup->name = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_DGRAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) return false;
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    if (cancelled.load()) {
      // If the request cannot be withdrawn, the resolver still writes to it, so freeing it here
      // would corrupt memory; the abandoned list takes it over instead.
      if (gai_cancel(&lookup->request) == EAI_NOTCANCELED || gai_error(&lookup->request) == EAI_INPROGRESS) {
        std::lock_guard lock(AbandonedMutex());
        Abandoned().push_back(std::move(lookup));
        return false;
      }
      // The request was withdrawn or finished in the meantime. A withdrawn one has a non-zero
      // status and yields false below, while one that finished successfully is still used, so true
      // is possible after a cancellation.
      break;
    }
    const gaicb* waiting[] = {&lookup->request};
    const timespec slice{0, 50 * 1000 * 1000};
    // The result is ignored because a timeout, a signal and a completed lookup are all sorted out
    // by the loop condition. The 50 ms slice bounds how long a cancellation goes unnoticed.
    gai_suspend(waiting, 1, &slice);
  }
  bool ok = false;
  if (gai_error(&lookup->request) == 0) {
    for (const addrinfo* a = lookup->request.ar_result; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
        *address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        ok = true;
        break;
      }
    }
  }
  FreeResult(*lookup);
  return ok;
}
#else
// The asynchronous resolver starts its threads inside the C library, where
// ThreadSanitizer cannot see them start (its first allocation there crashes the
// program): a ThreadSanitizer build looks names up in the calling thread and cannot
// give a lookup up early.
bool ResolveHostNameUnless(const std::string& host, uint32_t* address, const std::atomic<bool>& cancelled) {
  *address = 0;
  if (host.empty() || cancelled.load()) return false;
  return ResolveHostName(host, address);
}
#endif

int UdpSocket::OpenDescriptor() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  return fd;
}

std::unique_ptr<UdpSocket> UdpSocket::Create(std::string* error) {
  const int fd = OpenDescriptor();
  if (fd < 0) {
    *error = "unable to create udp socket\n";
    return nullptr;
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::UdpSocket(int fd) : fd_(fd) {}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) close(fd_);
}

bool UdpSocket::Connect(const IpEndpoint& target, std::string* error) {
  sockaddr_in addr;
  if (!ToSockAddr(target, &addr) ||
      connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    *error = "unable to connect udp socket\n";
    return false;
  }
  is_connected_ = true;
  // Kept for the reconnect in Send, and set only after a successful connect.
  connected_to_ = target;
  return true;
}

bool UdpSocket::Bind(const IpEndpoint& local, std::string* error) {
  sockaddr_in addr;
  if (!ToSockAddr(local, &addr) ||
      bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    *error = "unable to bind udp socket\n";
    return false;
  }
  is_bound_ = true;
  return true;
}

// After binding to port 0 or -1 this is how to learn the port the system chose.
IpEndpoint UdpSocket::LocalEndpoint() const {
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {0, 0};
  return {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

int UdpSocket::Send(const char* data, size_t size) {
  // MSG_NOSIGNAL makes a failure come back as an error code and not as a SIGPIPE.
  const ssize_t result = send(fd_, data, size, MSG_NOSIGNAL);
  if (result >= 0) return static_cast<int>(result);
  // Saved at once, because the logging calls below may overwrite errno.
  const int send_error = errno;
  // Nobody listening on the target port is normal for a sender (its client may start
  // later): logged, but not as an error.
  if (send_error == ECONNREFUSED) {
    send_failures_.Note("send failed; %d, lastError: %d", static_cast<int>(result), send_error);
  } else {
    send_failures_.Log("send failed; %d, lastError: %d", static_cast<int>(result), send_error);
  }
  if (!is_connected_) return static_cast<int>(result);
  // One reconnect: a connected socket that got an error from its peer (for example
  // a port that was closed for a while) is usable again once connected anew.
  sockaddr_in addr;
  if (ToSockAddr(connected_to_, &addr) &&
      connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    // The datagram gets at most two attempts. The result of this second one is returned as it is,
    // without logging, and the socket counts as connected even if it fails.
    return static_cast<int>(send(fd_, data, size, MSG_NOSIGNAL));
  }
  const int connect_error = errno;
  connect_failures_.Log("connect failed; %d, lastError: %d", static_cast<int>(result), connect_error);
  // Later failed sends now return at the check above without trying to reconnect, until Connect
  // succeeds again.
  is_connected_ = false;
  return static_cast<int>(result);
}

std::unique_ptr<UdpTransmitSocket> UdpTransmitSocket::Create(const IpEndpoint& target,
                                                             std::string* error) {
  const int fd = OpenDescriptor();
  if (fd < 0) {
    *error = "unable to create udp socket\n";
    return nullptr;
  }
  // Takes ownership of the descriptor before the checks, so each early return closes it.
  std::unique_ptr<UdpTransmitSocket> socket(new UdpTransmitSocket(fd));
  // Connecting to address 0 would reach this machine; an unresolved target is an error.
  if (target.address == 0) {
    *error = "unable to connect udp socket\n";
    return nullptr;
  }
  if (!socket->Connect(target, error)) return nullptr;
  return socket;
}

std::unique_ptr<UdpTransmitSocketBySendTo> UdpTransmitSocketBySendTo::Create(
    const IpEndpoint& target, std::string* error) {
  const int fd = OpenDescriptor();
  if (fd < 0) {
    *error = "unable to create udp socket\n";
    return nullptr;
  }
  // The target is stored unchecked; a bad address or port shows up only when Send is called.
  return std::unique_ptr<UdpTransmitSocketBySendTo>(new UdpTransmitSocketBySendTo(fd, target));
}

int UdpTransmitSocketBySendTo::Send(const char* data, size_t size) {
  sockaddr_in addr;
  ssize_t result = -1;
  // The error logged when no sendto is attempted, because the address is 0 or the port is out of
  // range.
  int send_error = EDESTADDRREQ;
  if (target_.address != 0 && ToSockAddr(target_, &addr)) {
    result = sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                    sizeof(addr));
    send_error = errno;
  }
  if (result >= 0) return static_cast<int>(result);
  send_failures_.Log("sendto failed; %d, lastError: %d", static_cast<int>(result), send_error);
  // Failure gives 0 here, not the negative value of the base class, so a caller that handles both
  // kinds must treat any result below 1 as not sent, unless it sends empty datagrams.
  return 0;
}

}  // namespace JY_KV_Service
