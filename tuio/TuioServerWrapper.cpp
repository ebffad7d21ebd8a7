#include "tuio/TuioServerWrapper.h"

#include "foundation/ErrorLogImpl.h"

namespace JY_KV_Service {

TuioServerWrapper::~TuioServerWrapper() {
  std::lock_guard lock(mutex_);
  DataHandlerThread<TouchPoint>::Stop();
  cursors_.clear();
  blobs_.clear();
  sender_.reset();
}

int TuioServerWrapper::SetEndpoint(const char* host, int port) {
  if (host == nullptr) return -1;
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

bool TuioServerWrapper::EnsureSender() {
  if (sender_ && sender_->IsConnected()) {
    open_wanted_ = false;
    return true;
  }
  if (!open_wanted_) return false;
  cursors_.clear();
  blobs_.clear();
  sender_ = std::make_unique<TUIO::TuioSender>();
  sender_->Open(targets_, use_send_to_);
  open_wanted_ = !sender_->IsConnected();
  if (sender_->IsConnected()) ErrorLogImpl::Instance().Write("listen to tuio server ok\n");
  return sender_->IsConnected();
}

int TuioServerWrapper::Start() {
  std::lock_guard lock(mutex_);
  // A running worker owns the sender (and retries it with every record).
  if (IsRunning()) return 0;
  open_wanted_ = true;
  if (!EnsureSender()) {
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
  DataHandlerThread<TouchPoint>::Stop();  // joins the worker: the sender is ours again
  if (sender_ && sender_->IsConnected()) {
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
        if (TUIO::TuioCursor* cursor = sender.AddCursor(tx, ty)) cursors_[id] = cursor;
      } else if (point.kind == 1) {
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
