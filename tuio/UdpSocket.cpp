// The socket layer: the only TUIO files that talk to the system's sockets.
#include "tuio/UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>


namespace JY_KV_Service {
namespace {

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

IpEndpoint UdpSocket::LocalEndpoint() const {
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {0, 0};
  return {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

int UdpSocket::Send(const char* data, size_t size) {
  const ssize_t result = send(fd_, data, size, MSG_NOSIGNAL);
  if (result >= 0) return static_cast<int>(result);
  const int send_error = errno;
  send_failures_.Log("send failed; %d, lastError: %d", static_cast<int>(result), send_error);
  if (!is_connected_) return static_cast<int>(result);
  // One reconnect: a connected socket that got an error from its peer (for example
  // a port that was closed for a while) is usable again once connected anew.
  sockaddr_in addr;
  if (ToSockAddr(connected_to_, &addr) &&
      connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    return static_cast<int>(send(fd_, data, size, MSG_NOSIGNAL));
  }
  const int connect_error = errno;
  connect_failures_.Log("connect failed; %d, lastError: %d", static_cast<int>(result), connect_error);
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
  return std::unique_ptr<UdpTransmitSocketBySendTo>(new UdpTransmitSocketBySendTo(fd, target));
}

int UdpTransmitSocketBySendTo::Send(const char* data, size_t size) {
  sockaddr_in addr;
  ssize_t result = -1;
  int send_error = EDESTADDRREQ;
  if (target_.address != 0 && ToSockAddr(target_, &addr)) {
    result = sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                    sizeof(addr));
    send_error = errno;
  }
  if (result >= 0) return static_cast<int>(result);
  send_failures_.Log("sendto failed; %d, lastError: %d", static_cast<int>(result), send_error);
  return 0;
}

}  // namespace JY_KV_Service
