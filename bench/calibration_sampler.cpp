// deps: kavrel_host_core
// The calibration point sampler as a held finger drives it: 300 samples 10 ms apart
// (AddSample per touch event), then both results (ResultX and ResultY once per
// accepted touch). Targets: AddSample under 1 us amortised, the two results together
// under 50 us.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "host/CalibrationPointSampler.h"
#include "platform/Clock.h"

namespace {

constexpr int kSamples = 300;

// A finger wandering a few units around (16000, 12000).
int32_t Jitter(int i, int period) { return (i * 7919) % period - period / 2; }

void FeedTouch(host::CalibrationPointSampler& sampler, platform::FakeClock& clock) {
  for (int i = 0; i < kSamples; ++i) {
    sampler.AddSample(16000 + Jitter(i, 9), 12000 + Jitter(i, 7));
    clock.Advance(10);
  }
}

void BM_AddSample(benchmark::State& state) {
  for (auto _ : state) {
    platform::FakeClock clock;
    host::CalibrationPointSampler sampler(clock);
    FeedTouch(sampler, clock);
    benchmark::DoNotOptimize(sampler.QueuedCount());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);  // per second: samples
}
BENCHMARK(BM_AddSample);

void BM_Results(benchmark::State& state) {
  platform::FakeClock clock;
  host::CalibrationPointSampler sampler(clock);
  FeedTouch(sampler, clock);
  if (!sampler.IsReady()) state.SkipWithError("the sampler is not ready after 300 samples");
  for (auto _ : state) {
    double x = sampler.ResultX();
    double y = sampler.ResultY();
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_Results);

}  // namespace

BENCHMARK_MAIN();
