// A measuring tool, not a check: it plays numbered random scenes of fingers spread over
// the frame on the whole touch road and prints, per scene, how far the touches kept
// to the fingers. docs/performance.md gives its figures. ctest does not run it; run it
// by hand from a Release tree, for example the 960 twenty-finger scenes in eight parts:
//
//   for k in 0 1 2 3 4 5 6 7; do
//     SPREAD_FINGERS=20 SPREAD_FIRST=$((k * 120 + 1)) SPREAD_COUNT=120 \
//       tests/parser_tests --gtest_also_run_disabled_tests \
//       --gtest_filter='TouchRoadSpreadSample.*' | grep '^scene' &
//   done; wait
//
// SPREAD_FINGERS (default 20), SPREAD_FIRST (1) and SPREAD_COUNT (100) choose the
// scenes, SPREAD_MODEL=hid plays them on model B, SPREAD_NOISE_SEED (1) seeds the
// frame's noise, and SPREAD_TEXT=1 prints each scene's text before its line.
//
// Scene n: the fingers put down at 0 ms at random places (a generator seeded by n and
// the finger count) x 120 to 880 mm, y 120 to 480 mm, each moving 20 to 90 mm its own
// way by 1000 ms within x 100 to 900 and y 100 to 500 mm, no two closer than 25 mm at
// any time, all lifted at 1000 ms. Its line:
//   scene <n> downs <d> least <l> most <m> short <s> over <v> off <o> [BAD]
// downs: touches that came down; least and most: touches down after each frame from
// 20 to 990 ms; short and over: frames of that span with fewer touches than fingers
// and with more; off:
// first reports more than 6 mm from every finger; BAD where least or most is not the
// finger count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "parser/test/TouchRoad.h"
#include "platform/simframe/Scene.h"
#include "records/TouchEventRecords.h"

namespace touchroad {
namespace parser_touch_road_spread_sample_test {
namespace {

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

struct Path {
  double x, y, to_x, to_y;
};

// The nearest two fingers moving straight from their places at the same pace come.
double Closest(const Path& a, const Path& b) {
  const double x0 = a.x - b.x;
  const double y0 = a.y - b.y;
  const double vx = (a.to_x - a.x) - (b.to_x - b.x);
  const double vy = (a.to_y - a.y) - (b.to_y - b.y);
  const double vv = vx * vx + vy * vy;
  const double t = vv > 0 ? std::clamp(-(x0 * vx + y0 * vy) / vv, 0.0, 1.0) : 0.0;
  return std::hypot(x0 + t * vx, y0 + t * vy);
}

// Scene `n`'s fingers (fewer than `count` where the generator found no room).
std::vector<Path> Layout(int count, uint32_t n) {
  std::mt19937 rng(n * 7919u + static_cast<uint32_t>(count));
  std::uniform_real_distribution<double> ux(120, 880), uy(120, 480), angle(0, 2 * M_PI),
      length(20, 90);
  std::vector<Path> out;
  for (int tries = 0; tries < 200000 && static_cast<int>(out.size()) < count; ++tries) {
    Path p{ux(rng), uy(rng), 0, 0};
    const double a = angle(rng);
    const double l = length(rng);
    p.to_x = p.x + l * std::cos(a);
    p.to_y = p.y + l * std::sin(a);
    if (p.to_x < 100 || p.to_x > 900 || p.to_y < 100 || p.to_y > 500) continue;
    const bool apart = std::all_of(out.begin(), out.end(),
                                   [&](const Path& o) { return Closest(p, o) >= 25; });
    if (apart) out.push_back(p);
  }
  return out;
}

std::string SceneText(const std::vector<Path>& layout) {
  std::string text;
  std::string moves;
  char line[96];
  for (size_t i = 0; i < layout.size(); ++i) {
    std::snprintf(line, sizeof line, "0 down %zu %.2f %.2f\n", i, layout[i].x, layout[i].y);
    text += line;
    std::snprintf(line, sizeof line, "1000 move %zu %.2f %.2f\n", i, layout[i].to_x,
                  layout[i].to_y);
    moves += line;
  }
  text += moves;
  for (size_t i = 0; i < layout.size(); ++i) text += "1000 up " + std::to_string(i) + "\n";
  return text + "1200 end\n";
}

// Plays scene `n` and prints its line (or why it has none).
void PlayScene(int n, int count, simframe::Model model, uint32_t noise_seed) {
  const std::vector<Path> layout = Layout(count, static_cast<uint32_t>(n));
  if (static_cast<int>(layout.size()) < count) {
    std::printf("scene %d no layout\n", n);
    return;
  }
  const std::string text = SceneText(layout);
  if (Setting("SPREAD_TEXT", 0) != 0) std::printf("%s", text.c_str());
  simframe::Scene scene;
  std::string error;
  if (!simframe::ParseScene(text, &scene, &error)) {
    std::printf("scene %d refused: %s\n", n, error.c_str());
    return;
  }
  TouchRoad road;
  road.SetNoise(true, 0.3);
  road.SetSeed(noise_seed);
  const RoadRun run = road.Run(text, model);
  if (!CheckCompleteRun(run)) {
    std::printf("scene %d not played whole\n", n);
    return;
  }
  int downs = 0;
  int off = 0;
  std::set<int32_t> down;
  std::map<int64_t, size_t> down_after;
  std::vector<simframe::ActiveTouch> fingers;
  for (const RoadEvent& e : run.PointEvents()) {
    if (e.kind == kTouchUp) {
      down.erase(e.id);
    } else {
      if (e.kind == kTouchDown) {
        ++downs;
        simframe::TouchesAt(scene, static_cast<double>(e.frame) * run.period_ms, &fingers);
        double nearest = std::numeric_limits<double>::max();
        for (const auto& f : fingers) {
          nearest = std::min(nearest, std::hypot(run.XMm(e) - f.x_mm, run.YMm(e) - f.y_mm));
        }
        off += nearest > 6 ? 1 : 0;
      }
      down.insert(e.id);
    }
    down_after[e.frame] = down.size();
  }
  const int64_t from = run.FrameAt(20);
  const int64_t to = run.FrameAt(990);
  size_t now = 0;
  for (const auto& [f, d] : down_after) {
    if (f >= from) break;
    now = d;
  }
  size_t least = std::numeric_limits<size_t>::max();
  size_t most = 0;
  int short_frames = 0;
  int over_frames = 0;
  for (int64_t f = from; f <= to; ++f) {
    const auto it = down_after.find(f);
    if (it != down_after.end()) now = it->second;
    least = std::min(least, now);
    most = std::max(most, now);
    short_frames += now < static_cast<size_t>(count) ? 1 : 0;
    over_frames += now > static_cast<size_t>(count) ? 1 : 0;
  }
  const bool bad = least != static_cast<size_t>(count) || most != static_cast<size_t>(count);
  std::printf("scene %d downs %d least %zu most %zu short %d over %d off %d%s\n", n, downs, least,
              most, short_frames, over_frames, off, bad ? " BAD" : "");
}

TEST(TouchRoadSpreadSample, DISABLED_PlayScenes) {
  const int count = Setting("SPREAD_FINGERS", 20);
  const int first = Setting("SPREAD_FIRST", 1);
  const int scenes = Setting("SPREAD_COUNT", 100);
  const char* model_name = std::getenv("SPREAD_MODEL");
  const simframe::Model model = model_name != nullptr && std::string(model_name) == "hid"
                                    ? simframe::Model::kHid
                                    : simframe::Model::kBulk;
  const auto noise_seed = static_cast<uint32_t>(Setting("SPREAD_NOISE_SEED", 1));
  ASSERT_GT(count, 0);
  for (int n = first; n < first + scenes; ++n) {
    PlayScene(n, count, model, noise_seed);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace parser_touch_road_spread_sample_test
}  // namespace touchroad
