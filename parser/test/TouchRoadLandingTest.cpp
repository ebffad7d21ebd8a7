// Fingers put down together and crowded frames on the whole touch road, on both frame
// models: two fingers landing in the same frame or a few frames apart are two touches
// on the fingers from their first report, never a crossing of their shadows; twenty
// fingers moving across the frame (its limit) are twenty touches in every frame, spread
// as hands put them down, on the fingers from their first report, and crowded
// together, twenty touches from their first report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "parser/test/TouchRoad.h"
#include "platform/simframe/Scene.h"
#include "records/TouchEventRecords.h"

namespace touchroad {
namespace parser_touch_road_landing_test {
namespace {

constexpr simframe::Model kModels[] = {simframe::Model::kBulk, simframe::Model::kHid};

const char* ModelName(simframe::Model model) {
  return model == simframe::Model::kBulk ? "raw levels" : "device points";
}

struct Counts {
  int downs = 0;
  size_t most_down = 0;   // the most touches down after any frame (a frame may end one
                          // touch and bring down another in its place)
  size_t least_down = std::numeric_limits<size_t>::max();  // over [from, to]
};

// Downs, and the touches down after each frame of [from, to] (every frame, with or
// without events of its own).
Counts CountTouches(const RoadRun& run, int64_t from, int64_t to) {
  Counts out;
  std::map<int64_t, size_t> down_after;
  std::set<int32_t> down;
  for (const RoadEvent& e : run.PointEvents()) {
    if (e.kind == kTouchUp) {
      down.erase(e.id);
    } else {
      if (e.kind == kTouchDown) ++out.downs;
      down.insert(e.id);
    }
    down_after[e.frame] = down.size();
  }
  for (const auto& [f, n] : down_after) out.most_down = std::max(out.most_down, n);
  size_t now = 0;
  for (const auto& [f, n] : down_after) {
    if (f >= from) break;
    now = n;
  }
  for (int64_t frame = from; frame <= to; ++frame) {
    const auto it = down_after.find(frame);
    if (it != down_after.end()) now = it->second;
    out.least_down = std::min(out.least_down, now);
  }
  return out;
}

// Each touch's down lies within `bound` mm of a finger down in its frame.
::testing::AssertionResult DownsOnFingers(const RoadRun& run, const simframe::Scene& scene,
                                          double bound) {
  for (const RoadEvent& e : run.PointEvents()) {
    if (e.kind != kTouchDown) continue;
    std::vector<simframe::ActiveTouch> fingers;
    simframe::TouchesAt(scene, static_cast<double>(e.frame) * run.period_ms, &fingers);
    double nearest = std::numeric_limits<double>::max();
    for (const auto& f : fingers) {
      nearest = std::min(nearest, std::hypot(run.XMm(e) - f.x_mm, run.YMm(e) - f.y_mm));
    }
    if (nearest > bound) {
      return ::testing::AssertionFailure() << "touch " << e.id << " down at " << run.XMm(e) << ", "
                                           << run.YMm(e) << " mm in frame " << e.frame
                                           << ": nearest finger " << nearest << " mm away";
    }
  }
  return ::testing::AssertionSuccess();
}

// Plays `text` on `model` with the frame's noise, seeded by `seed`.
RoadRun PlayNoisy(const std::string& text, simframe::Model model, uint32_t seed) {
  TouchRoad road;
  road.SetNoise(true, 0.3);
  road.SetSeed(seed);
  return road.Run(text, model);
}

// Plays `text`, `count` fingers put down at 0 ms and lifted at 1000 ms, on `model` with
// noise seed `seed`: from 20 ms to 990 ms, `count` touches in every frame, never more
// than `count` down after a frame and, with `one_down_each`, each finger down once
// (not counted in a run cut short). The run, for further checks.
RoadRun PlayFingers(const std::string& text, simframe::Model model, size_t count,
                    uint32_t seed = 1, bool one_down_each = true) {
  RoadRun run = PlayNoisy(text, model, seed);
  const ::testing::AssertionResult complete = CheckCompleteRun(run);
  EXPECT_TRUE(complete);
  if (!complete) return run;
  const Counts c = CountTouches(run, run.FrameAt(20), run.FrameAt(990));
  if (one_down_each) EXPECT_EQ(c.downs, static_cast<int>(count));
  EXPECT_EQ(c.most_down, count);
  EXPECT_EQ(c.least_down, count);
  return run;
}

simframe::Scene Parsed(const std::string& text) {
  simframe::Scene scene;
  std::string error;
  EXPECT_TRUE(simframe::ParseScene(text, &scene, &error)) << error;
  return scene;
}

// Two fingers put down `lag` frames apart, `apart` mm from each other along a direction,
// still for 300 ms, then spreading 20 mm each way until 800 ms, lifted at 900 ms: two
// touches, each down once on its finger, never more than two down. Model A's blobs at
// the crossings of the two fingers' shadows, where they land in one frame, are as
// consistent with its beams as the fingers' own: of the two readings the one whose
// blobs are larger is the fingers'. At 15 mm on a diagonal the two 10 mm fingers'
// shadows are 10.6 mm apart on each axis, two LED pitches: model A reads them as one
// shadow on one axis (or both) in most frames, so each touch stands midway on that
// axis until the fingers spread and the four crossings come apart. Those landings are
// played under five noise seeds.
TEST(TouchRoadLanding, TwoFingersLandingTogetherAreTwoTouches) {
  struct Direction {
    const char* name;
    double dx, dy;
  };
  const Direction directions[] = {
      {"diagonal down", 1, 1}, {"diagonal up", 1, -1}, {"along x", 1, 0}, {"along y", 0, 1}};
  for (const Direction& d : directions) {
    for (double apart : {15.0, 27.0, 60.0}) {
      const bool close_diagonal = apart < 20 && d.dx != 0 && d.dy != 0;
      for (int lag : {0, 1, 2, 3}) {
        const double n = std::hypot(d.dx, d.dy);
        const double ux = d.dx / n;
        const double uy = d.dy / n;
        const double x1 = 400 + ux * apart;
        const double y1 = 300 + uy * apart;
        char text[512];
        std::snprintf(text, sizeof text,
                      "0 down 0 400 300\n%d down 1 %.1f %.1f\n300 move 0 400 300\n"
                      "300 move 1 %.1f %.1f\n800 move 0 %.1f %.1f\n800 move 1 %.1f %.1f\n"
                      "900 up 0\n900 up 1\n1000 end\n",
                      10 * lag, x1, y1, x1, y1, 400 - 20 * ux, 300 - 20 * uy, x1 + 20 * ux,
                      y1 + 20 * uy);
        const simframe::Scene scene = Parsed(text);
        for (uint32_t seed = 1; seed <= (close_diagonal ? 5u : 1u); ++seed) {
          for (simframe::Model model : kModels) {
            SCOPED_TRACE(std::string(d.name) + ", " + std::to_string(apart) + " mm, " +
                         std::to_string(lag) + " frames apart, seed " + std::to_string(seed) +
                         ", " + ModelName(model));
            const RoadRun run = PlayNoisy(text, model, seed);
            ASSERT_TRUE(CheckCompleteRun(run));
            const Counts c = CountTouches(run, run.FrameAt(10 * lag + 20), run.FrameAt(880));
            EXPECT_EQ(c.downs, 2);
            EXPECT_EQ(c.most_down, 2u);
            EXPECT_EQ(c.least_down, 2u);
            EXPECT_TRUE(DownsOnFingers(
                run, scene, 2.5 + std::hypot(run.s / 2 + run.p, run.s / 2 + run.p)));
          }
        }
      }
    }
  }
}

// Two touches 71 mm apart on a diagonal, at (400, 300) and (450, 350), and a third
// finger put down at 300 ms near where their shadows cross, at (400, 350) moved by the
// row's offset, then all three lifted at 900 ms. Still: the two stay where they are,
// and the finger is a touch within two frames of the frame it lands in. On the raw
// levels it is told from the crossing by its blob: one of a finger's size where still
// touches' shadows cross and the frames before had none (found in the second frame it
// is seen, since a crossing of touches that start to move shows for single frames).
// Moving: from 200 to 800 ms the two spread 30 mm each along x and y, the finger lands
// on where their shadows cross at 300 ms and stays there. Some 60 mm from both
// touches, their crossing is a speck on the slanted beams, and the finger's blob is
// told as larger than the crossing can be there once it is, with the steps of the
// frame's beams, in two frames in a row: six frames on. Three or six mm aside along x
// its shadows share runs with a sliver of the nearer touch's and it is told nine to
// eleven frames on (the sliver stays a piece of that touch); nine mm aside it has
// beams of its own at once. Every row: the finger is one touch, down once on it, the
// two staying down throughout, and never is a fourth touch down.
TEST(TouchRoadLanding, AFingerWhereTwoTouchesShadowsCrossIsATouch) {
  struct Row {
    bool moving;
    double dx, dy;  // mm from where the shadows cross
    int late;       // frames after the landing frame, at most
  };
  const Row rows[] = {
      {false, 0, 0, 2},  {false, 3, 0, 2},  {false, 6, 0, 2},  {false, 9, 0, 2},
      {false, 0, 3, 2},  {false, 0, 6, 2},  {false, 0, 9, 2},
      {true, 0, 0, 6},   {true, 3, 0, 11},  {true, 6, 0, 9},   {true, 9, 0, 1},
      {true, 0, 3, 6},   {true, 0, 6, 6},   {true, 0, 9, 6},
  };
  for (const Row& r : rows) {
    const double spread = r.moving ? 30.0 : 0.0;
    // Where the shadows cross at 300 ms (the first sixth of the spread).
    const double x2 = 400 - spread / 6 + r.dx;
    const double y2 = 350 + spread / 6 + r.dy;
    char text[512];
    std::snprintf(text, sizeof text,
                  "0 down 0 400 300\n0 down 1 450 350\n200 move 0 400 300\n200 move 1 450 350\n"
                  "300 down 2 %.1f %.1f\n800 move 0 %.1f %.1f\n800 move 1 %.1f %.1f\n"
                  "900 up 0\n900 up 1\n900 up 2\n1000 end\n",
                  x2, y2, 400 - spread, 300 - spread, 450 + spread, 350 + spread);
    const simframe::Scene scene = Parsed(text);
    for (simframe::Model model : kModels) {
      for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(std::string(r.moving ? "moving" : "still") + ", " + std::to_string(r.dx) +
                     ", " + std::to_string(r.dy) + " mm, seed " + std::to_string(seed) + ", " +
                     ModelName(model));
        const RoadRun run = PlayNoisy(text, model, seed);
        ASSERT_TRUE(CheckCompleteRun(run));
        const int64_t lands = run.FrameAt(300);
        int64_t third_down = -1;
        for (const RoadEvent& e : run.PointEvents()) {
          if (e.kind == kTouchDown && e.frame >= lands) {
            third_down = e.frame;
            break;
          }
        }
        EXPECT_GE(third_down, lands);
        EXPECT_LE(third_down, lands + r.late);
        const Counts c = CountTouches(run, lands + r.late + 1, run.FrameAt(880));
        EXPECT_EQ(c.most_down, 3u);
        EXPECT_EQ(c.downs, 3);
        EXPECT_EQ(c.least_down, 3u);
        EXPECT_TRUE(DownsOnFingers(run, scene, 2.5 + std::hypot(run.s / 2 + run.p, run.s / 2 + run.p)));
      }
    }
  }
}

// Twenty fingers (the frame's limit) in four staggered rows, put down together and
// moving 72 mm over a second, some against the others: twenty touches in every frame
// after the first report, each down once.
TEST(TouchRoadLanding, TwentyMovingFingersAreTwentyTouchesEveryFrame) {
  std::string text;
  char line[96];
  double xs[20];
  double ys[20];
  for (int i = 0; i < 20; ++i) {
    xs[i] = 200 + 150.0 * (i % 5) + 13.0 * (i / 5) + 3.1 * ((i * 7) % 5);
    ys[i] = 120 + 110.0 * (i / 5) + 17.0 * (i % 5) + 2.3 * ((i * 3) % 4);
    std::snprintf(line, sizeof line, "0 down %d %.1f %.1f\n", i, xs[i], ys[i]);
    text += line;
  }
  for (int i = 0; i < 20; ++i) {
    const double sign = i % 3 == 0 ? -1 : 1;
    std::snprintf(line, sizeof line, "1000 move %d %.1f %.1f\n", i, xs[i] + sign * 60, ys[i] + 40);
    text += line;
  }
  for (int i = 0; i < 20; ++i) text += "1000 up " + std::to_string(i) + "\n";
  text += "1200 end\n";
  for (simframe::Model model : kModels) {
    SCOPED_TRACE(ModelName(model));
    PlayFingers(text, model, 20);
  }
}

// A finger of a spread layout: put down at (x, y) mm, at (to_x, to_y) a second later
// (to a hundredth of a mm).
struct SpreadFinger {
  double x, y, to_x, to_y;
};
using SpreadLayout = std::vector<SpreadFinger>;

// The scene of `layout`: every finger put down at 0 ms, moving straight to its end
// place by 1000 ms and lifted there.
std::string SpreadScene(const SpreadLayout& layout) {
  std::string text;
  std::string moves;
  char line[96];
  for (size_t i = 0; i < layout.size(); ++i) {
    const SpreadFinger& f = layout[i];
    std::snprintf(line, sizeof line, "0 down %zu %.2f %.2f\n", i, f.x, f.y);
    text += line;
    std::snprintf(line, sizeof line, "1000 move %zu %.2f %.2f\n", i, f.to_x, f.to_y);
    moves += line;
  }
  text += moves;
  for (size_t i = 0; i < layout.size(); ++i) text += "1000 up " + std::to_string(i) + "\n";
  return text + "1200 end\n";
}

// Plays each of `layouts` on both models (PlayFingers, as many touches as the layout
// has fingers, each down once unless `touches_may_hand_over`); with
// `downs_on_fingers`, every first report is within 6 mm of a finger (a finger's blob
// may take in a sliver of the crossing beside it).
void PlaySpreadLayouts(std::span<const SpreadLayout> layouts, bool downs_on_fingers,
                       bool touches_may_hand_over = false) {
  for (size_t l = 0; l < layouts.size(); ++l) {
    const std::string text = SpreadScene(layouts[l]);
    const simframe::Scene scene = Parsed(text);
    for (simframe::Model model : kModels) {
      SCOPED_TRACE("layout " + std::to_string(l + 1) + ", " + ModelName(model));
      const RoadRun run = PlayFingers(text, model, layouts[l].size(), 1, !touches_may_hand_over);
      if (downs_on_fingers) {
        EXPECT_TRUE(DownsOnFingers(run, scene, 6));
      }
    }
  }
}

// Twenty fingers spread over the frame, no two closer than 25 mm at any time, each
// moving its own way over a second, where a touch ends with the tracker full and a
// finger that had no room comes down in its place. In the first layout two touches the
// landing put on crossings end (at about 380 ms and 960 ms), and fingers 390 and 470 mm
// away that waited for room take their places. In the second a touch steps from its
// finger onto the crossing of its finger's column with another finger's row, 23 mm
// off, and ends there at about 640 ms; its finger, left out meanwhile, comes back. The
// finger that waited comes down in the frame the touch ends, so every frame keeps its
// twenty touches. In the third a touch steps off its finger onto the crossing of its
// finger's row with another finger's column, 22 mm off, and ends there at about 300
// ms; its finger is found again only in that frame and waits its frame for the down
// report, and the touch stays for that frame, lost, ending as the finger comes down.
TEST(TouchRoadLanding, TwentySpreadFingersStayTwentyAsAWaitingFingerTakesAPlace) {
  const SpreadLayout layouts[] = {
      {{439.29, 313.59, 403.74, 366.18}, {708.02, 175.03, 747.19, 146.95},
       {507.75, 300.23, 538.42, 324.35}, {275.60, 469.05, 271.65, 450.82},
       {376.06, 230.71, 357.46, 285.67}, {146.41, 430.79, 208.82, 406.15},
       {164.05, 377.88, 164.17, 378.27}, {583.74, 124.36, 536.98, 104.19},
       {707.53, 234.33, 737.93, 254.65}, {629.53, 383.75, 687.73, 355.91},
       {639.67, 467.94, 613.07, 492.31}, {142.78, 364.63, 130.60, 348.83},
       {461.55, 127.88, 424.94, 110.62}, {807.41, 247.06, 812.47, 233.56},
       {645.87, 299.05, 587.73, 281.35}, {275.44, 225.24, 282.36, 228.24},
       {446.81, 165.95, 504.98, 201.70}, {780.78, 285.18, 778.50, 289.92},
       {742.95, 421.21, 679.49, 441.56}, {267.05, 331.98, 284.08, 304.11}},
      {{623.19, 454.39, 591.35, 465.57}, {308.98, 316.44, 314.74, 320.56},
       {617.43, 292.53, 628.97, 272.79}, {876.79, 238.65, 892.97, 263.66},
       {782.82, 255.22, 712.28, 290.49}, {507.45, 280.83, 508.91, 301.12},
       {799.53, 222.12, 806.72, 253.23}, {208.94, 258.74, 186.35, 248.10},
       {437.57, 324.68, 458.85, 251.40}, {680.69, 288.38, 699.77, 312.41},
       {541.88, 191.97, 568.73, 213.86}, {269.19, 417.38, 308.22, 417.79},
       {366.16, 472.18, 353.58, 429.25}, {700.22, 209.64, 686.31, 202.84},
       {236.53, 433.47, 160.67, 442.35}, {460.23, 406.87, 385.72, 389.11},
       {851.13, 389.05, 851.79, 388.32}, {566.91, 390.38, 553.07, 386.04},
       {267.41, 225.81, 294.37, 156.33}, {554.49, 332.89, 561.45, 353.71}},
      {{448.05, 136.45, 366.96, 117.59}, {878.00, 247.77, 806.70, 244.01},
       {177.56, 252.86, 200.91, 212.80}, {867.91, 280.52, 893.17, 272.88},
       {607.11, 436.84, 660.62, 408.13}, {147.79, 365.43, 203.75, 415.16},
       {511.95, 475.71, 471.93, 455.67}, {198.57, 434.50, 186.89, 466.04},
       {164.96, 346.68, 192.16, 336.37}, {566.51, 349.92, 634.86, 351.87},
       {401.41, 194.88, 357.72, 155.82}, {687.59, 175.11, 702.43, 161.01},
       {346.95, 223.15, 292.07, 196.94}, {466.24, 296.33, 481.71, 266.08},
       {598.90, 319.20, 661.90, 298.56}, {351.24, 169.36, 366.71, 220.52},
       {557.53, 423.36, 557.47, 457.01}, {163.40, 125.47, 172.75, 162.45},
       {840.24, 278.54, 893.67, 348.19}, {347.52, 327.68, 424.81, 358.60}},
  };
  PlaySpreadLayouts(layouts, false, true);
}

// Twenty fingers spread over the frame as two hands put them down, no two closer than
// 25 mm at any time, each moving its own way over a second: their shadows cross in
// more places than there are fingers, some crossings ringed by four fingers whose
// places, taken pairwise, are also crossings of the others' shadows. Every first
// report is on a finger (within 6 mm: a finger's blob may take in a sliver of the
// crossing beside it), and the twenty are twenty touches in every frame, each down
// once. In the fourth and fifth layouts the crossings of a finger's row and column with
// two other fingers' shadows (25 and 37 mm from it in the fourth; in the fifth, where
// the finger lies 2 mm along x and 0.5 mm along y from two others, 47 and 56 mm) explain
// its runs as well as it does: the two are not read for the one. In the sixth and
// seventh two fingers on a diagonal, 41 mm apart along x and 20 and 25 mm along y, land
// in a crowd whose shadows cover much of theirs, and the landing reads the fingers, not
// the other corners of their rectangle.
TEST(TouchRoadLanding, TwentySpreadFingersLandOnTheFingers) {
  const SpreadLayout layouts[] = {
      {{897.8, 453.0, 904.9, 529.8}, {202.5, 479.6, 170.4, 470.5}, {288.9, 238.6, 269.1, 226.2},
       {410.3, 347.9, 433.7, 350.2}, {848.4, 418.5, 799.7, 454.2}, {350.6, 289.8, 401.1, 234.3},
       {454.8, 171.8, 454.0, 197.6}, {527.5, 445.6, 546.5, 474.6}, {465.8, 252.3, 427.3, 274.3},
       {851.3, 391.4, 830.0, 325.9}, {672.8, 401.1, 692.9, 411.3}, {174.2, 287.3, 194.6, 206.8},
       {792.0, 411.7, 830.5, 412.8}, {763.7, 189.2, 719.4, 198.4}, {147.4, 348.2, 148.7, 369.8},
       {574.5, 348.7, 545.9, 342.9}, {429.4, 159.0, 400.0, 147.1}, {331.7, 136.8, 272.0, 169.2},
       {726.6, 245.0, 723.5, 265.5}, {127.3, 329.6, 131.5, 351.4}},
      {{108.9, 175.8, 47.5, 165.0}, {402.0, 406.6, 397.2, 456.6}, {437.9, 324.8, 390.0, 322.7},
       {712.9, 240.8, 693.1, 322.9}, {797.7, 450.6, 768.1, 468.8}, {217.2, 360.6, 261.1, 338.4},
       {117.0, 221.1, 134.3, 241.9}, {485.7, 429.9, 521.5, 410.2}, {143.1, 186.9, 184.5, 173.4},
       {333.7, 350.6, 270.4, 405.5}, {340.5, 153.1, 307.9, 86.1}, {452.2, 292.4, 423.4, 212.1},
       {856.2, 285.4, 832.5, 306.0}, {638.9, 128.7, 637.1, 159.2}, {366.1, 189.8, 354.9, 132.2},
       {556.3, 344.1, 484.9, 371.9}, {191.1, 346.1, 130.4, 321.7}, {151.0, 271.7, 99.6, 310.9},
       {649.5, 93.2, 685.2, 128.6}, {824.5, 170.6, 775.3, 172.0}},
      {{809.9, 461.8, 800.1, 442.8}, {861.8, 328.6, 882.0, 261.5}, {612.3, 460.2, 600.2, 501.5},
       {638.3, 96.5, 634.9, 125.8}, {773.3, 406.6, 758.6, 421.8}, {726.0, 374.1, 677.0, 446.5},
       {481.9, 426.5, 511.2, 509.2}, {352.4, 442.6, 383.6, 460.8}, {101.1, 310.2, 146.5, 382.2},
       {479.6, 188.8, 550.4, 153.2}, {314.7, 474.9, 259.0, 490.9}, {843.8, 154.0, 808.5, 213.3},
       {462.8, 258.9, 431.6, 224.1}, {302.4, 429.7, 341.1, 401.2}, {331.1, 207.8, 281.3, 267.5},
       {560.8, 403.2, 627.7, 424.0}, {697.7, 256.5, 768.2, 308.6}, {171.2, 233.3, 196.6, 305.7},
       {434.4, 386.0, 417.9, 442.3}, {259.4, 99.6, 275.6, 36.4}},
      {{656.06, 471.51, 691.06, 476.98}, {298.36, 473.40, 370.62, 509.15},
       {678.71, 291.03, 667.72, 264.49}, {349.32, 167.19, 314.33, 211.84},
       {647.85, 203.93, 676.18, 187.14}, {468.29, 235.53, 445.81, 272.58},
       {191.49, 105.22, 218.55, 97.80}, {526.04, 140.73, 511.00, 120.53},
       {254.93, 434.00, 325.41, 439.64}, {698.64, 456.37, 721.76, 377.60},
       {256.57, 307.48, 201.28, 319.25}, {278.53, 236.78, 261.28, 174.21},
       {278.51, 285.33, 261.06, 250.61}, {834.04, 262.27, 792.11, 311.21},
       {872.53, 329.63, 905.16, 292.65}, {239.42, 414.13, 277.49, 450.19},
       {485.38, 166.63, 438.15, 160.76}, {492.17, 273.02, 463.13, 292.72},
       {433.09, 311.57, 431.04, 374.81}, {508.49, 473.66, 516.34, 438.84}},
      {{156.58, 415.98, 133.20, 411.39}, {197.06, 307.72, 263.32, 284.00},
       {449.65, 87.50, 461.90, 111.51}, {132.50, 179.16, 191.73, 133.41},
       {174.84, 357.93, 170.53, 386.90}, {216.30, 261.27, 206.58, 291.05},
       {272.46, 221.56, 231.51, 156.69}, {494.11, 445.32, 487.14, 416.71},
       {712.66, 469.46, 762.71, 488.11}, {421.89, 301.11, 477.92, 322.74},
       {345.09, 314.65, 409.71, 347.21}, {319.94, 261.84, 295.69, 233.23},
       {706.13, 407.03, 732.38, 424.20}, {306.07, 437.23, 279.24, 423.80},
       {674.74, 88.25, 665.75, 114.45}, {214.17, 210.12, 147.83, 185.98},
       {747.14, 239.60, 678.41, 220.02}, {439.76, 245.49, 452.77, 181.97},
       {729.71, 365.43, 674.13, 314.19}, {118.49, 206.31, 133.07, 164.22}},
      {{269.94, 296.51, 337.51, 291.95}, {817.17, 374.93, 863.51, 418.10},
       {643.40, 401.93, 642.79, 460.72}, {389.03, 118.49, 462.45, 85.63},
       {430.67, 137.84, 489.04, 118.41}, {819.54, 478.71, 888.40, 475.10},
       {753.10, 267.41, 692.03, 205.74}, {778.20, 246.39, 847.86, 199.51},
       {541.44, 312.70, 557.10, 234.51}, {884.04, 105.86, 898.48, 85.05},
       {241.49, 284.21, 219.36, 316.63}, {891.22, 348.97, 859.81, 354.42},
       {387.32, 267.04, 408.18, 348.41}, {468.98, 156.91, 503.53, 161.71},
       {174.86, 329.15, 173.09, 266.94}, {216.54, 338.08, 271.44, 320.84},
       {568.49, 118.71, 571.90, 80.89}, {118.35, 436.99, 77.58, 460.77},
       {795.23, 133.98, 766.14, 181.67}, {565.68, 304.89, 631.16, 301.35}},
      {{437.76, 227.70, 359.04, 196.38}, {437.77, 148.96, 440.48, 189.82},
       {861.82, 173.78, 912.25, 203.02}, {583.22, 85.69, 605.96, 30.91},
       {658.68, 172.96, 677.84, 211.90}, {560.82, 196.90, 502.39, 196.84},
       {723.23, 281.34, 755.05, 236.69}, {777.94, 212.28, 758.05, 187.08},
       {849.16, 135.53, 797.55, 121.82}, {737.79, 81.84, 760.34, 85.16},
       {163.84, 307.88, 172.52, 338.22}, {194.98, 112.08, 188.68, 170.15},
       {712.01, 430.19, 715.75, 477.15}, {895.47, 273.05, 857.80, 253.50},
       {694.88, 254.80, 657.68, 262.40}, {865.51, 270.49, 785.79, 241.98},
       {602.40, 221.54, 627.17, 194.95}, {563.38, 421.04, 520.95, 389.18},
       {329.93, 439.57, 290.91, 420.70}, {509.61, 452.71, 556.23, 427.52}}};
  PlaySpreadLayouts(layouts, true);
}

// Twenty spread fingers where a touch goes on with a crossing and its finger has no
// room to come down, the frame's twenty touches being tracked: in the first layout two
// fingers pass each other along y, their rows' shadows one for a dozen frames, and as
// they part both touches take the crossings of their columns with the other's row; in
// the second the landing takes a crossing 27 mm from its finger, along the finger's
// column, for it. In the third the landing takes a crossing 32 mm from its finger along
// the finger's column, and in the fourth a touch goes on with a crossing 30 mm from its
// finger along its row: a step back farther than a touch goes in a frame. In the fifth
// two fingers 45 mm apart along x pass each other along y, and as their rows part both
// touches take the crossings of their columns with the other's row; one of them has
// two blobs about as near beside it, its finger and a crossing farther along its
// column. In the sixth two fingers on a diagonal, their touches long tracked, come
// within a finger width along y and part again, and their touches take both
// crossings; one crossing fades before a count of frames would be done. In the
// seventh two pairs of fingers on diagonals land: the landing reads one pair's fingers
// (15 mm apart along x, 32 mm along y) and the other pair's crossings (51 and 15 mm),
// whose touches go back to their fingers. The touches go back to their fingers within a
// few frames, with their identities: twenty touches in every frame, each down once.
TEST(TouchRoadLanding, TwentySpreadFingersTakeNoCrossingForGood) {
  const SpreadLayout layouts[] = {
      {{248.1, 452.6, 326.7, 478.0}, {858.2, 273.9, 804.0, 302.0}, {356.4, 141.8, 332.8, 183.1},
       {659.1, 128.0, 632.5, 120.5}, {488.1, 333.1, 492.2, 305.2}, {754.6, 353.2, 729.7, 318.7},
       {675.8, 183.4, 639.9, 222.4}, {537.0, 242.9, 567.0, 245.9}, {337.6, 195.2, 355.7, 247.2},
       {192.9, 152.7, 181.6, 189.0}, {495.4, 306.3, 508.8, 282.9}, {277.5, 387.0, 296.7, 354.8},
       {561.9, 147.1, 582.7, 196.6}, {394.0, 267.5, 459.0, 295.4}, {623.4, 397.2, 625.5, 355.6},
       {630.5, 325.2, 614.1, 268.7}, {892.7, 127.8, 864.0, 159.6}, {218.8, 420.9, 277.0, 377.5},
       {507.6, 166.9, 550.5, 88.8}, {894.6, 206.1, 853.7, 209.7}},
      {{236.7, 195.2, 169.0, 231.8}, {231.4, 238.8, 199.6, 254.1}, {351.0, 88.6, 423.1, 86.5},
       {489.8, 453.9, 515.3, 461.4}, {759.6, 310.3, 795.1, 305.3}, {812.4, 423.8, 785.8, 419.6},
       {796.0, 348.4, 750.5, 421.8}, {741.1, 271.8, 728.0, 236.9}, {614.2, 294.1, 549.0, 249.0},
       {229.3, 302.9, 236.7, 254.3}, {858.0, 425.7, 838.2, 442.4}, {667.0, 241.9, 696.6, 172.9},
       {274.8, 250.4, 241.5, 190.2}, {591.2, 461.3, 566.2, 461.4}, {618.8, 443.2, 664.4, 489.1},
       {179.4, 208.6, 132.1, 165.5}, {129.5, 290.5, 83.2, 328.0}, {793.6, 274.9, 864.4, 282.8},
       {555.0, 150.2, 568.2, 111.5}, {751.1, 443.7, 737.5, 483.9}},
      {{361.32, 102.27, 381.38, 38.76}, {346.89, 135.68, 304.51, 146.11},
       {663.57, 141.56, 695.55, 130.97}, {623.06, 426.33, 609.26, 400.45},
       {775.63, 354.21, 841.86, 313.94}, {236.82, 317.73, 247.62, 244.71},
       {551.15, 370.78, 518.66, 418.01}, {381.64, 364.40, 324.88, 335.34},
       {389.23, 115.50, 365.81, 94.14}, {346.52, 362.83, 280.76, 313.05},
       {416.03, 157.85, 398.28, 200.97}, {319.71, 132.40, 279.89, 79.54},
       {756.99, 103.64, 694.25, 85.35}, {259.61, 384.46, 230.93, 390.98},
       {806.22, 280.75, 833.64, 275.02}, {462.15, 247.94, 437.04, 309.56},
       {177.17, 347.55, 140.88, 380.78}, {762.43, 325.64, 716.49, 388.13},
       {888.28, 373.20, 844.59, 388.77}, {194.16, 243.66, 116.74, 257.66}},
      {{423.60, 388.26, 401.89, 356.19}, {217.84, 294.39, 198.80, 341.05},
       {149.53, 227.60, 181.65, 222.24}, {358.13, 203.65, 322.06, 148.07},
       {534.23, 350.53, 470.65, 315.45}, {850.72, 232.20, 861.95, 300.41},
       {320.13, 385.46, 255.55, 428.99}, {629.49, 195.77, 694.12, 135.30},
       {809.39, 341.87, 742.68, 297.54}, {258.35, 218.12, 313.76, 268.47},
       {556.35, 247.56, 602.25, 206.60}, {895.66, 412.99, 861.05, 387.75},
       {854.43, 466.61, 831.37, 442.20}, {228.90, 172.06, 230.11, 217.53},
       {504.45, 266.08, 536.28, 267.12}, {512.22, 198.51, 489.45, 146.40},
       {538.97, 431.47, 536.79, 410.35}, {267.85, 273.73, 272.10, 297.27},
       {406.09, 337.43, 340.06, 364.03}, {717.18, 198.86, 716.67, 243.47}},
      {{739.42, 351.94, 757.12, 432.52}, {128.92, 460.64, 134.29, 411.30},
       {658.14, 142.73, 669.00, 123.58}, {776.95, 216.14, 763.21, 284.66},
       {759.48, 149.87, 714.76, 192.55}, {470.32, 119.43, 466.07, 80.02},
       {717.21, 230.11, 671.94, 198.54}, {440.58, 466.80, 483.26, 515.22},
       {325.63, 312.86, 289.55, 332.42}, {499.58, 196.43, 564.08, 174.70},
       {555.91, 430.31, 549.31, 383.32}, {841.17, 462.78, 882.48, 485.75},
       {334.21, 173.04, 402.91, 226.23}, {313.58, 114.07, 304.00, 68.83},
       {585.33, 145.14, 619.90, 133.37}, {421.19, 401.75, 399.39, 334.80},
       {532.73, 383.00, 518.12, 399.57}, {778.88, 112.92, 753.31, 125.65},
       {854.05, 289.34, 848.66, 243.04}, {591.96, 384.25, 605.41, 457.04}},
      {{857.98, 163.76, 843.95, 231.44}, {151.40, 228.04, 137.51, 246.69},
       {888.02, 119.79, 831.38, 169.41}, {586.78, 292.16, 607.61, 278.66},
       {486.27, 410.08, 523.60, 396.89}, {704.01, 235.99, 713.28, 215.86},
       {291.85, 142.25, 322.61, 79.67}, {679.46, 445.68, 693.14, 427.12},
       {478.42, 351.40, 443.94, 349.92}, {741.38, 263.27, 733.68, 198.59},
       {639.07, 139.14, 649.72, 90.28}, {385.68, 326.59, 355.10, 293.93},
       {454.01, 310.38, 514.49, 292.25}, {167.87, 169.31, 129.99, 171.55},
       {274.31, 410.24, 278.97, 466.56}, {730.09, 375.94, 701.94, 324.68},
       {676.08, 399.13, 628.25, 443.27}, {805.52, 408.64, 850.56, 374.95},
       {344.75, 378.15, 369.39, 355.37}, {410.58, 267.87, 429.71, 229.72}},
      {{561.51, 476.41, 568.18, 546.25}, {505.58, 247.38, 470.61, 327.26},
       {411.85, 328.10, 404.00, 412.70}, {171.17, 122.48, 160.02, 168.72},
       {711.14, 373.96, 662.00, 371.12}, {715.62, 84.31, 672.82, 96.96},
       {139.38, 243.64, 125.70, 267.51}, {659.91, 204.49, 680.96, 203.87},
       {556.44, 232.80, 551.29, 255.13}, {440.69, 453.30, 424.14, 513.02},
       {425.45, 294.59, 454.30, 369.13}, {343.09, 473.19, 372.56, 485.02},
       {324.83, 317.32, 284.07, 363.56}, {162.12, 277.25, 127.81, 297.85},
       {818.55, 359.09, 782.13, 351.53}, {253.26, 479.44, 295.03, 439.67},
       {311.75, 246.50, 386.66, 201.90}, {212.38, 175.87, 212.12, 209.42},
       {191.42, 433.93, 186.64, 396.15}, {295.17, 279.05, 252.22, 329.95}}};
  PlaySpreadLayouts(layouts, false);
}

// Ten and fifteen fingers spread over the frame as hands put them down, fewer than the
// frame's limit, no two closer than 25 mm at any time, each moving its own way over a
// second. In the first layout two fingers 50 mm apart on a steep diagonal land where
// other fingers' slanted shadows cover one crossing of theirs, which the runs then
// choose as they choose a finger's blob. In the second and third, two fingers side by
// side along one axis share its shadow; as one moves off, a touch goes on with the
// crossing of one's column with the other's row, while the finger it left is free to
// come down as a new touch. In the fourth a touch that took a crossing goes back to its
// finger while the crossing is still there; in the fifth, the crossing of its finger's
// row with a neighbour's column, which no touch's shadow explained while it stood off
// its finger, is there as it goes back. In the sixth (ten fingers) and the seventh
// (fifteen), two fingers 55 and 68 mm apart along x come within 9 and 12 mm along y,
// and their rows' shadows are one for a frame or two: the blob of each lies midway
// along y, beyond the reach of both touches, and each touch keeps its own side of the
// shadow instead of stepping onto the other's row. In the eighth (fifteen) a finger
// moving along x passes another 41 mm from it along y, and their columns' shadows are
// one for a dozen frames: as they part, its touch stays on the crossing of the other's
// column with its own row, and the crossing of its finger's column with the other's
// row is kept as a new blob; the touch goes to its finger in that frame, and the
// crossing does not come down. In the ninth (fifteen) two fingers 7 mm apart along x
// land in one column, whose shadow crosses a third finger's row 46 mm from that
// finger: the fingers' shadows ring the crossing, which leaves a little more than one
// finger's shadow bare when it is left out, and it does not come down.
// Every first report is on a finger (within 6 mm), and every finger is one touch
// throughout, down once.
TEST(TouchRoadLanding, SpreadFingersBelowTheLimitAreOneTouchEach) {
  const SpreadLayout layouts[] = {
      {{156.6, 416.0, 89.8, 388.2}, {197.1, 307.7, 170.6, 286.0}, {449.6, 87.5, 411.9, 32.9},
       {132.5, 179.2, 185.4, 123.5}, {174.8, 357.9, 157.1, 375.9}, {216.3, 261.3, 217.9, 236.9},
       {272.5, 221.6, 309.5, 164.0}, {494.1, 445.3, 451.3, 460.4}, {712.7, 469.5, 660.9, 464.2},
       {421.9, 301.1, 437.0, 261.8}},
      {{391.6, 279.6, 335.1, 304.1}, {106.0, 206.5, 158.8, 270.4}, {110.7, 430.9, 195.0, 419.6},
       {210.0, 135.4, 178.6, 160.6}, {416.7, 277.9, 380.4, 359.2}, {352.6, 229.6, 383.3, 238.1},
       {687.7, 467.2, 678.8, 514.6}, {661.2, 134.2, 644.3, 101.5}, {208.8, 460.3, 221.6, 486.4},
       {542.4, 457.3, 600.8, 484.8}},
      {{585.9, 423.8, 580.6, 456.4}, {814.4, 151.7, 767.1, 166.9}, {706.9, 380.7, 762.1, 381.7},
       {585.9, 397.6, 512.5, 415.2}, {410.4, 216.1, 482.6, 221.8}, {629.5, 442.2, 662.8, 440.2},
       {676.0, 268.6, 697.7, 293.1}, {497.6, 258.5, 544.7, 267.4}, {524.5, 477.3, 535.8, 497.1},
       {591.6, 152.1, 635.5, 142.0}},
      {{156.58, 415.98, 183.28, 449.40}, {197.06, 307.72, 214.41, 263.04},
       {449.65, 87.50, 406.07, 109.81}, {132.50, 179.16, 148.68, 111.10},
       {174.84, 357.93, 216.50, 364.02}, {216.30, 261.27, 149.48, 233.46},
       {272.46, 221.56, 246.03, 199.80}, {494.11, 445.32, 456.32, 390.74},
       {712.66, 469.46, 765.60, 413.84}, {421.89, 301.11, 404.12, 319.07},
       {345.09, 314.65, 346.71, 290.24}, {319.94, 261.84, 357.01, 204.26},
       {706.13, 407.03, 663.36, 422.15}, {306.07, 437.23, 254.32, 431.98},
       {674.74, 88.25, 689.85, 48.91}},
      {{391.57, 279.65, 412.92, 361.68}, {106.03, 206.49, 172.41, 198.36},
       {110.66, 430.89, 44.81, 393.74}, {210.02, 135.45, 268.05, 152.98},
       {416.71, 277.86, 444.56, 291.94}, {352.57, 229.58, 296.08, 254.07},
       {687.73, 467.16, 740.52, 531.11}, {661.24, 134.17, 745.56, 122.83},
       {208.81, 460.32, 177.35, 485.44}, {542.44, 457.32, 506.17, 538.68},
       {603.64, 305.95, 634.40, 314.44}, {611.65, 386.01, 602.70, 433.41},
       {400.17, 413.72, 383.21, 381.09}, {183.57, 111.73, 196.32, 137.75},
       {154.14, 276.39, 212.47, 303.88}},
      {{781.41, 443.87, 810.53, 364.41}, {758.74, 228.83, 721.74, 270.76},
       {882.61, 453.26, 884.30, 424.29}, {416.46, 202.60, 338.67, 178.42},
       {284.48, 333.76, 201.37, 343.45}, {511.21, 239.84, 529.44, 227.53},
       {383.55, 385.04, 341.23, 398.07}, {141.29, 373.37, 177.67, 303.22},
       {715.89, 195.23, 665.54, 263.65}, {657.52, 283.76, 636.54, 337.01}},
      {{456.98, 429.35, 425.82, 398.40}, {169.15, 369.44, 136.21, 360.02},
       {380.38, 93.59, 407.26, 52.52}, {336.35, 113.01, 377.08, 161.59},
       {680.76, 229.13, 722.70, 228.39}, {640.80, 473.46, 589.82, 449.75},
       {485.22, 445.02, 458.36, 482.56}, {251.90, 139.19, 236.75, 87.10},
       {825.81, 353.73, 801.31, 383.93}, {866.18, 262.42, 893.79, 260.21},
       {550.51, 400.51, 479.35, 396.32}, {854.54, 169.34, 885.54, 209.01},
       {662.35, 279.98, 652.26, 351.26}, {262.13, 331.75, 282.90, 316.64},
       {215.44, 101.18, 204.50, 44.56}},
      {{108.89, 175.78, 89.18, 257.94}, {402.01, 406.58, 372.49, 424.84},
       {437.88, 324.81, 481.76, 302.59}, {712.85, 240.77, 730.09, 261.53},
       {797.67, 450.58, 833.43, 430.83}, {217.22, 360.61, 258.71, 347.16},
       {117.03, 221.12, 53.69, 276.05}, {485.70, 429.93, 453.15, 362.99},
       {143.05, 186.89, 114.30, 106.56}, {333.71, 350.61, 310.01, 371.20},
       {340.49, 153.08, 338.71, 183.60}, {452.18, 292.40, 440.95, 234.84},
       {856.16, 285.45, 784.83, 313.35}, {638.86, 128.68, 578.21, 104.30},
       {366.11, 189.78, 314.69, 228.96}},
      {{248.07, 452.62, 277.38, 473.23}, {858.18, 273.90, 883.66, 243.50},
       {356.43, 141.77, 374.22, 159.61}, {659.09, 127.98, 625.61, 192.84},
       {488.14, 333.10, 426.74, 372.50}, {754.58, 353.21, 744.39, 433.20},
       {675.80, 183.40, 747.75, 171.54}, {536.97, 242.92, 568.02, 232.27},
       {337.61, 195.15, 360.37, 193.33}, {192.95, 152.69, 143.99, 190.56},
       {495.43, 306.31, 514.29, 332.42}, {277.47, 387.00, 289.91, 403.82},
       {561.85, 147.13, 584.73, 147.35}, {393.98, 267.47, 315.85, 306.88},
       {623.41, 397.24, 653.03, 463.03}}};
  PlaySpreadLayouts(layouts, true);
}

// Ten fingers spread over the frame, put down together and moving their own ways, one
// of them (the sixth) 1.1 mm along x from the first's column and 0.1 mm along y from
// the tenth's row, 81 mm from that finger: as it lands, its shadows lie inside theirs on
// every axis but for a sliver, and the ghost rules take it for the crossing of their
// shadows. Its row parts from the tenth's at about 50 mm/s, and once its shadows hold
// beams no touch covers for a few frames running it comes down, on its finger, within a
// tenth of a second of the landing (where the crossing rules alone kept it out for a
// quarter of a second). From then on the ten are ten touches in every frame, each down
// once.
TEST(TouchRoadLanding, AFingerHiddenWhereTwoOthersShadowsCrossComesDownAsTheyPart) {
  const SpreadLayout layout = {
      {411.95, 369.94, 424.33, 293.25}, {587.59, 469.83, 573.69, 410.05},
      {683.20, 135.90, 597.11, 133.01}, {548.91, 242.44, 592.52, 180.12},
      {700.94, 403.23, 662.51, 435.70}, {410.85, 457.94, 430.30, 419.31},
      {805.46, 287.48, 855.75, 240.04}, {833.62, 220.63, 830.54, 152.96},
      {788.85, 182.08, 815.28, 106.30}, {492.06, 457.86, 463.78, 469.53}};
  const std::string text = SpreadScene(layout);
  const simframe::Scene scene = Parsed(text);
  for (simframe::Model model : kModels) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(std::string(ModelName(model)) + ", seed " + std::to_string(seed));
      const RoadRun run = PlayNoisy(text, model, seed);
      ASSERT_TRUE(CheckCompleteRun(run));
      const int64_t told = run.FrameAt(100);
      const Counts c = CountTouches(run, told, run.FrameAt(990));
      EXPECT_EQ(c.downs, 10);
      EXPECT_EQ(c.most_down, 10u);
      EXPECT_EQ(c.least_down, 10u);
      EXPECT_TRUE(DownsOnFingers(run, scene, 6));
    }
  }
}

// Twenty fingers (the frame's limit) crowded in five columns and four rows, put down
// together, the rows moving 30 mm along x against each other while all move 20 mm
// along y over a second: the shadows of each column and of each row are one, and as
// the rows slide they cross everywhere. Every finger is a touch from the first report,
// down once and kept in every frame, and no touch is a crossing (never more than
// twenty down). On the closer grids no two fingers come near each other, but the
// fingers of one column share its shadow: as the rows slide apart, each finger's blob
// stays at the column's middle for a dozen frames, then widens over the finger and the
// crossing of its column neighbours' shadows with its own row's, and splits into the
// two with the touch midway between them. There a touch may go on with the crossing
// (in a middle row the two block the same beams on every axis); as they part, the
// crossing is explained by the other touches' shadows while its finger casts runs they
// leave bare, and after a few frames of that the touch goes back to its finger with
// its identity. Two middle-row touches of a column that each took the crossing of its
// row with the other's column explain each other's crossings; they go back together.
// With staggered rows half the blobs of the first frame are crossings and there are
// more than twenty: the frame is read as a whole. Shifted by a fraction of the beam
// pitch, the staggered layout meets the beams elsewhere: there a touch can step onto
// the crossing beside its finger as they part, and finger and crossing merge again
// into one blob beyond twice its reach from where the touch is then expected (a step
// further on); the touch keeps it, as it was seen close by.
// The noise seeds change no beam's blocking (a blocked beam reads a tenth of its
// level, the jitter is two), so the shifted placements run one seed each.
TEST(TouchRoadLanding, TwentyCrowdedFingersAreTwentyTouches) {
  struct Layout {
    const char* name;
    double pitch_x, pitch_y;
    bool staggered;  // odd rows half a pitch along x
    double shift_x, shift_y;
    uint32_t seeds;
  };
  const Layout layouts[] = {{"grid 45 mm", 45, 45, false, 0, 0, 5},
                            {"grid 60 mm", 60, 60, false, 0, 0, 5},
                            {"grid 90 mm", 90, 90, false, 0, 0, 5},
                            {"staggered rows 60 x 50 mm", 60, 50, true, 0, 0, 5},
                            {"staggered rows shifted 1.7 mm along y", 60, 50, true, 0, 5.0 / 3, 1},
                            {"staggered rows shifted 3.3 mm along y", 60, 50, true, 0, 10.0 / 3, 1},
                            {"staggered rows shifted 5 mm along y", 60, 50, true, 0, 5, 1},
                            {"staggered rows shifted 5 mm along x and y", 60, 50, true, 5, 5, 1}};
  for (const Layout& layout : layouts) {
    std::string text;
    std::string moves;
    char line[96];
    for (int i = 0; i < 20; ++i) {
      const int column = i % 5;
      const int row = i / 5;
      const double x = 500 + layout.shift_x + layout.pitch_x * (column - 2) +
                       (layout.staggered && row % 2 == 1 ? layout.pitch_x / 2 : 0);
      const double y = 260 + layout.shift_y + layout.pitch_y * (row - 1.5);
      std::snprintf(line, sizeof line, "0 down %d %.2f %.2f\n", i, x, y);
      text += line;
      std::snprintf(line, sizeof line, "1000 move %d %.2f %.2f\n", i,
                    x + (row % 2 == 0 ? 30 : -30), y + 20);
      moves += line;
    }
    text += moves;
    for (int i = 0; i < 20; ++i) text += "1000 up " + std::to_string(i) + "\n";
    text += "1200 end\n";
    for (simframe::Model model : kModels) {
      for (uint32_t seed = 1; seed <= layout.seeds; ++seed) {
        SCOPED_TRACE(std::string(layout.name) + ", " + ModelName(model) + ", noise seed " +
                     std::to_string(seed));
        PlayFingers(text, model, 20, seed);
      }
    }
  }
}

}  // namespace
}  // namespace parser_touch_road_landing_test
}  // namespace touchroad
