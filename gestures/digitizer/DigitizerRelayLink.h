// The relay link: one process-wide object that merges the finger contacts of every
// digitizer device in relay mode into one TUIO stream (rectangle profile, coordinate
// mode 1) sent over UDP to 127.0.0.1 on the relay port, with touch ids of its own.
//
// Each device is a source keyed by its relayId. A device hands the contacts of each
// frame to its source (AddPoints); the device whose frames trigger sending (the
// primary) or, with no primary, any device then calls Send, which diffs every source
// against the previous send and pushes one TUIO frame.
//
// Locks: senderLock (the endpoint set, port, frame counter) and sourceLock (sources,
// primary, id allocator, the relay-mode set). Order: senderLock before sourceLock
// (only Start holds both, to reset the primary); Send never holds both: it takes
// sourceLock for the diffs, releases it, pushes under senderLock, then takes
// sourceLock again to commit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "gestures/base/PointItem.h"
#include "records/IdBitmap.h"

class TuioSourceRelay;

namespace JY_KV_Service {

inline constexpr int32_t kDefaultRelayPort = 21777;

class RelaySource {
 public:
  explicit RelaySource(IdBitmap* ids) : ids_(ids) {}

  // One frame's finger contacts: downs enter the current set, ups leave it, every
  // point of a down, move or up becomes the touch's last point. Other actions are
  // ignored.
  void AddPoints(const std::vector<PointItem>& points);
  // Appends this source's touches to `out` with TUIO ids (new 0, kept 1, gone 2),
  // the TUIO ids of gone touches to `released`; returns updates - sent.
  int32_t Diff(std::vector<PointItem>& out, std::vector<int16_t>& released);
  // After a send: sent = updates, previous = current.
  void Commit();
  void ClearCurrent() { current_.clear(); }
  bool HasCurrent() const { return !current_.empty(); }

 private:
  int32_t updates_ = 0;
  std::set<int16_t> current_;
  int32_t sent_ = 0;
  std::set<int16_t> previous_;
  std::unordered_map<int16_t, PointItem> points_;
  std::unordered_map<int16_t, int16_t> tuio_ids_;
  IdBitmap* ids_;
};

class DigitizerRelayLink {
 public:
  static DigitizerRelayLink& Instance();

  DigitizerRelayLink();
  ~DigitizerRelayLink();
  DigitizerRelayLink(const DigitizerRelayLink&) = delete;
  DigitizerRelayLink& operator=(const DigitizerRelayLink&) = delete;

  // The relay mode a device asked for: use and port (0 means 21777).
  void SetWanted(int32_t use, int32_t port);
  // Starts sending to the wanted port (restarts when it differs from the port in use).
  void Start();
  void Stop();
  bool IsStarted() const;
  int32_t PortInUse() const;

  void AddSource(int32_t relay_id);
  // Lifts the source's touches (one more send), removes it, and stops the link when
  // no source is left. Nothing once the link is shut down.
  void RemoveSource(int32_t relay_id);
  // Under sourceLock, the source's AddPoints (nothing without a source).
  void AddPoints(int32_t relay_id, const std::vector<PointItem>& points);
  void Send();
  void PushFrame(const std::vector<PointItem>& points);

  int32_t PrimaryId() const;
  // True when there is no primary device or `relay_id` is it.
  bool ShouldSend(int32_t relay_id) const;

  // Which devices are in relay mode (a SetMode with use set); a SetMode with use clear
  // stops the link only when no other device is (so none loses its contacts).
  void SetRelayMode(int32_t relay_id, bool on);
  bool AnyRelayMode() const;

  // The process's stop: every source lifted in one last send, sources removed, link
  // stopped, later calls into the link do nothing.
  void Shutdown();
  bool Destroyed() const;
  // Back to a fresh link (tests only).
  void ResetForTesting();

 private:
  void StopLocked();

  mutable std::mutex sender_mutex_;  // senderLock
  std::unique_ptr<TuioSourceRelay> relay_;
  int32_t port_in_use_ = 0;
  int32_t use_ = 0;
  int32_t port_ = kDefaultRelayPort;
  int32_t frame_counter_ = 0;

  mutable std::mutex source_mutex_;  // sourceLock
  bool destroyed_ = false;
  int32_t primary_id_ = -1;
  std::map<int32_t, RelaySource> sources_;
  std::set<int32_t> relay_mode_;
  std::unique_ptr<IdBitmap> ids_;
};

}  // namespace JY_KV_Service
