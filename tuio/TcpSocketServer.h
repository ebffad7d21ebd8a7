// The TCP server of the suite's text messages (TcpTextFraming).
//
// One thread accepts connections and reads them, one thread drains per-connection
// send caches. At most 64 clients are served at once; while 64 are connected the
// listening socket is not watched, so a further connection waits in the listen
// backlog until a client leaves. A cross-domain policy request is answered by the
// server itself; every other message goes to OnMessage.
//
// Sends never block: a connection that is not ready within 20 ms gets the message
// queued behind what it already has (at most 4096 messages; further ones are
// dropped with a logged error), and the send thread drains the queues. A send that
// writes only part of a message leaves the rest at the front of that connection's
// queue, so the peer never sees bytes twice or out of order.
//
// Each connection is announced to OnDisconnect and closed exactly once, whichever
// thread notices its end; its queued and pending text is dropped with it. Socket
// numbers are closed only on the accept/receive thread (or by Stop) while no other
// thread holds them, so a reused number never receives another connection's data.
//
// Hooks (OnConnect, OnDisconnect, OnMessage, OnReceive) run on the server's own
// threads and must not call Stop. Broadcast and SendToSockets may be called from any
// thread, hooks included. A derived class that overrides the hooks calls Stop in its
// own destructor, so that the hooks it gets during the shut-down are its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "tuio/RateLimitedLog.h"
#include "tuio/TcpTextFraming.h"

namespace JY_KV_Service {

class TcpSocketServer {
 public:
  static constexpr size_t kMaxClients = 64;
  static constexpr size_t kMaxCachedMessages = 4096;
  static constexpr size_t kReceiveBufferBytes = 131072;
  static constexpr int kSendWaitMs = 20;
  static constexpr int kAcceptWaitMs = 1000;

  TcpSocketServer();
  virtual ~TcpSocketServer();
  TcpSocketServer(const TcpSocketServer&) = delete;
  TcpSocketServer& operator=(const TcpSocketServer&) = delete;

  // The local IPv4 address (dotted text) the next Start binds to. Default
  // "127.0.0.1": a server is reachable from this machine only unless its owner
  // opens it ("0.0.0.0" is every address). Takes effect at the next Start.
  void SetBindAddress(const std::string& address);
  const std::string& BindAddress() const { return bind_address_; }

  // Stops a previous run, then listens on `port` (0 picks a free port) and starts
  // the two threads. 0 on success; -1 when the address is not a dotted IPv4
  // address or the port cannot be bound or listened on (logged).
  int Start(int port);
  // Ends both threads, announces every client to OnDisconnect, closes every
  // connection and the listening socket. Safe when not started. Must not be called
  // from a hook.
  void Stop();

  // Sends `text` (with its NUL) to every connected client. Nothing before Start or
  // after Stop. Returns 0.
  int Broadcast(std::string_view text);
  // Sends `text` (with its NUL) to each listed socket that is a client.
  void SendToSockets(const std::vector<int>& sockets, std::string_view text);

  bool IsListening() const { return listen_socket_.load() >= 0; }
  // The port being listened on (the chosen one when Start was given 0).
  int Port() const { return port_.load(); }
  size_t ClientCount() const;
  bool HasClient(int socket) const;
  // Texts (or unsent rests of texts) queued for all clients together.
  int PendingCount() const;

 protected:
  virtual void OnConnect(int socket);
  virtual void OnDisconnect(int socket);
  virtual void OnMessage(int socket, const std::string& text);
  // Splits the received bytes into messages; answers policy requests, passes every
  // other message to OnMessage. A peer whose unfinished text exceeds
  // TcpTextFraming::kMaxPendingBytes is dropped.
  virtual void OnReceive(int socket, const char* bytes, size_t length);

  // Queues `framed` (a text with its NUL) behind the socket's queued messages.
  // Nothing unless the socket is a client; dropped (and logged) when the queue is full.
  void CacheForSocket(int socket, std::string framed);
  // Removes and returns the oldest queued bytes of the socket; empty when none.
  std::string TakeFromCache(int socket);
  // Drops the socket's queue.
  void ClearCache(int socket);
  // Ends a connection once: takes it out of the client list, drops its queue, calls
  // OnDisconnect and shuts it down; the socket is closed later on the accept thread.
  // False when the socket was no longer a client. Any thread but a hook of Stop.
  bool DropClient(int socket);

 private:
  int Listen(int port);
  void AcceptReceiveThread();
  void SendThread();
  void AcceptOne();
  void ReadClient(int socket, std::vector<char>& buffer);
  void CloseDroppedSockets();
  // Sends the oldest queued bytes of `socket`; false when the connection is lost.
  bool SendFromCache(int socket);
  void SendDirect(int socket, const std::string& framed);
  void PutBackFront(int socket, std::string rest);
  bool CacheNonEmpty(int socket) const;
  void WakeAcceptThread();
  std::vector<int> CopyClients() const;

  std::string bind_address_ = "127.0.0.1";
  std::atomic<int> listen_socket_{-1};
  std::atomic<int> port_{0};
  std::atomic<bool> stop_flag_{false};
  int wake_read_ = -1;
  int wake_write_ = -1;

  platform::Thread accept_thread_;
  platform::Thread send_thread_;
  platform::Event stop_event_;
  platform::Event data_event_;

  // Pending receive text per connection; accept/receive thread only (and Stop).
  std::unordered_map<int, TcpTextFraming> receive_texts_;

  // A cache exists exactly while its socket is a client.
  mutable std::mutex cache_mutex_;
  std::unordered_map<int, std::deque<std::string>> caches_;
  int pending_count_ = 0;
  RateLimitedLog cache_overflows_;  // messages dropped for a full cache

  mutable std::mutex client_mutex_;
  std::vector<int> clients_;
  std::unordered_set<int> client_set_;
  std::vector<int> dropped_;  // shut down, waiting to be closed

  // Orders a direct send against the send thread for one connection, so that the
  // rest of a partly sent message always goes out before anything else.
  std::mutex send_mutex_;
  // Shared by threads that use client sockets from a copied list; exclusive while
  // client sockets are closed.
  std::shared_mutex socket_use_;
};

// The dotted IPv4 address of the first address the host's own name resolves to;
// empty text when the name or its lookup fails.
std::string GetLocalAddress();

}  // namespace JY_KV_Service
