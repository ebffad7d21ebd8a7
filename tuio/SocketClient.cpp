// The TCP client's socket layer: POSIX sockets and poll.
#include "tuio/SocketClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace JY_KV_Service {
namespace {

// Length of one wait on a pending connect. stopping_ is looked at between slices, so a Disconnect
// does not have to sit out the whole reconnect_ms.
constexpr int kConnectSliceMs = 50;

// SO_ERROR holds the outcome of a non-blocking connect or an error that arrived on a quiet line.
// Reading it also clears it, so the caller must act on the value returned.
int PendingSocketError(int socket) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

SocketClient::SocketClient() : SocketClient(Timing{}) {}

SocketClient::SocketClient(const Timing& timing)
    : timing_(timing), handler_(std::make_unique<ReceiveHandler>(*this)) {}

SocketClient::~SocketClient() {
  Disconnect();
  handler_.reset();
}

void SocketClient::OnConnect() {}
int SocketClient::OnDisconnect() { return 0; }
int SocketClient::OnMessage(const std::string&) { return 0; }

void SocketClient::ReceiveHandler::Handle(const std::string& text) {
  // Lets Disconnect recognise a call made from OnMessage. Until the first item is handled the id
  // is the default one, which matches no running thread.
  worker_.store(std::this_thread::get_id());
  if (!text.empty()) owner_.OnMessage(text);
}

int SocketClient::Connect(const std::string& address, int port) {
  Disconnect();
  address_ = address;
  port_ = port;
  stop_event_.Reset();
  connected_event_.Reset();
  stopping_ = false;
  if (!handler_->IsRunning() && handler_->Start() != 0) return -1;
  {
    std::lock_guard control(control_mutex_);
    receive_thread_ = std::make_unique<platform::Thread>();
    if (!receive_thread_->Start([this] { ReceiveThread(); }, "tcp-client-recv")) return -1;
    receive_thread_->SetPriority(platform::ThreadPriority::kTimeCritical);
  }
  // The result is not needed, as a failure is retried by the reconnect thread. That thread starts
  // only after this attempt, so the two do not open connections at the same time.
  OpenConnection(address_, port_);
  std::lock_guard control(control_mutex_);
  reconnect_thread_ = std::make_unique<platform::Thread>();
  return reconnect_thread_->Start([this] { ReconnectThread(); }, "tcp-client-conn") ? 0 : -1;
}

void SocketClient::Disconnect() {
  std::unique_ptr<platform::Thread> reconnect;
  std::unique_ptr<platform::Thread> receive;
  {
    std::lock_guard control(control_mutex_);
    stopping_ = true;
    stop_event_.Set();
    {
      // Only a shutdown here. The close follows the joins, so that the descriptor number is not
      // reused while a joined thread still works with it.
      std::lock_guard lock(socket_mutex_);
      if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);  // wakes the receive thread
    }
    if (reconnect_thread_ && !reconnect_thread_->IsCurrent()) reconnect = std::move(reconnect_thread_);
    if (receive_thread_ && !receive_thread_->IsCurrent()) receive = std::move(receive_thread_);
  }
  if (reconnect) reconnect->Join();
  if (receive) receive->Join();
  {
    std::lock_guard lock(socket_mutex_);
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }
  // The worker cannot wait for its own end, so a Disconnect made from OnMessage leaves the handler
  // running.
  if (!handler_->OnWorkerThread()) handler_->Stop();
}

bool SocketClient::IsConnected() const { return CurrentSocket() >= 0; }

int SocketClient::CurrentSocket() const {
  std::lock_guard lock(socket_mutex_);
  return socket_;
}

// Connects without blocking, waits in slices, then publishes the descriptor under the socket
// mutex. The receive thread is woken before OnConnect is called, so messages may arrive while that
// hook is still running.
int SocketClient::OpenConnection(const std::string& address, int port) {
  {
    std::lock_guard lock(socket_mutex_);
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    return EINVAL;  // not a dotted IPv4 address: never connects
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return errno;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // Remains the result when the slices run out or stopping_ ends the wait. The default 2000 ms
      // allow 40 slices of 50 ms.
      error = ETIMEDOUT;
      for (uint32_t waited = 0; waited < timing_.reconnect_ms && !stopping_.load(); waited += kConnectSliceMs) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, kConnectSliceMs);
        if (ready > 0) {
          // Writable does not mean connected: a refused connect also ends the poll, and only the
          // pending error tells them apart.
          error = PendingSocketError(fd);
          break;
        }
        if (ready < 0 && errno != EINTR) {
          error = errno;
          break;
        }
      }
    }
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  {
    std::lock_guard lock(socket_mutex_);
    // Disconnect sets stopping_ before it takes this mutex. Either the flag is seen here, or
    // Disconnect finds the new descriptor in socket_ and shuts it down.
    if (stopping_.load()) {
      close(fd);
      return ECANCELED;
    }
    socket_ = fd;
  }
  connected_event_.Set();
  OnConnect();
  return 0;
}

void SocketClient::LoseConnection(int socket, bool announce) {
  // Called before the close and without the mutex, because the hook may call Disconnect, which
  // locks it. IsConnected can still be true inside the hook.
  if (announce && !stopping_.load()) OnDisconnect();
  std::lock_guard lock(socket_mutex_);
  if (socket_ == socket) {  // not already closed by a Disconnect from the hook
    close(socket_);
    socket_ = -1;
  }
}

int SocketClient::HandleSocketError(int error) {
  switch (error) {
    case 0:
      return 0;
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case EPIPE:
      LoseConnection(CurrentSocket(), true);
      return error;
    default:
      // Other errors are only logged; the socket stays open.
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("socket error:%d\n", error);
      return error;
  }
}

void SocketClient::ReceiveThread() {
  for (;;) {
    const int which = platform::WaitAny({&stop_event_, &connected_event_}, platform::kInfinite);
    // WaitAny gives the position in the list: 0 is the stop event, 1 a new connection.
    if (which != 1) {
      stop_event_.Set();  // so that the reconnect thread sees it too
      return;
    }
    framing_.Clear();  // a new connection starts with no partial message
    ReceiveLoop();
  }
}

void SocketClient::ReceiveLoop() {
  char buffer[kReceiveChunk + 1];
  for (;;) {
    // Read again each round, so that a connection closed by another thread ends the loop.
    const int socket = CurrentSocket();
    if (socket < 0 || stopping_.load()) return;
    pollfd entry{socket, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(timing_.receive_wait_ms));
    if (ready > 0) {
      const ssize_t received = recv(socket, buffer, kReceiveChunk, 0);
      if (received > 0) {
        buffer[received] = '\0';
        OnReceive(socket, buffer, static_cast<size_t>(received));
      } else if (received == 0) {
        LoseConnection(socket, true);  // closed by the peer (or shut down by Disconnect)
      } else if (errno != EINTR && errno != EAGAIN && CurrentSocket() == socket && !stopping_.load()) {
        HandleSocketError(errno);
      }
      continue;
    }
    if (CurrentSocket() < 0 || stopping_.load()) return;
    if (ready < 0 && errno == EINTR) continue;
    // Reached on a poll timeout or failure. Only a result of 0, no error pending, goes on to the
    // keep-alive.
    if (HandleSocketError(ready < 0 ? errno : PendingSocketError(socket)) != 0) continue;
    pollfd writable{socket, POLLOUT, 0};
    // The zero timeout only asks whether there is room to send; with a full send buffer the
    // keep-alive is skipped.
    if (poll(&writable, 1, 0) <= 0 || (writable.revents & POLLOUT) == 0) continue;
    const uint32_t now = platform::NowMs();
    if (platform::ElapsedMs(now, last_keep_alive_) > timing_.keep_alive_ms) {
      const char nul = '\0';
      const ssize_t sent = send(socket, &nul, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // Set even when the send failed, so the next attempt again waits for the keep-alive period.
      last_keep_alive_ = now;
      if (sent < 1) HandleSocketError(errno);
    }
  }
}

void SocketClient::OnReceive(int socket, const char* bytes, size_t length) {
  std::vector<std::string> messages;
  // Messages that were completed are still queued below when the cap is exceeded; the connection
  // is dropped after that.
  const bool within_cap = framing_.Feed(bytes, length, messages);
  for (const std::string& message : messages) {
    if (!message.empty()) handler_->Push(message);
  }
  if (!within_cap) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("server sent more than %zu bytes without a message end, connection dropped\n",
                                   TcpTextFraming::kMaxPendingBytes);
    LoseConnection(socket, true);
  }
}

void SocketClient::ReconnectThread() {
  for (;;) {
    // Serves both as the pause between attempts and as the stop signal, so a stop does not wait
    // for the pause to end.
    if (stop_event_.Wait(timing_.reconnect_ms)) {
      stop_event_.Set();  // so that the receive thread sees it too
      return;
    }
    if (CurrentSocket() < 0 && !stopping_.load()) OpenConnection(address_, port_);
  }
}

}  // namespace JY_KV_Service
