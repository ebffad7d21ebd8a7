/*
 * Turns received TUIO datagrams into add, update, remove and refresh calls on the registered
 * listeners. The receive thread enters at ProcessPacket, which checks the packet and passes it
 * through ProcessBundle and ProcessMessage to the handler for its profile. There "set" entries
 * wait in a per-profile frame, "alive" replaces the list of living ids, and an "fseq" that is not
 * late commits both. Listeners are called from the commits without a profile mutex held. The
 * profiles share one frame number and one frame time. Disconnect stops the thread before it clears
 * the item lists.
 */
#include "tuio/TuioClient.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <unordered_set>

#include "foundation/ErrorLogImpl.h"
#include "osc/OscReceivedElements.h"
#include "platform/Clock.h"
#include "tuio/OscPacketCheck.h"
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

// Both callers hold the profile's mutex. The result is borrowed from `held` and stays valid until
// that item is erased, whatever else joins the list.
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
  // Run is the thread's whole body, so a Join before Break would wait for a loop that has not been
  // told to stop.
  socket_->Break();
  receive_thread_.Join();
}

void TuioClient::Connect() {
  if (!socket_ || connected_.load()) return;
  // The clock and current_time_ are set before the thread starts, because afterwards the receive
  // thread reads and writes current_time_ without a lock.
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
  // The thread has to be gone first: the alive lists have no mutex and belong to it while it runs.
  // The connected flag is not checked, so with a socket the listeners get Disconnected even if
  // Connect was not called before.
  StopThread();
  ProfileOf<TuioObject>().alive.clear();
  ProfileOf<TuioCursor>().alive.clear();
  ProfileOf<TuioBlob>().alive.clear();
  ForgetItems<TuioObject>();
  ForgetItems<TuioCursor>();
  ForgetItems<TuioBlob>();
  for (TuioListener* listener : Listeners()) listener->Disconnected();
  connected_ = false;
}

void TuioClient::AddListener(TuioListener* listener) {
  std::lock_guard lock(listener_mutex_);
  listeners_.push_back(listener);
}

void TuioClient::RemoveAllListeners() {
  std::lock_guard lock(listener_mutex_);
  // A loop already running over a copy from Listeners can still call a removed listener, so the
  // listener has to stay alive until the receive thread has stopped.
  listeners_.clear();
}

// Returns a copy so that callbacks run without listener_mutex_ held; a listener can then add or
// clear listeners from inside a callback without a deadlock.
std::vector<TuioListener*> TuioClient::Listeners() {
  std::lock_guard lock(listener_mutex_);
  return listeners_;
}

void TuioClient::NotifyRefresh() {
  for (TuioListener* listener : Listeners()) listener->Refresh(current_time_);
}

void TuioClient::ReportError(const std::string& line) {
  const uint32_t now = platform::NowMs();
  // A window opens with an error and lasts 1000 ms; the count of hidden lines is printed when a
  // later error opens the next window. With 25 errors in 400 ms, 10 are shown and 15 counted, and
  // the next error after the window first prints "15 further tuio input errors not shown".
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
  // The OSC library trusts the sizes inside a packet, so each bundle frame and each
  // message is checked here before the library reads it.
  try {
    const size_t length = static_cast<size_t>(size);
    if (data[0] == '#') {
      if (const char* fault = CheckOscBundleFrame(data, length)) {
        ReportError(std::string("fail to parse osc bundle:: ") + fault);
        return;
      }
      try {
        const osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
        const osc::ReceivedBundle bundle(packet);
        ProcessBundle(bundle, 0);
      } catch (const osc::Exception& e) {
        ReportError(std::string("fail to parse osc bundle:: ") + e.what());
      }
    } else {
      if (const char* fault = CheckOscMessage(data, length)) {
        ReportError(std::string("fail to parse osc message: ") + fault);
        return;
      }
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

// Passes messages on as it walks, so what came before a faulty element stays in effect. A fault
// ends the walk of the bundle it is found in; an enclosing bundle goes on with its next element.
// Bad arguments in a message are caught in ProcessMessage and do not end the walk.
void TuioClient::ProcessBundle(const osc::ReceivedBundle& bundle, int depth) {
  for (auto it = bundle.ElementsBegin(); it != bundle.ElementsEnd(); ++it) {
    try {
      const char* contents = it->Contents();
      const size_t size = static_cast<size_t>(it->Size());
      const bool nested = contents[0] == '#';
      const char* fault = nullptr;
      // The datagram's own bundle has depth 0, so a bundle directly inside it counts as level 1.
      // The limit bounds the recursion, which would otherwise go as deep as the datagram nests.
      if (nested && depth + 1 > kMaxOscBundleNesting) {
        fault = "bundles nested too deep";
      } else {
        fault = nested ? CheckOscBundleFrame(contents, size) : CheckOscMessage(contents, size);
      }
      if (fault != nullptr) {
        ReportError(std::string("fail to parse osc bundle: ") + fault);
        return;
      }
      if (nested) {
        ProcessBundle(osc::ReceivedBundle(*it), depth + 1);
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
    handler = &TuioClient::ProcessItemMessage<TuioObject>;
  } else if (address == kCursorProfile) {
    handler = &TuioClient::ProcessItemMessage<TuioCursor>;
  } else if (address == kBlobProfile) {
    handler = &TuioClient::ProcessItemMessage<TuioBlob>;
  } else if (address == kRectProfile) {
    handler = &TuioClient::ProcessRectMessage;
  } else {
    return;
  }
  try {
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    const char* command = nullptr;
    // Reading the command here makes a message without a leading string fail before a handler
    // runs. The handlers open their own stream and step over it again.
    args >> command;
    (this->*handler)(message, command);
  } catch (const osc::Exception& e) {
    ReportError(std::string("fail to parsing tuio message: ") + std::string(address) + " - " +
                e.what());
  }
}

// Counts waiting entries, not received messages: a "set" that changes nothing adds none. With 1024
// waiting, the next "set" is dropped before it is compared, until an "fseq" of the profile empties
// the frame.
bool TuioClient::FrameIsFull(size_t waiting, const char* profile) {
  if (waiting < kMaxFrameItems) return false;
  ReportError(std::string("too many tuio set messages without fseq for ") + profile);
  return true;
}

// Judges an "fseq" against the last accepted frame number, which the profiles share. With 500 as
// the last number, 501 is accepted and takes a new time; 500 again is accepted with the time kept,
// as for further datagrams of one bundle or another profile with the same number; 450 and 400 are
// late; 399 is 101 behind and is accepted as a source that counts from a lower number again. An
// accepted number becomes the new reference.
bool TuioClient::IsLateFrame(int32_t frame) {
  // Zero and negative numbers give no order, so they are accepted whatever came before. The time
  // moves on when the last one is more than 100 ms old, so messages arriving close together share
  // one time.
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

// ---- cursors, objects and blobs ----
//
// The three item profiles share one message and frame logic; ItemKind says what
// differs: the "set" arguments, how an item is built and updated, whether ids
// come from the pool, and which listener calls report it.

namespace {

template <typename Item>
struct ItemKind;

template <>
struct ItemKind<TuioCursor> {
  static constexpr const char* kProfile = kCursorProfile;
  static constexpr bool kPooledIds = true;
  static constexpr auto kAdd = &TuioListener::AddCursor;
  static constexpr auto kUpdate = &TuioListener::UpdateCursor;
  static constexpr auto kRemove = &TuioListener::RemoveCursor;

  struct Set {
    osc::int32 s;
    float x, y, xs, ys, m;
  };
  static Set Read(osc::ReceivedMessageArgumentStream& args) {
    Set v;
    // The arguments are extracted in wire order, and the library throws when one is missing or has
    // another type. That happens before the frame is touched, so a broken "set" leaves no entry
    // behind.
    args >> v.s >> v.x >> v.y >> v.xs >> v.ys >> v.m;
    return v;
  }
  // The frame entry for a "set" of an item not held yet (`held` null) or of a held
  // one; null when nothing changed.
  static std::unique_ptr<TuioCursor> FrameItem(const Set& v, const TuioCursor* held) {
    if (held == nullptr) {
      // The id is -1 because the pool chooses one at commit, when the item joins the held list. A
      // new session takes its position from this message; the speeds and acceleration in it are
      // not used.
      return std::make_unique<TuioCursor>(SessionTime::Now(), v.s, -1, v.x, v.y);
    }
    if (held->GetX() != v.x || held->GetY() != v.y || held->GetXSpeed() != v.xs ||
        held->GetYSpeed() != v.ys || held->GetMotionAccel() != v.m) {
      auto update =
          std::make_unique<TuioCursor>(SessionTime::Now(), v.s, held->GetCursorId(), v.x, v.y);
      update->UpdateGivenNoTime(v.x, v.y, v.xs, v.ys, v.m);
      return update;
    }
    return nullptr;
  }
  // The held item for the added frame entry `f`, with the pooled `id`.
  static std::unique_ptr<TuioCursor> Held(SessionTime time, const TuioCursor& f, int32_t id) {
    return std::make_unique<TuioCursor>(time, f.GetSessionId(), id, f.GetX(), f.GetY());
  }
  static void Update(TuioCursor& held, SessionTime time, const TuioCursor& f) {
    // A position that changed while the speed on that axis is 0 suggests a source that sends no
    // speeds, so the update is computed from the movement. For x going from 0.40 to 0.50, xs 0
    // leads to UpdateComputed and xs 0.8 to UpdateGiven. One such axis is enough, and the speed
    // sent for the other is then not used.
    if ((held.GetX() != f.GetX() && f.GetXSpeed() == 0) ||
        (held.GetY() != f.GetY() && f.GetYSpeed() == 0)) {
      held.UpdateComputed(time, f.GetX(), f.GetY());
    } else {
      held.UpdateGiven(time, f.GetX(), f.GetY(), f.GetXSpeed(), f.GetYSpeed(), f.GetMotionAccel());
    }
  }
};

template <>
struct ItemKind<TuioObject> {
  static constexpr const char* kProfile = kObjectProfile;
  static constexpr bool kPooledIds = false;
  static constexpr auto kAdd = &TuioListener::AddObject;
  static constexpr auto kUpdate = &TuioListener::UpdateObject;
  static constexpr auto kRemove = &TuioListener::RemoveObject;

  struct Set {
    osc::int32 s, symbol;
    float x, y, a, xs, ys, rs, m, r;
  };
  static Set Read(osc::ReceivedMessageArgumentStream& args) {
    Set v;
    args >> v.s >> v.symbol >> v.x >> v.y >> v.a >> v.xs >> v.ys >> v.rs >> v.m >> v.r;
    return v;
  }
  static std::unique_ptr<TuioObject> FrameItem(const Set& v, const TuioObject* held) {
    if (held == nullptr) {
      return std::make_unique<TuioObject>(SessionTime::Now(), v.s, v.symbol, v.x, v.y, v.a);
    }
    if (held->GetX() != v.x || held->GetY() != v.y || held->GetAngle() != v.a ||
        held->GetXSpeed() != v.xs || held->GetYSpeed() != v.ys ||
        held->GetRotationSpeed() != v.rs || held->GetMotionAccel() != v.m ||
        held->GetRotationAccel() != v.r) {
      auto update = std::make_unique<TuioObject>(SessionTime::Now(), v.s, v.symbol, v.x, v.y, v.a);
      update->UpdateGivenNoTime(v.x, v.y, v.a, v.xs, v.ys, v.rs, v.m, v.r);
      return update;
    }
    return nullptr;
  }
  // Objects keep their symbol id; there is no pooled id.
  static std::unique_ptr<TuioObject> Held(SessionTime time, const TuioObject& f, int32_t) {
    return std::make_unique<TuioObject>(time, f.GetSessionId(), f.GetSymbolId(), f.GetX(),
                                        f.GetY(), f.GetAngle());
  }
  static void Update(TuioObject& held, SessionTime time, const TuioObject& f) {
    if ((held.GetX() != f.GetX() && f.GetXSpeed() == 0) ||
        (held.GetY() != f.GetY() && f.GetYSpeed() == 0)) {
      held.UpdateComputed(time, f.GetX(), f.GetY(), f.GetAngle());
    } else {
      held.UpdateGiven(time, f.GetX(), f.GetY(), f.GetAngle(), f.GetXSpeed(), f.GetYSpeed(),
                       f.GetRotationSpeed(), f.GetMotionAccel(), f.GetRotationAccel());
    }
  }
};

template <>
struct ItemKind<TuioBlob> {
  static constexpr const char* kProfile = kBlobProfile;
  static constexpr bool kPooledIds = true;
  static constexpr auto kAdd = &TuioListener::AddBlob;
  static constexpr auto kUpdate = &TuioListener::UpdateBlob;
  static constexpr auto kRemove = &TuioListener::RemoveBlob;

  struct Set {
    osc::int32 s;
    float x, y, a, w, h, area, xs, ys, rs, m, r;
  };
  static Set Read(osc::ReceivedMessageArgumentStream& args) {
    Set v;
    args >> v.s >> v.x >> v.y >> v.a >> v.w >> v.h >> v.area >> v.xs >> v.ys >> v.rs >> v.m >>
        v.r;
    return v;
  }
  static std::unique_ptr<TuioBlob> FrameItem(const Set& v, const TuioBlob* held) {
    if (held == nullptr) {
      return std::make_unique<TuioBlob>(SessionTime::Now(), v.s, -1, v.x, v.y, v.a, v.w, v.h,
                                        v.area);
    }
    if (held->GetX() != v.x || held->GetY() != v.y || held->GetAngle() != v.a ||
        held->GetWidth() != v.w || held->GetHeight() != v.h || held->GetArea() != v.area ||
        held->GetXSpeed() != v.xs || held->GetYSpeed() != v.ys || held->GetMotionAccel() != v.m) {
      const SessionTime now = SessionTime::Now();
      auto update = std::make_unique<TuioBlob>(now, v.s, held->GetBlobId(), v.x, v.y, v.a, v.w,
                                               v.h, v.area);
      update->UpdateGiven(now, v.x, v.y, v.a, v.w, v.h, v.area, v.xs, v.ys, v.rs, v.m, v.r);
      return update;
    }
    return nullptr;
  }
  static std::unique_ptr<TuioBlob> Held(SessionTime time, const TuioBlob& f, int32_t id) {
    return std::make_unique<TuioBlob>(time, f.GetSessionId(), id, f.GetX(), f.GetY(),
                                      f.GetAngle(), f.GetWidth(), f.GetHeight(), f.GetArea());
  }
  static void Update(TuioBlob& held, SessionTime time, const TuioBlob& f) {
    if ((held.GetX() != f.GetX() && f.GetXSpeed() == 0) ||
        (held.GetY() != f.GetY() && f.GetYSpeed() == 0) ||
        (held.GetAngle() != f.GetAngle() && f.GetRotationSpeed() == 0)) {
      held.UpdateComputed(time, f.GetX(), f.GetY(), f.GetAngle(), f.GetWidth(), f.GetHeight(),
                          f.GetArea());
    } else {
      held.UpdateGiven(time, f.GetX(), f.GetY(), f.GetAngle(), f.GetWidth(), f.GetHeight(),
                       f.GetArea(), f.GetXSpeed(), f.GetYSpeed(), f.GetRotationSpeed(),
                       f.GetMotionAccel(), f.GetRotationAccel());
    }
  }
};

}  // namespace

// Drops the held items without remove calls; Disconnected, which follows in Disconnect, is what
// tells the listeners. The receive thread must have stopped, since CommitItemFrame uses pointers
// to held items between its locks.
template <typename Item>
void TuioClient::ForgetItems() {
  Profile<Item>& p = ProfileOf<Item>();
  std::lock_guard lock(p.mutex);
  p.held.clear();
  p.frame.clear();
  p.ids.Clear();
}

template <typename Item>
void TuioClient::ProcessItemMessage(const osc::ReceivedMessage& message, const char* command) {
  using Kind = ItemKind<Item>;
  Profile<Item>& p = ProfileOf<Item>();
  osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
  const char* skip;
  args >> skip;
  const std::string_view cmd = command;
  if (cmd == "set") {
    const typename Kind::Set values = Kind::Read(args);
    std::lock_guard lock(p.mutex);
    if (FrameIsFull(p.frame.size(), Kind::kProfile)) return;
    // A second "set" of one session in a frame updates what the first one set, so
    // it is compared with that (a new session is added once, then updated).
    const Item* base = nullptr;
    // Searches from the newest entry so that the latest "set" of the session is the one compared.
    // If session 12 is not held and a frame brings x 0.2 and then 0.3, the first makes an add
    // entry; the second differs from it and makes an update entry, so the commit reports an add at
    // 0.2 and then an update to 0.3.
    for (auto it = p.frame.rbegin(); it != p.frame.rend() && base == nullptr; ++it) {
      if (it->item && it->item->GetSessionId() == values.s) base = it->item.get();
    }
    if (base == nullptr) base = FindHeld(p.held, values.s);
    std::unique_ptr<Item> entry = Kind::FrameItem(values, base);
    if (entry) p.frame.push_back({std::move(entry)});
  } else if (cmd == "alive") {
    ReadAlive(args, p.alive);
  } else if (cmd == "fseq") {
    osc::int32 frame;
    args >> frame;
    if (IsLateFrame(frame)) {
      std::lock_guard lock(p.mutex);
      // The waiting entries go with the late frame; kept, they would be committed with outdated
      // values by the next accepted "fseq".
      p.frame.clear();
      return;
    }
    CommitItemFrame<Item>();
  }
}

// Applies the "set" entries in arrival order and then the removals, so an item set and gone in the
// same frame is updated before it is removed. The lock covers short steps and is released around
// the listener calls. Item pointers stay valid meanwhile, because items are erased here or in
// ForgetItems, after the thread has ended.
template <typename Item>
void TuioClient::CommitItemFrame() {
  using Kind = ItemKind<Item>;
  Profile<Item>& p = ProfileOf<Item>();
  std::vector<FrameEntry<Item>> frame;
  {
    std::lock_guard lock(p.mutex);
    const auto alive = ToSet(p.alive);
    // Holding 3, 4 and 5 with 3 and 5 alive gives one removal, for 4; an empty alive list removes
    // all three. An item added by this very frame is not in held yet, so if the alive list lacks
    // it, it goes at the next commit.
    for (const auto& held : p.held) {
      if (alive.count(held->GetSessionId()) == 0) {
        held->Remove(current_time_);
        p.frame.push_back({nullptr, held.get()});
      }
    }
    frame.swap(p.frame);
  }
  for (FrameEntry<Item>& entry : frame) {
    if (entry.removed != nullptr) {
      Item* gone = entry.removed;
      gone->Remove(current_time_);
      for (TuioListener* listener : Listeners()) (listener->*Kind::kRemove)(*gone);
      std::lock_guard lock(p.mutex);
      auto it = std::find_if(p.held.begin(), p.held.end(),
                             [gone](const auto& h) { return h.get() == gone; });
      if (it == p.held.end()) continue;
      std::unique_ptr<Item> removed = std::move(*it);
      p.held.erase(it);
      if constexpr (Kind::kPooledIds) p.ids.Release(std::move(removed), p.held);
      continue;
    }
    const Item& f = *entry.item;
    if (f.GetState() == kTuioAdded) {
      Item* added;
      {
        std::lock_guard lock(p.mutex);
        int32_t id = -1;
        // The pool is asked before the item joins held, so the size it gets counts the others: 0
        // for the first item, 2 when two are held.
        if constexpr (Kind::kPooledIds) id = p.ids.Choose(p.held.size(), f.GetX(), f.GetY());
        p.held.push_back(Kind::Held(current_time_, f, id));
        added = p.held.back().get();
      }
      for (TuioListener* listener : Listeners()) (listener->*Kind::kAdd)(*added);
    } else {
      Item* held;
      {
        std::lock_guard lock(p.mutex);
        held = FindHeld(p.held, f.GetSessionId());
        if (held == nullptr) continue;
        Kind::Update(*held, current_time_, f);
      }
      for (TuioListener* listener : Listeners()) (listener->*Kind::kUpdate)(*held);
    }
  }
  // Refresh comes once for each accepted "fseq", also when nothing changed; a bundle split over
  // three datagrams gives three.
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
    // The trailing arguments are optional: 7 are needed, 9 add extra_value and point_class, 10 add
    // the status. A "set" with 8 throws at point_class and is dropped, since the rectangle is
    // still a local here.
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
    // As for the other profiles, a second "set" in a frame is compared with the first.
    const TuioRect* base = nullptr;
    for (auto it = rect_frame_.rbegin(); it != rect_frame_.rend() && base == nullptr; ++it) {
      if (it->session_id == rect.session_id) base = &*it;
    }
    auto held = rects_.find(rect.session_id);
    if (base == nullptr && held != rects_.end()) base = &held->second;
    if (base == nullptr) {
      rect.state = kRectAdded;
    } else {
      const TuioRect& h = *base;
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

// Rectangles are held and queued by value, so a removal is a copy with its state changed, which
// listeners can still read after the erase. These members have no mutex; they are used on the
// receive path.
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
