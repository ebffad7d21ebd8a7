// Touch quality on the whole road: scenes of known finger positions, played with a
// noisy frame (beam level jitter and a frame-to-frame sawtooth) on both frame models,
// in the plain and in the shipped configuration. Each touch is compared with the
// finger that made it: the error at zero shift, the error after the best time shift
// and that shift (the lag), the jitter of a held touch, stray ids, re-downs and moves
// of a tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "parser/test/TouchRoad.h"
#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/Scene.h"
#include "records/TouchEventRecords.h"

namespace touchroad {
namespace parser_touch_road_quality_test {
namespace {

constexpr double kSawtoothMm = 0.3;

struct Truth {
  simframe::Scene scene;
  double period_ms = 10;

  // Where scene touch `id` is in scene frame `frame` (false when it is not down).
  bool At(int id, double frame, double* x, double* y) const {
    std::vector<simframe::ActiveTouch> touches;
    simframe::TouchesAt(scene, frame * period_ms, &touches);
    for (const auto& t : touches) {
      if (t.id != id) continue;
      *x = t.x_mm;
      *y = t.y_mm;
      return true;
    }
    return false;
  }
};

// One reported touch: its events, and the last reported position per scene frame.
struct Reported {
  std::vector<RoadEvent> events;
  std::map<int64_t, std::pair<double, double>> at;  // frame -> mm
  int scene_id = -1;
};

std::vector<Reported> ReportedTouches(const RoadRun& run, const Truth& truth) {
  std::vector<Reported> out;
  for (const auto& [id, events] : run.ById()) {
    // An id may touch more than once: every down starts a reported touch.
    bool open = false;
    for (const RoadEvent& e : events) {
      if (e.kind == kTouchDown || !open) out.emplace_back();
      open = e.kind != kTouchUp;
      out.back().events.push_back(e);
      out.back().at[e.frame] = {run.XMm(e), run.YMm(e)};
    }
  }
  // The scene touch nearest to the first reported point, at that frame.
  for (Reported& r : out) {
    const RoadEvent& first = r.events.front();
    double best = std::numeric_limits<double>::max();
    for (const auto& track : truth.scene.tracks) {
      double x = 0, y = 0;
      if (!truth.At(track.id, static_cast<double>(first.frame), &x, &y)) continue;
      const double d = std::hypot(x - run.XMm(first), y - run.YMm(first));
      if (d < best) {
        best = d;
        r.scene_id = track.id;
      }
    }
  }
  return out;
}

struct Fit {
  double zero_shift = 0;  // mean error, mm, at zero shift
  double best = 0;        // mean error after the best shift
  double worst_best = 0;  // largest error after the best shift
  int lag = 0;            // the best shift, frames
};

// Compares the reported positions of frames [from, to] with the finger `shift` frames
// earlier, for shifts 0..20.
Fit FitTrack(const Reported& r, const Truth& truth, int64_t from, int64_t to) {
  Fit fit;
  double best = std::numeric_limits<double>::max();
  for (int shift = 0; shift <= 20; ++shift) {
    double sum = 0, worst = 0;
    int n = 0;
    for (const auto& [frame, pos] : r.at) {
      if (frame < from || frame > to) continue;
      double x = 0, y = 0;
      if (!truth.At(r.scene_id, static_cast<double>(frame - shift), &x, &y)) continue;
      const double d = std::hypot(pos.first - x, pos.second - y);
      sum += d;
      worst = std::max(worst, d);
      ++n;
    }
    if (n == 0) continue;
    const double mean = sum / n;
    if (shift == 0) fit.zero_shift = mean;
    if (mean < best - 1e-9) {
      best = mean;
      fit.best = mean;
      fit.worst_best = worst;
      fit.lag = shift;
    }
  }
  return fit;
}

// Mean movement of the reported point from frame to frame in [from, to].
double Jitter(const Reported& r, int64_t from, int64_t to) {
  double sum = 0;
  int n = 0;
  const std::pair<double, double>* last = nullptr;
  for (const auto& [frame, pos] : r.at) {
    if (frame < from || frame > to) continue;
    if (last != nullptr) {
      sum += std::hypot(pos.first - last->first, pos.second - last->second);
      ++n;
    }
    last = &pos;
  }
  return n == 0 ? 0 : sum / n;
}

Truth TruthOf(const std::string& text, const RoadRun& run) {
  Truth truth;
  std::string error;
  EXPECT_TRUE(simframe::ParseScene(text, &truth.scene, &error)) << error;
  truth.period_ms = run.period_ms;
  return truth;
}

using Param = std::tuple<simframe::Model, RoadConfig>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const auto [model, config] = info.param;
  return std::string(model == simframe::Model::kBulk ? "Bulk" : "Hid") +
         (config == RoadConfig::kPlain ? "Plain" : "Shipped");
}

class TouchQuality : public ::testing::TestWithParam<Param> {
 protected:
  RoadRun Play(const std::string& scene) {
    const auto [model, config] = GetParam();
    TouchRoad road(config);
    road.SetNoise(true, kSawtoothMm);
    RoadRun run = road.Run(scene, model);
    EXPECT_TRUE(CheckCompleteRun(run));
    return run;
  }
  bool Shipped() const { return std::get<1>(GetParam()) == RoadConfig::kShipped; }
  // The position bound of a held touch: half an LED spacing and one image pixel on
  // each axis (the beams' all-or-nothing shadows allow no better on model A).
  static double Bound(const RoadRun& run) { return std::hypot(run.s / 2 + run.p, run.s / 2 + run.p); }
};

void Print(const std::string& what, const Fit& f) {
  std::cout << "  " << what << ": error " << f.zero_shift << " mm at zero shift, " << f.best
            << " mm (worst " << f.worst_best << ") after the best shift of " << f.lag
            << " frames\n";
}

// A fast diagonal drag (about 1400 mm/s) that stops: the reported point is with the
// finger no later than one frame after it stops, and stays there.
TEST_P(TouchQuality, FastDragThatStops) {
  const std::string scene =
      "0 down 0 200 150\n300 move 0 200 150\n600 move 0 500 450\n1000 up 0\n1100 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  const auto touches = ReportedTouches(run, truth);
  ASSERT_EQ(touches.size(), 1u);
  const int64_t stop = run.FrameAt(600);
  const Fit settled = FitTrack(touches[0], truth, stop + 1, run.FrameAt(990));
  Print("settled", settled);
  const Fit moving = FitTrack(touches[0], truth, run.FrameAt(320), stop);
  Print("moving", moving);
  for (const auto& [frame, pos] : touches[0].at) {
    if (frame <= stop || frame > run.FrameAt(990)) continue;
    EXPECT_LE(std::hypot(pos.first - 500, pos.second - 450), Bound(run)) << "frame " << frame;
  }
  EXPECT_LE(moving.lag, 1);
  // Jitter of the held touch (the frame's sawtooth moves it 0.6 mm each way every
  // frame): the smoothing of the shipped configuration takes it out.
  const double jitter = Jitter(touches[0], stop + 2, run.FrameAt(990));
  std::cout << "  jitter while held: " << jitter << " mm per frame\n";
  if (Shipped()) {
    EXPECT_LE(jitter, 0.1);
  }
}

// A slow diagonal drag (50 mm/s): the output trails the finger by at most one frame.
TEST_P(TouchQuality, SlowDragLagsAtMostOneFrame) {
  const std::string scene =
      "0 down 0 300 200\n400 move 0 300 200\n2400 move 0 370.7 270.7\n2800 up 0\n2900 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  const auto touches = ReportedTouches(run, truth);
  ASSERT_EQ(touches.size(), 1u);
  const Fit fit = FitTrack(touches[0], truth, run.FrameAt(500), run.FrameAt(2400));
  Print("slow drag", fit);
  EXPECT_LE(fit.lag, 1);
  EXPECT_LE(fit.best, Bound(run));
}

// A tap that wanders 2 mm is a click: a down and an up at the down position, no move
// (the click optimiser of the shipped configuration); with it off, moves are allowed.
TEST_P(TouchQuality, TapMovingTwoMillimetresIsAClick) {
  const std::string scene = "0 down 0 400 300\n100 move 0 401.4 301.4\n150 up 0\n300 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  const auto touches = ReportedTouches(run, truth);
  ASSERT_EQ(touches.size(), 1u);
  const RoadEvent& down = touches[0].events.front();
  const RoadEvent& up = touches[0].events.back();
  EXPECT_EQ(down.kind, kTouchDown);
  EXPECT_EQ(up.kind, kTouchUp);
  EXPECT_LE(std::hypot(run.XMm(down) - 400, run.YMm(down) - 300), Bound(run));
  if (Shipped()) {
    for (const RoadEvent& e : touches[0].events) {
      EXPECT_EQ(e.x, down.x) << KindsText({e});
      EXPECT_EQ(e.y, down.y) << KindsText({e});
    }
  }
}

// A drag from rest: the first reported move comes within 5 mm of the finger's travel.
TEST_P(TouchQuality, DragFromRestMovesWithinFiveMillimetres) {
  const std::string scene =
      "0 down 0 300 300\n500 move 0 300 300\n1500 move 0 400 300\n1600 up 0\n1700 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  const auto touches = ReportedTouches(run, truth);
  ASSERT_EQ(touches.size(), 1u);
  const RoadEvent& down = touches[0].events.front();
  int64_t first_move = -1;
  for (const RoadEvent& e : touches[0].events) {
    if (e.kind == kTouchMove && std::abs(run.XMm(e) - run.XMm(down)) >= 1.0) {
      first_move = e.frame;
      break;
    }
  }
  ASSERT_GE(first_move, 0);
  double x = 0, y = 0;
  ASSERT_TRUE(truth.At(0, static_cast<double>(first_move), &x, &y));
  std::cout << "  first move at " << x - 300 << " mm of travel\n";
  EXPECT_LE(x - 300, 5.0);
}

// Taps at 19 places 0.3 mm apart (across more than one LED spacing on both axes): on
// average a touch is reported where it is, not half an image pixel up and to the left.
// Positions are compared on the frame's own extent (the screen's physical size is a
// whole number of millimetres). A raw-level frame reports the down one frame after the
// touch appears (the tracker's `partial_down_wait_count` of 1); device points at once.
TEST_P(TouchQuality, TapsAreCentredWhereverTheyFallBetweenBeams) {
  const int taps = 19;
  std::ostringstream scene;
  for (int i = 0; i < taps; ++i)
    scene << i * 100 << " down 0 " << 300 + i * 0.3 << " " << 200 + i * 0.3 << "\n"
          << i * 100 + 50 << " up 0\n";
  scene << taps * 100 << " end\n";
  const auto [model, config] = GetParam();
  TouchRoad road(config);
  road.SetNoise(true, 0);
  const RoadRun run = road.Run(scene.str(), model);
  ASSERT_TRUE(CheckCompleteRun(run));
  double sum_x = 0, sum_y = 0;
  int downs = 0;
  for (const RoadEvent& e : run.PointEvents()) {
    if (e.kind != kTouchDown) continue;
    const int i = static_cast<int>(e.frame / 10);
    ASSERT_LT(i, taps);
    EXPECT_EQ(e.frame - i * 10, model == simframe::Model::kBulk ? 1 : 0) << "tap " << i;
    const double dx = e.x * simframe::kWidthMm / 32768.0 - (300 + i * 0.3);
    const double dy = e.y * simframe::kHeightMm / 32768.0 - (200 + i * 0.3);
    EXPECT_LE(std::hypot(dx, dy), Bound(run)) << "tap " << i;
    sum_x += dx;
    sum_y += dy;
    ++downs;
  }
  ASSERT_EQ(downs, taps);
  std::cout << "  mean offset " << sum_x / taps << ", " << sum_y / taps << " mm\n";
  EXPECT_NEAR(sum_x / taps, 0, 0.15);
  EXPECT_NEAR(sum_y / taps, 0, 0.15);
}

// On the raw-level frame (model A) the frame sees a touch only as the beams it blocks.
// Its slanted axes lean at most 8 LEDs over the frame's height (under 5 degrees), so
// the "x of one, y of the other" points of two fingers lie on nearly the same beams as
// the fingers. Once the fingers come within a few centimetres, or stand in a row like
// a hand's, a touch of finger size at such a point blocks no beam the fingers leave
// clear: one frame's beams cannot tell it from a finger, and where fingers pass
// through each other nothing tells crossing from bouncing. The scenes assert on
// model A what the beams decide: no reported point lies where a clear beam passes,
// and each finger has exactly one touch on it wherever the fingers are farther apart
// than kAmbiguousWithinMm. Model B's device points carry their own identities and are
// held to exactly the scene's touches.
constexpr double kAmbiguousWithinMm = 40;
// A touch of at least 5 mm across blocks every beam within 2.5 mm of its centre (the
// tracker's finger is 6 mm; a reported centre may sit a little off the finger's).
constexpr double kRuledOutRadiusMm = 2.5;

bool RawLevelFrame(const Param& p) { return std::get<0>(p) == simframe::Model::kBulk; }

std::vector<simframe::ActiveTouch> FingersAt(const Truth& truth, int64_t frame) {
  std::vector<simframe::ActiveTouch> out;
  if (frame >= 0) simframe::TouchesAt(truth.scene, static_cast<double>(frame) * truth.period_ms, &out);
  return out;
}

// Whether a beam that passes within `r` mm of (x, y) is blocked by none of `fingers`.
bool ClearBeamNear(double x, double y, double r, const std::vector<simframe::ActiveTouch>& fingers) {
  using simframe::Side;
  const simframe::PointMm p{x, y};
  for (Side side : {Side::kX, Side::kY}) {
    for (int axis = 0; axis < simframe::kAxesX; ++axis) {
      const int offset = simframe::AxisOffset(axis);
      const simframe::LedRange leds = simframe::CandidateLeds(side, offset, p, 2 * r);
      for (int led = leds.first; led < leds.end; ++led) {
        if (!simframe::BeamExists(side, led, offset)) continue;
        if (!simframe::SegmentWithin(simframe::LedPosition(side, led),
                                     simframe::ReceiverPosition(side, led, offset), p, r)) {
          continue;
        }
        bool blocked = false;
        for (const auto& f : fingers) {
          blocked = blocked ||
                    simframe::BeamBlocked(side, led, offset, {f.x_mm, f.y_mm}, f.diameter_mm);
        }
        if (!blocked) return true;
      }
    }
  }
  return false;
}

// The touches down after each frame's events: frame -> id -> position (mm).
std::map<int64_t, std::map<int32_t, std::pair<double, double>>> DownPerFrame(const RoadRun& run) {
  std::map<int64_t, std::map<int32_t, std::pair<double, double>>> out;
  std::map<int32_t, std::pair<double, double>> down;
  int64_t frame = std::numeric_limits<int64_t>::min();
  for (const RoadEvent& e : run.PointEvents()) {
    if (e.frame != frame && frame != std::numeric_limits<int64_t>::min()) out[frame] = down;
    frame = e.frame;
    if (e.kind == kTouchUp) {
      down.erase(e.id);
    } else {
      down[e.id] = {run.XMm(e), run.YMm(e)};
    }
  }
  if (frame != std::numeric_limits<int64_t>::min()) out[frame] = down;
  return out;
}

// No reported point (down or move) lies where the beams of its frame, or of the frame
// before (a report may trail the finger by a frame), leave a beam clear; only the
// frames [from, to] when given.
::testing::AssertionResult NoPointTheBeamsRuleOut(
    const RoadRun& run, const Truth& truth, int64_t from = std::numeric_limits<int64_t>::min(),
    int64_t to = std::numeric_limits<int64_t>::max()) {
  for (const RoadEvent& e : run.PointEvents()) {
    if (e.kind == kTouchUp || e.frame < from || e.frame > to) continue;
    auto fingers = FingersAt(truth, e.frame);
    const auto before = FingersAt(truth, e.frame - 1);
    fingers.insert(fingers.end(), before.begin(), before.end());
    if (ClearBeamNear(run.XMm(e), run.YMm(e), kRuledOutRadiusMm, fingers)) {
      return ::testing::AssertionFailure()
             << "id " << e.id << " at " << run.XMm(e) << ", " << run.YMm(e) << " mm in frame "
             << e.frame << ": a beam within " << kRuledOutRadiusMm << " mm of it is clear";
    }
  }
  return ::testing::AssertionSuccess();
}

// In every frame of [from, to] whose fingers are all farther apart than
// kAmbiguousWithinMm: exactly one reported touch per finger, each within `bound` mm.
::testing::AssertionResult EachFingerReportedWhereApart(const RoadRun& run, const Truth& truth,
                                                        int64_t from, int64_t to, double bound) {
  const auto down = DownPerFrame(run);
  int checked = 0;
  for (int64_t frame = from; frame <= to; ++frame) {
    const auto fingers = FingersAt(truth, frame);
    bool apart = true;
    for (size_t i = 0; i < fingers.size(); ++i)
      for (size_t j = i + 1; j < fingers.size(); ++j)
        apart = apart && std::hypot(fingers[i].x_mm - fingers[j].x_mm,
                                    fingers[i].y_mm - fingers[j].y_mm) > kAmbiguousWithinMm;
    if (!apart) continue;
    auto it = down.upper_bound(frame);
    if (it == down.begin()) return ::testing::AssertionFailure() << "nothing down by frame " << frame;
    const auto& touches = std::prev(it)->second;
    if (touches.size() != fingers.size()) {
      return ::testing::AssertionFailure() << touches.size() << " touches down in frame " << frame
                                           << " for " << fingers.size() << " fingers";
    }
    for (const auto& f : fingers) {
      double nearest = std::numeric_limits<double>::max();
      for (const auto& [id, pos] : touches)
        nearest = std::min(nearest, std::hypot(pos.first - f.x_mm, pos.second - f.y_mm));
      if (nearest > bound) {
        return ::testing::AssertionFailure() << "finger " << int{f.id} << " at " << f.x_mm << ", "
                                             << f.y_mm << " mm in frame " << frame
                                             << ": nearest touch " << nearest << " mm away";
      }
    }
    ++checked;
  }
  if (checked == 0) return ::testing::AssertionFailure() << "no frame with the fingers apart";
  return ::testing::AssertionSuccess();
}

// Counts the reported touches and re-downs of a scene and prints each touch's fit.
struct SceneSummary {
  size_t touches = 0;
  std::map<int, int> per_scene_id;  // reported touches per scene touch
  double worst_best = 0;            // largest error after the best shift, mm
  int worst_lag = 0;
};

SceneSummary Summarise(const RoadRun& run, const Truth& truth, int64_t from, int64_t to) {
  SceneSummary out;
  const auto touches = ReportedTouches(run, truth);
  out.touches = touches.size();
  for (const Reported& r : touches) {
    ++out.per_scene_id[r.scene_id];
    const Fit fit = FitTrack(r, truth, from, to);
    Print("id " + std::to_string(r.events.front().id) + " (finger " + std::to_string(r.scene_id) +
              ", " + std::to_string(r.events.size()) + " events)",
          fit);
    out.worst_best = std::max(out.worst_best, fit.worst_best);
    out.worst_lag = std::max(out.worst_lag, fit.lag);
  }
  return out;
}

// In every frame of [from, to] each finger down has a touch within `bound` mm, and
// the same touch (id) as in the frame before: held fingers neither jump nor swap.
::testing::AssertionResult EachFingerHeldOnOneTouch(const RoadRun& run, const Truth& truth,
                                                    int64_t from, int64_t to, double bound) {
  const auto down = DownPerFrame(run);
  std::map<int, int32_t> id_of;  // scene finger -> the touch on it
  for (int64_t frame = from; frame <= to; ++frame) {
    auto it = down.upper_bound(frame);
    if (it == down.begin()) return ::testing::AssertionFailure() << "nothing down by frame " << frame;
    const auto& touches = std::prev(it)->second;
    for (const auto& f : FingersAt(truth, frame)) {
      double nearest = std::numeric_limits<double>::max();
      int32_t nearest_id = -1;
      for (const auto& [id, pos] : touches) {
        const double d = std::hypot(pos.first - f.x_mm, pos.second - f.y_mm);
        if (d < nearest) {
          nearest = d;
          nearest_id = id;
        }
      }
      if (nearest > bound) {
        return ::testing::AssertionFailure() << "finger " << int{f.id} << " in frame " << frame
                                             << ": nearest touch " << nearest << " mm away";
      }
      const auto [known, added] = id_of.emplace(f.id, nearest_id);
      if (!added && known->second != nearest_id) {
        return ::testing::AssertionFailure() << "finger " << int{f.id} << " in frame " << frame
                                             << ": touch " << nearest_id << " instead of "
                                             << known->second;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Two fingers crossing paths: two touches, each one down and one up, ids kept, no ghost.
// On model A the fingers pass through each other (one blob while they overlap): no
// reported point the beams rule out (before the smoothing of the shipped
// configuration, which moves points along their way), and one touch on each finger
// wherever they are farther apart than kAmbiguousWithinMm.
TEST_P(TouchQuality, TwoFingersCrossing) {
  const std::string scene =
      "0 down 0 300 200\n0 down 1 500 300\n300 move 0 300 200\n300 move 1 500 300\n"
      "1300 move 0 500 300\n1300 move 1 300 200\n1500 up 0\n1500 up 1\n1600 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  SceneSummary s = Summarise(run, truth, run.FrameAt(100), run.FrameAt(1450));
  if (RawLevelFrame(GetParam())) {
    if (!Shipped()) {
      EXPECT_TRUE(NoPointTheBeamsRuleOut(run, truth));
    }
    EXPECT_TRUE(EachFingerReportedWhereApart(run, truth, run.FrameAt(100), run.FrameAt(1450),
                                             2.5 + Bound(run)));
    return;
  }
  EXPECT_EQ(s.touches, 2u);
  EXPECT_EQ(s.per_scene_id[0], 1);
  EXPECT_EQ(s.per_scene_id[1], 1);
  EXPECT_LE(s.worst_lag, 1);
}

// Two fingers moving together until 22 mm apart: each is reported within 2.5 mm (after
// the lag), neither is pulled onto the other's line, and the crossing points of their
// shadows are never reported (on model A they are consistent with the beams for the
// last few centimetres; a blob that no run needs and where no tracked touch is
// expected is not a touch).
TEST_P(TouchQuality, TwoFingersApproaching) {
  const std::string scene =
      "0 down 0 400 250\n0 down 1 480 330\n300 move 0 400 250\n300 move 1 480 330\n"
      "1300 move 0 425 270\n1300 move 1 440.5 285.5\n1800 up 0\n1800 up 1\n1900 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  SceneSummary s = Summarise(run, truth, run.FrameAt(100), run.FrameAt(1750));
  EXPECT_EQ(s.touches, 2u);
  EXPECT_EQ(s.per_scene_id[0], 1);
  EXPECT_EQ(s.per_scene_id[1], 1);
  EXPECT_LE(s.worst_best, 2.5 + Bound(run));
  if (RawLevelFrame(GetParam()) && !Shipped()) {
    EXPECT_TRUE(NoPointTheBeamsRuleOut(run, truth));
  }
}

// A hand of five fingers held still: exactly five touches for the whole hold. On model
// A this hand is geometrically ambiguous: three of its crossing points (about 400, 260;
// 480, 263; 550, 265 mm, each between two fingers of nearly the same height) leave no
// beam clear within 4 mm, so a finger there would block nothing more. There each
// finger is reported for the whole hold, on one touch that never lifts, and no point
// the beams rule out.
TEST_P(TouchQuality, FiveFingersHeldStill) {
  const std::string scene =
      "0 down 0 400 300\n0 down 1 440 260\n0 down 2 480 250\n0 down 3 520 265\n"
      "0 down 4 550 320\n1000 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  const SceneSummary s = Summarise(run, truth, run.FrameAt(100), run.FrameAt(950));
  if (RawLevelFrame(GetParam())) {
    if (!Shipped()) {
      EXPECT_TRUE(NoPointTheBeamsRuleOut(run, truth));
    }
    EXPECT_TRUE(EachFingerHeldOnOneTouch(run, truth, run.FrameAt(100), run.FrameAt(950),
                                         Bound(run)));
    for (const auto& [id, events] : run.ById()) {
      int downs = 0;
      for (const RoadEvent& e : events) downs += e.kind == kTouchDown ? 1 : 0;
      EXPECT_EQ(downs, 1) << "id " << id << " went down again";
    }
    return;
  }
  EXPECT_EQ(s.touches, 5u);
  EXPECT_LE(s.worst_best, Bound(run));
}

// The hand of five fingers again, its fourth finger lifting halfway: the other four
// stay where they are on their own touches (on model A a held finger's touch once
// jumped 12-15 mm when a crossing point of its shadows won a run from it).
TEST_P(TouchQuality, HandWhoseFingerLifts) {
  const std::string scene =
      "0 down 0 400 300\n0 down 1 440 260\n0 down 2 480 250\n0 down 3 520 265\n"
      "0 down 4 550 320\n500 up 3\n1000 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  const SceneSummary s = Summarise(run, truth, run.FrameAt(100), run.FrameAt(950));
  EXPECT_TRUE(EachFingerHeldOnOneTouch(run, truth, run.FrameAt(100), run.FrameAt(950),
                                       Bound(run)));
  if (RawLevelFrame(GetParam())) {
    if (!Shipped()) {
      EXPECT_TRUE(NoPointTheBeamsRuleOut(run, truth));
    }
    return;
  }
  EXPECT_EQ(s.touches, 5u);
  EXPECT_LE(s.worst_best, Bound(run));
}

// A finger turning a quarter circle (73.2 by 41.1 mm) upwards about a still finger
// on the same row. While the moving finger leaves the row their shadows on the
// vertical axis are one, and the blob of each stretches over both; the still finger
// stays where it is (it was once reported up to 2.7 mm towards the other), and no
// touch appears where the moving finger's column crosses the still finger's row (one
// stood there for 90 ms). Exactly one touch per finger, each down once.
TEST_P(TouchQuality, StillFingerBesideAFingerLeavingItsRow) {
  const std::string scene =
      "0 down 6 499.5 280.8\n100 down 7 572.7 280.8\n400 move 7 572.7 280.8\n"
      "450 move 7 572.4 277.2\n500 move 7 571.6 273.7\n550 move 7 570.2 270.2\n"
      "600 move 7 568.3 266.7\n650 move 7 565.8 263.4\n700 move 7 562.9 260.2\n"
      "750 move 7 559.5 257.2\n800 move 7 555.6 254.4\n850 move 7 551.3 251.7\n"
      "900 move 7 546.6 249.3\n950 move 7 541.5 247.1\n1000 move 7 536.1 245.2\n"
      "1050 move 7 530.4 243.6\n1100 move 7 524.5 242.2\n1150 move 7 518.4 241.1\n"
      "1200 move 7 512.2 240.3\n1250 move 7 505.9 239.9\n1300 move 7 499.5 239.7\n"
      "1300 up 6\n1350 up 7\n1500 end\n";
  const RoadRun run = Play(scene);
  const Truth truth = TruthOf(scene, run);
  SceneSummary s = Summarise(run, truth, run.FrameAt(150), run.FrameAt(1290));
  EXPECT_EQ(s.touches, 2u);
  EXPECT_EQ(s.per_scene_id[6], 1);
  EXPECT_EQ(s.per_scene_id[7], 1);
  // Until the moving finger comes within a finger width of the still one's column (at
  // 1250 ms it is 6.4 mm to its right: their shadows on the horizontal axis are one as
  // well, and the moving finger's blob stretches over both).
  const int64_t apart_until = run.FrameAt(1200);
  EXPECT_TRUE(EachFingerReportedWhereApart(run, truth, run.FrameAt(150), apart_until,
                                           2.5 + Bound(run)));
  if (RawLevelFrame(GetParam()) && !Shipped()) {
    EXPECT_TRUE(NoPointTheBeamsRuleOut(run, truth, run.FrameAt(150), apart_until));
  }
  // The still finger: where it was reported while the other was held beside it, and
  // how far from there it was reported while the other moved away.
  constexpr double kStillWithinMm = 1.0;
  for (const Reported& r : ReportedTouches(run, truth)) {
    if (r.scene_id != 6) continue;
    double sx = 0, sy = 0;
    int n = 0;
    for (const auto& [frame, pos] : r.at) {
      if (frame < run.FrameAt(200) || frame >= run.FrameAt(400)) continue;
      sx += pos.first;
      sy += pos.second;
      ++n;
    }
    ASSERT_GT(n, 0);
    sx /= n;
    sy /= n;
    double worst = 0;
    for (const auto& [frame, pos] : r.at) {
      if (frame < run.FrameAt(400) || frame >= run.FrameAt(1300)) continue;
      const double d = std::hypot(pos.first - sx, pos.second - sy);
      EXPECT_LE(d, kStillWithinMm) << "frame " << frame;
      worst = std::max(worst, d);
    }
    std::cout << "  still finger held at " << sx << ", " << sy << " mm, moved at most " << worst
              << " mm\n";
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndConfigurations, TouchQuality,
    ::testing::Combine(::testing::Values(simframe::Model::kBulk, simframe::Model::kHid),
                       ::testing::Values(RoadConfig::kPlain, RoadConfig::kShipped)),
    ParamName);

}  // namespace
}  // namespace parser_touch_road_quality_test
}  // namespace touchroad
