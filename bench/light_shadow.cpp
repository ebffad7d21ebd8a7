// deps: device
// Ambient correction and shadow extraction of one measurement frame, as the data and
// processing threads run them on every frame: a frame of 500 x 300 LEDs with 4 (or 9)
// axes per side, ambient light on every receiver and five finger shadows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/LightGeometry.h"
#include "device/light/ShadowExtraction.h"
#include "device/screen/UsbKVScreen.h"

namespace {

// One synthetic raw frame with the geometry and table needed to process it; the benchmarks copy
// the frame before handing it to calls that write to it.
struct ShadowScene {
  LightGeometry geometry;
  std::vector<uint8_t> frame;  // pristine raw frame
  std::vector<uint8_t> table;
  size_t header = 0;
};

// The LED counts, axis counts and offsets must be set before the layout and axis tables are built,
// and both builds come before the geometry is taken from the screen.
ShadowScene MakeScene(int axes) {
  auto screen = std::make_unique<CUsbKVScreen>();
  screen->SetIdentity(0x200, 0x0930, 0x0100);
  DeviceProperties& p = screen->MutableProperties();
  p.x_led_count = 500;
  p.y_led_count = 300;
  p.x_axis_count = static_cast<uint16_t>(axes);
  p.y_axis_count = static_cast<uint16_t>(axes);
  p.x_offset = 2;
  p.y_offset = 2;
  screen->BuildLedLayout();
  screen->BuildAxisTables();
  ShadowScene s;
  s.geometry = MakeLightGeometry(*screen);
  const LightGeometry& g = s.geometry;
  // Configured only to learn the header and frame sizes; each benchmark configures its own
  // instance.
  AmbientCorrection sizes;
  sizes.Configure(g);
  s.header = sizes.HeaderBytes();
  s.frame.assign(sizes.FullFrameBytes(), 0);
  // 200 is also the lit level written below before ambient is added, so shadows at 20 stand well
  // under it.
  s.table.assign(g.MainSamples(), 200);
  // Ambient bytes run from 10 to 18, the 500 x receivers first and the y receivers from byte 506.
  for (int i = 0; i < g.lx + g.ly; ++i) s.frame[6 + i] = static_cast<uint8_t>(10 + i % 9);
  const int fingers[5][2] = {{50, 40}, {120, 200}, {260, 90}, {333, 250}, {470, 150}};
  for (int axis = 0; axis < g.ax + g.ay; ++axis) {
    const bool x = axis < g.ax;
    const int a = x ? g.ax : g.ay, col = x ? axis : axis - g.ax;
    const size_t base = x ? 0 : static_cast<size_t>(g.lx) * g.ax;
    for (int j = 0; j < (x ? g.lx : g.ly); ++j) {
      bool dark = false;
      for (const auto& f : fingers) {
        const int c = x ? f[0] : f[1];
        // Six LEDs wide: a centre of 50 darkens 47 to 52.
        dark |= j >= c - 3 && j < c + 3;
      }
      // An axis pairs LED j with a receiver shifted by its offset; a shifted index beyond either
      // end gets no ambient light.
      const int receiver = j + g.offset[axis];
      const int ambient = receiver >= 0 && receiver < (x ? g.lx : g.ly)
                              ? s.frame[6 + (x ? 0 : g.lx) + receiver]
                              : 0;
      // Samples interleave the axes of a side, LED by LED, with the y side after the x side. With
      // 4 axes, y axis 1 at LED 10 lands at 2000 + 10 * 4 + 1 = 2041. The largest sum, 200 + 18,
      // fits a byte.
      s.frame[s.header + base + static_cast<size_t>(j) * a + col] =
          static_cast<uint8_t>((dark ? 20 : 200) + ambient);
    }
  }
  return s;
}

void BM_CorrectAndExtract(benchmark::State& state) {
  const ShadowScene s = MakeScene(static_cast<int>(state.range(0)));
  AmbientCorrection ambient;
  ambient.Configure(s.geometry);
  ShadowExtractor extractor;
  extractor.Configure(s.geometry, LightThresholds{});
  std::vector<uint8_t> frame = s.frame;
  // No raw sample reaches 0xFF, so the first pass sees every beam as changed.
  std::vector<uint8_t> previous(s.geometry.MainSamples(), 0xFF);
  const size_t samples = s.geometry.MainSamples();
  int words = 0;
  for (auto _ : state) {
    // A fresh raw frame each time (the correction works in place): a 4 to 8 KB copy.
    std::memcpy(frame.data(), s.frame.data(), frame.size());
    ambient.SubtractAmbient(frame.data(), frame.size());
    words = extractor.ExtractSegments({frame.data() + s.header, samples, previous.data(),
                                       previous.size(), s.table.data(), s.table.size()},
                                      0, static_cast<int>(samples));
    // Must follow the extraction, which compares against the frame before. As the input repeats,
    // later passes compare equal frames.
    std::memcpy(previous.data(), frame.data() + s.header, samples);
    benchmark::DoNotOptimize(words);
  }
  // The result of the last pass, not a total.
  state.counters["segments"] = words;
  state.counters["beams"] = static_cast<double>(samples);
}
BENCHMARK(BM_CorrectAndExtract)->Arg(4)->Arg(9)->Unit(benchmark::kMicrosecond);

// The running average of the reference block over 128 frames (800 LEDs).
void BM_AverageReference(benchmark::State& state) {
  const ShadowScene s = MakeScene(4);
  AmbientCorrection ambient;
  ambient.Configure(s.geometry);
  // Copied once and not restored between iterations, so the averaging state and buffer carry over.
  std::vector<uint8_t> frame = s.frame;
  for (auto _ : state) {
    ambient.AverageReference(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_AverageReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
