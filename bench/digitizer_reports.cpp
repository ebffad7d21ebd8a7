// deps: gestures
// The digitizer output's cost per frame, on the calling thread.
// BM_TenContactFramePacking: a 10-contact frame (begin, 10 moves, end) through
// SendFrame and the report packing into a sink that only counts the reports: the
// packing alone, without the kernel write of a report (target under 1 us per
// contact).
// BM_RelayFrameTwoDevicesFiveTouches: one relay frame of 2 devices with 5 touches
// each: the points collected and compared per device, then queued to the relay's two
// TUIO output servers (XML and UDP), whose own worker threads build and send the
// datagrams. Played back to back, the frames come faster than the workers send them,
// so the queues fill and the producer waits for room (past 64 records): the wall time
// per frame is the workers' rate, the CPU time the producer's own share.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "gestures/digitizer/DigitizerRelayLink.h"
#include "gestures/digitizer/VirtualDigitizerDevice.h"
#include "platform/DigitizerSink.h"
#include "records/test/TouchPointMaker.h"

namespace {

using namespace JY_KV_Service;

// Counts reports and keeps none: the benchmark measures the packing, not the write.
class CountingSink : public platform::DigitizerSink {
 public:
  uint32_t WriteReport(const platform::DigitizerReport& report) override {
    bytes_ += report[62];
    ++reports_;
    return 0;
  }
  void Close() override {}
  int64_t reports_ = 0;
  int64_t bytes_ = 0;
};

TouchPointData Event(int32_t kind, int32_t id, uint32_t x, uint32_t y) {
  return records_test::TouchPoint(kind, id, x, y, 300, 300);
}

void BM_TenContactFramePacking(benchmark::State& state) {
  DigitizerRelayLink link;
  VirtualDigitizerDevice device(0);
  device.SetRelayLinkForTesting(link);
  auto sink = std::make_unique<CountingSink>();
  CountingSink* counting = sink.get();
  device.OpenWithoutSendThreadForTesting(std::move(sink));
  device.SendFrame(Event(4, 0, 0, 0));
  for (int i = 0; i < 10; ++i) device.SendFrame(Event(0, i, 1000u + 3000u * static_cast<uint32_t>(i), 5000));
  device.SendFrame(Event(5, 0, 0, 0));
  device.WriteQueuedFramesForTesting();
  uint32_t step = 0;
  for (auto _ : state) {
    ++step;
    device.SendFrame(Event(4, 0, 0, 0));
    for (int i = 0; i < 10; ++i) {
      device.SendFrame(Event(1, i, 1000u + 3000u * static_cast<uint32_t>(i) + (step & 63), 5000 + (step & 31)));
    }
    device.SendFrame(Event(5, 0, 0, 0));
    device.WriteQueuedFramesForTesting();
  }
  benchmark::DoNotOptimize(counting->reports_);
  state.SetItemsProcessed(state.iterations() * 10);  // contacts
  device.CloseDevice();
}
BENCHMARK(BM_TenContactFramePacking);

void BM_RelayFrameTwoDevicesFiveTouches(benchmark::State& state) {
  DigitizerRelayLink link;
  link.SetWanted(1, 47999);
  link.Start();
  for (int32_t source : {0, 1}) {
    link.AddSource(source);
    std::vector<PointItem> downs;
    for (int16_t i = 0; i < 5; ++i) {
      PointItem p;
      p.id = i;
      p.kind = 0;
      p.x = 1000 * (i + 1);
      downs.push_back(p);
    }
    link.AddPoints(source, downs);
  }
  link.Send();
  std::vector<PointItem> moves(5);
  for (int16_t i = 0; i < 5; ++i) {
    moves[static_cast<size_t>(i)].id = i;
    moves[static_cast<size_t>(i)].kind = 1;
  }
  int32_t step = 0;
  for (auto _ : state) {
    ++step;
    for (PointItem& p : moves) p.x = 1000 + (step & 255);
    link.AddPoints(0, moves);
    link.AddPoints(1, moves);
    link.Send();
  }
  state.SetItemsProcessed(state.iterations());
  link.Stop();
}
BENCHMARK(BM_RelayFrameTwoDevicesFiveTouches);

}  // namespace

BENCHMARK_MAIN();
