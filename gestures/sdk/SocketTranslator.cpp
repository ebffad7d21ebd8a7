/*
 * Decides which gestures and touch points one client gets, converts coordinates and passes the
 * result to the sender of its version. A point goes through OnTouchPoint, which filters it under
 * pathMutex_, then SendPoint, which takes lock_, then SendPointLocked, which scales it. pathMutex_
 * is taken before lock_, and lock_ also keeps SetVersion from replacing the sender during a send.
 * Begin and End work as a pair: the first saves and changes the move tolerance, the second
 * restores it.
 */
#include "gestures/sdk/SocketTranslator.h"

#include <cmath>

#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureArgs.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "gestures/digitizer/DigitizerActions.h"
#include "gestures/sdk/SdkMessages.h"

namespace JY_KV_Service {

namespace {

// Clients above this version see frames.
constexpr int32_t kLastUnframedVersion = 0x101;

}  // namespace

SocketTranslator::SocketTranslator(int socket, SdkSocketSend& server)
    : socket_(socket), server_(server), sender_(MakeSocketClientSender(0x100)) {}

SocketTranslator::~SocketTranslator() = default;

void SocketTranslator::SetVersion(int32_t version) {
  std::lock_guard<std::mutex> guard(lock_);
  // Announcing the same version again keeps the sender and the points it has collected; a new
  // sender starts with an empty frame.
  if (version == version_.load()) return;
  sender_ = MakeSocketClientSender(version);
  version_.store(version);
}

void SocketTranslator::SetRawResolution(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> guard(lock_);
  rawScaleX_ = x / kTouchSpace;
  rawScaleY_ = y / kTouchSpace;
}

void SocketTranslator::SetApplication(const std::string& appName, int32_t processId) {
  {
    std::lock_guard<std::mutex> guard(nameMutex_);
    appName_ = appName;
  }
  processId_.store(processId);
}

std::string SocketTranslator::GetName() const {
  std::lock_guard<std::mutex> guard(nameMutex_);
  return appName_;
}

void SocketTranslator::Begin(platform::WindowHandle) {
  if ((flags_.load() & SDK_APP_GESTURES) == 0) return;
  const DesktopMapping mapping = CurrentDesktopMapping();
  const double scale = mapping.gesture_scale;
  const int32_t t = SaturateToInt32(moveThreshold_.load());
  int32_t px = t;
  int32_t py = t;
  mapping.ScaleExtentToPixels(px, py);
  // Diagonal of the scaled extent: 30 by 40 pixels gives 50. The casts matter because an int32
  // square overflows above 46340.
  const int32_t d = SaturateToInt32(std::sqrt(static_cast<double>(px) * px + static_cast<double>(py) * py));
  // Saved before SetMoveDistance overwrites it, and without the scale, so End can apply the one
  // then current: 40 at scale 2 is saved as 20 and restored as 80 at scale 4.
  savedTolerance_.store(MoveDistance() / scale);
  if (d / scale >= 0) SetMoveDistance(SaturateToInt32(scale * (d / scale)));
}

void SocketTranslator::End() {
  if ((flags_.load() & SDK_APP_GESTURES) == 0) return;
  const double saved = savedTolerance_.load();
  if (saved >= 0) SetMoveDistance(SaturateToInt32(CurrentDesktopMapping().gesture_scale * saved));
}

void SocketTranslator::OnGesture(const GestureEvent& event) {
  if ((flags_.load() & SDK_APP_GESTURES) == 0) return;
  SendGesture(event);
}

bool SocketTranslator::KeepMove(const PointItem& item, double rawMoveTolerance) {
  const double threshold = moveThreshold_.load();
  if (threshold == 0) return true;
  Extent last;
  if (auto it = lastPoints_.find(item.id); it != lastPoints_.end()) last = it->second;
  if (threshold < 0 || std::isnan(threshold)) {
    if (item.x == last.x && item.y == last.y && item.width == last.width && item.height == last.height) {
      return false;
    }
    if (PointsWithin(item, last, MillimetresToUnits(rawMoveTolerance))) return false;
  } else {
    const DesktopMapping mapping = CurrentDesktopMapping();
    int32_t ax = item.x;
    int32_t ay = item.y;
    int32_t bx = last.x;
    int32_t by = last.y;
    mapping.MapTouchToDesktop(ax, ay);
    mapping.MapTouchToDesktop(bx, by);
    const double dx = static_cast<double>(ax) - bx;
    const double dy = static_cast<double>(ay) - by;
    // The fraction is cut and the limit itself counts as no move: with 5.9, a shift of 3 by 4
    // pixels (25 against 25) is dropped, 4 by 4 (32) is kept.
    const double t = std::trunc(threshold);
    if (t * t >= dx * dx + dy * dy) return false;
  }
  return true;
}

void SocketTranslator::OnTouchPoint(const PointItem& item, double rawMoveTolerance) {
  if ((flags_.load() & SDK_APP_POINTS) == 0) return;
  std::lock_guard<std::mutex> path(pathMutex_);
  const bool framed = version_.load() > kLastUnframedVersion;
  switch (item.kind) {
    case kActionDown:
      lastPoints_[item.id] = Extent{item.x, item.y, item.width, item.height};
      break;
    case kActionMove:
      if (!KeepMove(item, rawMoveTolerance)) return;
      // Stored for kept moves only, so small steps add up against the last kept position until
      // they pass the threshold.
      lastPoints_[item.id] = Extent{item.x, item.y, item.width, item.height};
      break;
    case kActionUp:
      lastPoints_.erase(item.id);
      break;
    case kFrameBegin:
      // Held back until a point of the frame survives the filter. A frame whose moves are all
      // dropped sends neither begin nor end.
      frameBegin_ = item;
      frameBeginSent_ = false;
      return;
    case kFrameEnd:
      if (framed && frameBeginSent_) SendPoint(item);
      frameBeginSent_ = false;
      return;
    default:
      break;
  }
  if (framed && !frameBeginSent_) {
    SendPoint(frameBegin_);
    frameBeginSent_ = true;
  }
  SendPoint(item);
}

void SocketTranslator::SendPoint(const PointItem& item) {
  std::lock_guard<std::mutex> guard(lock_);
  SendPointLocked(item);
}

void SocketTranslator::SendPointLocked(const PointItem& item) {
  const bool framed = version_.load() > kLastUnframedVersion;
  const bool frameEvent = item.kind == kFrameBegin || item.kind == kFrameEnd;
  if (framed && firstFramePending_) {
    // A framed client's first frame has to start at a begin item; anything earlier is dropped.
    if (!firstFrameStarted_ && item.kind != kFrameBegin) return;
    if (item.kind == kFrameBegin) firstFrameStarted_ = true;
  }
  PointItem out = item;
  // Frame items skip the conversion because their x carries the frame value, not a coordinate.
  if (!frameEvent) {
    if (rawScaleX_ >= 0 && rawScaleY_ >= 0) {
      ScalePointItem(out, rawScaleX_, rawScaleY_);
    } else {
      const DesktopMapping mapping = CurrentDesktopMapping();
      mapping.MapTouchToDesktop(out.x, out.y);
      mapping.ScaleExtentToPixels(out.width, out.height);
    }
  }
  // A finger already down when the client joins first shows up as a move. It is sent as a down, so
  // the client sees the contact start.
  if (framed && firstFramePending_ && out.kind == kActionMove) out.kind = kActionDown;
  sender_->OnTouchData(server_, socket_, out);
  // Cleared after the end item is sent, so the whole first frame gets the move-to-down change.
  if (framed && firstFramePending_ && item.kind == kFrameEnd) firstFramePending_ = false;
}

void SocketTranslator::SendGesture(const GestureEvent& event) {
  std::lock_guard<std::mutex> guard(lock_);
  sender_->SendGesture(server_, socket_, event);
}

void SocketTranslator::SendScreenInfo(const ScreenInfo& info) {
  std::lock_guard<std::mutex> guard(lock_);
  sender_->SendScreenInfo(server_, socket_, info);
}

void SocketTranslator::SendResolution(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> guard(lock_);
  // Built without the sender, so the text does not depend on the client's version.
  server_.SendToSocket(socket_, BuildResolutionMessage(width, height));
}

void SocketTranslator::SendUiReply(int32_t code, const std::vector<ExternalValue>& values) {
  std::lock_guard<std::mutex> guard(lock_);
  server_.SendToSocket(socket_, BuildUiReplyMessage(code, values));
}

}  // namespace JY_KV_Service
