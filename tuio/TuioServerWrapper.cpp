/*
 * Takes touch records from producers, queues them and has a worker thread turn them into calls on
 * a TuioSender. PushRecord decides at each frame begin whether the frame is queued or dropped;
 * Handle then passes a record to the cursor, rectangle or blob handler that the profile selects.
 * Kind 4 opens a frame, kind 5 commits it, and kinds 0, 1 and 2 add, move and remove a touch. A
 * resolver thread publishes the target addresses from which EnsureSender opens the sender. Start
 * sets this up, and Stop takes it down and forgets the targets.
 */
#include "tuio/TuioServerWrapper.h"

#include <arpa/inet.h>

#include <algorithm>

#include "foundation/ErrorLogImpl.h"

namespace JY_KV_Service {
namespace {

std::string DottedText(uint32_t address) {
  in_addr in{};
  // inet_ntop reads network byte order; without the conversion the four parts would come out
  // reversed on a little-endian machine.
  in.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof(text));
  return text;
}

}  // namespace

TuioServerWrapper::~TuioServerWrapper() {
  std::lock_guard lock(mutex_);
  StopResolver();
  // The worker calls the virtual Handle and uses the sender, so it must be joined while this
  // object is still whole. The sender's own destructor then sends the closing bundles.
  DataHandlerThread<TouchPoint>::Stop();
  cursors_.clear();
  blobs_.clear();
  sender_.reset();
}

int TuioServerWrapper::SetEndpoint(const char* host, int port) {
  if (host == nullptr) return -1;
  // Targets add up over calls until Stop clears them, and a target given twice gets two sockets.
  targets_.emplace_back(host, port);
  return 0;
}

void TuioServerWrapper::SetCoordMode(int mode) {
  if (mode != coord_mode_) translator_.SetMode(mode);
  coord_mode_ = mode;
}

void TuioServerWrapper::SetUpdateMode(int mode) { update_mode_ = mode; }

void TuioServerWrapper::SetProfile(int profile, bool useSendTo) {
  profile_ = profile;
  use_send_to_ = useSendTo;
}

// Called by Start before the worker runs and by Handle for each record while no sender is open.
// open_wanted_ is false outside a Start and Stop pair, which keeps this from opening anything
// then.
bool TuioServerWrapper::EnsureSender() {
  if (sender_ && sender_->IsConnected()) {
    open_wanted_ = false;
    return true;
  }
  if (!open_wanted_) return false;
  // No lookup here: the addresses come from the resolver thread when it has them.
  if (!resolved_.load()) return false;
  std::vector<TUIO::TuioSender::Target> targets;
  {
    std::lock_guard lock(resolved_mutex_);
    targets = resolved_targets_;
  }
  // The maps hold plain pointers into the old sender's lists, so they are emptied before that
  // sender is replaced.
  cursors_.clear();
  blobs_.clear();
  sender_ = std::make_unique<TUIO::TuioSender>();
  sender_->Open(targets, use_send_to_);
  open_wanted_ = !sender_->IsConnected();
  if (sender_->IsConnected()) {
    ErrorLogImpl::Instance().Write("listen to tuio server ok\n");
  } else if (has_names_) {
    // A name may have moved: look it up again (after the resolver's back-off).
    resolved_ = false;
    // The flag is cleared before the wake, so that clearing it cannot wipe out a result the
    // resolver publishes afterwards.
    resolver_wake_.Set();
  }
  return sender_->IsConnected();
}

void TuioServerWrapper::StartResolver() {
  // An empty host names nothing to look up: it is refused when the sender opens.
  has_names_ = std::any_of(targets_.begin(), targets_.end(), [](const TUIO::TuioSender::Target& target) {
    uint32_t address = 0;
    return !target.first.empty() && !ParseDottedAddress(target.first, &address);
  });
  if (!has_names_) {
    std::lock_guard lock(resolved_mutex_);
    resolved_targets_ = targets_;
    resolved_ = true;
    return;
  }
  resolved_ = false;
  // StopResolver leaves the stop flag and the wake event set; both are cleared here, or a new
  // thread would end at once.
  resolver_stop_ = false;
  resolver_wake_.Reset();
  const std::vector<TUIO::TuioSender::Target> targets = targets_;
  if (!resolver_thread_.Start([this, targets] { ResolverLoop(targets); }, "tuio-resolver")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tuio target names cannot be looked up: no resolver thread\n");
  }
}

void TuioServerWrapper::StopResolver() {
  // The flag is set before the wake, so the thread finds it when it leaves a wait. The same flag
  // is handed to the lookup, which can then give up early.
  resolver_stop_ = true;
  resolver_wake_.Set();
  if (resolver_thread_.Joinable()) resolver_thread_.Join();
}

// A round looks up the targets in order and publishes the whole list or, when one name fails,
// nothing.
void TuioServerWrapper::ResolverLoop(const std::vector<TUIO::TuioSender::Target>& targets) {
  uint32_t retry_ms = kFirstRetryMs;
  while (!resolver_stop_.load()) {
    std::vector<TUIO::TuioSender::Target> resolved;
    const TUIO::TuioSender::Target* failed = nullptr;
    for (const TUIO::TuioSender::Target& target : targets) {
      uint32_t address = 0;
      if (target.first.empty() || ParseDottedAddress(target.first, &address)) {
        resolved.push_back(target);  // nothing to look up
        continue;
      }
      if (!resolver_(target.first, &address, resolver_stop_)) {
        failed = &target;
        break;
      }
      resolved.emplace_back(DottedText(address), target.second);
    }
    // Tested before the outcome is looked at, so a lookup cancelled by a stop is not logged as a
    // name that does not resolve.
    if (resolver_stop_.load()) break;
    if (failed == nullptr) {
      {
        std::lock_guard lock(resolved_mutex_);
        resolved_targets_ = std::move(resolved);
      }
      resolved_ = true;
      resolver_wake_.Wait(platform::kInfinite);  // a stop, or the sender could not be opened
      if (resolver_stop_.load()) break;
    } else {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("tuio target %s:%d: the name does not resolve, next try in %u s\n",
                                     failed->first.c_str(), failed->second, retry_ms / 1000);
    }
    resolver_wake_.Wait(retry_ms);
    // Failed rounds wait 1, 2, 4, 8, 16 and 32 seconds, then 60, since 64 is over the limit. The
    // reset after a success follows the wait, so the first new lookup still waits the time reached
    // before.
    retry_ms = failed == nullptr ? kFirstRetryMs : std::min(retry_ms * 2, kMaxRetryMs);
  }
}

// Push and PushHeld: a record held back wakes the worker with the frame's end.
void TuioServerWrapper::PushRecord(const TouchPoint& point, bool held) {
  std::vector<TouchPoint> ups;
  {
    std::lock_guard lock(push_mutex_);
    // The choice falls only at a frame begin, so the worker never gets half a frame. A further
    // begin while dropping is not counted as another dropped frame.
    if (!dropping_frame_ && point.kind == 4 && QueuedCount() >= kDropFramesAt) {
      dropping_frame_ = true;
      const uint64_t dropped = ++dropped_frames_;
      drop_log_.Log("tuio output is behind: frame dropped (%llu in all)", static_cast<unsigned long long>(dropped));
    }
    if (dropping_frame_) {
      // The touches that ended in a dropped frame end in the next frame sent.
      if (point.kind == 2 && held_ups_.size() < kMaxHeldUps) held_ups_.push_back(point);
      // The end record is dropped as well; the next frame begin is then judged afresh by the queue
      // length.
      if (point.kind == 5) dropping_frame_ = false;
      return;
    }
    if (point.kind == 4) ups.swap(held_ups_);
  }
  auto queue = [&](const TouchPoint& record) {
    if (held) {
      DataHandlerThread<TouchPoint>::PushHeld(record);
    } else {
      DataHandlerThread<TouchPoint>::Push(record);
    }
  };
  // The begin record goes first so that the kept ups fall inside its frame: after a dropped up for
  // touch 7 the queue gets the begin, the up for 7, then the frame's own records. push_mutex_ is
  // already released, since queuing may wait.
  queue(point);
  for (const TouchPoint& up : ups) queue(up);
}

int TuioServerWrapper::Start() {
  std::lock_guard lock(mutex_);
  // A running worker owns the sender (and retries it with every record).
  if (IsRunning()) return 0;
  // EnsureSender opens nothing unless this is set and the resolver has published targets, so both
  // steps come before it. A sender that does not open is no failure of Start; Handle tries again.
  open_wanted_ = true;
  StartResolver();
  if (!EnsureSender() && !has_names_) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("listen to tuio server failed, will retry\n");
  }
  if (DataHandlerThread<TouchPoint>::Start() != 0) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tuio server handle thread run fail\n");
    return -1;
  }
  return 0;
}

void TuioServerWrapper::Stop() {
  std::lock_guard lock(mutex_);
  StopResolver();                         // gives up a lookup at once
  DataHandlerThread<TouchPoint>::Stop();  // joins the worker: the sender is ours again
  if (sender_ && sender_->IsConnected()) {
    // The sender still owns these items, so the removals run before the maps are cleared and the
    // sender is deleted. The full messages then go out with nothing left alive.
    for (const auto& [id, cursor] : cursors_) sender_->RemoveCursor(cursor);
    for (const auto& [id, blob] : blobs_) sender_->RemoveBlob(blob);
    sender_->RemoveAllRects();
    sender_->SendFullMessages();
  }
  open_wanted_ = false;
  cursors_.clear();
  blobs_.clear();
  targets_.clear();
  sender_.reset();
}

// No lock per record: the worker is the only thread in here while it runs (see the
// header).
void TuioServerWrapper::Handle(const TouchPoint& point) {
  // Records that arrive without an open sender leave no trace. A touch whose kind 0 was lost this
  // way is added by its next kind 1.
  if (!(sender_ && sender_->IsConnected()) && !EnsureSender()) return;
  const bool immediate = update_mode_ == 1 || point.immediateUpdate == 1;
  switch (profile_) {
    case 0: HandleCursor(point, immediate); break;
    case 1: HandleRect(point, immediate); break;
    case 2: HandleBlob(point, immediate); break;
    default: break;
  }
}

void TuioServerWrapper::HandleCursor(const TouchPoint& point, bool immediate) {
  TUIO::TuioSender& sender = *sender_;
  const int32_t id = point.id;
  switch (point.kind) {
    case 0:
    case 1: {
      float tx, ty;
      translator_.ToTuio(point.x, point.y, tx, ty);
      auto it = cursors_.find(id);
      if (it == cursors_.end()) {
        // A refused cursor is not entered in the map, so the next move of that touch tries to add
        // it again.
        if (TUIO::TuioCursor* cursor = sender.AddCursor(tx, ty)) cursors_[id] = cursor;
      } else if (point.kind == 1) {
        // Immediate records are each applied to the cursor, so the last of a frame counts;
        // otherwise UpdateCursor keeps the first.
        if (immediate) {
          it->second->UpdateComputed(sender.GetFrameTime(), tx, ty);
          sender.NoteCursorUpdated(it->second);
        } else {
          sender.UpdateCursor(it->second, tx, ty);
        }
      }
      break;
    }
    case 2: {
      auto it = cursors_.find(id);
      // An up for an unknown id is normal: the touch may have begun and ended in dropped frames.
      if (it != cursors_.end()) {
        sender.RemoveCursor(it->second);
        cursors_.erase(it);
      }
      break;
    }
    case 4: sender.InitFrame(); break;
    case 5:
      sender.StopUntouchedCursors();
      sender.CommitCursorFrame();
      break;
    default: break;
  }
}

void TuioServerWrapper::HandleRect(const TouchPoint& point, bool immediate) {
  TUIO::TuioSender& sender = *sender_;
  // The sender keys rectangles by touch id, so no pointer map is needed here. The record is filled
  // for every kind, but only kinds 0 and 1 use it.
  TUIO::TuioRect rect;
  rect.id = point.id;
  translator_.ToTuio(point.x, point.y, rect.x, rect.y);
  translator_.ToTuio(point.width, point.height, rect.width, rect.height);
  rect.angle = point.angle;
  rect.extra_value = point.extraValue;
  rect.point_class = point.pointClass;
  rect.status = point.status;
  rect.SetTime(sender.GetFrameTime());
  switch (point.kind) {
    case 0: sender.AddRect(rect); break;
    case 1: sender.UpdateRect(rect, immediate); break;
    case 2: sender.RemoveRect(point.id); break;
    case 4: sender.InitFrame(); break;
    case 5: sender.CommitRectFrame(); break;
    default: break;
  }
}

void TuioServerWrapper::HandleBlob(const TouchPoint& point, bool immediate) {
  TUIO::TuioSender& sender = *sender_;
  const int32_t id = point.id;
  switch (point.kind) {
    case 0:
    case 1: {
      float tx, ty, w, h;
      translator_.ToTuio(point.x, point.y, tx, ty);
      translator_.ToTuio(point.width, point.height, w, h);
      auto it = blobs_.find(id);
      if (it == blobs_.end()) {
        // The area is the product of the translated sizes: 0.1 by 0.2 gives 0.02.
        if (TUIO::TuioBlob* blob = sender.AddBlob(tx, ty, point.angle, w, h, w * h)) {
          blobs_[id] = blob;
        }
      } else if (point.kind == 1) {
        if (immediate) {
          it->second->UpdateComputed(sender.GetFrameTime(), tx, ty, point.angle, w, h, w * h);
          sender.NoteBlobUpdated(it->second);
        } else {
          sender.UpdateBlob(it->second, tx, ty, point.angle, w, h, w * h);
        }
      }
      break;
    }
    case 2: {
      auto it = blobs_.find(id);
      if (it != blobs_.end()) {
        // The blob leaves the sender first and the map next, so no entry is left pointing at a
        // blob already given up.
        sender.RemoveBlob(it->second);
        blobs_.erase(it);
      }
      break;
    }
    case 4: sender.InitFrame(); break;
    case 5: sender.CommitBlobFrame(); break;
    default: break;
  }
}

}  // namespace JY_KV_Service
