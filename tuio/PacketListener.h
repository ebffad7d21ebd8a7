// Whoever consumes the datagrams of a listening UDP socket.
#pragma once

#include "tuio/UdpSocket.h"

namespace JY_KV_Service {

class PacketListener {
 public:
  virtual ~PacketListener() = default;
  // One received datagram (never empty). `source` is the sender's address and port.
  // Called on the receive loop's thread; must not throw.
  virtual void ProcessPacket(const char* data, int size, const IpEndpoint& source) = 0;
};

}  // namespace JY_KV_Service
