// deps: kavrel_forcebench_core
// One calibration step per frame on the frame thread: the baseline step samples every
// section, the measuring step the target's section. Targets (Release): a baseline
// step over 16 sections under 2 us, a measuring step under 0.5 us; neither allocates
// once the sample windows are full.
#include <benchmark/benchmark.h>

#include "forcebench/CalibrationProcedure.h"
#include "platform/Clock.h"

namespace {

class SteadySignals : public forcebench::ICalibrationSignals {
 public:
  void GetSectionStatistics(int section, forcebench::ForceSectionStatistics* out) override {
    value_ = value_ > 30.0f ? 20.0f : value_ + 0.25f;
    out->drop_measure = value_ + static_cast<float>(section);
  }

 private:
  float value_ = 20.0f;
};

void BM_BaselineStep16Sections(benchmark::State& state) {
  platform::FakeClock clock;
  forcebench::CalibrationProcedure procedure(clock, 1920, 1080);
  procedure.SetRequestedCounts(16, 3, 3);
  procedure.SetUp(nullptr);
  procedure.MarkPainted();
  clock.Advance(8000);
  SteadySignals signals;
  // Without pressure support the baseline phase never ends.
  for (int i = 0; i < 64; ++i) procedure.Step(signals, false);
  for (auto _ : state) benchmark::DoNotOptimize(procedure.Step(signals, false));
}
BENCHMARK(BM_BaselineStep16Sections);

void BM_MeasuringStep(benchmark::State& state) {
  platform::FakeClock clock;
  forcebench::CalibrationProcedure procedure(clock, 1920, 1080);
  procedure.SetRequestedCounts(16, 3, 3);
  procedure.SetUp(nullptr);
  procedure.MarkPainted();
  clock.Advance(8000);
  SteadySignals signals;
  while (procedure.Initializing()) procedure.Step(signals, true);
  procedure.FingerDown(1);
  for (int i = 0; i < 64; ++i) procedure.Step(signals, true);
  for (auto _ : state) benchmark::DoNotOptimize(procedure.Step(signals, true));
}
BENCHMARK(BM_MeasuringStep);

}  // namespace

BENCHMARK_MAIN();
