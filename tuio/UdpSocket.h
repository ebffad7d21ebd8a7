// The UDP sockets under the TUIO sender and receiver (IPv4, POSIX sockets).
//
// Every socket allows broadcast. Sending never raises: a failed send is logged and
// the datagram is lost; a connected socket reconnects once after a failed send. The
// failure lines of one socket are rate-limited (RateLimitedLog): a target with
// nobody listening fails every datagram.
// Creating, binding and connecting report failure to the creator as the error
// texts "unable to create udp socket\n", "unable to bind udp socket\n" and
// "unable to connect udp socket\n".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tuio/RateLimitedLog.h"

namespace JY_KV_Service {

// An IPv4 address (host byte order) and a port. Address 0 binds to every local
// address; port -1 (or 0) lets the system choose.
struct IpEndpoint {
  static constexpr uint32_t kAnyAddress = 0;
  static constexpr int kAnyPort = -1;

  uint32_t address = kAnyAddress;
  int port = kAnyPort;

  friend bool operator==(const IpEndpoint&, const IpEndpoint&) = default;
};

// 127.0.0.1 in host byte order.
inline constexpr uint32_t kLoopbackAddress = 0x7F000001u;

// Looks `host` up (a dotted address or a name) and gives its first IPv4 address in
// host byte order. False, with `address` 0, when the lookup fails.
bool ResolveHostName(const std::string& host, uint32_t* address);
// True, with the address in host byte order, when `host` is a dotted IPv4 address
// (no lookup is made).
bool ParseDottedAddress(const std::string& host, uint32_t* address);
// ResolveHostName that gives up as soon as `cancelled` holds (looked at every 50 ms),
// so that a name server that never answers cannot hold the caller beyond that. A
// lookup given up on finishes in the background and is freed by a later call.
bool ResolveHostNameUnless(const std::string& host, uint32_t* address, const std::atomic<bool>& cancelled);

class UdpSocket {
 public:
  // A new unbound socket; nullptr and `error` set when the system refuses one.
  static std::unique_ptr<UdpSocket> Create(std::string* error);
  virtual ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Sends one datagram. Returns the byte count, or a negative value after logging
  // "send failed; ..." (and, when the reconnect fails, "connect failed; ...").
  virtual int Send(const char* data, size_t size);

  // Connects to `target`. False and `error` set on failure.
  bool Connect(const IpEndpoint& target, std::string* error);
  // Binds to `local`. False and `error` set on failure.
  bool Bind(const IpEndpoint& local, std::string* error);

  bool IsBound() const { return is_bound_; }
  bool IsConnected() const { return is_connected_; }
  // The address and port the socket is bound to (all zero when unknown).
  IpEndpoint LocalEndpoint() const;
  int Handle() const { return fd_; }

 protected:
  explicit UdpSocket(int fd);
  // Creates the descriptor with broadcast allowed; -1 when refused.
  static int OpenDescriptor();

  int fd_;
  bool is_bound_ = false;
  bool is_connected_ = false;
  IpEndpoint connected_to_;
  RateLimitedLog send_failures_;
  RateLimitedLog connect_failures_;
};

// A socket connected to one target when it is made.
class UdpTransmitSocket : public UdpSocket {
 public:
  // nullptr and `error` set when the socket cannot be made or connected. A target
  // whose address is 0 (a host name that did not resolve) is refused rather than
  // sent to this machine.
  static std::unique_ptr<UdpTransmitSocket> Create(const IpEndpoint& target, std::string* error);

 private:
  using UdpSocket::UdpSocket;
};

// A socket that sends every datagram with sendto to a stored target.
class UdpTransmitSocketBySendTo : public UdpSocket {
 public:
  static std::unique_ptr<UdpTransmitSocketBySendTo> Create(const IpEndpoint& target,
                                                           std::string* error);
  // Returns the byte count, or 0 after logging "sendto failed; ...". A target
  // address of 0 (unresolved) fails every send in this way.
  int Send(const char* data, size_t size) override;

 private:
  UdpTransmitSocketBySendTo(int fd, const IpEndpoint& target) : UdpSocket(fd), target_(target) {}

  IpEndpoint target_;
};

}  // namespace JY_KV_Service
