// Several fingers on the whole touch road (simulated bulk frame, plain configuration):
// two fingers pinching and turning, a double tap, ten fingers at once, and a palm with
// the palm rejector on. Every frame's events are compared with what the scene makes
// the frame see: a touch goes down in the second frame that shows it (the tracker
// waits one frame), moves in every later frame it is held, goes up in the first frame
// without it, and nothing else comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "parser/test/TouchRoad.h"
#include "platform/simframe/Scene.h"
#include "records/TouchEventRecords.h"

namespace parser_touch_road_fingers_test {
namespace {

using touchroad::RoadEvent;
using touchroad::RoadRun;
using touchroad::TouchRoad;

// The scene of a built-in name, else of the text itself.
simframe::Scene ParsedScene(const std::string& scene_or_name) {
  const std::string builtin = simframe::BuiltInSceneText(scene_or_name);
  simframe::Scene scene;
  std::string error;
  EXPECT_TRUE(simframe::ParseScene(builtin.empty() ? scene_or_name : builtin, &scene, &error))
      << error;
  return scene;
}

struct TouchSpan {
  int64_t first = 0;  // first frame that shows the touch
  int64_t up = 0;     // first frame without it
};

// What the frames show of one scene track.
TouchSpan SpanOf(const RoadRun& run, const simframe::TouchTrack& track) {
  return {run.FrameAt(track.keys.front().t_ms), run.FrameAt(track.up_ms)};
}

simframe::ActiveTouch TouchAtFrame(const RoadRun& run, const simframe::Scene& scene, size_t track,
                                   int64_t frame) {
  const uint8_t id = scene.tracks[track].id;
  std::vector<simframe::ActiveTouch> down;
  simframe::TouchesAt(scene, static_cast<double>(frame) * run.period_ms, &down);
  for (const simframe::ActiveTouch& t : down)
    if (t.id == id) return t;
  ADD_FAILURE() << "scene touch " << int{id} << " is not down in frame " << frame;
  return {};
}

struct SceneSummary {
  std::map<size_t, std::vector<int32_t>> ids_of_track;  // the id of each touch of a track
  int max_down = 0;
  double max_error_mm = 0;  // largest error on either axis
};

// Compares every frame the screen was handed with the scene: per frame either no event
// at all, or a begin, one point event per expected touch and an end. A down takes the
// id of the event nearest to the track's position; every later event of that id must
// belong to the same track, within `bound` mm of it per axis (an up: of its last held
// position). Only the tracks of `reported` (all when empty) are expected.
SceneSummary ExpectSceneFrames(const RoadRun& run, const simframe::Scene& scene, double bound,
                               const std::set<size_t>& reported = {}) {
  SceneSummary summary;
  EXPECT_TRUE(touchroad::CheckBracketed(run.events));
  EXPECT_TRUE(touchroad::CheckIdSequences(run.events));
  std::vector<TouchSpan> spans;
  for (const simframe::TouchTrack& track : scene.tracks) {
    spans.push_back(SpanOf(run, track));
    // The screen saw the frames before the touch and the frame it went up in.
    EXPECT_LT(run.first_frame, spans.back().first);
    EXPECT_LE(spans.back().up, run.last_frame);
  }
  std::map<int32_t, size_t> track_of_id;  // while the id is down
  int down = 0;
  size_t visited = 0;
  for (int64_t f = run.first_frame; f <= run.last_frame; ++f) {
    const std::vector<RoadEvent> events = run.EventsIn(f);
    visited += events.size();
    std::map<size_t, int32_t> expected;  // track -> kind
    for (size_t i = 0; i < spans.size(); ++i) {
      if (!reported.empty() && !reported.count(i)) continue;
      if (f == spans[i].first + 1) expected[i] = kTouchDown;
      else if (f > spans[i].first + 1 && f < spans[i].up) expected[i] = kTouchMove;
      else if (f == spans[i].up && spans[i].up > spans[i].first + 1) expected[i] = kTouchUp;
    }
    if (expected.empty()) {
      EXPECT_TRUE(events.empty()) << "frame " << f << ": " << touchroad::KindsText(events);
      continue;
    }
    const std::string text = touchroad::KindsText(events);
    if (!(events.size() == expected.size() + 2 && events.front().kind == kFrameBegin &&
          events.back().kind == kFrameEnd)) {
      ADD_FAILURE() << "frame " << f << ": " << text << " (" << expected.size()
                    << " touch events expected)";
      continue;
    }
    std::set<size_t> seen;
    for (size_t e = 1; e + 1 < events.size(); ++e) {
      const RoadEvent& ev = events[e];
      const double x = run.XMm(ev);
      const double y = run.YMm(ev);
      size_t track = spans.size();
      if (ev.kind == kTouchDown) {
        double best = 1e9;
        for (const auto& [i, kind] : expected) {
          if (kind != kTouchDown || seen.count(i)) continue;
          const simframe::ActiveTouch t = TouchAtFrame(run, scene, i, f);
          const double d = std::hypot(t.x_mm - x, t.y_mm - y);
          if (d < best) best = d, track = i;
        }
        if (track == spans.size()) {
          ADD_FAILURE() << "frame " << f << ": unexpected down(" << ev.id << ") in " << text;
          continue;
        }
        track_of_id[ev.id] = track;
        summary.ids_of_track[track].push_back(ev.id);
        summary.max_down = std::max(summary.max_down, ++down);
      } else {
        const auto it = track_of_id.find(ev.id);
        if (it == track_of_id.end()) {
          ADD_FAILURE() << "frame " << f << ": id " << ev.id << " is not down in " << text;
          continue;
        }
        track = it->second;
        if (ev.kind == kTouchUp) {
          track_of_id.erase(it);
          --down;
        }
      }
      const auto want = expected.find(track);
      if (want == expected.end() || want->second != ev.kind || !seen.insert(track).second) {
        ADD_FAILURE() << "frame " << f << ": event " << e << " of " << text
                      << " does not fit scene touch " << track;
        continue;
      }
      const simframe::ActiveTouch t =
          TouchAtFrame(run, scene, track, ev.kind == kTouchUp ? f - 1 : f);
      EXPECT_LE(std::abs(x - t.x_mm), bound) << "frame " << f << " id " << ev.id << " x " << x << " touch " << t.x_mm;
      EXPECT_LE(std::abs(y - t.y_mm), bound) << "frame " << f << " id " << ev.id << " y " << y << " touch " << t.y_mm;
      summary.max_error_mm =
          std::max({summary.max_error_mm, std::abs(x - t.x_mm), std::abs(y - t.y_mm)});
    }
  }
  EXPECT_EQ(visited, run.events.size()) << "events outside the frames the screen was handed";
  ::testing::Test::RecordProperty("max_error_um", static_cast<int>(summary.max_error_mm * 1000));
  return summary;
}

RoadRun RunBulk(TouchRoad& road, const std::string& scene) {
  RoadRun run = road.Run(scene, simframe::Model::kBulk);
  EXPECT_TRUE(run.opened);
  EXPECT_TRUE(run.finished);
  return run;
}

// Two fingers 60 mm apart on both axes about the middle of the frame: held, spread to
// 120 mm and pinched back, then turned a quarter turn about their middle (passing the
// place where they share their X shadows) in eight steps.
std::string PinchAndTurnScene() {
  const double cx = 499.5, cy = 280.8;
  std::string text = "0 down 0 469.5 250.8\n0 down 1 529.5 310.8\n"
                     "300 move 0 469.5 250.8\n300 move 1 529.5 310.8\n"
                     "700 move 0 439.5 220.8\n700 move 1 559.5 340.8\n"
                     "1100 move 0 469.5 250.8\n1100 move 1 529.5 310.8\n";
  const double r = std::hypot(30.0, 30.0);
  const double start = std::atan2(-30.0, -30.0);
  char line[96];
  for (int step = 1; step <= 8; ++step) {
    const double a = start + M_PI / 2 * step / 8;
    const int t = 1100 + 100 * step;
    std::snprintf(line, sizeof line, "%d move 0 %.1f %.1f\n%d move 1 %.1f %.1f\n", t,
                  cx + r * std::cos(a), cy + r * std::sin(a), t, cx - r * std::cos(a),
                  cy - r * std::sin(a));
    text += line;
  }
  return text + "2100 up 0\n2100 up 1\n2300 end\n";
}

// Two-finger scenes: the one above, and the frame's own pinch (two fingers on one
// line, 100 mm apart, spreading to 400 mm) and turn (200 mm apart, a quarter turn from
// side by side to one above the other).
struct TwoFingerCase {
  const char* name;
  std::string scene;  // text, or a built-in scene name
};

void PrintTo(const TwoFingerCase& c, std::ostream* os) { *os << c.name; }

class TouchRoadTwoFingers : public ::testing::TestWithParam<TwoFingerCase> {};

TEST_P(TouchRoadTwoFingers, ExactlyTwoIdsThatNeverChange) {
  TouchRoad road;
  const RoadRun run = RunBulk(road, GetParam().scene);
  const simframe::Scene scene = ParsedScene(GetParam().scene);
  const SceneSummary summary = ExpectSceneFrames(run, scene, run.s / 2 + run.p);
  EXPECT_EQ(summary.max_down, 2);
  ASSERT_EQ(summary.ids_of_track.size(), 2u);
  std::set<int32_t> ids;
  for (const auto& [track, list] : summary.ids_of_track) {
    EXPECT_EQ(list.size(), 1u) << "scene touch " << track << " went down more than once";
    ids.insert(list.begin(), list.end());
  }
  EXPECT_EQ(ids, (std::set<int32_t>{0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Scenes, TouchRoadTwoFingers,
                         ::testing::Values(TwoFingerCase{"PinchAndTurn", PinchAndTurnScene()},
                                           TwoFingerCase{"BuiltInPinch", "pinch"},
                                           TwoFingerCase{"BuiltInRotate", "rotate"}),
                         [](const ::testing::TestParamInfo<TwoFingerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TouchRoadFingers, DoubleTapIsIdZeroBothTimes) {
  TouchRoad road;
  const RoadRun run = RunBulk(road, "double-tap");
  const simframe::Scene scene = ParsedScene("double-tap");
  const SceneSummary summary = ExpectSceneFrames(run, scene, run.s / 2 + run.p);
  EXPECT_EQ(summary.max_down, 1);
  ASSERT_EQ(summary.ids_of_track.size(), 2u);
  for (const auto& [track, list] : summary.ids_of_track)
    EXPECT_EQ(list, std::vector<int32_t>{0}) << "tap " << track;
}

// Ten fingers 25 mm apart, all down for half a second: a row of ten, and two rows of
// five (12 mm discs: a 10 mm disc whose straight shadow covers a single LED makes a
// blob narrower than the configured 6 mm finger, and in a frame of many blobs the
// hit test leaves some of a full grid unconfirmed, so such a blob is dropped).
struct TenCase {
  const char* name;
  bool two_rows;
  double diameter;
};

void PrintTo(const TenCase& c, std::ostream* os) { *os << c.name; }

class TouchRoadTen : public ::testing::TestWithParam<TenCase> {};

std::string TenFingerScene(const TenCase& c) {
  std::string text;
  char line[96];
  for (int i = 0; i < 10; ++i) {
    const double x = c.two_rows ? 387.0 + 25.0 * (i % 5) : 387.0 + 25.0 * i;
    const double y = c.two_rows ? 268.3 + 25.0 * (i / 5) : 280.8;
    std::snprintf(line, sizeof line, "0 down %d %.1f %.1f %.1f\n", i, x, y, c.diameter);
    text += line;
  }
  for (int i = 0; i < 10; ++i) text += "500 up " + std::to_string(i) + "\n";
  return text + "700 end\n";
}

TEST_P(TouchRoadTen, TenFingersGetIdsZeroToNine) {
  TouchRoad road;
  const std::string text = TenFingerScene(GetParam());
  const RoadRun run = RunBulk(road, text);
  const simframe::Scene scene = ParsedScene(text);
  const SceneSummary summary = ExpectSceneFrames(run, scene, run.s / 2 + run.p);
  EXPECT_EQ(summary.max_down, 10);
  std::set<int32_t> ids;
  for (const auto& [track, list] : summary.ids_of_track) {
    EXPECT_EQ(list.size(), 1u) << "scene touch " << track;
    ids.insert(list.begin(), list.end());
  }
  EXPECT_EQ(ids, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  int ups = 0;
  for (const RoadEvent& e : run.events) ups += e.kind == kTouchUp;
  EXPECT_EQ(ups, 10);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TouchRoadTen,
                         ::testing::Values(TenCase{"OneRow", false, 10.0},
                                           TenCase{"TwoRows", true, 12.0}),
                         [](const ::testing::TestParamInfo<TenCase>& info) {
                           return std::string(info.param.name);
                         });

// A 70 mm palm rests in the middle; a finger inside the rejector's exclusion
// rectangle (the palm's box widened to twice palm_width, plus distance_near_palm on
// each side: 320 mm square about the palm) and one outside it touch while it rests.
// Only the outside finger comes out.
TEST(TouchRoadFingers, PalmRejectorHidesThePalmAndItsNeighbourhood) {
  TouchRoad road;
  road.WriteProgramFile("usercfg.xml", touchroad::PlainUserConfig(
      "    <palm_rejector use=\"true\" palm_rest_area=\"600\" palm_width=\"150\"\n"
      "      distance_near_palm=\"10\" time_wait_palm=\"200\" to_send_palm_itself=\"false\"/>\n"));
  const std::string text =
      "0 down 0 499.5 280.8 70\n"   // the palm
      "100 down 1 400 280.8\n"      // inside the exclusion rectangle
      "100 down 2 150 450\n"        // outside it
      "400 up 1\n400 up 2\n600 up 0\n800 end\n";
  const RoadRun run = RunBulk(road, text);
  const simframe::Scene scene = ParsedScene(text);
  const SceneSummary summary = ExpectSceneFrames(run, scene, run.s / 2 + run.p, {2});
  EXPECT_EQ(summary.ids_of_track.size(), 1u);
  EXPECT_EQ(summary.ids_of_track.count(2) ? summary.ids_of_track.at(2) : std::vector<int32_t>{},
            std::vector<int32_t>{0});
  const double half = 150 + 10;  // palm_width + distance_near_palm
  for (const RoadEvent& e : run.PointEvents()) {
    const bool inside = std::abs(run.XMm(e) - 499.5) <= half && std::abs(run.YMm(e) - 280.8) <= half;
    EXPECT_FALSE(inside) << "event of id " << e.id << " at " << run.XMm(e) << "," << run.YMm(e)
                         << " in frame " << e.frame;
  }
}

}  // namespace
}  // namespace parser_touch_road_fingers_test
