// The TCP server's socket layer: POSIX sockets, poll, non-blocking sends.
#include "tuio/TcpSocketServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace JY_KV_Service {
namespace {

// The format must take exactly one int.
void LogError(const char* format, int value) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(format, value);
}

// Errors after which the connection can carry nothing more. Callers stop queueing for such a
// socket instead of retrying.
bool IsConnectionLost(int error) {
  return error == ECONNRESET || error == ECONNABORTED || error == EPIPE;
}

// An interrupted call is counted here too, since it also means trying again later and says nothing
// against the connection.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

TcpSocketServer::TcpSocketServer() = default;

TcpSocketServer::~TcpSocketServer() { Stop(); }

void TcpSocketServer::SetBindAddress(const std::string& address) { bind_address_ = address; }

int TcpSocketServer::Start(int port) {
  // A run still in place is ended first, so its threads do not share the new sockets and events.
  if (accept_thread_.Joinable() || send_thread_.Joinable()) Stop();
  if (Listen(port) != 0) return -1;
  int pipe_fds[2];
  // Both ends are non-blocking: the drain loop in the accept thread ends once the pipe is empty,
  // and a wake-up does not block when it is full.
  if (pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    LogError("tcp server cannot make its wake-up pipe: %d\n", errno);
    close(listen_socket_.exchange(-1));
    return -1;
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  stop_flag_ = false;
  {
    std::lock_guard lock(cache_mutex_);
    pending_count_ = 0;
  }
  stop_event_.Reset();
  data_event_.Reset();
  if (!accept_thread_.Start([this] { AcceptReceiveThread(); }, "tcp-accept") ||
      !send_thread_.Start([this] { SendThread(); }, "tcp-send")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tcp server threads cannot start\n");
    // Also ends the accept thread when only the send thread failed to start, and closes the
    // listener and the pipe.
    Stop();
    return -1;
  }
  return 0;
}

// Sets port_ and listen_socket_ only once the socket is listening, so a failed call leaves no
// descriptor behind.
int TcpSocketServer::Listen(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, bind_address_.c_str(), &address.sin_addr) != 1) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tcp server cannot listen on %s:%d: not an IPv4 address and port\n",
                                   bind_address_.c_str(), port);
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    LogError("tcp server cannot make a socket: %d\n", errno);
    return -1;
  }
  const int one = 1;
  // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 10) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(fd);
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tcp server cannot listen on %s:%d, error %d\n",
                                   bind_address_.c_str(), port, error);
    return -1;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  // With port 0 the system picks a free port, so the real number is read back; policy answers are
  // built from it.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port_ = ntohs(bound.sin_port);
  } else {
    port_ = port;
  }
  listen_socket_ = fd;
  return 0;
}

// Sets the flag, wakes both threads and joins them before touching their data. OnDisconnect for
// the clients still connected runs on the calling thread.
void TcpSocketServer::Stop() {
  if (accept_thread_.IsCurrent() || send_thread_.IsCurrent()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tcp server stop called from its own thread, ignored\n");
    return;
  }
  stop_flag_ = true;
  stop_event_.Set();
  WakeAcceptThread();
  accept_thread_.Join();
  send_thread_.Join();
  {
    std::lock_guard lock(cache_mutex_);
    for (auto& [socket, cache] : caches_) cache.clear();
    pending_count_ = 0;
  }
  // Works on a copy because DropClient edits clients_. It only shuts the sockets down and lists
  // them in dropped_; the accept thread that would close them has ended, so that is done below.
  for (int socket : CopyClients()) DropClient(socket);
  {
    // The exclusive lock waits for a Broadcast on another thread that may still be polling or
    // sending on these descriptors.
    std::unique_lock use(socket_use_);
    std::lock_guard lock(client_mutex_);
    for (int socket : dropped_) close(socket);
    dropped_.clear();
    clients_.clear();
    client_set_.clear();
  }
  receive_texts_.clear();
  // The exchange takes the descriptor out in one step, so it is closed once and IsListening no
  // longer sees it.
  const int listening = listen_socket_.exchange(-1);
  if (listening >= 0) close(listening);
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
  wake_read_ = wake_write_ = -1;
}

int TcpSocketServer::Broadcast(std::string_view text) {
  if (!IsListening()) return 0;
  // Sends to a copy of the list, so the client mutex is not held during the poll and the sends.
  // Clients that leave meanwhile are skipped by SendToSockets.
  SendToSockets(CopyClients(), text);
  return 0;
}

size_t TcpSocketServer::ClientCount() const {
  std::lock_guard lock(client_mutex_);
  return clients_.size();
}

bool TcpSocketServer::HasClient(int socket) const {
  std::lock_guard lock(client_mutex_);
  return client_set_.count(socket) != 0;
}

std::vector<int> TcpSocketServer::CopyClients() const {
  std::lock_guard lock(client_mutex_);
  return clients_;
}

void TcpSocketServer::OnConnect(int) {}
void TcpSocketServer::OnDisconnect(int) {}
void TcpSocketServer::OnMessage(int, const std::string&) {}

void TcpSocketServer::OnReceive(int socket, const char* bytes, size_t length) {
  std::vector<std::string> messages;
  // The partial text is kept per socket and needs no lock: the accept thread uses it, and Stop
  // clears it only after joining that thread.
  const bool within_cap = receive_texts_[socket].Feed(bytes, length, messages);
  for (const std::string& message : messages) {
    // Checked for each message, because OnMessage or another thread may have dropped the client;
    // the remaining messages are then discarded.
    if (!HasClient(socket)) return;
    // Answered here and not passed on to OnMessage.
    if (TcpTextFraming::IsPolicyRequest(message)) {
      if (IsListening()) SendToSockets({socket}, TcpTextFraming::PolicyAnswer(port_.load()));
    } else {
      OnMessage(socket, message);
    }
  }
  if (!within_cap) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("peer of socket %d sent more than %zu bytes without a message end, dropped\n",
                                   socket, TcpTextFraming::kMaxPendingBytes);
    DropClient(socket);
  }
}

// ---- queues -----------------------------------------------------------------

void TcpSocketServer::CacheForSocket(int socket, std::string framed) {
  bool signal = false;
  size_t overflowed = 0;  // the cache's size when the message was dropped
  {
    std::lock_guard lock(cache_mutex_);
    auto it = caches_.find(socket);
    if (it == caches_.end()) return;  // not a client (any more)
    const size_t size = it->second.size();
    // A full queue refuses the new message and keeps the older ones, so what does go out stays in
    // order.
    if (size >= kMaxCachedMessages) {
      overflowed = size;
    } else {
      it->second.push_back(std::move(framed));
      // Only the step from 0 to 1 needs a signal, since the send thread keeps going while the
      // count is above zero. With 3 messages queued, a fourth signals nothing.
      signal = pending_count_++ == 0;
    }
  }
  // A client that never reads overflows on every message sent to it.
  if (overflowed != 0) {
    cache_overflows_.Log(" socket cache overflow of socket:%d, cur cache count:%d", socket,
                         static_cast<int>(overflowed));
  }
  if (signal) data_event_.Set();
}

// Returns the unsent rest of a message to the head of its queue. The limit is not applied, because
// losing the rest would leave the peer with half a message; the queue can then hold one more than
// kMaxCachedMessages.
void TcpSocketServer::PutBackFront(int socket, std::string rest) {
  bool signal = false;
  {
    std::lock_guard lock(cache_mutex_);
    auto it = caches_.find(socket);
    if (it == caches_.end()) return;
    it->second.push_front(std::move(rest));
    signal = pending_count_++ == 0;
  }
  if (signal) data_event_.Set();
}

// An empty result means that nothing was queued or that the socket is no longer a client.
std::string TcpSocketServer::TakeFromCache(int socket) {
  std::lock_guard lock(cache_mutex_);
  auto it = caches_.find(socket);
  if (it == caches_.end() || it->second.empty()) return {};
  std::string text = std::move(it->second.front());
  it->second.pop_front();
  --pending_count_;
  return text;
}

void TcpSocketServer::ClearCache(int socket) {
  std::lock_guard lock(cache_mutex_);
  auto it = caches_.find(socket);
  if (it == caches_.end()) return;
  // Messages erased without being counted off would keep pending_count_ above zero, and a later
  // message would then give no signal.
  pending_count_ -= static_cast<int>(it->second.size());
  caches_.erase(it);
}

bool TcpSocketServer::CacheNonEmpty(int socket) const {
  std::lock_guard lock(cache_mutex_);
  auto it = caches_.find(socket);
  return it != caches_.end() && !it->second.empty();
}

int TcpSocketServer::PendingCount() const {
  std::lock_guard lock(cache_mutex_);
  return pending_count_;
}

bool TcpSocketServer::DropClient(int socket) {
  {
    std::lock_guard lock(client_mutex_);
    // Of several threads dropping the same client only the one that erases it goes on, so
    // OnDisconnect is called once per connection.
    if (client_set_.erase(socket) == 0) return false;
    clients_.erase(std::remove(clients_.begin(), clients_.end(), socket), clients_.end());
  }
  ClearCache(socket);
  OnDisconnect(socket);
  // Shut down but not closed, as another thread may still be using the descriptor. Its number
  // stays taken until the close, so a new connection cannot receive it in the meantime.
  shutdown(socket, SHUT_RDWR);
  {
    std::lock_guard lock(client_mutex_);
    // Listed only after the hook and the shutdown, so the accept thread cannot close the
    // descriptor during either.
    dropped_.push_back(socket);
  }
  WakeAcceptThread();
  return true;
}

// ---- sending ----------------------------------------------------------------

void TcpSocketServer::SendToSockets(const std::vector<int>& sockets, std::string_view text) {
  if (stop_flag_.load()) return;
  const std::string framed = TcpTextFraming::Frame(text);
  // Held shared through the poll and the sends. Closing dropped sockets needs it exclusively, so
  // no descriptor in the list below is closed and reused in the meantime.
  std::shared_lock use(socket_use_);
  std::vector<pollfd> direct;
  for (int socket : sockets) {
    if (!HasClient(socket)) continue;
    if (CacheNonEmpty(socket)) {
      CacheForSocket(socket, framed);  // behind what is queued, to keep the order
    } else if (direct.size() < kMaxClients &&
               std::none_of(direct.begin(), direct.end(), [socket](const pollfd& p) { return p.fd == socket; })) {
      direct.push_back(pollfd{socket, POLLOUT, 0});
    }
  }
  if (direct.empty()) return;
  // Returns as soon as one socket is ready, or after kSendWaitMs. Sockets not ready by then go to
  // their queues, so a slow peer does not hold up the caller for longer.
  const int ready = poll(direct.data(), direct.size(), kSendWaitMs);
  for (const pollfd& entry : direct) {
    // After a timeout or a failed poll everything is queued. Error and hang-up count as ready, so
    // that the send itself reports what happened.
    if (ready > 0 && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      SendDirect(entry.fd, framed);
    } else {
      CacheForSocket(entry.fd, framed);
    }
  }
}

void TcpSocketServer::SendDirect(int socket, const std::string& framed) {
  // Makes the queue check and the send one step as seen by the other senders. Otherwise two
  // messages to the same socket could overtake each other or mix their bytes.
  std::lock_guard order(send_mutex_);
  if (CacheNonEmpty(socket)) {  // the send thread or another caller got there first
    CacheForSocket(socket, framed);
    return;
  }
  const ssize_t sent = send(socket, framed.data(), framed.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == static_cast<ssize_t>(framed.size())) return;
  if (sent > 0) {
    // If 40 of 100 bytes went out, the other 60 go to the head of the queue, ahead of later
    // messages.
    PutBackFront(socket, framed.substr(static_cast<size_t>(sent)));
    return;
  }
  const int error = errno;
  if (IsConnectionLost(error)) return;  // the receive thread sees the connection end
  CacheForSocket(socket, framed);
}

// Sends at most one queued message. Returns false only when the connection is lost; the caller
// then drops the client.
bool TcpSocketServer::SendFromCache(int socket) {
  // Held from the take to the put-back, so that SendDirect cannot find the queue empty while its
  // message is still being sent.
  std::lock_guard order(send_mutex_);
  std::string text = TakeFromCache(socket);
  if (text.empty()) return true;
  const ssize_t sent = send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == static_cast<ssize_t>(text.size())) return true;
  if (sent > 0) {
    PutBackFront(socket, text.substr(static_cast<size_t>(sent)));
    return true;
  }
  const int error = errno;
  if (IsWouldBlock(error)) {
    PutBackFront(socket, std::move(text));
    return true;
  }
  LogError(" send fail, @@:%d \n", error);
  if (IsConnectionLost(error)) return false;
  // Any other error keeps the message at the head for another try.
  PutBackFront(socket, std::move(text));
  return true;
}

void TcpSocketServer::SendThread() {
  for (;;) {
    const int which = platform::WaitAny({&stop_event_, &data_event_}, platform::kInfinite);
    // Position 1 is the data event; anything else ends the thread.
    if (which != 1 || stop_flag_.load()) return;
    while (PendingCount() > 0 && !stop_flag_.load()) {
      std::vector<int> lost;
      {
        // Taken anew each round and released before the drops below, which gives the accept thread
        // its chance to close sockets and runs OnDisconnect without this lock.
        std::shared_lock use(socket_use_);
        std::vector<pollfd> waiting;
        {
          std::lock_guard lock(cache_mutex_);
          for (const auto& [socket, cache] : caches_) {
            if (!cache.empty() && waiting.size() < kMaxClients) waiting.push_back(pollfd{socket, POLLOUT, 0});
          }
        }
        // The queues may have been cleared since the count was read; the thread then goes back to
        // waiting for a signal.
        if (waiting.empty()) break;
        const int ready = poll(waiting.data(), waiting.size(), kSendWaitMs);
        if (ready < 0) {
          if (errno != EINTR) {
            LogError(" socket error: %d \n", errno);
            // Keeps a poll that fails repeatedly from spinning at full speed.
            platform::SleepMs(1);
          }
          continue;
        }
        for (const pollfd& entry : waiting) {
          if ((entry.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
          if (!SendFromCache(entry.fd)) lost.push_back(entry.fd);
        }
      }
      for (int socket : lost) DropClient(socket);
    }
  }
}

// ---- accepting and receiving ------------------------------------------------

void TcpSocketServer::WakeAcceptThread() {
  if (wake_write_ < 0) return;
  const char byte = 1;
  // The result does not matter: if the pipe is full, the bytes already in it wake the poll.
  [[maybe_unused]] ssize_t ignored = write(wake_write_, &byte, 1);
}

void TcpSocketServer::CloseDroppedSockets() {
  std::vector<int> to_close;
  {
    std::lock_guard lock(client_mutex_);
    // Taken out under the client mutex, which is released before socket_use_ is requested. Senders
    // hold socket_use_ while HasClient locks the client mutex, so waiting here with the client
    // mutex held could deadlock.
    to_close.swap(dropped_);
  }
  if (to_close.empty()) return;
  {
    std::unique_lock use(socket_use_);
    for (int socket : to_close) close(socket);
  }
  // New connections are accepted on this same thread, so the old partial text is gone before the
  // number can be used again.
  for (int socket : to_close) receive_texts_.erase(socket);
}

void TcpSocketServer::AcceptReceiveThread() {
  std::vector<char> buffer(kReceiveBufferBytes);
  std::vector<pollfd> entries;
  while (!stop_flag_.load()) {
    CloseDroppedSockets();
    const std::vector<int> clients = CopyClients();
    entries.clear();
    // Entry 0 is the wake-up pipe. The listener, when watched, is entry 1, and the clients follow.
    entries.push_back(pollfd{wake_read_, POLLIN, 0});
    // With kMaxClients connected the listener is left out, and further connections wait in the
    // system's backlog until a client leaves.
    const bool watch_listener = clients.size() < kMaxClients;
    if (watch_listener) entries.push_back(pollfd{listen_socket_.load(), POLLIN, 0});
    for (int socket : clients) entries.push_back(pollfd{socket, POLLIN, 0});
    const int ready = poll(entries.data(), entries.size(), kAcceptWaitMs);
    if (ready < 0) {
      platform::SleepMs(1);
      continue;
    }
    if (ready == 0) continue;
    if (entries[0].revents != 0) {
      char drain[64];
      // Empties the pipe, so that several wake-ups cost one round and the next poll does not
      // return at once for old bytes.
      while (read(wake_read_, drain, sizeof(drain)) > 0) {
      }
    }
    for (size_t i = 1; i < entries.size() && !stop_flag_.load(); ++i) {
      if (entries[i].revents == 0) continue;
      if (watch_listener && i == 1) {
        AcceptOne();
      } else {
        ReadClient(entries[i].fd, buffer);
      }
    }
  }
}

void TcpSocketServer::AcceptOne() {
  const int socket = accept4(listen_socket_.load(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (socket < 0) {
    if (!IsWouldBlock(errno)) LogError(" accept socket error, @@:%d\n", errno);
    return;
  }
  {
    // The queue must exist before the socket is listed as a client: CacheForSocket discards
    // messages for a socket without one, and a Broadcast may come as soon as it is listed.
    std::lock_guard lock(cache_mutex_);
    caches_[socket].clear();
  }
  {
    std::lock_guard lock(client_mutex_);
    clients_.push_back(socket);
    client_set_.insert(socket);
  }
  receive_texts_[socket].Clear();
  // Called last, so the hook can already send to the new client.
  OnConnect(socket);
}

void TcpSocketServer::ReadClient(int socket, std::vector<char>& buffer) {
  if (!HasClient(socket)) return;  // dropped by another thread meanwhile
  const ssize_t received = recv(socket, buffer.data(), buffer.size() - 1, 0);
  if (received > 0) {
    OnReceive(socket, buffer.data(), static_cast<size_t>(received));
    return;
  }
  if (received < 0 && IsWouldBlock(errno)) return;
  // Reached when the peer closed the connection (0 bytes) or on an error other than would-block.
  DropClient(socket);
}

// ---- local address ----------------------------------------------------------

std::string GetLocalAddress() {
  // One byte more than gethostname is given, so the name stays NUL-terminated even when it is cut.
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  // Takes the first IPv4 address that the resolver gives for the host name.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  // Converted before the list is freed, because address points into it.
  const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
  freeaddrinfo(found);
  return ok ? std::string(text) : std::string();
}

}  // namespace JY_KV_Service
