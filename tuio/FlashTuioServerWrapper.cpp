/*
 * Collects touch records into TUIO objects and broadcasts them as XML packets to TCP clients. Push
 * queues records for the worker, Handle applies them to objects_, and the record that ends a frame
 * triggers SendPacket. state_mutex_ guards the touch state and mutex_ the server, port and
 * address. Where both are held, state_mutex_ is taken first; taking them the other way round could
 * deadlock.
 */
#include "tuio/FlashTuioServerWrapper.h"

#include <cstdio>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "tuio/TuioXmlPacket.h"

namespace JY_KV_Service {
namespace {

void ReportPortOccupied(int port) {
  // The fixed text has 25 characters and a 32-bit int at most 11, so 64 is enough.
  char text[64];
  std::snprintf(text, sizeof(text), "flash tuio port occupied:%d", port);
  NotificationCenter::Instance().PostText(259, 1, text);
}

}  // namespace

FlashTuioServerWrapper::FlashTuioServerWrapper() : frame_time_(TUIO::SessionTime::Now()) {
  server_.SetBindAddress("0.0.0.0");
}

FlashTuioServerWrapper::~FlashTuioServerWrapper() {
  // The worker must end first, because it calls Handle, which uses the members destroyed after
  // this body.
  DataHandlerThread<TouchPoint>::Stop();
  // Sent while the server still runs, and before the lock below, because it locks mutex_ itself.
  SendEmptyPacket();
  std::lock_guard lock(mutex_);
  port_ = 0;
  server_.Stop();
}

int FlashTuioServerWrapper::SetEndpoint(const char*, int port) {
  std::lock_guard lock(mutex_);
  if (port == 0) {
    if (port_ != 0) return -1;
    port_ = kDefaultPort;
    return 0;
  }
  port_ = port;
  return 0;
}

void FlashTuioServerWrapper::SetCoordMode(int mode) {
  std::lock_guard lock(state_mutex_);
  // Setting the current mode again does not reach the translator.
  if (mode != coord_mode_) translator_.SetMode(mode);
  coord_mode_ = mode;
}

void FlashTuioServerWrapper::SetUpdateMode(int) {}

void FlashTuioServerWrapper::SetProfile(int profile, bool) {
  std::lock_guard lock(state_mutex_);
  profile_ = profile;
  switch (profile) {
    case 0: profile_name_ = std::string(TuioXmlPacket::kCursorProfile); break;
    case 1: profile_name_ = std::string(TuioXmlPacket::kRectProfile); break;
    case 2: profile_name_ = std::string(TuioXmlPacket::kBlobProfile); break;
    default: break;
  }
}

void FlashTuioServerWrapper::SetBindAddress(const std::string& address) {
  std::lock_guard lock(mutex_);
  server_.SetBindAddress(address);
}

int FlashTuioServerWrapper::Port() const {
  std::lock_guard lock(mutex_);
  return server_.IsListening() ? server_.Port() : port_;
}

size_t FlashTuioServerWrapper::ClientCount() const {
  std::lock_guard lock(mutex_);
  return server_.ClientCount();
}

void FlashTuioServerWrapper::Push(const TouchPoint& point) {
  bool wanted;
  {
    std::lock_guard lock(mutex_);
    wanted = server_.IsListening() && server_.ClientCount() > 0;
  }
  // Queued after mutex_ is released. If the last client leaves in between, the record is still
  // applied to the touch state.
  if (wanted) DataHandlerThread<TouchPoint>::Push(point);
}

int FlashTuioServerWrapper::Start() {
  {
    std::lock_guard lock(mutex_);
    if (server_.IsListening()) return -1;
    if (server_.Start(port_) != 0) {
      ReportPortOccupied(port_);
      return -1;
    }
    // Resolved before the worker starts, because each packet carries this address.
    local_address_ = GetLocalAddress();
  }
  return DataHandlerThread<TouchPoint>::Start() == 0 ? 0 : -1;
}

void FlashTuioServerWrapper::Stop() {
  DataHandlerThread<TouchPoint>::Stop();  // records already queued are handled first
  SendPacket();
  SendEmptyPacket();
  // Locked only now: both sends above take mutex_ themselves, and a std::mutex cannot be locked
  // twice by one thread.
  std::lock_guard lock(mutex_);
  server_.Stop();
}

void FlashTuioServerWrapper::Broadcast(const std::string& text) {
  std::lock_guard lock(mutex_);
  server_.Broadcast(text);
}

// Builds the packet from a snapshot taken under both locks and broadcasts it after they are
// released, so sending does not hold up the touch state. With no touches down, both lists are
// empty.
void FlashTuioServerWrapper::SendPacket() {
  std::string packet;
  {
    std::lock_guard state(state_mutex_);
    std::vector<int32_t> alive;
    std::vector<std::string> sets;
    alive.reserve(objects_.size());
    sets.reserve(objects_.size());
    // One loop fills both lists, so they have the same length and order.
    for (const auto& [id, object] : objects_) {
      alive.push_back(object->GetId());
      sets.push_back(object->ToXml());
    }
    std::lock_guard lock(mutex_);
    packet = TuioXmlPacket::Packet(local_address_, server_.Port(), profile_name_, alive, sets, frame_counter_);
  }
  Broadcast(packet);
}

void FlashTuioServerWrapper::SendEmptyPacket() {
  std::string packet;
  {
    std::lock_guard state(state_mutex_);
    std::lock_guard lock(mutex_);
    packet = TuioXmlPacket::EmptyPacket(local_address_, server_.Port(), profile_name_);
  }
  Broadcast(packet);
}

// Applies one record on the worker thread: kinds 0 and 1 add or move a touch, 2 removes it, 4
// begins a frame and 5 ends it. Other kinds change nothing.
void FlashTuioServerWrapper::Handle(const TouchPoint& point) {
  bool frame_end = false;
  {
    std::lock_guard state(state_mutex_);
    if (profile_ < 0 || profile_ > 2) return;
    switch (point.kind) {
      case 0:
      case 1: {
        float tx, ty, w, h;
        translator_.ToTuio(point.x, point.y, tx, ty);
        translator_.ToTuio(point.width, point.height, w, h);
        auto it = objects_.find(point.id);
        if (it == objects_.end()) {
          objects_.emplace(point.id, MakeObject(point, tx, ty, w, h));  // a move for an unknown id adds it
        } else if (point.kind == 1) {
          // Reached only for a move; a repeated kind 0 for a known id leaves the object as it is.
          UpdateObject(*it->second, point, tx, ty, w, h);
        }
        break;
      }
      case 2:
        // The next packet no longer lists the object as alive, which is how clients learn of the
        // up. Erasing an unknown id does nothing.
        objects_.erase(point.id);
        break;
      case 4:
        ++frame_counter_;
        // Taken once per frame, so objects added or updated in it share one time.
        frame_time_ = TUIO::SessionTime::Now();
        break;
      case 5:
        frame_end = true;
        break;
      default:
        break;
    }
  }
  // Sent after the block has released state_mutex_, which SendPacket locks again.
  if (frame_end) SendPacket();
}

std::unique_ptr<TUIO::TuioMsg> FlashTuioServerWrapper::MakeObject(const TouchPoint& point, float tx, float ty,
                                                                float w, float h) {
  // Counted up for each new object, starting at 1, so a finger that lifts and returns with the
  // same point id gets a new session id.
  const int32_t session_id = ++session_counter_;
  switch (profile_) {
    case 0:
      return std::make_unique<TUIO::TuioMsgCursor>(TUIO::TuioCursor(frame_time_, session_id, point.id, tx, ty));
    case 1: {
      TUIO::TuioRect rect;
      rect.session_id = session_id;
      rect.SetTime(frame_time_);
      rect.state = TUIO::kRectAdded;
      rect.id = point.id;
      SetRectValues(rect, point, tx, ty, w, h);
      return std::make_unique<TUIO::TuioMsgRect>(rect);
    }
    // This is profile 2, since Handle lets only 0 to 2 through. The area is the product of the
    // translated sides: 0.5 by 0.2 gives 0.1.
    default:
      return std::make_unique<TUIO::TuioMsgBlob>(
          TUIO::TuioBlob(frame_time_, session_id, point.id, tx, ty, point.angle, w, h, w * h));
  }
}

// Shared by creation and update. It leaves the session id, id, time and state alone, so these stay
// as MakeObject set them.
void FlashTuioServerWrapper::SetRectValues(TUIO::TuioRect& rect, const TouchPoint& point, float tx, float ty,
                                           float w, float h) {
  rect.x = tx;
  rect.y = ty;
  rect.width = w;
  rect.height = h;
  rect.angle = point.angle;
  rect.extra_value = point.extraValue;
  rect.point_class = point.pointClass;
  rect.status = point.status;
}

// An object is updated as what it is, also when the profile changed while its touch
// was down, so that it keeps following the finger.
void FlashTuioServerWrapper::UpdateObject(TUIO::TuioMsg& object, const TouchPoint& point, float tx, float ty,
                                          float w, float h) {
  // The object's actual type decides, not profile_, which may have changed since it was made.
  if (auto* cursor = dynamic_cast<TUIO::TuioMsgCursor*>(&object)) {
    cursor->Cursor().UpdateComputed(frame_time_, tx, ty);
  } else if (auto* rect = dynamic_cast<TUIO::TuioMsgRect*>(&object)) {
    SetRectValues(rect->Rect(), point, tx, ty, w, h);
  } else if (auto* blob = dynamic_cast<TUIO::TuioMsgBlob*>(&object)) {
    blob->Blob().UpdateComputed(frame_time_, tx, ty, point.angle, w, h, w * h);
  }
}

}  // namespace JY_KV_Service
