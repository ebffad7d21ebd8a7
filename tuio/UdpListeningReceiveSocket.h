// A bound UDP socket with its receive loop.
//
// ReceiveMultiplexer::Run waits for datagrams on its sockets and hands each one to
// the socket's PacketListener, on the calling thread, until Break is called from
// another thread. Datagrams longer than kReceiveBufferSize bytes are detected and
// dropped, never delivered cut short. The sockets stay in blocking mode throughout.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tuio/PacketListener.h"
#include "tuio/UdpSocket.h"

namespace JY_KV_Service {

class ReceiveMultiplexer {
 public:
  static constexpr size_t kReceiveBufferSize = 4098;

  ReceiveMultiplexer();
  ~ReceiveMultiplexer();
  ReceiveMultiplexer(const ReceiveMultiplexer&) = delete;
  ReceiveMultiplexer& operator=(const ReceiveMultiplexer&) = delete;

  // The pair must outlive its attachment (and any Run).
  void AttachSocketListener(UdpSocket* socket, PacketListener* listener);
  void DetachSocketListener(UdpSocket* socket, PacketListener* listener);

  // Runs the loop on the calling thread until Break. A Break that came before Run
  // ends Run at once.
  void Run();
  // Ends Run; safe from any thread.
  void Break();

 private:
  void ReportOversized(size_t size);

  std::vector<std::pair<PacketListener*, UdpSocket*>> pairs_;
  std::atomic<bool> break_{false};
  int break_fd_;  // eventfd: the break signal
  uint32_t last_oversize_log_ms_ = 0;
  bool oversize_logged_ = false;
};

class UdpListeningReceiveSocket : public UdpSocket {
 public:
  // A socket bound to `local` whose datagrams go to `listener`. nullptr and `error`
  // set ("unable to create udp socket\n" / "unable to bind udp socket\n") on failure.
  static std::unique_ptr<UdpListeningReceiveSocket> Create(const IpEndpoint& local,
                                                           PacketListener* listener,
                                                           std::string* error);
  ~UdpListeningReceiveSocket() override;

  ReceiveMultiplexer& Multiplexer() { return multiplexer_; }
  void Run() { multiplexer_.Run(); }
  void Break() { multiplexer_.Break(); }

 private:
  UdpListeningReceiveSocket(int fd, PacketListener* listener);

  PacketListener* listener_;
  ReceiveMultiplexer multiplexer_;
};

}  // namespace JY_KV_Service
