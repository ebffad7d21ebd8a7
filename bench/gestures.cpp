// deps: gestures
// The gesture recogniser's share of a frame on the point-handler thread: frame begin,
// one move of a finger that is down, frame end, fed through FeedGesturePoint, and the
// gesture queue run by hand into a counting sink. Target: under 2 us per frame.
#include <benchmark/benchmark.h>

#include "gestures/GesturePoint.h"
#include "gestures/TouchAction.h"
#include "gestures/TouchManager.h"
#include "platform/Clock.h"

namespace {

using namespace JY_KV_Service;

void BM_OneFingerFrame(benchmark::State& state) {
  platform::FakeClock clock(1000);
  TouchAction action(clock, TouchAction::Driver::kManual);
  TouchManager manager(action, clock);
  int64_t played = 0;
  action.SetSink([&played](const GestureEvent*) { ++played; });
  manager.Start();
  const GesturePoint down{1, 16384, 16384, 100, 100, kPointDown};
  FeedGesturePoint(manager, &down);
  clock.Advance(1000);  // past the initial hold and the waiting mode
  action.RunDue();
  int16_t frame = 0;
  int32_t step = 0;
  for (auto _ : state) {
    clock.Advance(8);
    ++frame;
    step = (step + 1) % 8;
    const GesturePoint points[] = {{frame, frame, 0, 0, 0, kPointFrameBegin},
                                   {1, 16384 + step * 400, 16384, 100, 100, kPointMove},
                                   {frame, 0, 0, 0, 0, kPointFrameEnd}};
    for (const GesturePoint& point : points) benchmark::DoNotOptimize(FeedGesturePoint(manager, &point));
    action.RunDue();
  }
  state.counters["played_per_frame"] =
      benchmark::Counter(static_cast<double>(played), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OneFingerFrame);

}  // namespace

BENCHMARK_MAIN();
