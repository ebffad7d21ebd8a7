// The TUIO input over OSC/UDP: a TuioClient bound to the given local address and
// port, with this wrapper as its listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tuio/TuioClient.h"
#include "tuio/TuioClientWrapper.h"

namespace JY_KV_Service {

class UdpTuioClientWrapper : public TuioClientWrapper {
 public:
  UdpTuioClientWrapper() = default;
  // Closes the input, which lifts every touch still down.
  ~UdpTuioClientWrapper() override;

  // kind must be 2. Binds `host` (a local address; null or empty binds every local
  // address) and `port`, and starts receiving. 0 when receiving, -1 otherwise (wrong
  // kind, a host that does not resolve, a port in use).
  int Open(int kind, const char* host, int port) override;
  // Disconnects (delivering the release of every touch) and destroys the receiver.
  int Close() override;

  // Takes TUIO only from `host` from the next Open on (null or empty: from anyone).
  // -1 when the host does not resolve (nothing changes then).
  int SetSourceHost(const char* host);
  // The local port of the open input (0 when closed).
  int LocalPort() const { return client_ ? client_->LocalPort() : 0; }

 private:
  std::unique_ptr<TUIO::TuioClient> client_;
  uint32_t source_address_ = 0;
};

}  // namespace JY_KV_Service
