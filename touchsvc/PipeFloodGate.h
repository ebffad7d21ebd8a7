// Tells the service pipe's connections from a flooding process apart.
//
// Every new connection is counted against its process (as the system names the peer).
// A process that opens more than kFloodConnections connections within one window of
// kFloodWindowMs floods: its connections are dropped unread from then on, and it is
// logged once. It is served again after a window in which it opened no more than
// kFloodConnections (and logged again only if it floods anew). Connections whose
// process is unknown are always served. The table keeps the kFloodPeers processes
// seen last.
//
// Threads: one caller at a time (the service worker); the counters from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kFloodWindowMs = 1000;
inline constexpr uint32_t kFloodConnections = 50;
inline constexpr size_t kFloodPeers = 64;

class PipeFloodGate {
 public:
  // True when the connection of process `pid` (user `uid`) is served, at `now_ms` of
  // the monotonic millisecond clock.
  bool Admit(long pid, long uid, uint32_t now_ms);

  // Connections dropped, and floods logged, since the gate was made.
  uint64_t Dropped() const { return dropped_.load(); }
  uint64_t FloodsLogged() const { return floods_logged_.load(); }

 private:
  struct Peer {
    long pid = -1;
    uint32_t window_start = 0;
    uint32_t last_seen = 0;
    uint32_t count = 0;
    bool flooding = false;
  };
  Peer& Find(long pid, uint32_t now_ms);

  std::vector<Peer> peers_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> floods_logged_{0};
};
