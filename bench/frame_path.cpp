// deps: parser
// Time per frame of the whole frame path, ProcessAxisValues: axis blocks in, the touch
// image drawn, blobs found, the single-point search, tracking and matching, with the
// events dropped by the point sink. The frame is the simulated frame's geometry (185 x
// 104 LEDs, 9 axes a side with receiver offsets -8 to 8, 5.4 mm spacing) under the
// shipped (built-in) parser configuration, whose single-point optimisation is on; its
// tracker block (palm matching) is applied to the tracker. 1, 2 or 10 touches of 10 mm
// hold still; one iteration is one frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"
#include "records/ParserConfigLoader.h"

namespace {

struct FrameScene {
  explicit FrameScene(int touches) {
    ParserSettings settings;
    ParserScreenChoices choices;
    bool section_found = false;
    ParserConfigSources sources;
    sources.folder = "/nonexistent/kavrel-bench";  // the built-in layer only
    LoadParserConfig("BENCH", settings, choices, section_found, sources);
    parser::ConfigureTestFrame(screen, settings, 9, 185, 104, 2, "BENCH");
    screen.Tracker()->ApplyConfig(screen.Settings().tracker);
    screen.SetPointSink([](const FramePoint&, int) {});
    const ParserGeometry& g = screen.Geometry();
    const double px_per_mm = static_cast<double>(g.active_width) / g.phys_x;
    std::vector<parser::Disc> discs;
    for (int k = 0; k < touches; ++k) {
      // Spread over the area: two touches 300 mm apart, ten on a 5 x 2 grid.
      const double x_mm = touches <= 2 ? 250 + 300 * k : 120 + 180 * (k % 5);
      const double y_mm = touches <= 2 ? 200 + 100 * k : 170 + 220 * (k / 5);
      discs.push_back({g.x0 + x_mm * px_per_mm + 0.3, g.y0 + y_mm * px_per_mm + 0.6,
                       5 * px_per_mm});
    }
    blocks = parser::DiscsToBlocks(screen, discs);
  }
  CCvScreen screen;
  std::vector<AxisScanBlock> blocks;
};

void BM_FramePath(benchmark::State& state) {
  FrameScene scene(static_cast<int>(state.range(0)));
  CCvScreen& screen = scene.screen;
  const int count = static_cast<int>(scene.blocks.size());
  for (int i = 0; i < 5; ++i) screen.ProcessAxisValues(scene.blocks.data(), count);
  for (auto _ : state) {
    screen.ProcessAxisValues(scene.blocks.data(), count);
    benchmark::ClobberMemory();
  }
  state.counters["fingers"] =
      static_cast<double>(screen.Tracker()->current_fingers().size());
}

BENCHMARK(BM_FramePath)->ArgName("touches")->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
