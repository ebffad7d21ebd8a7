// deps: kavrel_medic_core
// The diagnostics' per-frame work while a frame sampling runs, on a frame of 500 X by
// 300 Y LED lines with 9 axes a side (boards of 50 lines): AxisDataAnalyser::AddFrame
// plus the event sink's FillLedTables and BuildLedText for one frame (target: under
// 1 ms), and the verdict (Judge) over 100 added frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "medic/AxisDataAnalyser.h"
#include "medic/DeviceEventSink.h"

namespace {

constexpr int kX = 500, kY = 300, kMedicAxes = 9;

JY_ANE::DeviceProperties LargeFrame() {
  JY_ANE::DeviceProperties p;
  p.X = kX;
  p.Y = kY;
  p.XAxis = p.YAxis = kMedicAxes;
  p.XOff = p.YOff = 2;
  p.XB.assign(kX / 50, 50);
  p.YB.assign(kY / 50, 50);
  p.LevelScale = 256;
  p.Firmware = 0x2401;
  return p;
}

struct FrameData {
  std::vector<int32_t> leds, levels;
};

FrameData MakeFrame() {
  FrameData f;
  for (int j = 0; j < kX + kY; ++j) f.leds.push_back(10 + j % 7);
  for (int k = 0; k < (kX + kY) * kMedicAxes; ++k) f.levels.push_back(90 + k % 61);
  return f;
}

void BM_AxisAnalysisFrame(benchmark::State& state) {
  const JY_ANE::DeviceProperties p = LargeFrame();
  const FrameData frame = MakeFrame();
  JY_ANE::AxisDataAnalyser analyser(p);
  JY_ANE::DeviceEventSink sink;
  sink.SetProperties(p);
  size_t text_bytes = 0;
  for (auto _ : state) {
    analyser.AddFrame(frame.leds, frame.levels);
    sink.FillLedTables(frame.leds, frame.levels);
    const std::string text = sink.LedText();
    text_bytes += text.size();
    benchmark::DoNotOptimize(text.data());
    if (analyser.Frames() >= 1000) analyser.Reset();
  }
  state.counters["text_bytes"] =
      benchmark::Counter(static_cast<double>(text_bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AxisAnalysisFrame)->Unit(benchmark::kMicrosecond);

void BM_AxisJudge(benchmark::State& state) {
  const JY_ANE::DeviceProperties p = LargeFrame();
  const FrameData frame = MakeFrame();
  JY_ANE::AxisDataAnalyser analyser(p);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) analyser.AddFrame(frame.leds, frame.levels);
    state.ResumeTiming();
    const JY_ANE::CheckResult result = analyser.Judge();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AxisJudge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
