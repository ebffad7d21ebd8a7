// The address of a connected socket's peer.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The peer's address as text ("127.0.0.1", "::1", "::ffff:10.0.0.2"); empty when the
// socket has no peer or is not an IP socket.
std::string SocketPeerAddress(int socket);

// True for an IPv4 loopback address (127.0.0.0/8), the IPv6 loopback "::1", and an
// IPv4 loopback address mapped into IPv6 ("::ffff:127.x.y.z"). Anything else,
// empty text included, is not loopback.
bool IsLoopbackAddress(std::string_view address);

}  // namespace platform
