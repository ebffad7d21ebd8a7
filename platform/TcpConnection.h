// A client TCP connection with a time limit on every step.
//
// Name resolution, connecting, and each send and receive are bounded by the time
// limits given; a step that runs out of time fails like any other. Sends never raise
// SIGPIPE. The socket is closed by Close or by the destructor on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  enum class ConnectResult { kConnected, kResolveFailed, kConnectFailed };

  // Resolves `host` (a name or an address literal) and connects to `port`, trying
  // each address in turn, all within `timeout_ms`. On failure *error_code is the
  // system's error number (ETIMEDOUT when time ran out) or, for kResolveFailed, the
  // resolver's code. An open connection is closed first.
  ConnectResult Connect(const std::string& host, uint16_t port, uint32_t timeout_ms, int* error_code);

  // The time limit of each later Send and Receive (default 30 s).
  void SetIoTimeout(uint32_t timeout_ms) { io_timeout_ms_ = timeout_ms; }

  // Sends up to `size` bytes: the count sent (> 0), or -1 on failure or time-out
  // (LastError tells which).
  long Send(const void* data, size_t size);
  // Receives up to `size` bytes: the count (> 0), 0 when the peer closed, -1 on
  // failure or time-out.
  long Receive(void* data, size_t size);

  // Shuts both directions down (the peer sees the end) without closing.
  void Shutdown();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return last_error_; }

 private:
  bool WaitFor(short events);
  int fd_ = -1;
  uint32_t io_timeout_ms_ = 30000;
  int last_error_ = 0;
};

// True when `host` is an IPv4 or IPv6 address literal rather than a name.
bool IsIpAddressLiteral(const std::string& host);

// The resolver's text for a kResolveFailed code, or the system's for an errno value.
std::string ConnectErrorText(TcpConnection::ConnectResult result, int error_code);

}  // namespace platform
