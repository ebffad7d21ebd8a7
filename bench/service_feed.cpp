// deps: touchsvc
// The service feed's cost per frame: a 10-touch frame (begin, 10 moves, end), half of
// the touches in the left edge band, through OnServiceTouchEvent and the edge assist
// into a digitizer that only counts (the target is under 5 us per frame).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "records/DigitizerDevice.h"
#include "records/test/TouchPointMaker.h"
#include "touchsvc/ServiceFeed.h"

namespace {

class FeedDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const JY_KV_Service::DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return false; }
  bool SendFrame(const TouchPointData& event) override {
    ++events_;
    sum_ += event.x;
    return true;
  }
  void Close() override {}
  int64_t events_ = 0;
  uint64_t sum_ = 0;
};

TouchPointData Event(int32_t kind, int32_t id, uint32_t x, uint32_t y, const std::shared_ptr<IDigitizerDevice>& d) {
  TouchPointData e = records_test::TouchPoint(kind, id, x, y);
  e.digitizer = d;
  return e;
}

void BM_TenTouchFrameThroughTheEdgeAssist(benchmark::State& state) {
  platform::FakeClock clock;
  touchsvc::ServiceFeedSetup setup;
  setup.windows8_or_later = true;
  setup.clock = &clock;
  setup.display_width = 1920;
  setup.display_height = 1080;
  setup.calibration_tool_running = [] { return false; };
  touchsvc::ServiceFeed feed(std::move(setup));
  auto counting = std::make_shared<FeedDigitizer>();
  std::shared_ptr<IDigitizerDevice> digitizer = counting;
  // Ten touches go down: the first in the band is held, the second releases it.
  const auto x_of = [](int i, uint32_t step) { return i < 5 ? 300u + step % 300 : 12000u + 2000u * i + step % 300; };
  feed.OnServiceTouchEvent(Event(kFrameBegin, 0, 0, 0, digitizer));
  for (int i = 0; i < 10; ++i) feed.OnServiceTouchEvent(Event(kTouchDown, i, x_of(i, 0), 8000 + 1500 * i, digitizer));
  feed.OnServiceTouchEvent(Event(kFrameEnd, 0, 0, 0, digitizer));
  std::vector<TouchPointData> frame;
  frame.push_back(Event(kFrameBegin, 1, 10, 0, digitizer));
  for (int i = 0; i < 10; ++i) frame.push_back(Event(kTouchMove, i, x_of(i, 0), 8000 + 1500 * i, digitizer));
  frame.push_back(Event(kFrameEnd, 1, 0, 0, digitizer));
  uint32_t step = 0;
  for (auto _ : state) {
    ++step;
    for (int i = 0; i < 10; ++i) frame[static_cast<size_t>(i) + 1].x = x_of(i, step);
    for (const TouchPointData& e : frame) feed.OnServiceTouchEvent(e);
    clock.Advance(10);
  }
  benchmark::DoNotOptimize(counting->sum_);
  state.counters["events_per_frame"] =
      benchmark::Counter(static_cast<double>(counting->events_), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TenTouchFrameThroughTheEdgeAssist);

}  // namespace

BENCHMARK_MAIN();
