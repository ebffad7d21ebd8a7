/*
 * Parses TUIO messages from XML text and replays them as add, update and remove calls for cursors,
 * blobs and rectangles. OnMessage routes each MESSAGE by its profile name to a handler; "alive"
 * and "set" record what changed, and "fseq" delivers it and refreshes the frame. Cursors and blobs
 * sit in stores keyed by session id, with their changes in a ChangeSet per packet, while
 * rectangles wait in a pending list held by the object. Open raises a flag that ShutDown clears,
 * so the final removals are reported once per connection.
 */
#include "tuio/FlashTuioClientWrapper.h"

#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "platform/XmlDocumentLoad.h"

namespace JY_KV_Service {
namespace {

using Argument = FlashTuioClientWrapper::Argument;

// Reads the number at the start of the text, independent of the locale. Null, non-numeric or
// out-of-range text gives 0, and so does a leading space or plus sign. Trailing characters are
// ignored, so "12px" reads as 12.
template <typename T>
T ParseNumber(const char* text) {
  T value{};
  if (text == nullptr) return value;
  const char* end = text + std::strlen(text);
  if (std::from_chars(text, end, value).ec != std::errc()) return T{};
  return value;
}

// The ARGUMENT children of a MESSAGE, in order; unknown types are left out.
std::vector<Argument> ReadArguments(const TiXmlElement& message) {
  std::vector<Argument> args;
  for (const TiXmlElement* e = message.FirstChildElement("ARGUMENT"); e; e = e->NextSiblingElement("ARGUMENT")) {
    const char* type = e->Attribute("TYPE");
    // An argument skipped here or by the default case holds no place, so the ones after it move
    // down one index.
    if (type == nullptr) continue;
    const char* value = e->Attribute("VALUE");
    Argument arg;
    // Only the first character of TYPE decides.
    switch (type[0]) {
      case 'i':
        arg.kind = Argument::Kind::kInt;
        arg.integer = ParseNumber<int32_t>(value);
        break;
      case 'h':
        arg.kind = Argument::Kind::kInt64;
        arg.integer = ParseNumber<int64_t>(value);
        break;
      case 'f':
        arg.kind = Argument::Kind::kFloat;
        arg.real = static_cast<float>(ParseNumber<double>(value));
        break;
      case 'd':
        arg.kind = Argument::Kind::kDouble;
        arg.real = ParseNumber<double>(value);
        break;
      case 's':
        arg.kind = Argument::Kind::kText;
        // A null pointer must not be assigned to a std::string, so a missing VALUE becomes empty
        // text.
        arg.text = value ? value : "";
        break;
      default:
        continue;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// A packet is three levels deep; anything nested deeper than this is refused before
// TinyXML (which reads nested elements by recursion) sees it.
constexpr int kMaxNesting = 32;

// The command word is the first argument, and only if it is text; otherwise the result is empty
// and no handler acts on it.
std::string Command(const std::vector<Argument>& args) {
  return !args.empty() && args[0].kind == Argument::Kind::kText ? args[0].text : std::string();
}

// Argument k as an integer: only an "i" argument counts, anything else is 0.
int32_t IntArg(const std::vector<Argument>& args, size_t k) {
  return k < args.size() && args[k].kind == Argument::Kind::kInt ? static_cast<int32_t>(args[k].integer) : 0;
}

// Argument k as a float: only an "f" argument counts, anything else is 0.
float FloatArg(const std::vector<Argument>& args, size_t k) {
  return k < args.size() && args[k].kind == Argument::Kind::kFloat ? static_cast<float>(args[k].real) : 0.0f;
}

// Starts at 1 because argument 0 is the command. An argument that is not an "i" still adds an
// entry, with id 0.
std::vector<int32_t> AliveIds(const std::vector<Argument>& args) {
  std::vector<int32_t> ids;
  for (size_t k = 1; k < args.size(); ++k) ids.push_back(IntArg(args, k));
  return ids;
}

}  // namespace

// Counts up from 0 to the first gap: with 0, 1 and 3 in use it returns 2. Ids of removed items are
// therefore reused, unlike the session ids, which come from the sender.
template <typename Item>
int32_t FlashTuioClientWrapper::Items<Item>::LowestFreeId() const {
  int32_t id = 0;
  while (ids_in_use.count(id) != 0) ++id;
  return id;
}

FlashTuioClientWrapper::FlashTuioClientWrapper() = default;

FlashTuioClientWrapper::~FlashTuioClientWrapper() {
  // The stores still exist at this point, so Close can report their items as removed before the
  // members are destroyed.
  Close();
  // Needed even after Close, which returns at once when another thread has already cleared open_.
  SocketClient::Disconnect();  // joins a shut-down still running on a client thread
}

int FlashTuioClientWrapper::Open(int kind, const char* host, int port) {
  if (kind != 1) return -1;
  // Raised before connecting, so a connection lost right away already finds the flag and shuts
  // down. It stays set when Connect fails, and a later Close then still runs the shut-down.
  open_ = true;
  return SocketClient::Connect(host ? host : "", port);
}

int FlashTuioClientWrapper::Close() {
  ShutDown();
  return 0;
}

int FlashTuioClientWrapper::OnDisconnect() {
  ShutDown();
  return 0;
}

void FlashTuioClientWrapper::ShutDown() {
  // The exchange reads and clears the flag in one step, so when Close and a lost connection race,
  // one caller goes on and the other returns.
  if (!open_.exchange(false)) return;
  SocketClient::Disconnect();  // no reconnection; never waits for the thread it runs on
  Reset();
  Disconnected();
}

// A default frame_time_ means that no "fseq" was handled and no time was taken yet. Later "set"
// messages get the time of the last "fseq", so the items set between two of them share one time.
TUIO::SessionTime FlashTuioClientWrapper::FrameTimeOrNow() {
  if (frame_time_ == TUIO::SessionTime{}) frame_time_ = TUIO::SessionTime::Now();
  return frame_time_;
}

int FlashTuioClientWrapper::OnMessage(const std::string& text) {
  TiXmlDocument document;
  const TiXmlElement* root = nullptr;
  if (platform::ParseXmlText(text, document, platform::XmlEncoding::kUnknown, nullptr, kMaxNesting)) {
    root = document.RootElement();
  }
  // Checks the root before any message is handled, so a refused text leaves the stores untouched.
  // The name matches in upper or lower case.
  if (root == nullptr || strcasecmp(root->Value(), "OSCPACKET") != 0) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("receive invalid data:%s\n", text.c_str());
    return -1;
  }
  // The change sets last for one packet, whereas the stores and the previous alive lists carry
  // over to the next.
  ChangeSet cursor_changes;
  ChangeSet blob_changes;
  // Whether a profile had "alive" or "set" after its last "fseq" in this packet.
  bool cursor_open = false, blob_open = false, rect_open = false;
  for (const TiXmlElement* m = root->FirstChildElement("MESSAGE"); m; m = m->NextSiblingElement("MESSAGE")) {
    const char* name = m->Attribute("NAME");
    if (name == nullptr) continue;
    const std::vector<Argument> args = ReadArguments(*m);
    const std::string command = Command(args);
    const bool ends = command == "fseq";
    const bool opens = command == "alive" || command == "set";
    if (strcasecmp(name, "/tuio/2Dcur") == 0) {
      HandleCursorMessage(args, cursor_changes);
      // The sequence alive, set, fseq leaves the flag false; alive, fseq, set leaves it true, and
      // the synthetic "fseq" below then delivers that last "set".
      cursor_open = ends ? false : cursor_open || opens;
    } else if (strcasecmp(name, "/tuio/_rect") == 0) {
      HandleRectMessage(args);
      rect_open = ends ? false : rect_open || opens;
    } else if (strcasecmp(name, "/tuio/2Dblb") == 0) {
      HandleBlobMessage(args, blob_changes);
      blob_open = ends ? false : blob_open || opens;
    }
  }
  // A packet is one frame: what it set or dropped after its last "fseq" (or without
  // one) is delivered now, as if the packet had ended with "fseq". Otherwise items
  // set by it would be held but never announced.
  std::vector<Argument> fseq(1);
  fseq[0].kind = Argument::Kind::kText;
  fseq[0].text = "fseq";
  // Each of these calls ends in its own Refresh, so a packet that leaves two profiles open
  // refreshes twice.
  if (cursor_open) HandleCursorMessage(fseq, cursor_changes);
  if (rect_open) HandleRectMessage(fseq);
  if (blob_open) HandleBlobMessage(fseq, blob_changes);
  return 0;
}

namespace {

// Compares two alive lists: with 1, 2, 3 before and 2, 3, 4 now, 1 goes into removed. The new id 4
// is not reported here, since an item exists only once its "set" arrives. The new list then
// becomes the base for the next comparison.
void NoteAlive(std::vector<int32_t>& previous, const std::vector<int32_t>& alive, std::set<int32_t>& removed) {
  for (int32_t id : previous) {
    if (std::find(alive.begin(), alive.end(), id) == alive.end()) removed.insert(id);
  }
  previous = alive;
}

}  // namespace

// Applies one cursor message. A "set" changes the stored cursor at once, but the listener calls
// wait for "fseq".
void FlashTuioClientWrapper::HandleCursorMessage(const std::vector<Argument>& args, ChangeSet& changes) {
  const std::string command = Command(args);
  if (command == "alive") {
    NoteAlive(cursors_.previous_alive, AliveIds(args), changes.removed);
  } else if (command == "set") {
    const TUIO::SessionTime time = FrameTimeOrNow();
    // The arguments are read by position: session id, x, y, both speeds, acceleration. A missing
    // or wrongly typed one reads as 0.
    const int32_t s = IntArg(args, 1);
    const float x = FloatArg(args, 2), y = FloatArg(args, 3);
    const float xs = FloatArg(args, 4), ys = FloatArg(args, 5), accel = FloatArg(args, 6);
    std::lock_guard lock(cursor_mutex_);
    auto it = cursors_.by_session.find(s);
    if (it != cursors_.by_session.end()) {
      TUIO::TuioCursor& c = *it->second;
      // A repeated "set" with equal values does not touch the cursor or its time, yet the session
      // still counts as updated below.
      if (c.GetX() != x || c.GetY() != y || c.GetXSpeed() != xs || c.GetYSpeed() != ys ||
          c.GetMotionAccel() != accel) {
        c.UpdateGiven(time, x, y, xs, ys, accel);
      }
      changes.updated.insert(s);
    } else {
      const int32_t id = cursors_.LowestFreeId();
      cursors_.ids_in_use.insert(id);
      cursors_.by_session.emplace(s, std::make_unique<TUIO::TuioCursor>(time, s, id, x, y));
      // A second "set" for this session before "fseq" also enters it in updated, so it is
      // announced as added and then updated.
      changes.added.insert(s);
    }
  } else if (command == "fseq") {
    // Taken before the dispatch, which passes this time to Refresh.
    frame_time_ = TUIO::SessionTime::Now();
    DispatchCursors(changes);
  }
}

// Delivers additions, then updates, then removals, so a cursor that was set and dropped within one
// frame is still announced before it goes. The sets hold session ids rather than pointers, and
// each id is looked up again.
void FlashTuioClientWrapper::DispatchCursors(ChangeSet& changes) {
  {
    std::lock_guard lock(cursor_mutex_);
    for (int32_t s : changes.added) {
      if (auto it = cursors_.by_session.find(s); it != cursors_.by_session.end()) AddCursor(*it->second);
    }
    for (int32_t s : changes.updated) {
      if (auto it = cursors_.by_session.find(s); it != cursors_.by_session.end()) UpdateCursor(*it->second);
    }
    for (int32_t s : changes.removed) {
      auto it = cursors_.by_session.find(s);
      if (it == cursors_.by_session.end()) continue;  // listed alive but never set
      // The listener is called while the cursor still exists; its id is then freed, and erasing
      // the entry destroys it last.
      RemoveCursor(*it->second);
      cursors_.ids_in_use.erase(it->second->GetCursorId());
      cursors_.by_session.erase(it);
    }
  }
  // Runs after the lock is released, and also when nothing changed, so an "fseq" completes a frame
  // even without touches.
  Refresh(frame_time_);
  // Emptied so that a second "fseq" in the same packet does not deliver these changes again.
  changes = {};
}

// Follows the same steps as the cursor handler, with angle, size, area and rotation values in
// addition.
void FlashTuioClientWrapper::HandleBlobMessage(const std::vector<Argument>& args, ChangeSet& changes) {
  const std::string command = Command(args);
  if (command == "alive") {
    NoteAlive(blobs_.previous_alive, AliveIds(args), changes.removed);
  } else if (command == "set") {
    const TUIO::SessionTime time = FrameTimeOrNow();
    const int32_t s = IntArg(args, 1);
    const float x = FloatArg(args, 2), y = FloatArg(args, 3), angle = FloatArg(args, 4);
    const float width = FloatArg(args, 5), height = FloatArg(args, 6), area = FloatArg(args, 7);
    const float xs = FloatArg(args, 8), ys = FloatArg(args, 9), rs = FloatArg(args, 10);
    const float accel = FloatArg(args, 11), raccel = FloatArg(args, 12);
    auto it = blobs_.by_session.find(s);
    if (it != blobs_.by_session.end()) {
      TUIO::TuioBlob& b = *it->second;
      if (b.GetX() != x || b.GetY() != y || b.GetXSpeed() != xs || b.GetYSpeed() != ys ||
          b.GetMotionAccel() != accel || b.GetWidth() != width || b.GetHeight() != height ||
          b.GetAngle() != angle) {
        b.UpdateGiven(time, x, y, angle, width, height, area, xs, ys, rs, accel, raccel);
      }
      changes.updated.insert(s);
    } else {
      const int32_t id = blobs_.LowestFreeId();
      blobs_.ids_in_use.insert(id);
      blobs_.by_session.emplace(s, std::make_unique<TUIO::TuioBlob>(time, s, id, x, y, angle, width, height, area));
      changes.added.insert(s);
    }
  } else if (command == "fseq") {
    frame_time_ = TUIO::SessionTime::Now();
    DispatchBlobs(changes);
  }
}

// Keeps the order of DispatchCursors: add, update, remove, then one Refresh.
void FlashTuioClientWrapper::DispatchBlobs(ChangeSet& changes) {
  for (int32_t s : changes.added) {
    if (auto it = blobs_.by_session.find(s); it != blobs_.by_session.end()) AddBlob(*it->second);
  }
  for (int32_t s : changes.updated) {
    if (auto it = blobs_.by_session.find(s); it != blobs_.by_session.end()) UpdateBlob(*it->second);
  }
  for (int32_t s : changes.removed) {
    auto it = blobs_.by_session.find(s);
    if (it == blobs_.by_session.end()) continue;
    RemoveBlob(*it->second);
    blobs_.ids_in_use.erase(it->second->GetBlobId());
    blobs_.by_session.erase(it);
  }
  Refresh(frame_time_);
  changes = {};
}

// Unlike cursors, rectangles are queued whole on "set", and known_rects_ is brought up to date
// only at "fseq".
void FlashTuioClientWrapper::HandleRectMessage(const std::vector<Argument>& args) {
  const std::string command = Command(args);
  if (command == "set") {
    TUIO::TuioRect rect;
    rect.session_id = IntArg(args, 1);
    rect.id = IntArg(args, 2);
    rect.x = FloatArg(args, 3);
    rect.y = FloatArg(args, 4);
    rect.width = FloatArg(args, 5);
    rect.height = FloatArg(args, 6);
    rect.angle = FloatArg(args, 7);
    rect.extra_value = FloatArg(args, 8);
    rect.point_class = IntArg(args, 9);
    rect.status = IntArg(args, 10);
    std::lock_guard lock(rect_mutex_);
    rect.state = known_rects_.count(rect.session_id) ? TUIO::kRectUpdated : TUIO::kRectAdded;
    pending_rects_.push_back(rect);
  } else if (command == "alive") {
    const std::vector<int32_t> ids = AliveIds(args);
    std::lock_guard lock(rect_mutex_);
    // Replaces the former list and stays in force across packets, so an "fseq" without a new
    // "alive" is checked against the last one received.
    rect_alive_ = std::set<int32_t>(ids.begin(), ids.end());
  } else if (command == "fseq") {
    frame_time_ = TUIO::SessionTime::Now();
    {
      std::lock_guard lock(rect_mutex_);
      // Looks for known rectangles that are no longer alive. They are queued rather than erased
      // here, because erasing would invalidate the running iteration, and they end up behind the
      // "set" entries.
      for (const auto& [session_id, rect] : known_rects_) {
        if (rect_alive_.count(session_id) == 0) {
          TUIO::TuioRect removed = rect;
          removed.state = TUIO::kRectRemoved;
          pending_rects_.push_back(removed);
        }
      }
      for (const TUIO::TuioRect& rect : pending_rects_) {
        auto known = known_rects_.find(rect.session_id);
        if (rect.state == TUIO::kRectRemoved) {
          if (known == known_rects_.end()) continue;
          // Erasing first is fine because rect refers to the queued copy, not to the map entry.
          known_rects_.erase(known);
          RemoveRect(rect);
        } else if (known == known_rects_.end()) {
          known_rects_.emplace(rect.session_id, rect);
          AddRect(rect);
        } else {  // also a second "set" of a rectangle added in this frame
          known->second = rect;
          UpdateRect(rect);
        }
      }
      pending_rects_.clear();
    }
    Refresh(frame_time_);
  }
}

// Reports each held item as removed and empties the stores, so the next connection hands out ids
// from 0 again. The single Refresh at the end puts the removals of all three profiles into one
// frame.
void FlashTuioClientWrapper::Reset() {
  // Without this, the first "alive" of a new connection would be compared with ids of the old one.
  cursors_.previous_alive.clear();
  blobs_.previous_alive.clear();
  {
    std::lock_guard lock(cursor_mutex_);
    for (auto& [s, cursor] : cursors_.by_session) RemoveCursor(*cursor);
    cursors_.by_session.clear();
    cursors_.ids_in_use.clear();
  }
  for (auto& [s, blob] : blobs_.by_session) RemoveBlob(*blob);
  blobs_.by_session.clear();
  blobs_.ids_in_use.clear();
  {
    std::lock_guard lock(rect_mutex_);
    for (const auto& [s, rect] : known_rects_) RemoveRect(rect);
    known_rects_.clear();
    pending_rects_.clear();
    rect_alive_.clear();
  }
  Refresh(TUIO::SessionTime::Now());
}

}  // namespace JY_KV_Service
