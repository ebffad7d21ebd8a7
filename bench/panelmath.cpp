// deps: KavrelPanelMath panelmath_core
// One two-axis level frame through ADPDCalculate of the shared library after the
// learning period: a panel of 200 x 120 receivers, 9 channels per receiver on both
// axes, partner step 8; an untouched frame and one with two finger-sized discs.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "device/PanelMathApi.h"
#include "panelmath/test/LevelFrameGenerator.h"

namespace {

using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelSpec;

void RunFrames(benchmark::State& state, const std::vector<Disc>& discs) {
  PanelSpec spec;
  spec.nx = 200, spec.ny = 120, spec.kX = 9, spec.kY = 9, spec.step = 8;
  spec.marginXLow = spec.marginXHigh = spec.marginYLow = spec.marginYHigh = 50;
  LevelFrameGenerator gen(spec);
  const PanelMathInitRecord record = gen.InitRecord();
  InitADPDDevice(&record, 0);
  std::array<uint8_t, PANELMATH_OUT_BYTES> out{};
  std::array<int, 128> words{};
  int status = -1;
  for (const auto& frame : gen.WarmUp())
    ADPDCalculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data());
  const std::vector<uint8_t> frames[2] = {gen.Next(discs), gen.Next(discs)};
  size_t f = 0;
  for (auto _ : state) {
    const auto& frame = frames[f++ & 1];
    benchmark::DoNotOptimize(
        ADPDCalculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LevelFrameEmpty(benchmark::State& state) { RunFrames(state, {}); }
void BM_LevelFrameTwoDiscs(benchmark::State& state) {
  // Discs of about 2.4 and 1.7 receiver pitches.
  RunFrames(state, {Disc{3000, 2500, 130}, Disc{7500, 4200, 90}});
}

BENCHMARK(BM_LevelFrameEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelFrameTwoDiscs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
