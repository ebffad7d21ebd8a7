// deps: parser
// Time per frame of the screen's output stage: 10 touches handed to OutputPoints and the
// frame end, until the events reach the owner's callback. Touches move along circles
// with a little noise and lift and touch down again every 400 frames (staggered).
// "StagesOn" runs the shipped stages (smoothing "more_smooth", click optimisation) plus
// anti-jitter and width/height smoothing; "StagesOff" runs none of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "parser/CvScreen.h"

namespace {

// Drives a configured CCvScreen directly with synthetic touches, so the timed loop covers point
// generation and the output stage but no device input. MakeScreen loads the settings, supplies the
// panel properties and then hooks up the callback; RunFrames centres the paths on the resulting
// geometry and ends each pass with a frame end. The callback adds up events in a Counter that
// RunFrames owns, and the total becomes an average per frame.
constexpr int kTouches = 10;
constexpr int kLifeFrames = 400;

struct Counter {
  int64_t events = 0;
  static void Callback(const TouchPointData* event, void* context) {
    auto* self = static_cast<Counter*>(context);
    // Events with a negative kind are left out of the count.
    self->events += event->kind >= 0 ? 1 : 0;
  }
};

ParserSettings BenchSettings(bool stages) {
  ParserSettings s;
  s.ratio_to_led_count = 6;
  s.smooth = stages;
  s.click_optimize = stages;
  s.anti_jitter = stages;
  s.width_height_smooth = stages;
  return s;
}

std::unique_ptr<CCvScreen> MakeScreen(bool stages, Counter& counter) {
  auto screen = std::make_unique<CCvScreen>();
  const ParserSettings settings = BenchSettings(stages);
  // The loader ignores the name it is given and captures the settings by value, so it stays valid
  // after this function returns.
  screen->SetConfigLoader(
      [settings](const std::string&, ParserSettings& s, ParserScreenChoices&) {
        s = settings;
        return true;
      });
  screen->InitParser();
  screen->SetIdentity(0x0100, 0x3000, 0x0100);
  DeviceProperties p;
  p.x_axis_count = p.y_axis_count = 3;
  p.x_length = 5000;
  p.y_length = 6000;
  p.x_led_count = 100;
  p.y_led_count = 60;
  p.x_offset = p.y_offset = 1;
  p.SetSerialText("BENCH001");
  screen->OnHardwareProperties(p);
  if (stages) {
    // The shipped smoothing and click settings in image units (about 1.2 px per mm).
    SmoothConfig smooth;
    smooth.algorithm = kSmoothingMoreSmooth;
    smooth.distance_of_sawtooth = 4;
    smooth.distance_for_fitting_upper = 10;
    smooth.distance_for_fitting_lower = 5;
    smooth.wait_distance = 4;
    smooth.curve_segment_length = 1;
    smooth.max_distance_of_ignored_up = 24;
    screen->SmoothingStage().Configure(smooth);
    ClickOptimizeSettings click;
    click.use = true;
    click.max_distance = 7;
    click.distance_precision = 0.4;
    screen->Clicks().AssignSettings(click);
    AntiJitterSettings jitter;
    jitter.use = true;
    jitter.distance_to_move = 6;
    screen->AntiJitter().AssignSettings(jitter);
    screen->WidthHeight().AssignSettings(true, 20);
  }
  // Hooked up last, so events raised during the setup above would not be counted.
  screen->SetOutputCallback(&Counter::Callback, &counter);
  return screen;
}

void RunFrames(benchmark::State& state, bool stages) {
  // Declared before the screen, so it is destroyed after it and the callback's context pointer
  // stays valid for the screen's whole life.
  Counter counter;
  std::unique_ptr<CCvScreen> screen = MakeScreen(stages, counter);
  if (!screen->IsGeometryReady()) {
    state.SkipWithError("the bench frame was not configured");
    return;
  }
  const ParserGeometry& g = screen->Geometry();
  const float cx = static_cast<float>(g.x0 + g.active_width / 2);
  const float cy = static_cast<float>(g.y0 + g.active_height / 2);
  int64_t frame = 0;
  uint32_t noise = 12345;
  FramePoint end;
  end.kind = kFrameEnd;
  for (auto _ : state) {
    screen->SetRunningTimeStamp(static_cast<int32_t>(frame * 8));
    for (int t = 0; t < kTouches; ++t) {
      // Touches are 40 frames apart: at frame 0 touch 3 has age 120, so it starts with moves and
      // gets its first down at frame 280, when its age wraps to 0.
      const int64_t age = (frame + t * (kLifeFrames / kTouches)) % kLifeFrames;
      int kind = kTouchMove;
      if (age == 0) kind = kTouchDown;
      if (age == kLifeFrames - 1) kind = kTouchUp;
      // The fixed seed and unsigned wraparound repeat the same noise in each run; two bits of it
      // give an offset of 0, 0.25, 0.5 or 0.75.
      noise = noise * 1103515245u + 12345u;
      const float jitter = static_cast<float>((noise >> 16) & 3) * 0.25f;
      // 0.628 is about a tenth of a full turn, which spreads the ten touches evenly; one turn
      // takes about 628 frames.
      const float angle = static_cast<float>(frame) * 0.01f + static_cast<float>(t) * 0.628f;
      FramePoint p;
      p.id = t;
      p.x = cx + (60.0f + 15.0f * static_cast<float>(t)) * std::cos(angle) + jitter;
      p.y = cy + (40.0f + 10.0f * static_cast<float>(t)) * std::sin(angle) + jitter;
      p.width = 6;
      p.height = 5;
      // Taken after the noise is added, so the box stays centred on the point.
      p.box_center_x = p.x;
      p.box_center_y = p.y;
      p.box_width = 6;
      p.box_height = 5;
      screen->OutputPoints(p, kind);
    }
    screen->OutputPoints(end, kFrameEnd);
    ++frame;
  }
  state.counters["events_per_frame"] =
      benchmark::Counter(static_cast<double>(counter.events) / static_cast<double>(frame));
}

void BM_PointOutputStagesOn(benchmark::State& state) { RunFrames(state, true); }
void BM_PointOutputStagesOff(benchmark::State& state) { RunFrames(state, false); }

}  // namespace

BENCHMARK(BM_PointOutputStagesOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointOutputStagesOff)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
