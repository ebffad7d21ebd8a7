/*
 * Turns the item calls of a TUIO client into touch events and delivers them to one callback, frame
 * by frame. Add, update and remove calls file an event under the item's key in touches_; Refresh
 * then sends a begin marker, the filed touches and an end marker. A touch is let in when it is
 * added: accepted_ holds the keys, and updates and removals of other keys are ignored. A touch
 * stays filed until its up has been sent.
 */
#include "tuio/TuioClientWrapper.h"

#include <algorithm>

#include "platform/Clock.h"

namespace JY_KV_Service {
namespace {

bool IsIdleOrigin(const TUIO::TuioCursor& cursor) {
  return cursor.GetX() == 0 && cursor.GetY() == 0 && cursor.GetMotionSpeed() == 0 &&
         cursor.GetMotionAccel() == 0;
}

// Events carry positions and sizes in 0..32768. A source's value outside 0..1 (a
// point that overshoots an edge, a negative size) is held at the nearest edge rather
// than dropped: dropping a down or an up would break the touch's sequence, and a
// negative value cast to unsigned would land at the far edge.
uint32_t ToEventUnits(int value) {
  constexpr int kEdge = 32768;
  return static_cast<uint32_t>(std::clamp(value, 0, kEdge));
}

void SetPosition(const TuioCoordTraslator& translator, float x, float y, float w, float h,
                 TouchPointData& event) {
  int ix, iy, iw, ih;
  translator.ToDevice(x, y, ix, iy);
  translator.ToDevice(w, h, iw, ih);
  event.x = ToEventUnits(ix);
  event.y = ToEventUnits(iy);
  event.width = ToEventUnits(iw);
  event.height = ToEventUnits(ih);
}

}  // namespace

void TuioClientWrapper::SetCallback(TuioTouchCallback callback, void* user) {
  callback_ = callback;
  user_ = user;
}

void TuioClientWrapper::SetCoordMode(int mode) {
  if (mode != coord_mode_) translator_.SetMode(mode);
  coord_mode_ = mode;
}

// A null `range` changes the switch alone and keeps the earlier limits.
void TuioClientWrapper::SetAcceptRange(bool enable, const double range[4]) {
  accept_range_ = enable;
  if (range != nullptr) {
    for (int i = 0; i < 4; ++i) range_[i] = range[i];
  }
}

void TuioClientWrapper::SetCursorSize(double width, double height) {
  cursor_width_ = width;
  cursor_height_ = height;
}

// The limits are inclusive, in the order low x, low y, high x, high y. The floats are widened, not
// rounded: 0.1f becomes about 0.1000000015, so an upper limit of 0.1 leaves it out.
bool TuioClientWrapper::InRange(float x, float y) const {
  if (!accept_range_) return true;
  const double dx = x;
  const double dy = y;
  return dx >= range_[0] && dx <= range_[2] && dy >= range_[1] && dy <= range_[3];
}

TouchPointData TuioClientWrapper::CursorEvent(const TUIO::TuioCursor& cursor, int32_t kind) const {
  TouchPointData event;
  event.id = cursor.GetCursorId();
  event.kind = kind;
  SetPosition(translator_, cursor.GetX(), cursor.GetY(), static_cast<float>(cursor_width_),
              static_cast<float>(cursor_height_), event);
  return event;
}

TouchPointData TuioClientWrapper::BlobEvent(const TUIO::TuioBlob& blob, int32_t kind) const {
  TouchPointData event;
  event.id = blob.GetBlobId();
  event.kind = kind;
  SetPosition(translator_, blob.GetX(), blob.GetY(), blob.GetWidth(), blob.GetHeight(), event);
  event.angle = blob.GetAngle();
  return event;
}

TouchPointData TuioClientWrapper::RectEvent(const TUIO::TuioRect& rect, int32_t touch_id,
                                            int32_t kind) const {
  TouchPointData event;
  event.id = touch_id;
  event.kind = kind;
  SetPosition(translator_, rect.x, rect.y, rect.width, rect.height, event);
  event.pressure = rect.extra_value;
  event.angle = rect.angle;
  event.point_class = rect.point_class;
  // Keeps the low eight bits of the status: 0x103 becomes 0x03.
  event.device_flags = static_cast<uint8_t>(rect.status & 0xFF);
  return event;
}

// Files nothing while there is no callback, although the key may already be in accepted_; a touch
// added in that time is first delivered as a move or an up once a callback is set.
void TuioClientWrapper::Record(int32_t key, const TouchPointData& event) {
  if (callback_ == nullptr) return;
  touches_[key] = event;
}

void TuioClientWrapper::Deliver(const TouchPointData& event) const {
  if (callback_ != nullptr) callback_(&event, user_);
}

// ---- cursors ----

void TuioClientWrapper::AddCursor(const TUIO::TuioCursor& cursor) {
  // The range is tested at the add alone: a touch that starts inside may leave it and is still
  // followed, while one that starts outside stays ignored until it is added again.
  if (IsIdleOrigin(cursor) || !InRange(cursor.GetX(), cursor.GetY())) return;
  const int32_t key = cursor.GetCursorId();
  accepted_.insert(key);
  Record(key, CursorEvent(cursor, kTouchDown));
}

void TuioClientWrapper::UpdateCursor(const TUIO::TuioCursor& cursor) {
  const int32_t key = cursor.GetCursorId();
  if (IsIdleOrigin(cursor) || accepted_.count(key) == 0) return;
  Record(key, CursorEvent(cursor, kTouchMove));
}

void TuioClientWrapper::RemoveCursor(const TUIO::TuioCursor& cursor) {
  // An accepted touch is always lifted, even where it was last seen resting at the
  // origin; otherwise it would stay down for good.
  const int32_t key = cursor.GetCursorId();
  if (accepted_.count(key) == 0) return;
  Record(key, CursorEvent(cursor, kTouchUp));
  accepted_.erase(key);
}

// ---- rectangles ----

void TuioClientWrapper::AddRect(const TUIO::TuioRect& rect) {
  const int32_t key = rect.session_id;
  if (key < 0 || !InRange(rect.x, rect.y)) return;
  accepted_.insert(key);
  // A second add of a key keeps its id instead of taking (and losing) another one.
  auto known = rect_touch_ids_.find(key);
  const int32_t touch_id =
      known != rect_touch_ids_.end() ? known->second : rect_ids_.AcquireLowest();
  rect_touch_ids_[key] = touch_id;
  Record(key, RectEvent(rect, touch_id, kTouchDown));
}

void TuioClientWrapper::UpdateRect(const TUIO::TuioRect& rect) {
  const int32_t key = rect.session_id;
  if (key < 0 || accepted_.count(key) == 0) return;
  auto known = rect_touch_ids_.find(key);
  Record(key, RectEvent(rect, known != rect_touch_ids_.end() ? known->second : -1, kTouchMove));
}

void TuioClientWrapper::RemoveRect(const TUIO::TuioRect& rect) {
  const int32_t key = rect.session_id;
  if (key < 0 || accepted_.count(key) == 0) return;
  int32_t touch_id = -1;
  auto known = rect_touch_ids_.find(key);
  if (known != rect_touch_ids_.end()) {
    // The id is copied before the erase ends the iterator, since the up event has to carry the id
    // the touch had. Once released, the id can go to a later rectangle.
    touch_id = known->second;
    rect_ids_.Release(touch_id);
    rect_touch_ids_.erase(known);
  }
  Record(key, RectEvent(rect, touch_id, kTouchUp));
  accepted_.erase(key);
}

// ---- blobs ----

void TuioClientWrapper::AddBlob(const TUIO::TuioBlob& blob) {
  const int32_t key = blob.GetBlobId();
  if (key < 0 || !InRange(blob.GetX(), blob.GetY())) return;
  accepted_.insert(key);
  Record(key, BlobEvent(blob, kTouchDown));
}

void TuioClientWrapper::UpdateBlob(const TUIO::TuioBlob& blob) {
  const int32_t key = blob.GetBlobId();
  if (key < 0 || accepted_.count(key) == 0) return;
  Record(key, BlobEvent(blob, kTouchMove));
}

void TuioClientWrapper::RemoveBlob(const TUIO::TuioBlob& blob) {
  const int32_t key = blob.GetBlobId();
  if (key < 0 || accepted_.count(key) == 0) return;
  Record(key, BlobEvent(blob, kTouchUp));
  accepted_.erase(key);
}

// ---- frames ----

void TuioClientWrapper::Refresh(const TUIO::SessionTime&) {
  if (callback_ != nullptr) {
    TouchPointData begin;
    begin.id = frame_counter_;
    begin.kind = kFrameBegin;
    // The begin marker has no position; its x carries the clock in milliseconds.
    begin.x = platform::NowMs();
    Deliver(begin);
    for (const auto& [key, event] : touches_) Deliver(event);
    TouchPointData end;
    end.id = frame_counter_;
    end.kind = kFrameEnd;
    Deliver(end);
  }
  ++frame_counter_;
  // Prepares the next frame. An up has had its turn and is erased; a down becomes a move, so a
  // resting touch is repeated as a move. With a down in frame 7 and the removal before frame 10,
  // frames 7 to 10 carry down, move, move, up, and frame 11 has nothing for it.
  for (auto it = touches_.begin(); it != touches_.end();) {
    if (it->second.kind == kTouchUp) {
      it = touches_.erase(it);
    } else {
      if (it->second.kind == kTouchDown) it->second.kind = kTouchMove;
      ++it;
    }
  }
}

void TuioClientWrapper::Disconnected() {
  for (auto& [key, event] : touches_) {
    TouchPointData up = event;
    up.kind = kTouchUp;
    Deliver(up);
  }
  // Cleared before Refresh, or the touches just lifted would be sent once more under their old
  // kind. Refresh then sends an empty begin and end pair and moves the frame number on.
  touches_.clear();
  Refresh(TUIO::SessionTime::Now());
}

}  // namespace JY_KV_Service
