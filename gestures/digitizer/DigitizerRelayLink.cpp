/*
 * Merges the touches of several sources into one numbered stream of frames and pushes it to two
 * servers. AddPoints records what each source holds; Send compares that with the previous send,
 * pushes the downs, moves and ups, then commits the new state. Start must have created the relay
 * first, or Send returns at once. Touch ids come from one shared allocator, so sources using the
 * same ids do not clash.
 */
#include "gestures/digitizer/DigitizerRelayLink.h"

#include "gestures/digitizer/DigitizerActions.h"
#include "tuio/FlashTuioClientWrapper.h"
#include "tuio/FlashTuioServerWrapper.h"
#include "tuio/TuioServerWrapper.h"
#include "tuio/TuioSourceRelay.h"
#include "tuio/UdpTuioClientWrapper.h"

namespace JY_KV_Service {
namespace {

int32_t WantedPort(int32_t port) { return port == 0 ? kDefaultRelayPort : port; }

}  // namespace

// ---- RelaySource ----

void RelaySource::AddPoints(const std::vector<PointItem>& points) {
  for (const PointItem& p : points) {
    switch (p.kind) {
      case kActionDown:
        current_.insert(p.id);
        points_[p.id] = p;
        break;
      case kActionMove:
        points_[p.id] = p;
        break;
      case kActionUp:
        // The point is kept after the id leaves the current set, because Diff still needs the lift
        // position.
        points_[p.id] = p;
        current_.erase(p.id);
        break;
      default:
        break;
    }
  }
  // Counts batches, not points; Send uses the number since the last commit to pick the primary.
  ++updates_;
}

int32_t RelaySource::Diff(std::vector<PointItem>& out, std::vector<int16_t>& released) {
  std::vector<int16_t> added, kept, gone;
  auto c = current_.begin();
  auto p = previous_.begin();
  // Both sets are sorted, so one merge pass splits them: current {1, 3} against previous {1, 2}
  // gives kept 1, gone 2, added 3.
  while (c != current_.end() || p != previous_.end()) {
    if (p == previous_.end() || (c != current_.end() && *c < *p)) {
      added.push_back(*c++);
    } else if (c == current_.end() || *p < *c) {
      gone.push_back(*p++);
    } else {
      kept.push_back(*c);
      ++c;
      ++p;
    }
  }
  for (int16_t id : added) {
    const auto tuio = static_cast<int16_t>(ids_ ? ids_->AcquireLowest() : id);
    tuio_ids_[id] = tuio;
    PointItem point = points_[id];
    point.id = tuio;
    point.kind = kActionDown;
    out.push_back(point);
  }
  for (int16_t id : kept) {
    PointItem point = points_[id];
    point.id = tuio_ids_[id];
    point.kind = kActionMove;
    out.push_back(point);
  }
  for (int16_t id : gone) {
    PointItem point = points_[id];
    const int16_t tuio = tuio_ids_[id];
    point.id = tuio;
    point.kind = kActionUp;
    out.push_back(point);
    points_.erase(id);
    tuio_ids_.erase(id);
    // Only listed here, not freed: a source diffed later in the same Send could otherwise take
    // this id for a new touch while its lift is in the same frame.
    released.push_back(tuio);
  }
  return updates_ - sent_;
}

// Must follow a Diff that was sent; without it the next Diff would report the same downs again and
// acquire further ids.
void RelaySource::Commit() {
  sent_ = updates_;
  previous_ = current_;
}

// ---- DigitizerRelayLink ----

DigitizerRelayLink& DigitizerRelayLink::Instance() {
  static DigitizerRelayLink link;
  return link;
}

DigitizerRelayLink::DigitizerRelayLink() : ids_(std::make_unique<IdBitmap>()) {}

DigitizerRelayLink::~DigitizerRelayLink() {
  std::lock_guard lock(sender_mutex_);
  StopLocked();
}

void DigitizerRelayLink::SetWanted(int32_t use, int32_t port) {
  std::lock_guard lock(sender_mutex_);
  use_ = use;
  port_ = port;
}

void DigitizerRelayLink::Start() {
  {
    // Checked in its own scope, so source_mutex_ is free again before sender_mutex_ is taken;
    // holding it would reverse the lock order used below.
    std::lock_guard lock(source_mutex_);
    if (destroyed_) return;
  }
  std::lock_guard lock(sender_mutex_);
  const int32_t wanted = WantedPort(port_);
  if (relay_ && port_in_use_ == wanted) return;
  StopLocked();
  relay_ = std::make_unique<TuioSourceRelay>();
  frame_counter_ = 0;
  {
    std::lock_guard source_lock(source_mutex_);
    primary_id_ = -1;
  }
  TuioServerWrapper& udp = relay_->UdpServer();
  udp.Stop();
  port_in_use_ = wanted;
  udp.SetEndpoint("127.0.0.1", wanted);
  relay_->XmlServer().SetCoordMode(1);
  udp.SetCoordMode(1);
  relay_->XmlClient().SetCoordMode(1);
  relay_->UdpClient().SetCoordMode(1);
  for (IJYTuioServer* server : {static_cast<IJYTuioServer*>(&relay_->XmlServer()), static_cast<IJYTuioServer*>(&udp)}) {
    server->SetUpdateMode(1);
    server->SetProfile(1, false);
  }
  udp.Start();
}

// The caller must hold sender_mutex_.
void DigitizerRelayLink::StopLocked() {
  if (relay_) {
    relay_->UdpServer().Stop();
    relay_.reset();
  }
  port_in_use_ = 0;
}

void DigitizerRelayLink::Stop() {
  {
    std::lock_guard lock(sender_mutex_);
    StopLocked();
  }
  std::lock_guard lock(source_mutex_);
  primary_id_ = -1;
}

bool DigitizerRelayLink::IsStarted() const {
  std::lock_guard lock(sender_mutex_);
  return relay_ != nullptr;
}

int32_t DigitizerRelayLink::PortInUse() const {
  std::lock_guard lock(sender_mutex_);
  return port_in_use_;
}

void DigitizerRelayLink::AddSource(int32_t relay_id) {
  std::lock_guard lock(source_mutex_);
  if (destroyed_) return;
  sources_.try_emplace(relay_id, ids_.get());
}

void DigitizerRelayLink::RemoveSource(int32_t relay_id) {
  {
    std::lock_guard lock(source_mutex_);
    if (destroyed_) return;
    auto it = sources_.find(relay_id);
    if (it == sources_.end()) return;
    // With the current set empty, the Send below sees each touch sent before as gone and lifts it.
    // The lock must be released first, since Send takes it again.
    it->second.ClearCurrent();
  }
  Send();
  bool none_left = false;
  {
    std::lock_guard lock(source_mutex_);
    sources_.erase(relay_id);
    relay_mode_.erase(relay_id);
    if (primary_id_ == relay_id) primary_id_ = -1;
    none_left = sources_.empty();
  }
  if (none_left) Stop();
}

void DigitizerRelayLink::AddPoints(int32_t relay_id, const std::vector<PointItem>& points) {
  std::lock_guard lock(source_mutex_);
  auto it = sources_.find(relay_id);
  if (it != sources_.end()) it->second.AddPoints(points);
}

void DigitizerRelayLink::Send() {
  {
    std::lock_guard lock(sender_mutex_);
    if (!relay_) return;
  }
  std::vector<PointItem> out;
  std::vector<int16_t> released;
  {
    std::lock_guard lock(source_mutex_);
    int32_t primary_count = -1;
    int32_t best_count = -1;
    int32_t best_id = -1;
    for (auto& [id, source] : sources_) {
      const int32_t count = source.Diff(out, released);
      if (id == primary_id_) primary_count = count;
      if (count > best_count) {
        best_count = count;
        best_id = id;
      }
    }
    // The source with the most batches since the last send takes over: 1 for the primary against 3
    // elsewhere switches it. A tie keeps the primary, and with no primary the lowest relay id
    // among equals wins.
    if (best_id != -1 && primary_count < best_count) primary_id_ = best_id;
    if (primary_id_ != -1) {
      auto it = sources_.find(primary_id_);
      // A primary without touches gives up the role, which lets ShouldSend accept any source.
      if (it == sources_.end() || !it->second.HasCurrent()) primary_id_ = -1;
    }
  }
  PushFrame(out);
  std::lock_guard lock(source_mutex_);
  for (auto& [id, source] : sources_) source.Commit();
  // Ids return to the allocator only after PushFrame has run, so a new down cannot reuse one ahead
  // of its lift.
  for (int16_t id : released) ids_->Release(id);
}

void DigitizerRelayLink::PushFrame(const std::vector<PointItem>& points) {
  std::lock_guard lock(sender_mutex_);
  if (!relay_ || points.empty()) return;
  PointItem begin;
  // Begin and end share the low 16 bits of the counter; both servers get the same number, as it
  // advances after the loop.
  begin.id = static_cast<int16_t>(frame_counter_);
  begin.kind = kFrameBegin;
  PointItem end;
  end.id = begin.id;
  end.kind = kFrameEnd;
  for (IJYTuioServer* server :
       {static_cast<IJYTuioServer*>(&relay_->XmlServer()), static_cast<IJYTuioServer*>(&relay_->UdpServer())}) {
    server->PushHeld(begin);  // one wake-up of the server's worker for the frame
    for (const PointItem& p : points) server->PushHeld(p);
    server->Push(end);
  }
  ++frame_counter_;
}

int32_t DigitizerRelayLink::PrimaryId() const {
  std::lock_guard lock(source_mutex_);
  return primary_id_;
}

bool DigitizerRelayLink::ShouldSend(int32_t relay_id) const {
  std::lock_guard lock(source_mutex_);
  return primary_id_ == -1 || primary_id_ == relay_id;
}

void DigitizerRelayLink::SetRelayMode(int32_t relay_id, bool on) {
  std::lock_guard lock(source_mutex_);
  if (on) {
    relay_mode_.insert(relay_id);
  } else {
    relay_mode_.erase(relay_id);
  }
}

bool DigitizerRelayLink::AnyRelayMode() const {
  std::lock_guard lock(source_mutex_);
  return !relay_mode_.empty();
}

void DigitizerRelayLink::Shutdown() {
  {
    std::lock_guard lock(source_mutex_);
    if (destroyed_) return;
    for (auto& [id, source] : sources_) source.ClearCurrent();
  }
  // This last Send has to run before sources_ is cleared and before Stop destroys the relay, or
  // the lifts would not go out.
  Send();
  {
    std::lock_guard lock(source_mutex_);
    sources_.clear();
    relay_mode_.clear();
    destroyed_ = true;
  }
  Stop();
}

bool DigitizerRelayLink::Destroyed() const {
  std::lock_guard lock(source_mutex_);
  return destroyed_;
}

void DigitizerRelayLink::ResetForTesting() {
  Stop();
  std::lock_guard sender_lock(sender_mutex_);
  use_ = 0;
  port_ = kDefaultRelayPort;
  frame_counter_ = 0;
  std::lock_guard lock(source_mutex_);
  sources_.clear();
  relay_mode_.clear();
  destroyed_ = false;
  primary_id_ = -1;
  // Replaced only after sources_ is cleared, since sources hold a plain pointer to the old
  // allocator.
  ids_ = std::make_unique<IdBitmap>();
}

}  // namespace JY_KV_Service
