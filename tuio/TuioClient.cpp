#include "tuio/TuioClient.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <unordered_set>

#include "foundation/ErrorLogImpl.h"
#include "osc/OscReceivedElements.h"
#include "platform/Clock.h"
#include "tuio/TuioPortNotice.h"
#include "tuio/TuioWireFormat.h"

namespace TUIO {
namespace {

constexpr int kErrorsPerWindow = 10;
constexpr uint32_t kErrorWindowMs = 1000;

std::unordered_set<int32_t> ToSet(const std::vector<int32_t>& ids) {
  return std::unordered_set<int32_t>(ids.begin(), ids.end());
}

// Reads the ids of an "alive" message into `alive`, which keeps the ids read before
// a failure.
void ReadAlive(osc::ReceivedMessageArgumentStream& args, std::vector<int32_t>& alive) {
  alive.clear();
  while (!args.Eos()) {
    osc::int32 id;
    args >> id;
    alive.push_back(id);
  }
}

template <typename Item>
Item* FindHeld(std::list<std::unique_ptr<Item>>& held, int32_t session_id) {
  for (const auto& item : held) {
    if (item->GetSessionId() == session_id) return item.get();
  }
  return nullptr;
}

}  // namespace

TuioClient::TuioClient(int port, uint32_t bind_address) {
  std::string error;
  socket_ = JY_KV_Service::UdpListeningReceiveSocket::Create({bind_address, port}, this, &error);
  if (!socket_) {
    std::fprintf(stderr, "fail to bind udp port %d\n", port);
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("fail to bind udp port %d: %s", port, error.c_str());
    NotifyTuioPortOccupied(port);
  }
}

TuioClient::~TuioClient() {
  // The receive thread must end before the socket and lists it uses go.
  StopThread();
}

int TuioClient::LocalPort() const { return socket_ ? socket_->LocalEndpoint().port : 0; }

void TuioClient::StopThread() {
  if (!socket_) return;
  socket_->Break();
  receive_thread_.Join();
}

void TuioClient::Connect() {
  if (!socket_ || connected_.load()) return;
  SessionTime::RestartSessionClock();
  current_time_ = {};
  if (!receive_thread_.Start([this] { socket_->Run(); }, "tuio-receive")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tuio receive thread did not start\n");
    return;
  }
  connected_ = true;
}

void TuioClient::Disconnect() {
  if (!socket_) return;
  StopThread();
  objects_.alive.clear();
  cursors_.alive.clear();
  blobs_.alive.clear();
  {
    std::lock_guard lock(object_mutex_);
    objects_.held.clear();
    objects_.frame.clear();
  }
  {
    std::lock_guard lock(cursor_mutex_);
    cursors_.held.clear();
    cursors_.frame.clear();
    cursor_ids_.Clear();
  }
  {
    std::lock_guard lock(blob_mutex_);
    blobs_.held.clear();
    blobs_.frame.clear();
    blob_ids_.Clear();
  }
  for (TuioListener* listener : Listeners()) listener->Disconnected();
  connected_ = false;
}

void TuioClient::AddListener(TuioListener* listener) {
  std::lock_guard lock(listener_mutex_);
  listeners_.push_back(listener);
}

void TuioClient::RemoveAllListeners() {
  std::lock_guard lock(listener_mutex_);
  listeners_.clear();
}

std::vector<TuioListener*> TuioClient::Listeners() {
  std::lock_guard lock(listener_mutex_);
  return listeners_;
}

void TuioClient::NotifyRefresh() {
  for (TuioListener* listener : Listeners()) listener->Refresh(current_time_);
}

void TuioClient::ReportError(const std::string& line) {
  const uint32_t now = platform::NowMs();
  if (errors_in_window_ == 0 || platform::ElapsedMs(now, error_window_start_ms_) >= kErrorWindowMs) {
    if (errors_suppressed_ > 0) {
      std::fprintf(stderr, "%d further tuio input errors not shown\n", errors_suppressed_);
    }
    error_window_start_ms_ = now;
    errors_in_window_ = 0;
    errors_suppressed_ = 0;
  }
  if (errors_in_window_ >= kErrorsPerWindow) {
    ++errors_suppressed_;
    return;
  }
  ++errors_in_window_;
  std::fprintf(stderr, "%s\n", line.c_str());
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s\n", line.c_str());
}

void TuioClient::ProcessPacket(const char* data, int size,
                               const JY_KV_Service::IpEndpoint& source) {
  const uint32_t filter = source_filter_.load();
  if (filter != 0 && source.address != filter) {
    ReportError("tuio datagram from an address other than the configured source ignored");
    return;
  }
  if (data == nullptr || size <= 0) return;
  // Nothing may escape into the receive loop: every failure drops this packet only.
  try {
    if (data[0] == '#') {
      try {
        const osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
        const osc::ReceivedBundle bundle(packet);
        ProcessBundle(bundle);
      } catch (const osc::Exception& e) {
        ReportError(std::string("fail to parse osc bundle:: ") + e.what());
      }
    } else {
      try {
        const osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
        const osc::ReceivedMessage message(packet);
        ProcessMessage(message);
      } catch (const osc::Exception& e) {
        ReportError(std::string("fail to parse osc message: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    ReportError(std::string("tuio packet dropped: ") + e.what());
  } catch (...) {
    ReportError("tuio packet dropped");
  }
}

void TuioClient::ProcessBundle(const osc::ReceivedBundle& bundle) {
  for (auto it = bundle.ElementsBegin(); it != bundle.ElementsEnd(); ++it) {
    try {
      if (it->Size() > 0 && it->Contents()[0] == '#') {
        ProcessBundle(osc::ReceivedBundle(*it));
      } else {
        ProcessMessage(osc::ReceivedMessage(*it));
      }
    } catch (const osc::Exception& e) {
      ReportError(std::string("fail to parse osc bundle: ") + e.what());
      return;
    }
  }
}

void TuioClient::ProcessMessage(const osc::ReceivedMessage& message) {
  const std::string_view address = message.AddressPattern();
  void (TuioClient::*handler)(const osc::ReceivedMessage&, const char*) = nullptr;
  if (address == kObjectProfile) {
    handler = &TuioClient::ProcessObjectMessage;
  } else if (address == kCursorProfile) {
    handler = &TuioClient::ProcessCursorMessage;
  } else if (address == kBlobProfile) {
    handler = &TuioClient::ProcessBlobMessage;
  } else if (address == kRectProfile) {
    handler = &TuioClient::ProcessRectMessage;
  } else {
    return;
  }
  try {
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    const char* command = nullptr;
    args >> command;
    (this->*handler)(message, command);
  } catch (const osc::Exception& e) {
    ReportError(std::string("fail to parsing tuio message: ") + std::string(address) + " - " +
                e.what());
  }
}

bool TuioClient::FrameIsFull(size_t waiting, const char* profile) {
  if (waiting < kMaxFrameItems) return false;
  ReportError(std::string("too many tuio set messages without fseq for ") + profile);
  return true;
}

bool TuioClient::IsLateFrame(int32_t frame) {
  if (frame <= 0) {
    current_frame_ = frame;
    const SessionTime now = SessionTime::Now();
    if (SessionTime::DiffMs(now, current_time_) > 100) current_time_ = now;
    return false;
  }
  if (frame > current_frame_) current_time_ = SessionTime::Now();
  if (frame >= current_frame_ || current_frame_ - frame > 100) {
    current_frame_ = frame;
    return false;
  }
  return true;
}

// ---- cursors ----

void TuioClient::ProcessCursorMessage(const osc::ReceivedMessage& message, const char* command) {
  osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
  const char* skip;
  args >> skip;
  const std::string_view cmd = command;
  if (cmd == "set") {
    osc::int32 s;
    float x, y, xs, ys, m;
    args >> s >> x >> y >> xs >> ys >> m;
    std::lock_guard lock(cursor_mutex_);
    if (FrameIsFull(cursors_.frame.size(), kCursorProfile)) return;
    TuioCursor* held = FindHeld(cursors_.held, s);
    if (held == nullptr) {
      cursors_.frame.push_back({std::make_unique<TuioCursor>(SessionTime::Now(), s, -1, x, y)});
    } else if (held->GetX() != x || held->GetY() != y || held->GetXSpeed() != xs ||
               held->GetYSpeed() != ys || held->GetMotionAccel() != m) {
      auto update = std::make_unique<TuioCursor>(SessionTime::Now(), s, held->GetCursorId(), x, y);
      update->UpdateGivenNoTime(x, y, xs, ys, m);
      cursors_.frame.push_back({std::move(update)});
    }
  } else if (cmd == "alive") {
    ReadAlive(args, cursors_.alive);
  } else if (cmd == "fseq") {
    osc::int32 frame;
    args >> frame;
    if (IsLateFrame(frame)) {
      std::lock_guard lock(cursor_mutex_);
      cursors_.frame.clear();
      return;
    }
    CommitCursorFrame();
  }
}

void TuioClient::CommitCursorFrame() {
  std::vector<FrameEntry<TuioCursor>> frame;
  {
    std::lock_guard lock(cursor_mutex_);
    const auto alive = ToSet(cursors_.alive);
    for (const auto& held : cursors_.held) {
      if (alive.count(held->GetSessionId()) == 0) {
        held->Remove(current_time_);
        cursors_.frame.push_back({nullptr, held.get()});
      }
    }
    frame.swap(cursors_.frame);
  }
  for (FrameEntry<TuioCursor>& entry : frame) {
    if (entry.removed != nullptr) {
      TuioCursor* gone = entry.removed;
      gone->Remove(current_time_);
      for (TuioListener* listener : Listeners()) listener->RemoveCursor(*gone);
      std::lock_guard lock(cursor_mutex_);
      auto it = std::find_if(cursors_.held.begin(), cursors_.held.end(),
                             [gone](const auto& h) { return h.get() == gone; });
      if (it == cursors_.held.end()) continue;
      std::unique_ptr<TuioCursor> removed = std::move(*it);
      cursors_.held.erase(it);
      cursor_ids_.Release(std::move(removed), cursors_.held);
      continue;
    }
    const TuioCursor& f = *entry.item;
    if (f.GetState() == kTuioAdded) {
      TuioCursor* added;
      {
        std::lock_guard lock(cursor_mutex_);
        const int32_t id = cursor_ids_.Choose(cursors_.held.size(), f.GetX(), f.GetY());
        cursors_.held.push_back(std::make_unique<TuioCursor>(current_time_, f.GetSessionId(), id,
                                                             f.GetX(), f.GetY()));
        added = cursors_.held.back().get();
      }
      for (TuioListener* listener : Listeners()) listener->AddCursor(*added);
    } else {
      TuioCursor* held;
      {
        std::lock_guard lock(cursor_mutex_);
        held = FindHeld(cursors_.held, f.GetSessionId());
        if (held == nullptr) continue;
        if ((held->GetX() != f.GetX() && f.GetXSpeed() == 0) ||
            (held->GetY() != f.GetY() && f.GetYSpeed() == 0)) {
          held->UpdateComputed(current_time_, f.GetX(), f.GetY());
        } else {
          held->UpdateGiven(current_time_, f.GetX(), f.GetY(), f.GetXSpeed(), f.GetYSpeed(),
                            f.GetMotionAccel());
        }
      }
      for (TuioListener* listener : Listeners()) listener->UpdateCursor(*held);
    }
  }
  NotifyRefresh();
}

// ---- objects ----

void TuioClient::ProcessObjectMessage(const osc::ReceivedMessage& message, const char* command) {
  osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
  const char* skip;
  args >> skip;
  const std::string_view cmd = command;
  if (cmd == "set") {
    osc::int32 s, symbol;
    float x, y, a, xs, ys, rs, m, r;
    args >> s >> symbol >> x >> y >> a >> xs >> ys >> rs >> m >> r;
    std::lock_guard lock(object_mutex_);
    if (FrameIsFull(objects_.frame.size(), kObjectProfile)) return;
    TuioObject* held = FindHeld(objects_.held, s);
    if (held == nullptr) {
      objects_.frame.push_back(
          {std::make_unique<TuioObject>(SessionTime::Now(), s, symbol, x, y, a)});
    } else if (held->GetX() != x || held->GetY() != y || held->GetAngle() != a ||
               held->GetXSpeed() != xs || held->GetYSpeed() != ys ||
               held->GetRotationSpeed() != rs || held->GetMotionAccel() != m ||
               held->GetRotationAccel() != r) {
      auto update = std::make_unique<TuioObject>(SessionTime::Now(), s, symbol, x, y, a);
      update->UpdateGivenNoTime(x, y, a, xs, ys, rs, m, r);
      objects_.frame.push_back({std::move(update)});
    }
  } else if (cmd == "alive") {
    ReadAlive(args, objects_.alive);
  } else if (cmd == "fseq") {
    osc::int32 frame;
    args >> frame;
    if (IsLateFrame(frame)) {
      std::lock_guard lock(object_mutex_);
      objects_.frame.clear();
      return;
    }
    CommitObjectFrame();
  }
}

void TuioClient::CommitObjectFrame() {
  std::vector<FrameEntry<TuioObject>> frame;
  {
    std::lock_guard lock(object_mutex_);
    const auto alive = ToSet(objects_.alive);
    for (const auto& held : objects_.held) {
      if (alive.count(held->GetSessionId()) == 0) {
        held->Remove(current_time_);
        objects_.frame.push_back({nullptr, held.get()});
      }
    }
    frame.swap(objects_.frame);
  }
  for (FrameEntry<TuioObject>& entry : frame) {
    if (entry.removed != nullptr) {
      TuioObject* gone = entry.removed;
      gone->Remove(current_time_);
      for (TuioListener* listener : Listeners()) listener->RemoveObject(*gone);
      std::lock_guard lock(object_mutex_);
      objects_.held.remove_if([gone](const auto& h) { return h.get() == gone; });
      continue;
    }
    const TuioObject& f = *entry.item;
    if (f.GetState() == kTuioAdded) {
      TuioObject* added;
      {
        std::lock_guard lock(object_mutex_);
        objects_.held.push_back(std::make_unique<TuioObject>(
            current_time_, f.GetSessionId(), f.GetSymbolId(), f.GetX(), f.GetY(), f.GetAngle()));
        added = objects_.held.back().get();
      }
      for (TuioListener* listener : Listeners()) listener->AddObject(*added);
    } else {
      TuioObject* held;
      {
        std::lock_guard lock(object_mutex_);
        held = FindHeld(objects_.held, f.GetSessionId());
        if (held == nullptr) continue;
        if ((held->GetX() != f.GetX() && f.GetXSpeed() == 0) ||
            (held->GetY() != f.GetY() && f.GetYSpeed() == 0)) {
          held->UpdateComputed(current_time_, f.GetX(), f.GetY(), f.GetAngle());
        } else {
          held->UpdateGiven(current_time_, f.GetX(), f.GetY(), f.GetAngle(), f.GetXSpeed(),
                            f.GetYSpeed(), f.GetRotationSpeed(), f.GetMotionAccel(),
                            f.GetRotationAccel());
        }
      }
      for (TuioListener* listener : Listeners()) listener->UpdateObject(*held);
    }
  }
  NotifyRefresh();
}

// ---- blobs ----

void TuioClient::ProcessBlobMessage(const osc::ReceivedMessage& message, const char* command) {
  osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
  const char* skip;
  args >> skip;
  const std::string_view cmd = command;
  if (cmd == "set") {
    osc::int32 s;
    float x, y, a, w, h, area, xs, ys, rs, m, r;
    args >> s >> x >> y >> a >> w >> h >> area >> xs >> ys >> rs >> m >> r;
    std::lock_guard lock(blob_mutex_);
    if (FrameIsFull(blobs_.frame.size(), kBlobProfile)) return;
    TuioBlob* held = FindHeld(blobs_.held, s);
    if (held == nullptr) {
      blobs_.frame.push_back(
          {std::make_unique<TuioBlob>(SessionTime::Now(), s, -1, x, y, a, w, h, area)});
    } else if (held->GetX() != x || held->GetY() != y || held->GetAngle() != a ||
               held->GetWidth() != w || held->GetHeight() != h || held->GetArea() != area ||
               held->GetXSpeed() != xs || held->GetYSpeed() != ys || held->GetMotionAccel() != m) {
      const SessionTime now = SessionTime::Now();
      auto update = std::make_unique<TuioBlob>(now, s, held->GetBlobId(), x, y, a, w, h, area);
      update->UpdateGiven(now, x, y, a, w, h, area, xs, ys, rs, m, r);
      blobs_.frame.push_back({std::move(update)});
    }
  } else if (cmd == "alive") {
    ReadAlive(args, blobs_.alive);
  } else if (cmd == "fseq") {
    osc::int32 frame;
    args >> frame;
    if (IsLateFrame(frame)) {
      std::lock_guard lock(blob_mutex_);
      blobs_.frame.clear();
      return;
    }
    CommitBlobFrame();
  }
}

void TuioClient::CommitBlobFrame() {
  std::vector<FrameEntry<TuioBlob>> frame;
  {
    std::lock_guard lock(blob_mutex_);
    const auto alive = ToSet(blobs_.alive);
    for (const auto& held : blobs_.held) {
      if (alive.count(held->GetSessionId()) == 0) {
        held->Remove(current_time_);
        blobs_.frame.push_back({nullptr, held.get()});
      }
    }
    frame.swap(blobs_.frame);
  }
  for (FrameEntry<TuioBlob>& entry : frame) {
    if (entry.removed != nullptr) {
      TuioBlob* gone = entry.removed;
      gone->Remove(current_time_);
      for (TuioListener* listener : Listeners()) listener->RemoveBlob(*gone);
      std::lock_guard lock(blob_mutex_);
      auto it = std::find_if(blobs_.held.begin(), blobs_.held.end(),
                             [gone](const auto& h) { return h.get() == gone; });
      if (it == blobs_.held.end()) continue;
      std::unique_ptr<TuioBlob> removed = std::move(*it);
      blobs_.held.erase(it);
      blob_ids_.Release(std::move(removed), blobs_.held);
      continue;
    }
    const TuioBlob& f = *entry.item;
    if (f.GetState() == kTuioAdded) {
      TuioBlob* added;
      {
        std::lock_guard lock(blob_mutex_);
        const int32_t id = blob_ids_.Choose(blobs_.held.size(), f.GetX(), f.GetY());
        blobs_.held.push_back(std::make_unique<TuioBlob>(current_time_, f.GetSessionId(), id,
                                                         f.GetX(), f.GetY(), f.GetAngle(),
                                                         f.GetWidth(), f.GetHeight(), f.GetArea()));
        added = blobs_.held.back().get();
      }
      for (TuioListener* listener : Listeners()) listener->AddBlob(*added);
    } else {
      TuioBlob* held;
      {
        std::lock_guard lock(blob_mutex_);
        held = FindHeld(blobs_.held, f.GetSessionId());
        if (held == nullptr) continue;
        if ((held->GetX() != f.GetX() && f.GetXSpeed() == 0) ||
            (held->GetY() != f.GetY() && f.GetYSpeed() == 0) ||
            (held->GetAngle() != f.GetAngle() && f.GetRotationSpeed() == 0)) {
          held->UpdateComputed(current_time_, f.GetX(), f.GetY(), f.GetAngle(), f.GetWidth(),
                               f.GetHeight(), f.GetArea());
        } else {
          held->UpdateGiven(current_time_, f.GetX(), f.GetY(), f.GetAngle(), f.GetWidth(),
                            f.GetHeight(), f.GetArea(), f.GetXSpeed(), f.GetYSpeed(),
                            f.GetRotationSpeed(), f.GetMotionAccel(), f.GetRotationAccel());
        }
      }
      for (TuioListener* listener : Listeners()) listener->UpdateBlob(*held);
    }
  }
  NotifyRefresh();
}

// ---- rectangles ----

void TuioClient::ProcessRectMessage(const osc::ReceivedMessage& message, const char* command) {
  osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
  const char* skip;
  args >> skip;
  const std::string_view cmd = command;
  if (cmd == "set") {
    TuioRect rect;
    osc::int32 s, id;
    args >> s >> id >> rect.x >> rect.y >> rect.width >> rect.height >> rect.angle;
    rect.session_id = s;
    rect.id = id;
    if (!args.Eos()) {
      osc::int32 point_class;
      args >> rect.extra_value >> point_class;
      rect.point_class = point_class;
      if (!args.Eos()) {
        osc::int32 status;
        args >> status;
        rect.status = status;
      }
    }
    if (FrameIsFull(rect_frame_.size(), kRectProfile)) return;
    auto held = rects_.find(rect.session_id);
    if (held == rects_.end()) {
      rect.state = kRectAdded;
    } else {
      const TuioRect& h = held->second;
      if (h.x == rect.x && h.y == rect.y && h.width == rect.width && h.height == rect.height &&
          h.angle == rect.angle && h.extra_value == rect.extra_value) {
        return;
      }
      rect.state = kRectUpdated;
    }
    rect.SetTime(SessionTime::Now());
    rect_frame_.push_back(rect);
  } else if (cmd == "alive") {
    std::vector<int32_t> ids;
    try {
      ReadAlive(args, ids);
    } catch (...) {
      rect_alive_ = std::set<int32_t>(ids.begin(), ids.end());
      throw;
    }
    rect_alive_ = std::set<int32_t>(ids.begin(), ids.end());
  } else if (cmd == "fseq") {
    osc::int32 frame;
    args >> frame;
    if (IsLateFrame(frame)) {
      rect_frame_.clear();
      return;
    }
    CommitRectFrame();
  }
}

void TuioClient::CommitRectFrame() {
  for (const auto& [session_id, held] : rects_) {
    if (rect_alive_.count(session_id) == 0) {
      TuioRect gone = held;
      gone.state = kRectRemoved;
      rect_frame_.push_back(gone);
    }
  }
  std::vector<TuioRect> frame;
  frame.swap(rect_frame_);
  for (const TuioRect& rect : frame) {
    switch (rect.state) {
      case kRectAdded:
        rects_.emplace(rect.session_id, rect);
        for (TuioListener* listener : Listeners()) listener->AddRect(rect);
        break;
      case kRectRemoved:
        rects_.erase(rect.session_id);
        for (TuioListener* listener : Listeners()) listener->RemoveRect(rect);
        break;
      case kRectUpdated:
        rects_[rect.session_id] = rect;
        for (TuioListener* listener : Listeners()) listener->UpdateRect(rect);
        break;
      default:
        break;
    }
  }
  NotifyRefresh();
}

}  // namespace TUIO
