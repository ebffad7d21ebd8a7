// The client side of the suite's text messages (TcpTextFraming).
//
// Connects to a server given by a dotted IPv4 address and a port (no name is looked
// up), reconnects every 2 seconds while the connection is down, sends a keep-alive
// NUL when the line has been quiet for 2 seconds, splits what it receives into
// messages and hands them in order to a worker thread that calls OnMessage.
//
// Threads: the receive thread (OnReceive, and OnDisconnect when the line is lost),
// the reconnect thread (OnConnect after a reconnect; the caller of Connect for the
// first connection) and the receive handler's worker (OnMessage). Disconnect may be
// called from any of them (an OnDisconnect that gives up the connection does so):
// it never waits for the thread it runs on; that thread ends when its hook returns
// and is joined by the next Connect, Disconnect from another thread, or the
// destructor. A derived class calls Disconnect in its own destructor.
//
// A peer that sends more than TcpTextFraming::kMaxPendingBytes without a message
// end is dropped like a lost connection (logged), and the client reconnects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/DataHandlerThread.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "tuio/TcpTextFraming.h"

namespace JY_KV_Service {

class SocketClient {
 public:
  // Bytes asked for per read.
  static constexpr size_t kReceiveChunk = 3;

  // The client's waits. The defaults are those of the suite; tests shorten them.
  struct Timing {
    uint32_t reconnect_ms = 2000;     // between connection attempts
    uint32_t receive_wait_ms = 2000;  // a quiet line is checked after this long
    uint32_t keep_alive_ms = 2000;    // at most one keep-alive NUL per this period
  };

  SocketClient();
  explicit SocketClient(const Timing& timing);
  virtual ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Ends any earlier connection, then starts the threads and tries to connect once;
  // a failed attempt is left to the reconnect thread. 0 when the threads run, -1
  // when one cannot be started.
  int Connect(const std::string& address, int port);
  // Ends the connection and the threads (see above). Safe when nothing runs.
  void Disconnect();
  // True while a connection is open.
  bool IsConnected() const;

 protected:
  virtual void OnConnect();
  virtual int OnDisconnect();
  virtual int OnMessage(const std::string& text);
  // The framing receiver: splits the bytes into messages and queues them, in order,
  // to the receive handler. Empty messages (keep-alives) are not passed on.
  virtual void OnReceive(int socket, const char* bytes, size_t length);

  // Opens a new connection (closing the old one). 0 on success (OnConnect has been
  // called on this thread), else the system error code.
  int OpenConnection(const std::string& address, int port);
  // A lost connection (reset, aborted, refused, broken pipe) calls OnDisconnect and
  // closes the socket; 0 is no error; other codes are logged. Returns `error`.
  int HandleSocketError(int error);

 private:
  class ReceiveHandler : public DataHandlerThread<std::string> {
   public:
    explicit ReceiveHandler(SocketClient& owner) : owner_(owner) {}
    ~ReceiveHandler() override { Stop(); }
    bool OnWorkerThread() const { return worker_.load() == std::this_thread::get_id(); }

   protected:
    void Handle(const std::string& text) override;

   private:
    SocketClient& owner_;
    std::atomic<std::thread::id> worker_{};
  };

  void ReceiveThread();
  void ReconnectThread();
  void ReceiveLoop();
  void LoseConnection(int socket, bool announce);
  int CurrentSocket() const;

  const Timing timing_;
  mutable std::mutex socket_mutex_;
  int socket_ = -1;
  std::string address_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  uint32_t last_keep_alive_ = 0;
  TcpTextFraming framing_;  // receive thread only
  platform::Event stop_event_;
  platform::Event connected_event_;
  // The client threads. Disconnect takes them out under the control mutex and joins
  // them outside it, so that each is joined once even when Disconnect runs on two
  // threads at once; a Disconnect on a client thread leaves that thread in place
  // for a later one.
  std::mutex control_mutex_;
  std::unique_ptr<platform::Thread> receive_thread_;
  std::unique_ptr<platform::Thread> reconnect_thread_;
  std::unique_ptr<ReceiveHandler> handler_;
};

}  // namespace JY_KV_Service
