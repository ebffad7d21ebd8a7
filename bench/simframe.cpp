// deps: simframe
// Synthesis of one model A measurement frame of the simulated frame, as its frame
// thread makes one per period: with 0, 1 and 10 fingers (and, for comparison, with
// receiver noise). Target: under 50 us per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/simframe/FramePackets.h"

namespace {

std::vector<simframe::ActiveTouch> Fingers(int n) {
  std::vector<simframe::ActiveTouch> t;
  for (int i = 0; i < n; ++i)
    t.push_back({static_cast<uint8_t>(i), 100.0 + 80.0 * i, 150.0 + 25.0 * i, 10.0});
  return t;
}

void BM_ModelAFrame(benchmark::State& state) {
  simframe::FrameSynth synth(1, state.range(1) != 0);
  const auto touches = Fingers(static_cast<int>(state.range(0)));
  std::vector<uint8_t> frame(simframe::kMeasurementFrameSize);
  for (auto _ : state) {
    synth.Build(touches, frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelAFrame)->ArgNames({"fingers", "noise"})
    ->Args({0, 0})->Args({1, 0})->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
