/*
 * Each point is copied into context_ and then dispatched by its action to the current state
 * handler, with the per-touch maps updated around that call. The order matters to the handlers: on
 * a down or a move, context_.points still holds what was known before the event, and on an up it
 * still contains the lifting touch. A handler may call ChangeState from inside its operation, so
 * current_ can differ once the call returns. Feed holds feed_mutex_ for the whole of this.
 */
#include "gestures/recognizer/TouchManager.h"

#include "foundation/ErrorLogImpl.h"
#include "foundation/SpinLockedSingleton.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/ErrorLine.h"
#include "gestures/base/GestureGeometry.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/recognizer/MultiPointsStateHandler.h"
#include "gestures/recognizer/NSD_StateHandler.h"
#include "gestures/recognizer/OnePointStateHandler.h"
#include "gestures/recognizer/OneSecondPointStateHandler.h"
#include "gestures/recognizer/TwoPointsStateHandler.h"
#include "gestures/recognizer/WaitStateHandler.h"

namespace JY_KV_Service {
namespace {

SpinLockedSingleton<TouchManager>& ProcessManager() {
  static SpinLockedSingleton<TouchManager> holder;
  return holder;
}

}  // namespace

TouchManager::TouchManager(TouchAction& action, const platform::Clock& clock) : action_(action), clock_(clock) {
  handlers_[kStateWait] = std::make_unique<WaitStateHandler>(action);
  handlers_[kStateOnePoint] = std::make_unique<OnePointStateHandler>(action, clock);
  handlers_[kStateOneSecondPoint] = std::make_unique<OneSecondPointStateHandler>(action);
  handlers_[kStateTwoPoints] = std::make_unique<TwoPointsStateHandler>(action, clock);
  handlers_[kStateNearSlope] = std::make_unique<NSD_StateHandler>(action, clock);
  handlers_[kStateMultiPoints] = std::make_unique<MultiPointsStateHandler>(action, clock);
}

TouchManager::~TouchManager() = default;

bool TouchManager::Create() {
  TouchAction* action = TouchAction::Instance();
  if (action == nullptr) return false;
  return ProcessManager().Get([action] { return std::make_unique<TouchManager>(*action); }) != nullptr;
}

TouchManager* TouchManager::Instance() {
  // Get makes nothing when the maker returns null.
  return ProcessManager().Get([] { return std::unique_ptr<TouchManager>(); });
}

void TouchManager::Destroy() { ProcessManager().ResetForTesting(); }

void TouchManager::Start() {
  // Only idle_ is replaced, so a second call cannot throw a running recogniser back to the wait
  // state.
  if (current_ == &idle_) current_ = handlers_[kStateWait].get();
}

bool TouchManager::InstallHandler(int32_t index, std::unique_ptr<StateHandler> handler) {
  if (index < 0 || index >= kStateCount || !handler) return false;
  auto& slot = handlers_[static_cast<size_t>(index)];
  // current_ is a raw pointer into this slot, and replacing the handler would leave it dangling.
  if (current_ == slot.get()) return false;
  slot = std::move(handler);
  return true;
}

StateHandler* TouchManager::Handler(int32_t index) const {
  if (index < 0 || index >= kStateCount) return nullptr;
  return handlers_[static_cast<size_t>(index)].get();
}

int32_t TouchManager::CurrentIndex() const {
  for (int32_t i = 0; i < kStateCount; ++i) {
    if (handlers_[static_cast<size_t>(i)].get() == current_) return i;
  }
  return -1;
}

uint8_t TouchManager::Feed(const GesturePoint* point) {
  std::lock_guard lock(feed_mutex_);
  return ProcessPoint(point);
}

uint8_t TouchManager::ProcessPoint(const GesturePoint* point) {
  if (point == nullptr || point->action == kPointNone) return lastHookResult_;
  const GesturePoint& p = *point;
  // The hook runs before the context changes, and its result is only reported: the point is
  // processed whatever the hook returns.
  lastHookResult_ = pointHook_ ? pointHook_(point) : 1;
  context_.id = p.id;
  context_.x = p.x;
  context_.y = p.y;
  context_.width = p.width;
  context_.height = p.height;
  switch (p.action) {
    case kPointDown:
      RegisterDown(p);
      break;
    case kPointMove:
      HandleMove(p);
      break;
    case kPointUp:
      HandleUp(p);
      break;
    case kPointFrameBegin:
      action_.BeginFrameBatch();  // the frame's gestures wake the queue's worker once
      // A frame begin carries the frame number in id and a value in x, so context_.id and
      // context_.x do not describe a touch during OnFrameBegin.
      context_.frameNumber = p.id;
      context_.frameValue = p.x;
      current_->OnFrameBegin(context_, *this);
      break;
    case kPointFrameEnd:
      // The handler goes first so that gestures it posts at the frame's end still belong to the
      // batch.
      current_->OnFrameEnd(context_, *this);
      action_.EndFrameBatch();
      break;
    default:
      break;
  }
  return lastHookResult_;
}

void TouchManager::RegisterDown(const GesturePoint& p) {
  if (context_.points.empty() || primaryId_ == -1) {
    primaryId_ = p.id;
    action_.Post(kGesturePrimaryDown, {p.x, p.y});
  }
  // A repeated down for a known touch keeps its first down time and stored position, and the
  // handler is not told.
  if (context_.points.count(p.id) != 0) return;
  // A touch going down beside the primary ends the primary's hold: a second touch is
  // never held, so two touches moving together start moving together.
  if (!context_.points.empty() && primaryId_ != -1) context_.stickyFlags[primaryId_] = false;
  // The time is recorded before OnDown and the position after it, so when a second touch lands the
  // handler still finds one entry in points.
  context_.downTimes[p.id] = clock_.NowMs();
  current_->OnDown(context_, *this);
  context_.points[p.id] = ContactPoint{p.id, p.x, p.y, p.width, p.height};
  context_.stickyFlags[p.id] = true;
}

void TouchManager::HandleMove(const GesturePoint& p) {
  if (context_.points.count(p.id) == 0) {
    LogError(" find a point which is move but havent down;\n");
    RegisterDown(p);
  }
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const ContactPoint stored = context_.points[p.id];
  const GestureGeometry geometry = GestureGeometry::Current();
  const bool primary = p.id == primaryId_;
  bool held = false;
  if (primary) {
    action_.Post(kGesturePrimaryMove, {p.x, p.y});
    // While the hold lasts, the handler sees the stored position instead of the new one. With a
    // wait time of 80, a near move 80 ms after the down is held and one at 81 ms is not. The
    // primarymove gesture above has already gone out with the real position.
    if (context_.stickyFlags[p.id] && geometry.Within(p, stored, tolerance.initial_move_dis)) {
      const int32_t since_down = platform::DiffMs(clock_.NowMs(), context_.downTimes[p.id]);
      if (since_down <= tolerance.initial_move_wait_time) {
        context_.x = stored.x;
        context_.y = stored.y;
        held = true;
      }
    }
  }
  // Widened before multiplying: 50000 by 50000 is 2,500,000,000, which does not fit in 32 signed
  // bits.
  const int64_t area = static_cast<int64_t>(p.width) * p.height;
  // A move_dis below 1 switches the filter off, and a contact area above big_point_area passes
  // whatever the distance. A dropped move leaves the stored position alone, so slow drift adds up:
  // with move_dis 5, offsets of 2 and 4 are dropped and 6 gets through.
  const bool small = tolerance.move_dis >= 1 && geometry.Within(p, stored, tolerance.move_dis) &&
                     area <= tolerance.big_point_area;
  if (!small) {
    current_->OnMove(context_, *this);
    // Taken from the context rather than from p, because the hold may have put the old x and y
    // back there.
    context_.points[p.id] = context_.Point();
  }
  // The first primary move that is not held clears the flag, and later moves of that touch cannot
  // set it again.
  if (primary) context_.stickyFlags[p.id] = held;
}

void TouchManager::HandleUp(const GesturePoint& p) {
  if (context_.points.count(p.id) == 0) return;
  if (p.id == primaryId_) {
    if (context_.points.size() == 1) {
      // The request applies to the next Post, so it must come directly before the primaryup it is
      // meant to keep.
      action_.RequestKeepNext();
      action_.Post(kGesturePrimaryUp, {p.x, p.y});
      primaryId_ = -1;
    } else {
      int16_t chosen = -1;
      uint32_t chosen_time = 0;
      for (const auto& [id, time] : context_.downTimes) {
        if (id == p.id) continue;
        // Picks the remaining touch that went down last: if the others landed at 250 and 400, the
        // one from 400 becomes primary. On equal times the first one visited stays.
        if (chosen == -1 || platform::DiffMs(time, chosen_time) > 0) {
          chosen = id;
          chosen_time = time;
        }
      }
      primaryId_ = chosen;
      // The coordinates are those of the lifting touch, not of the new primary.
      action_.Post(kGesturePrimaryChanged, {p.x, p.y});
    }
  }
  // By now PrimaryId() already names the successor, while the maps still hold the lifting touch;
  // erasing it earlier would hide its last stored position from the handler.
  current_->OnUp(context_, *this);
  context_.points.erase(p.id);
  context_.downTimes.erase(p.id);
  context_.stickyFlags.erase(p.id);
}

void TouchManager::ChangeState(const StateChange& change) {
  if (change.state < 0 || change.state >= kStateCount) {
    LogError(" gesture recogniser: no state with this index\n");
    return;
  }
  // Leave runs while the old state is still current, and current_ is set before Enter, so an Enter
  // that changes state again leaves the right handler. The handlers stay owned by handlers_, so
  // the calling one outlives the switch.
  current_->Leave(context_, change.fresh);
  current_ = handlers_[static_cast<size_t>(change.state)].get();
  current_->Enter(context_, *this, change.fresh);
}

uint8_t FeedGesturePoint(TouchManager& manager, const GesturePoint* point) { return manager.Feed(point); }

uint8_t FeedGesturePoint(const GesturePoint* point) {
  TouchManager* manager = TouchManager::Instance();
  return manager == nullptr ? 1 : manager->Feed(point);
}

}  // namespace JY_KV_Service
