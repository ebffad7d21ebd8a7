// The touch road with the plain configuration: known touches in millimetres on the
// simulated frame, events out of the parser screen, every event asserted in order.
// Bounds: s is the LED spacing, p the millimetres per touch-image pixel; a held
// touch is found within s/2 + p per axis on the bulk raw-level path, and the HID path
// passes the frame's own points on within 2 output units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "parser/test/TouchRoad.h"
#include "platform/simframe/FrameGeometry.h"
#include "records/TouchEventRecords.h"

namespace touchroad {
namespace parser_touch_road_core_test {
namespace {

using simframe::Model;

// The frame has at least three axes per side and the scenes' finger discs are at
// least 1.5 LED spacings wide, so every touch blocks beams of several axes.
static_assert(simframe::kAxesX >= 3 && simframe::kAxesY >= 3);
static_assert(simframe::kDefaultDiameterMm >= 1.5 * simframe::kPitchMm);

// Reports a measured figure in the test's output and its XML record.
void Report(const std::string& name, double value) {
  ::testing::Test::RecordProperty(name, std::to_string(value));
  std::printf("[ measured ] %s = %.3f\n", name.c_str(), value);
}

// A frame begin carries the frame's time stamp: it rises by the frame period from
// one frame to the next.
::testing::AssertionResult TimeStampsFollowFrames(const RoadRun& run) {
  const RoadEvent* previous = nullptr;
  for (const RoadEvent& e : run.events) {
    if (e.kind != kFrameBegin) continue;
    if (previous && e.frame == previous->frame + 1 &&
        std::abs(double(e.x) - double(previous->x) - run.period_ms) > 1)
      return ::testing::AssertionFailure() << "frame " << e.frame << " stamped " << e.x
                                           << " after " << previous->x;
    previous = &e;
  }
  return ::testing::AssertionSuccess();
}

// ---- Tap ----

// A tap held 300 ms at (300, 200) mm: nothing in the first touched frame (the
// tracker confirms a touch on its second frame), the down in the second, one move
// per held frame, the up in the first untouched frame, then nothing in 50 frames.
TEST(TouchRoadCoreTest, TapOnTheBulkPath) {
  TouchRoad road;
  const RoadRun run = road.Run("0 down 0 300 200\n300 up 0\n400 end\n", Model::kBulk);
  ASSERT_TRUE(CheckCompleteRun(run));
  ASSERT_LE(run.first_frame, -1);
  EXPECT_DOUBLE_EQ(run.s, simframe::kPitchMm);
  EXPECT_NEAR(run.p, simframe::kPitchMm / 6, 0.01);  // 6 pixels per LED
  const int64_t up = run.FrameAt(300);
  ASSERT_GE(run.last_frame, up + 50);
  EXPECT_TRUE(CheckNothingAfter(run.events, up));
  EXPECT_EQ(KindsText(run.EventsIn(-1)), "");
  EXPECT_EQ(KindsText(run.EventsIn(0)), "");
  EXPECT_EQ(KindsText(run.EventsIn(1)), "begin down(0) end");
  for (int64_t f = 2; f < up; ++f) EXPECT_EQ(KindsText(run.EventsIn(f)), "begin move(0) end") << f;
  EXPECT_EQ(KindsText(run.EventsIn(up)), "begin up(0) end");
  EXPECT_TRUE(TimeStampsFollowFrames(run));
  const double bound = run.s / 2 + run.p;
  double worst = 0;
  for (const RoadEvent& e : run.PointEvents()) {
    EXPECT_NEAR(run.XMm(e), 300, bound) << e.frame;
    EXPECT_NEAR(run.YMm(e), 200, bound) << e.frame;
    worst = std::max({worst, std::abs(run.XMm(e) - 300), std::abs(run.YMm(e) - 200)});
  }
  Report("tap_bulk_max_error_mm", worst);
}

// On the HID path the frame computes the point: the down comes in the first touched
// frame, at the frame's own point.
TEST(TouchRoadCoreTest, TapOnTheHidPath) {
  TouchRoad road;
  const RoadRun run = road.Run("0 down 0 300 200\n300 up 0\n400 end\n", Model::kHid);
  ASSERT_TRUE(CheckCompleteRun(run));
  ASSERT_LE(run.first_frame, -1);
  const int64_t up = run.FrameAt(300);
  ASSERT_GE(run.last_frame, up + 50);
  EXPECT_TRUE(CheckNothingAfter(run.events, up));
  EXPECT_EQ(KindsText(run.EventsIn(-1)), "");
  EXPECT_EQ(KindsText(run.EventsIn(0)), "begin down(0) end");
  for (int64_t f = 1; f < up; ++f) EXPECT_EQ(KindsText(run.EventsIn(f)), "begin move(0) end") << f;
  EXPECT_EQ(KindsText(run.EventsIn(up)), "begin up(0) end");
  EXPECT_TRUE(TimeStampsFollowFrames(run));
  double worst = 0;
  for (const RoadEvent& e : run.PointEvents()) {
    EXPECT_NEAR(e.x, DeviceUnitsX(300), 2) << e.frame;
    EXPECT_NEAR(e.y, DeviceUnitsY(200), 2) << e.frame;
    worst = std::max({worst, std::abs(double(e.x) - DeviceUnitsX(300)),
                      std::abs(double(e.y) - DeviceUnitsY(200))});
  }
  Report("tap_hid_max_error_units", worst);
}

// ---- Held touches over the area ----

struct Spot {
  double x, y;
};

// 25 touches one after another, each held 150 ms: a 5 x 5 grid whose outer rows and
// columns lie 10 mm from the edges. Each touch gives down, moves and up under id 0 in
// its own frames; every point lies within s/2 + p per axis and the touches' mean
// error within s/4 + p.
TEST(TouchRoadCoreTest, HeldTouchesOverTheAreaOnTheBulkPath) {
  const double xs[] = {10, 250, 499.5, 750, 989};
  const double ys[] = {10, 140, 280.8, 420, 551.6};
  std::vector<Spot> spots;
  for (double y : ys)
    for (double x : xs) spots.push_back({x, y});
  constexpr int kHoldMs = 150, kStepMs = 250;
  std::ostringstream scene;
  for (size_t i = 0; i < spots.size(); ++i) {
    scene << i * kStepMs << " down 0 " << spots[i].x << ' ' << spots[i].y << '\n'
          << i * kStepMs + kHoldMs << " up 0\n";
  }
  scene << spots.size() * kStepMs << " end\n";

  TouchRoad road;
  const RoadRun run = road.Run(scene.str(), Model::kBulk);
  ASSERT_TRUE(CheckCompleteRun(run));
  const double bound = run.s / 2 + run.p;
  double sum = 0, worst = 0;
  int measured = 0;
  for (size_t i = 0; i < spots.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "touch " << i << " at " << spots[i].x << ", " << spots[i].y);
    const int64_t down = run.FrameAt(double(i * kStepMs));
    const int64_t up = run.FrameAt(double(i * kStepMs + kHoldMs));
    std::vector<RoadEvent> points;
    for (int64_t f = down; f < run.FrameAt(double((i + 1) * kStepMs)); ++f)
      for (const RoadEvent& e : run.EventsIn(f))
        if (e.kind != kFrameBegin && e.kind != kFrameEnd) points.push_back(e);
    ASSERT_EQ(points.size(), static_cast<size_t>(up - down));  // down, a move per frame, up
    EXPECT_EQ(points.front().kind, kTouchDown);
    EXPECT_EQ(points.front().frame, down + 1);
    EXPECT_EQ(points.back().kind, kTouchUp);
    EXPECT_EQ(points.back().frame, up);
    for (size_t k = 1; k + 1 < points.size(); ++k) EXPECT_EQ(points[k].kind, kTouchMove);
    double touch_error = 0;
    for (const RoadEvent& e : points) {
      EXPECT_EQ(e.id, 0);
      const double dx = std::abs(run.XMm(e) - spots[i].x), dy = std::abs(run.YMm(e) - spots[i].y);
      EXPECT_LE(dx, bound) << "frame " << e.frame;
      EXPECT_LE(dy, bound) << "frame " << e.frame;
      worst = std::max({worst, dx, dy});
      touch_error = std::max({touch_error, dx, dy});
    }
    sum += touch_error;
    ++measured;
  }
  ASSERT_EQ(measured, 25);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.front().frame, 1);
  EXPECT_TRUE(CheckNothingAfter(run.events, run.FrameAt(double((spots.size() - 1) * kStepMs + kHoldMs))));
  const double mean = sum / measured;
  EXPECT_LE(mean, run.s / 4 + run.p);
  Report("held_bulk_max_error_mm", worst);
  Report("held_bulk_mean_error_mm", mean);
}

// ---- Drag ----

struct Segment {
  double x0, y0, x1, y1;
  double Length() const { return std::hypot(x1 - x0, y1 - y0); }
  // Distance along the segment of the point's projection, and its distance from it.
  double Along(double x, double y) const {
    return ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / Length();
  }
  double Off(double x, double y) const {
    const double t = std::clamp(Along(x, y) / Length(), 0.0, 1.0);
    return std::hypot(x - (x0 + t * (x1 - x0)), y - (y0 + t * (y1 - y0)));
  }
};

// A drag at 100 mm/s from (150, 100) to (550, 400) mm, 500 mm in 5 s.
constexpr Segment kDrag = {150, 100, 550, 400};
constexpr int kDragMs = 5000;

std::string DragScene() {
  std::ostringstream scene;
  scene << "0 down 0 " << kDrag.x0 << ' ' << kDrag.y0 << '\n'
        << kDragMs << " move 0 " << kDrag.x1 << ' ' << kDrag.y1 << '\n'
        << kDragMs + 100 << " up 0\n"
        << kDragMs + 200 << " end\n";
  return scene.str();
}

// One down, moves under one id, one up; every point within s/2 + p of the path, no
// step backwards along it of more than s/2, and the last move within the bound of
// the end.
TEST(TouchRoadCoreTest, DragOnTheBulkPath) {
  TouchRoad road;
  const RoadRun run = road.Run(DragScene(), Model::kBulk);
  ASSERT_TRUE(CheckCompleteRun(run));
  const auto by_id = run.ById();
  ASSERT_EQ(by_id.size(), 1u);
  const std::vector<RoadEvent>& points = by_id.begin()->second;
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points.front().kind, kTouchDown);
  EXPECT_EQ(points.front().frame, 1);
  EXPECT_EQ(points.back().kind, kTouchUp);
  EXPECT_EQ(points.back().frame, run.FrameAt(kDragMs + 100));
  for (size_t k = 1; k + 1 < points.size(); ++k) EXPECT_EQ(points[k].kind, kTouchMove);
  const double bound = run.s / 2 + run.p;
  double worst_off = 0, worst_back = 0;
  double previous = -1e9;
  for (const RoadEvent& e : points) {
    const double x = run.XMm(e), y = run.YMm(e);
    const double off = kDrag.Off(x, y);
    EXPECT_LE(off, bound) << "frame " << e.frame << " at " << x << ", " << y;
    worst_off = std::max(worst_off, off);
    const double along = kDrag.Along(x, y);
    EXPECT_GE(along, previous - run.s / 2) << "frame " << e.frame;
    worst_back = std::max(worst_back, previous - along);
    previous = std::max(previous, along);
  }
  const RoadEvent& last_move = points[points.size() - 2];
  EXPECT_NEAR(run.XMm(last_move), kDrag.x1, bound);
  EXPECT_NEAR(run.YMm(last_move), kDrag.y1, bound);
  EXPECT_TRUE(CheckNothingAfter(run.events, run.FrameAt(kDragMs + 100)));
  Report("drag_bulk_max_off_path_mm", worst_off);
  Report("drag_bulk_max_backward_step_mm", std::max(0.0, worst_back));
  Report("drag_bulk_end_error_mm", std::max(std::abs(run.XMm(last_move) - kDrag.x1),
                                            std::abs(run.YMm(last_move) - kDrag.y1)));
}

// On the HID path every point is the frame's own point of its frame, within 2 output
// units: the down in the first touched frame, a move per frame, the up in the first
// frame after the lift.
TEST(TouchRoadCoreTest, DragOnTheHidPath) {
  TouchRoad road;
  const RoadRun run = road.Run(DragScene(), Model::kHid);
  ASSERT_TRUE(CheckCompleteRun(run));
  const auto by_id = run.ById();
  ASSERT_EQ(by_id.size(), 1u);
  const std::vector<RoadEvent>& points = by_id.begin()->second;
  const int64_t up = run.FrameAt(kDragMs + 100);
  ASSERT_EQ(points.size(), static_cast<size_t>(up + 1));
  double worst = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const RoadEvent& e = points[k];
    EXPECT_EQ(e.frame, static_cast<int64_t>(k));
    EXPECT_EQ(e.kind, k == 0 ? kTouchDown : k + 1 == points.size() ? kTouchUp : kTouchMove);
    // Where the finger was in this frame (the up repeats the last place).
    const double t = std::min(1.0, std::min<double>(e.frame, up - 1) * run.period_ms / kDragMs);
    const double x = kDrag.x0 + t * (kDrag.x1 - kDrag.x0), y = kDrag.y0 + t * (kDrag.y1 - kDrag.y0);
    EXPECT_NEAR(e.x, DeviceUnitsX(x), 2) << "frame " << e.frame;
    EXPECT_NEAR(e.y, DeviceUnitsY(y), 2) << "frame " << e.frame;
    worst = std::max({worst, std::abs(double(e.x) - DeviceUnitsX(x)),
                      std::abs(double(e.y) - DeviceUnitsY(y))});
  }
  EXPECT_TRUE(CheckNothingAfter(run.events, up));
  Report("drag_hid_max_error_units", worst);
}

}  // namespace
}  // namespace parser_touch_road_core_test
}  // namespace touchroad
