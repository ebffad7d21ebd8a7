/*
 * Judges connections per process by counting them in windows of fixed length. Admit gets the
 * process's entry from Find, closes a window that has run out, then counts the new connection and
 * decides on it. The entries sit in one table without a lock, so calls must not overlap.
 */
#include "touchsvc/PipeFloodGate.h"

#include "touchsvc/ServiceLog.h"

PipeFloodGate::Peer& PipeFloodGate::Find(long pid, uint32_t now_ms) {
  for (Peer& peer : peers_) {
    if (peer.pid == pid) return peer;
  }
  if (peers_.size() < kFloodPeers) {
    peers_.push_back(Peer{pid, now_ms, now_ms, 0, false});
    return peers_.back();
  }
  // The table is full: the process seen longest ago makes room.
  Peer* oldest = &peers_.front();
  for (Peer& peer : peers_) {
    // Ages are unsigned differences, so they stay right when the millisecond clock wraps: last
    // seen at 4294967290 and now at 5 gives an age of 11.
    if (static_cast<uint32_t>(now_ms - peer.last_seen) > static_cast<uint32_t>(now_ms - oldest->last_seen)) {
      oldest = &peer;
    }
  }
  *oldest = Peer{pid, now_ms, now_ms, 0, false};
  return *oldest;
}

bool PipeFloodGate::Admit(long pid, long uid, uint32_t now_ms) {
  if (pid <= 0) return true;
  Peer& peer = Find(pid, now_ms);
  if (static_cast<uint32_t>(now_ms - peer.window_start) >= kFloodWindowMs) {
    // A window without a flood ends one.
    if (peer.count <= kFloodConnections) peer.flooding = false;
    peer.window_start = now_ms;
    peer.count = 0;
  }
  peer.last_seen = now_ms;
  ++peer.count;
  // Connections 1 to 50 of a window pass; the 51st sets the flag and is itself dropped.
  if (!peer.flooding && peer.count > kFloodConnections) {
    peer.flooding = true;
    floods_logged_.fetch_add(1);
    ServiceWarning("process %ld of user %ld opened more than %u connections to the service pipe within %u ms: "
                   "its connections are dropped until it calms down (peer's fault)",
                   pid, uid, kFloodConnections, kFloodWindowMs);
  }
  if (!peer.flooding) return true;
  dropped_.fetch_add(1);
  return false;
}
