// The gesture recogniser fed any point stream: each 12-byte record is a time step
// (0..255 ms), an id, an action (any value, also the ones outside 0..5), x and y (any
// 16-bit value, shifted to reach past both ends of the touch space) and a contact size.
// Every point is fed through FeedGesturePoint on a fake clock with the queue run by
// hand after each. Ids 0..7 reach every state: one finger, two (wait, rotate, split,
// near-parallel) and the multi-point hand. Whatever the stream, nothing crashes, every
// played argument is a number (at most ten of them), the token lists stay within their
// bound, and once every touch has lifted and the queue has run it is empty.
#include <cmath>
#include <set>

#include "fuzz/FuzzSupport.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GesturePoint.h"
#include "gestures/recognizer/GestureQueueCore.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/recognizer/TouchAction.h"
#include "gestures/recognizer/TouchManager.h"
#include "platform/Clock.h"

using namespace JY_KV_Service;

namespace {

int32_t Signed16(const uint8_t* bytes) { return static_cast<int16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

KAVREL_FUZZ_ENTRY {
  ResetGestureToleranceForTesting();
  InitGestureDelays();
  platform::FakeClock clock(1000);
  TouchAction action(clock, TouchAction::Driver::kManual);
  TouchManager manager(action, clock);
  size_t played = 0;
  action.SetSink([&played](const GestureEvent* event) {
    FUZZ_CHECK(event->Count() <= 10);
    for (size_t i = 0; i < event->Count(); ++i) FUZZ_CHECK(std::isfinite(event->args[i]));
    ++played;
  });
  manager.Start();
  std::set<int16_t> down;
  constexpr size_t kRecord = 12;
  for (size_t at = 0; at + kRecord <= size; at += kRecord) {
    const uint8_t* r = data + at;
    clock.Advance(r[0]);
    GesturePoint point;
    point.id = static_cast<int16_t>(r[1] % 8);
    point.action = r[2] < 240 ? r[2] % 6 : r[2];
    point.x = Signed16(r + 3) * 2;
    point.y = Signed16(r + 5) * 2;
    point.width = Signed16(r + 7) * (r[11] % 64);
    point.height = Signed16(r + 9);
    action.RunDue();
    FeedGesturePoint(manager, &point);
    action.RunDue();
    if (point.action == kPointDown || point.action == kPointMove) down.insert(point.id);
    if (point.action == kPointUp) down.erase(point.id);
    const auto [queued, longest] = action.Inspect([](const GestureQueueCore& core) {
      return std::pair{core.QueuedCount(), core.LongestTokenList()};
    });
    FUZZ_CHECK(longest <= queued + GestureQueueCore::kTokenSlack);
  }
  for (int16_t id : down) {
    const GesturePoint up{id, 0, 0, 1, 1, kPointUp};
    FeedGesturePoint(manager, &up);
  }
  FUZZ_CHECK(manager.Context().points.empty());
  FUZZ_CHECK(manager.PrimaryId() == -1);
  clock.Advance(100000);
  action.RunDue();
  FUZZ_CHECK(action.Inspect([](const GestureQueueCore& core) { return core.QueuedCount(); }) == 0);
  return 0;
}
