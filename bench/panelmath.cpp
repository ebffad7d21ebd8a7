// deps: KavrelPanelMath panelmath_core
// One two-axis level frame through ADPDCalculate of the shared library after the
// learning period: a panel of 200 x 120 receivers, 9 channels per receiver on both
// axes, partner step 8; an untouched frame and frames with 1, 2 and 10 finger-sized
// discs (the touches stay down, so the tracker reports a move per touch and frame).
// And AD4KCalculate on a panel of 700 + 500 receivers after its learning (six frames of
// three blocks): window frames with one touch, each answering the previous request.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "device/points/PanelMathApi.h"
#include "panelmath/test/LevelFrameGenerator.h"

namespace {

using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelLayout;

void RunFrames(benchmark::State& state, const std::vector<Disc>& discs) {
  PanelLayout layout;
  layout.nx = 200, layout.ny = 120, layout.kX = 9, layout.kY = 9, layout.step = 8;
  layout.marginXLow = layout.marginXHigh = layout.marginYLow = layout.marginYHigh = 50;
  LevelFrameGenerator gen(layout);
  const PanelMathInitRecord record = gen.InitRecord();
  InitADPDDevice(&record, 0);
  std::array<uint8_t, PANELMATH_OUT_BYTES> out{};
  std::array<int, 128> words{};
  int status = -1;
  for (const auto& frame : gen.WarmUp())
    ADPDCalculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data());
  const std::vector<uint8_t> frames[2] = {gen.Next(discs), gen.Next(discs)};
  size_t f = 0;
  int64_t records = 0;
  for (auto _ : state) {
    const auto& frame = frames[f++ & 1];
    const int n = ADPDCalculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data());
    records += n > 8 ? out[4] : 0;
  }
  state.SetItemsProcessed(state.iterations());
  // Point records per frame: the number of discs once every touch is reported.
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}

std::vector<Disc> Discs(int count) {
  std::vector<Disc> discs;
  for (int i = 0; i < count; ++i)
    discs.push_back(Disc{700.0 + (i % 5) * 2000 + (i / 5) * 500, 1200.0 + (i / 5) * 3000 + (i % 5) * 200, 120});
  return discs;
}

void BM_LevelFrame(benchmark::State& state) { RunFrames(state, Discs(static_cast<int>(state.range(0)))); }

BENCHMARK(BM_LevelFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMicrosecond);

// Builds the packets the host sends on the large-frame path.
class LargeFrames {
 public:
  LargeFrames() : gen_(Layout()) {}
  static PanelLayout Layout() {
    PanelLayout s;
    s.nx = 700, s.ny = 500, s.kX = s.kY = 1, s.step = 1, s.windowed = true;
    return s;
  }
  const LevelFrameGenerator& Generator() const { return gen_; }
  uint8_t Level(int axis, int i, int j) const {
    const int n = axis ? 500 : 700;
    if (i + j < 0 || i + j >= n) return 0;
    return touched_ && gen_.Blocked(axis == 1, i, j, disc_) ? 10 : 200;
  }
  std::vector<uint8_t> Block(int b) const {
    std::vector<uint8_t> p = {0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, static_cast<uint8_t>(b), 0};
    for (int led = (b - 1) * 500; led < std::min(1200, b * 500); ++led)
      for (int j = -28; j <= 28; ++j) p.push_back(Level(led < 700 ? 0 : 1, led < 700 ? led : led - 700, j));
    p.push_back(0), p.push_back(0);
    return p;
  }
  std::vector<uint8_t> Window(const std::array<int, 128>& w) const {
    std::vector<uint8_t> p = {0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, static_cast<uint8_t>(w[0])};
    const int c = w[3];
    int at = 4;
    for (int axis = 0; axis < 2; ++axis) {
      const int ranges = w[at++];
      for (int r = 0; r < ranges; ++r, at += 2)
        for (int i = w[at]; i < w[at + 1]; ++i)
          for (int j = -c / 2; j <= c / 2; ++j) p.push_back(Level(axis, i, j));
      at += 3;
    }
    p.push_back(0), p.push_back(0);
    return p;
  }
  Disc disc_{50 + 300 * 54.0, 200 * 54.0, 150};
  bool touched_ = false;  // no touch while the path learns

 private:
  LevelFrameGenerator gen_;
};

void BM_LargeFrameWindow(benchmark::State& state) {
  LargeFrames frames;
  const PanelMathInitRecord record = frames.Generator().InitRecord();
  InitADPDDevice(&record, 0);
  std::array<uint8_t, PANELMATH_OUT_BYTES> out{};
  std::array<int, 128> words{};
  std::vector<uint8_t> extra(PANELMATH_EXTRA_BYTES);
  int status = -1, extra_count = 0;
  auto feed = [&](const std::vector<uint8_t>& p) {
    return AD4KCalculate(p.data(), static_cast<int>(p.size()), out.data(), &status, words.data(), &extra_count,
                         extra.data());
  };
  feed(frames.Block(1));
  for (int f = 0; f < 6; ++f)
    for (int b = 1; b <= 3; ++b) feed(frames.Block(b));
  frames.touched_ = true;
  int found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto packet = frames.Window(words);
    state.ResumeTiming();
    found += feed(packet) > 8;
  }
  state.counters["touch_found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_LargeFrameWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
