// deps: KavrelPanelMath panelmath_core
// One two-axis level frame through ADPDCalculate of the shared library after the
// learning period: a panel of 200 x 120 receivers, 9 channels per receiver on both
// axes, partner step 8; an untouched frame and frames with 1, 2 and 10 finger-sized
// discs (the touches stay down, so the tracker reports a move per touch and frame).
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

std::vector<Disc> Discs(int count) {
  std::vector<Disc> discs;
  for (int i = 0; i < count; ++i)
    discs.push_back(Disc{700.0 + (i % 5) * 2000 + (i / 5) * 500, 1200.0 + (i / 5) * 3000 + (i % 5) * 200, 120});
  return discs;
}

void BM_LevelFrame(benchmark::State& state) { RunFrames(state, Discs(static_cast<int>(state.range(0)))); }

BENCHMARK(BM_LevelFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
