// deps: tracking
// Time per frame of the point smoothing stage: 10 touches moving along circles with one
// unit of noise, each lifting and touching down again every 400 frames (staggered), in
// every smoothing mode. One benchmark iteration is one frame (feed and take the rows).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "tracking/PointSmoothingStage.h"

namespace {

constexpr int kSmoothTouches = 10;
constexpr int kSmoothLifeFrames = 400;

SmoothConfig BenchConfig(int32_t mode) {
  // Device-unit settings of a typical frame (about 6 units per millimetre).
  SmoothConfig c;
  c.algorithm = mode;
  c.distance_of_sawtooth = 24;
  c.distance_for_fitting_upper = 48;
  c.distance_for_fitting_lower = 24;
  c.angle_for_fitting = 0.17;
  c.wait_distance = 18;
  c.curve_segment_length = 3;
  c.max_segment_count = 5;
  c.angle_of_turn = 2.356;
  c.angle_of_little_turn = 2.932;
  c.max_distance_of_ignored_up = 120;
  return c;
}

void BM_SmoothingStage(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  PointSmoothingStage stage;
  stage.Configure(BenchConfig(mode));
  FramePointRows rows;
  FramePoint last[kSmoothTouches];
  uint32_t noise = 12345;
  int64_t frame = 0;
  int64_t points_out = 0;
  for (auto _ : state) {
    for (int t = 0; t < kSmoothTouches; ++t) {
      const int64_t age = (frame + t * (kSmoothLifeFrames / kSmoothTouches)) % kSmoothLifeFrames;
      FramePoint p;
      p.id = t;
      p.kind = age == 0 ? kTouchDown : age == kSmoothLifeFrames - 1 ? kTouchUp : kTouchMove;
      const double angle = static_cast<double>(frame) * 0.02 + t;
      noise = noise * 1103515245u + 12345u;
      const float jitter = static_cast<float>((noise >> 16) % 3) - 1.0f;
      p.x = static_cast<float>(2000 + 400 * t + 300 * std::cos(angle)) + jitter;
      p.y = static_cast<float>(2000 + 300 * std::sin(angle)) - jitter;
      p.delta_x = p.kind == kTouchDown ? 0 : p.x - last[t].x;
      p.delta_y = p.kind == kTouchDown ? 0 : p.y - last[t].y;
      p.width = 30;
      p.height = 30;
      last[t] = p;
      stage.AddPoint(p);
    }
    rows.clear();
    stage.TakeFrame(rows);
    for (const FramePointList& row : rows) points_out += static_cast<int64_t>(row.size());
    benchmark::DoNotOptimize(rows.data());
    ++frame;
  }
  state.counters["points_out_per_frame"] =
      benchmark::Counter(static_cast<double>(points_out) / static_cast<double>(frame));
}

BENCHMARK(BM_SmoothingStage)->DenseRange(1, 6)->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
