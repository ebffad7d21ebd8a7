// deps: parser
// Time per frame of the touch image on a 160 x 90 LED frame (5 axes per side, slope
// step 4, 5.4 mm spacing, 4 pixels per LED: a 640 x 360 image) with 1, 2 or 10 finger
// discs (radius 6 pixels) turned into runs: clear, the main-axis segment step, band
// drawing of every run and normalisation. Once with whole-image drawing and once with
// drawing limited to the main-axis segments. One iteration is one frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"

namespace {

struct ImageScene {
  ImageScene(int discs, bool segments) {
    ParserSettings s;
    s.ratio_to_led_count = 4;
    s.parse_with_main_axis = segments;
    parser::ConfigureTestFrame(screen, s, 5, 160, 90, 4, "BENCH");
    std::vector<parser::Disc> list;
    for (int k = 0; k < discs; ++k) {
      const double x = discs <= 2 ? 160 + 300 * k : 80 + 110 * (k % 5);
      const double y = discs <= 2 ? 100 + 150 * k : 110 + 130 * (k / 5);
      list.push_back({x + 0.3, y + 0.6, 6});
    }
    parser::DiscsToAxes(screen, list, &xs, &ys);
  }
  CCvScreen screen;
  std::vector<ImageAxisData> xs;
  std::vector<ImageAxisData> ys;
};

void BM_TouchImage(benchmark::State& state) {
  ImageScene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
  CCvScreen& screen = scene.screen;
  parser::TouchImage& image = screen.Image();
  const int32_t distance = screen.MergeDistance();
  for (auto _ : state) {
    parser::ClearTouchImage(image);
    if (screen.Hooks().build_segments) screen.BuildMainAxisSegments(scene.xs, scene.ys, distance);
    int32_t x_count = 0;
    int32_t y_count = 0;
    screen.DrawAxisBeams(image, scene.xs, scene.ys, &x_count, &y_count);
    screen.FinishTouchImage(image);
    benchmark::DoNotOptimize(image.pixels().data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_TouchImage)
    ->ArgNames({"discs", "segments"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
