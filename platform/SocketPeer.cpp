/*
 * Turns a socket's peer address into text and tests such text for loopback, so the result of
 * SocketPeerAddress can go straight into IsLoopbackAddress.
 */
#include "platform/SocketPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

std::string SocketPeerAddress(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  return {};
}

bool IsLoopbackAddress(std::string_view address) {
  if (address == "::1") return true;
  constexpr std::string_view kMapped = "::ffff:";
  // A bare "::ffff:" is left whole and then fails in inet_pton.
  if (address.size() > kMapped.size() && address.substr(0, kMapped.size()) == kMapped) {
    address.remove_prefix(kMapped.size());
  }
  in_addr v4{};
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(address);
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace platform
