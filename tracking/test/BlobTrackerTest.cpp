// The tracker's frame cycle: ids, listener calls, waits, the finger limits and the
// hooks' order.
#include "tracking/BlobTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "tracking/test/TrackerTestSupport.h"

namespace tracking_blob_tracker_test {
namespace {

using touchlib::CBlobTracker;
using trackertest::Ids;
using trackertest::Point;
using trackertest::RecordingListener;
using trackertest::RunFrame;

struct Harness {
  explicit Harness(int32_t down_wait = 0, int32_t up_wait = 0, int32_t algorithm = kTrackerKm) {
    tracker = std::make_unique<CBlobTracker>();
    tracker->listeners.push_back(&listener);
    TrackerConfig config;
    config.algorithm = algorithm;
    config.partial_down_wait_count = down_wait;
    tracker->ApplyConfig(config);
    tracker->set_up_wait_frame_count(up_wait);
    tracker->SetDistanceLimits(20.0f, 0.0f, 0, 0.0f, 0.0f);
  }
  RecordingListener listener;
  std::unique_ptr<CBlobTracker> tracker;
};

struct IdCase {
  const char* name;
  int32_t down_wait;
  int32_t up_wait;
  std::vector<std::vector<Point>> frames;
  std::vector<bool> no_light;  // per frame; missing means false
  std::vector<std::string> calls;  // per frame
};

TEST(BlobTrackerTest, UpdateFingerIdsReportsDownUpdateUp) {
  const std::vector<Point> a{{10, 10}};
  const std::vector<Point> a2{{12, 10}};
  const std::vector<Point> none{};
  const std::vector<Point> pair{{10, 10}, {60, 10}};
  const IdCase cases[] = {
      {"down in the second frame", 1, 0, {a, a2, none}, {}, {"", "D0", "U0"}},
      {"down at once", 0, 0, {a, a2, none}, {}, {"D0", "M0", "U0"}},
      {"up after the wait", 0, 3, {a, a, none, none, none, none, none},
       {}, {"D0", "M0", "M0", "M0", "M0", "U0", ""}},
      {"matched again within the wait", 0, 3, {a, none, none, a2, none, none, none, none},
       {}, {"D0", "M0", "M0", "M0", "M0", "M0", "M0", "U0"}},
      {"no light ends all at once", 0, 3, {pair, none}, {false, true}, {"D0 D1", "U0 U1"}},
      {"gone before its down", 1, 0, {a, none, none}, {}, {"", "", ""}},
      {"gone before its down with an up wait", 2, 2, {a, a, none, none, none}, {},
       {"", "", "", "", ""}},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.down_wait, c.up_wait);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      const bool dark = f < c.no_light.size() && c.no_light[f];
      RunFrame(*h.tracker, c.frames[f], 1.0f, dark);
      EXPECT_EQ(h.listener.Take(), c.calls[f]) << "frame " << f;
    }
  }
}

TEST(BlobTrackerTest, DownCarriesTheMovementOfItsFrame) {
  Harness h(1, 0);
  RunFrame(*h.tracker, {{10, 10}});
  RunFrame(*h.tracker, {{13, 14}});
  ASSERT_EQ(h.listener.Take(), "D0");
  EXPECT_FLOAT_EQ(h.listener.records.back().dx, 3.0f);
  EXPECT_FLOAT_EQ(h.listener.records.back().dy, 4.0f);
  RunFrame(*h.tracker, {{14, 14}});
  EXPECT_EQ(h.listener.Take(), "M0");
  EXPECT_FLOAT_EQ(h.listener.records.back().dx, 1.0f);
}

TEST(BlobTrackerTest, LostFingerUpdatesAtItsLastPosition) {
  Harness h(0, 2);
  RunFrame(*h.tracker, {{10, 10}});
  RunFrame(*h.tracker, {{15, 10}});
  RunFrame(*h.tracker, {});
  ASSERT_EQ(h.listener.Take(), "D0 M0 M0");
  EXPECT_FLOAT_EQ(h.listener.records.back().x, 15.0f);
  EXPECT_FLOAT_EQ(h.listener.records.back().dx, 0.0f);
}

TEST(BlobTrackerTest, IdsRunOutAt128) {
  Harness h(0, 0);
  h.tracker->SetCountLimit(200);
  std::vector<Point> many;
  for (int i = 0; i < 129; ++i) many.push_back(Point{float(i % 16) * 100, float(i / 16) * 100});
  RunFrame(*h.tracker, many);
  EXPECT_EQ(h.listener.kinds.size(), 128u);
  const std::vector<int32_t> ids = Ids(*h.tracker);
  ASSERT_EQ(ids.size(), 129u);
  EXPECT_EQ(ids.back(), -1);
  for (size_t i = 0; i < 128; ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(i));
  // The id-less finger is dropped when the next frame commits and comes back as a new
  // finger, which gets the id that the finger ending in that frame frees, one frame on.
  many.erase(many.begin());
  RunFrame(*h.tracker, many);
  EXPECT_EQ(h.listener.kinds.size(), 128u + 127u + 1u);  // 127 updates and an up
  EXPECT_EQ(h.listener.kinds.back(), 'U');
  RunFrame(*h.tracker, many);
  EXPECT_EQ(h.listener.kinds.size(), 128u + 128u + 128u);  // 127 updates and a down
  EXPECT_EQ(h.listener.kinds.back(), 'D');
  EXPECT_EQ(h.listener.records.back().id, 0);
}

TEST(BlobTrackerTest, CountLimitKeepsTheFirstFingers) {
  Harness h(0, 0);
  h.tracker->SetCountLimit(2);
  RunFrame(*h.tracker, {{10, 10}, {100, 10}, {200, 10}});
  EXPECT_EQ(h.listener.Take(), "D0 D1");
  EXPECT_EQ(Ids(*h.tracker), (std::vector<int32_t>{0, 1}));
  h.tracker->SetCountLimit(0);
  EXPECT_EQ(h.tracker->count_limit(), 64);
}

// At the count limit a touch that ends leaves its place to a new finger, and the
// frame keeps its count. A finger the limit held back has waited: the frames it
// waited count towards its down wait, so it comes down in the frame the touch ends
// (also one left out every other frame, another new blob taking the last place in
// turn). A finger new in that frame waits its frame, and the touch stays for it, lost
// at its last place, to end as the finger comes down; where the touch's blob comes
// back instead, the touch goes on and the new finger, never reported, is left out.
// Below the limit a touch ends at once.
TEST(BlobTrackerTest, AtTheCountLimitATouchEndsAsTheFingerTakingItsPlaceComesDown) {
  const Point a{10, 10};
  const Point b{100, 10};
  const Point c{200, 10};
  const Point d{300, 10};
  struct LimitCase {
    const char* name;
    int32_t limit;
    std::vector<std::vector<Point>> frames;
    std::vector<std::string> calls;  // per frame
  };
  const LimitCase cases[] = {
      {"held back one frame", 2, {{a, b}, {a, b}, {a, b, c}, {a, c}, {a, c}},
       {"", "D0 D1", "M0 M1", "M0 D2 U1", "M0 M2"}},
      {"held back every other frame", 2, {{a, b}, {a, b}, {a, b, c}, {a, b, d}, {a, c}, {a, c}},
       {"", "D0 D1", "M0 M1", "M0 M1", "M0 D2 U1", "M0 M2"}},
      {"new in the frame the touch ends", 2, {{a, b}, {a, b}, {a, d}, {a, d}, {a, d}},
       {"", "D0 D1", "M0 M1", "M0 D2 U1", "M0 M2"}},
      {"the touch's blob comes back", 2, {{a, b}, {a, b}, {a, d}, {a, b, d}, {a, b}},
       {"", "D0 D1", "M0 M1", "M0 M1", "M0 M1"}},
      {"below the limit", 3, {{a, b}, {a, b}, {a, d}, {a, d}}, {"", "D0 D1", "M0 U1", "M0 D2"}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(1, 0);
    h.tracker->SetCountLimit(c.limit);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      RunFrame(*h.tracker, c.frames[f]);
      EXPECT_EQ(h.listener.Take(), c.calls[f]) << "frame " << f;
    }
  }
}

TEST(BlobTrackerTest, DestructionEndsReportedFingers) {
  RecordingListener listener;
  {
    CBlobTracker tracker;
    tracker.listeners.push_back(&listener);
    TrackerConfig config;
    config.partial_down_wait_count = 0;
    tracker.ApplyConfig(config);
    tracker.SetDistanceLimits(20.0f, 0, 0, 0, 0);
    RunFrame(tracker, {{10, 10}, {100, 10}});
    config.partial_down_wait_count = 5;
    tracker.ApplyConfig(config);
    RunFrame(tracker, {{10, 10}, {100, 10}, {200, 10}});  // the third still waits
    EXPECT_EQ(listener.Take(), "D0 D1 M0 M1");
  }
  EXPECT_EQ(listener.Take(), "U0 U1");
}

TEST(BlobTrackerTest, FirstRetrievedFingerTakesTheShortWait) {
  Harness h(0, 0);
  TrackerConfig config;
  config.partial_down_wait_count = 0;
  config.partial_down_for_non_first_retrieved = 2;
  h.tracker->ApplyConfig(config);
  auto frame = [&](const std::vector<Point>& points) {
    h.tracker->ClearFrameBlobs();
    touchlib::BlobList blobs;
    for (const Point& p : points) {
      blobs.push_back(trackertest::BlobAt(p.x, p.y));
      blobs.back().retrieved = 1;
    }
    h.tracker->AddBlobs(blobs);
    h.tracker->RunMatch(1.0f);
    h.tracker->UpdateFingerIds();
  };
  frame({{10, 10}, {100, 10}});
  EXPECT_EQ(h.listener.Take(), "D0");
  EXPECT_EQ(h.tracker->first_finger_id(), 0);
  frame({{10, 10}, {100, 10}});
  EXPECT_EQ(h.listener.Take(), "M0");
  frame({{10, 10}, {100, 10}});
  EXPECT_EQ(h.listener.Take(), "M0 D1");
  frame({{100, 10}});
  EXPECT_EQ(h.listener.Take(), "M1 U0");
  EXPECT_EQ(h.tracker->first_finger_id(), -1);
}

TEST(BlobTrackerTest, ImmediateDownSkipsTheWait) {
  Harness h(3, 0);
  h.tracker->SetImmediateDown(true);
  RunFrame(*h.tracker, {{10, 10}});
  EXPECT_EQ(h.listener.Take(), "D0");
}

TEST(BlobTrackerTest, ListenerRecordFollowsTheFinger) {
  touchlib::CFinger f;
  static_cast<touchlib::CBlob&>(f) = trackertest::BlobAt(20, 30);
  f.id = 7;
  f.rect_left = 3;
  f.rect_right = 8;  // centre (3 + 8) / 2 = 5 in integers
  f.state = 1;
  f.class_byte = 0x21;
  f.external_value = 9;
  f.smoothed_dx = 1.5f;
  touchlib::FingerEventRecord r = touchlib::MakeFingerEventRecord(f);
  EXPECT_EQ(r.id, 7);
  EXPECT_FLOAT_EQ(r.width, 10.0f);
  EXPECT_FLOAT_EQ(r.kind, -3.0f);
  EXPECT_FLOAT_EQ(r.rect_center_x, 5.0f);
  EXPECT_FLOAT_EQ(r.rect_width, 5.0f);
  EXPECT_EQ(r.class_byte, 0x21);
  EXPECT_EQ(r.external_value, 9);
  EXPECT_FLOAT_EQ(r.smoothed_dx, 1.5f);
  f.state = 3;
  EXPECT_FLOAT_EQ(touchlib::MakeFingerEventRecord(f).kind, 2.0f);
  f.state = 0;
  f.kind_value = 0.25f;
  EXPECT_FLOAT_EQ(touchlib::MakeFingerEventRecord(f).kind, 0.25f);
}

TEST(BlobTrackerTest, HooksRunInOrderAndProcessImageKeepsNoBlobs) {
  CBlobTracker tracker;
  std::string order;
  tracker.SetBlobFinder([&](CBlobTracker&, const cvimage::ImageView8&, int32_t& count) {
    order += "find ";
    count = 3;
    return touchlib::BlobList{trackertest::BlobAt(1, 1), trackertest::BlobAt(50, 50)};
  });
  tracker.SetPreMatchFilter([&](CBlobTracker&, touchlib::BlobList& blobs, int32_t count, int32_t hint,
                                const touchlib::AxisList&, const touchlib::AxisList&,
                                const touchlib::BeamList&) {
    order += "filter:" + std::to_string(count) + ":" + std::to_string(hint) + " ";
    blobs.pop_back();
  });
  tracker.SetTwoPointRescue([&](CBlobTracker&, touchlib::BlobList&, int32_t a, int32_t b) {
    order += "rescue:" + std::to_string(a) + ":" + std::to_string(b) + " ";
  }, false, 4, 5);
  tracker.SetPalmRejector([&](const touchlib::BlobList& blobs) {
    order += "palm ";
    return blobs;
  });
  tracker.SetBrokenBlobMerge([&](CBlobTracker&, const touchlib::BlobList& blobs, float d) {
    order += "merge:" + std::to_string(static_cast<int>(d)) + " ";
    return blobs;
  }, 6.0f);
  tracker.SetTwoFingerRetrieval([&](CBlobTracker&, touchlib::BlobList& blobs,
                                    const touchlib::AxisList&, const touchlib::AxisList&,
                                    const touchlib::BeamList&) {
    order += "retrieve:" + std::to_string(blobs.size());
    return blobs;
  });
  uint8_t pixels[16] = {};
  int32_t contours = 0;
  tracker.AddBlobs({trackertest::BlobAt(0, 0)});
  tracker.ProcessImage(cvimage::ImageView8{pixels, 4, 4, 4}, 2, {}, {}, {}, contours);
  EXPECT_EQ(order, "find filter:2:2 rescue:4:5 palm merge:6 retrieve:1");
  EXPECT_EQ(contours, 3);
  EXPECT_TRUE(tracker.current_blobs().empty());
  EXPECT_EQ(tracker.previous_blob_count(), 1);

  tracker.SetBlobFilter([](CBlobTracker&, touchlib::CBlob& blob) { return blob.area < 50; });
  touchlib::CBlob small = trackertest::BlobAt(0, 0);
  small.area = 10;
  EXPECT_EQ(tracker.CheckBlob(small), 1);
  EXPECT_EQ(tracker.CheckBlob(trackertest::BlobAt(0, 0)), 0);
}

TEST(BlobTrackerTest, SetFingersRebuildsTheBlobs) {
  CBlobTracker tracker;
  touchlib::FingerList fingers(2);
  fingers[0].x = 4;
  fingers[0].id = 3;
  fingers[1].x = 9;
  tracker.SetFingers(fingers);
  ASSERT_EQ(tracker.current_blobs().size(), 2u);
  EXPECT_FLOAT_EQ(tracker.current_blobs()[1].x, 9.0f);
  EXPECT_EQ(tracker.current_fingers()[0].id, 3);
}

TEST(BlobTrackerTest, HistoryHoldsTenFrames) {
  Harness h(0, 0);
  for (int f = 0; f < 15; ++f) RunFrame(*h.tracker, {{10, 10}});
  EXPECT_EQ(h.tracker->finger_history().size(), CBlobTracker::kHistoryDepth);
}

// Blobs drawn from device data may be anything: no call crashes, no id leaves 0..127.
TEST(BlobTrackerTest, BadBlobsNeverBreakTheTracker) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int32_t algorithm : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(algorithm);
    Harness h(0, 1, algorithm);
    TrackerConfig config;
    config.algorithm = algorithm;
    config.partial_down_wait_count = 0;
    config.max_blob_count_of_recursive = 20;
    config.intersect_check = true;
    h.tracker->ApplyConfig(config);
    h.tracker->SetDistanceLimits(20.0f, 5.0f, algorithm % 2, 3.0f, 1.0f);
    const std::vector<std::vector<Point>> frames = {
        {{nan, 10}, {10, nan}, {inf, -inf}},
        {{nan, nan}, {10, 10}},
        {{1e30f, 1e30f}, {10, 10}, {10, 10}},
        {},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    };
    for (float time : {0.0f, nan, 1.0f}) {
      for (const auto& frame : frames) {
        RunFrame(*h.tracker, frame, time);
        for (int32_t id : Ids(*h.tracker)) EXPECT_TRUE(id >= -1 && id < 128) << id;
      }
    }
    for (const auto& r : h.listener.records) EXPECT_TRUE(r.id >= 0 && r.id < 128);
  }
}

// Three fingers dragged side by side with a pixel of noise: three downs (0, 1, 2),
// updates that keep their ids, three ups, nothing else.
TEST(BlobTrackerTest, ScriptedThreeFingerDrag) {
  Harness h(1, 0);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> noise(-1, 1);
  for (int f = 0; f < 100; ++f) {
    std::vector<Point> points;
    for (int k = 0; k < 3; ++k) {
      points.push_back(Point{50.0f + 3.0f * f + noise(random), 100.0f + 40.0f * k + noise(random)});
    }
    RunFrame(*h.tracker, points, 10.0f);
    const char* expected = f == 0 ? "" : f == 1 ? "D0 D1 D2" : "M0 M1 M2";
    EXPECT_EQ(h.listener.Take(), expected) << "frame " << f;
  }
  RunFrame(*h.tracker, {}, 10.0f);
  EXPECT_EQ(h.listener.Take(), "U0 U1 U2");
  RunFrame(*h.tracker, {}, 10.0f);
  EXPECT_EQ(h.listener.Take(), "");
}

TEST(BlobTrackerTest, StepAtTheMatchDistance) {
  struct Step {
    float dx;
    const char* calls;
  };
  for (const Step& s : {Step{19.9f, "M0"}, Step{20.1f, "D1 U0"}}) {
    SCOPED_TRACE(s.dx);
    Harness h(0, 0);
    RunFrame(*h.tracker, {{100, 100}});
    RunFrame(*h.tracker, {{100, 100}});
    h.listener.Take();
    RunFrame(*h.tracker, {{100 + s.dx, 100}});
    EXPECT_EQ(h.listener.Take(), s.calls);
  }
}

// A touch the blob stages move to a blob of the frame far off (a touch that went on with
// a crossing, sent back to its finger) is placed there before the match: the match
// keeps its id however far the step, its move carries the step, and it goes on from
// the new place standing still, under every matcher that weighs distances. A place for
// a finger that is not there changes nothing.
TEST(BlobTrackerTest, AFingerPlacedBeforeTheMatchKeepsItsIdAcrossAnyStep) {
  for (int32_t algorithm : {kTrackerGreedy, kTrackerRecursive, kTrackerKm}) {
    SCOPED_TRACE(algorithm);
    Harness h(0, 0, algorithm);
    RunFrame(*h.tracker, {{100, 100}, {300, 100}});
    RunFrame(*h.tracker, {{104, 100}, {300, 100}});
    h.listener.Take();
    h.tracker->PlaceFingerAt(0, 104, 160);
    h.tracker->PlaceFingerAt(7, 0, 0);
    RunFrame(*h.tracker, {{104, 160}, {300, 100}});
    ASSERT_EQ(h.listener.Take(), "M0 M1");
    const touchlib::FingerEventRecord& step = h.listener.records[h.listener.records.size() - 2];
    EXPECT_FLOAT_EQ(step.dx, 0.0f);
    EXPECT_FLOAT_EQ(step.dy, 60.0f);
    // 20 px back along x is within the limit only from a touch standing still: the
    // movement before the step (4 px a frame along x) is not carried over.
    RunFrame(*h.tracker, {{84, 160}, {300, 100}});
    EXPECT_EQ(h.listener.Take(), "M0 M1");
  }
}

// One frame of blobs given as boxes (left, top, right, bottom).
struct Box {
  float left, top, right, bottom;
};
void RunBoxes(CBlobTracker& tracker, const std::vector<Box>& boxes) {
  tracker.ClearFrameBlobs();
  touchlib::BlobList blobs;
  for (const Box& b : boxes) {
    touchlib::CBlob blob = trackertest::BlobAt((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    blob.box_left = b.left;
    blob.box_top = b.top;
    blob.box_right = b.right;
    blob.box_bottom = b.bottom;
    blob.area = (b.right - b.left) * (b.bottom - b.top);
    blobs.push_back(blob);
  }
  tracker.AddBlobs(blobs);
  tracker.RunMatch(1.0f);
  tracker.UpdateFingerIds();
}

// Two fingers (10 x 10) cross paths at 4 pixels a frame each; while their boxes overlap
// the frame shows one blob, the union of both. Both go on through the merged frames,
// each where it is, and keep their ids after the split: no up, no second down, under
// every matcher.
TEST(BlobTrackerTest, FingersCrossingThroughOneBlobKeepTheirIds) {
  struct Case {
    const char* name;
    float a_y, b_y;  // the rows of the finger moving right (a) and left (b)
  };
  const Case cases[] = {
      {"crossing at an angle", 96, 104},
      {"on one line", 100, 100},
  };
  for (int32_t algorithm : {kTrackerKm, kTrackerGreedy, kTrackerRecursiveWithGreedy}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithm));
      Harness h(1, 0, algorithm);
      int merged = 0;
      int32_t a_id = -1;
      for (int f = 0; f <= 40; ++f) {
        const float a = 60.0f + 4.0f * f;
        const float b = 220.0f - 4.0f * f;
        const Box box_a{a - 5, c.a_y - 5, a + 5, c.a_y + 5};
        const Box box_b{b - 5, c.b_y - 5, b + 5, c.b_y + 5};
        if (std::abs(a - b) < 10) {
          RunBoxes(*h.tracker, {{std::min(box_a.left, box_b.left), std::min(box_a.top, box_b.top),
                                 std::max(box_a.right, box_b.right),
                                 std::max(box_a.bottom, box_b.bottom)}});
          ++merged;
        } else {
          RunBoxes(*h.tracker, f % 2 == 0 ? std::vector<Box>{box_a, box_b}
                                          : std::vector<Box>{box_b, box_a});
        }
        // Each finger has a touch within a pixel of it, the same one in every frame.
        for (const auto& [x, y, is_a] : {std::tuple{a, c.a_y, true}, std::tuple{b, c.b_y, false}}) {
          const touchlib::CFinger* nearest = nullptr;
          for (const touchlib::CFinger& t : h.tracker->current_fingers()) {
            const float d = std::hypot(t.x - x, t.y - y);
            if (nearest == nullptr || d < std::hypot(nearest->x - x, nearest->y - y)) nearest = &t;
          }
          ASSERT_NE(nearest, nullptr) << "frame " << f;
          EXPECT_LE(std::hypot(nearest->x - x, nearest->y - y), 1.0f) << "frame " << f;
          if (is_a) {
            if (a_id < 0) a_id = nearest->id;
            EXPECT_EQ(nearest->id, a_id) << "frame " << f;
          }
        }
      }
      EXPECT_GE(merged, 2);
      RunBoxes(*h.tracker, {});
      EXPECT_EQ(std::count(h.listener.kinds.begin(), h.listener.kinds.end(), 'D'), 2);
      EXPECT_EQ(std::count(h.listener.kinds.begin(), h.listener.kinds.end(), 'U'), 2);
    }
  }
}

// A finger that lifts beside another ends at once: the other's blob did not grow, so
// nothing says the first one is in it. Two fingers that merge and stay together go on
// for kMaxSharedFrames frames; then the one without the blob ends.
TEST(BlobTrackerTest, OnlyAGrownBlobHoldsASecondFingerForAWhile) {
  {
    Harness h(0, 0);
    RunBoxes(*h.tracker, {{95, 95, 105, 105}, {107, 95, 117, 105}});
    RunBoxes(*h.tracker, {{95, 95, 105, 105}, {107, 95, 117, 105}});
    h.listener.Take();
    RunBoxes(*h.tracker, {{95, 95, 105, 105}});
    EXPECT_EQ(h.listener.Take(), "M0 U1");
  }
  {
    Harness h(0, 0);
    RunBoxes(*h.tracker, {{90, 95, 100, 105}, {104, 95, 114, 105}});
    RunBoxes(*h.tracker, {{91, 95, 101, 105}, {103, 95, 113, 105}});
    h.listener.Take();
    for (int f = 0; f < CBlobTracker::kMaxSharedFrames; ++f) {
      RunBoxes(*h.tracker, {{92, 95, 112, 105}});
      ASSERT_EQ(h.tracker->current_fingers().size(), 2u) << "frame " << f;
      const std::string calls = h.listener.Take();
      EXPECT_TRUE(calls == "M0 M1" || calls == "M1 M0") << "frame " << f << ": " << calls;
    }
    RunBoxes(*h.tracker, {{92, 95, 112, 105}});
    EXPECT_EQ(h.tracker->current_fingers().size(), 1u);
  }
  {
    // Apart again for a frame in between: the count starts anew.
    Harness h(0, 0);
    RunBoxes(*h.tracker, {{90, 95, 100, 105}, {104, 95, 114, 105}});
    RunBoxes(*h.tracker, {{91, 95, 101, 105}, {103, 95, 113, 105}});
    for (int f = 0; f < 10; ++f) RunBoxes(*h.tracker, {{92, 95, 112, 105}});
    RunBoxes(*h.tracker, {{92, 95, 102, 105}, {102, 95, 112, 105}});
    ASSERT_EQ(h.tracker->current_fingers().size(), 2u);
    h.listener.Take();
    for (int f = 0; f < CBlobTracker::kMaxSharedFrames; ++f) {
      RunBoxes(*h.tracker, {{92, 95, 112, 105}});
      ASSERT_EQ(h.tracker->current_fingers().size(), 2u) << "frame " << f;
    }
    EXPECT_EQ(h.listener.Take().find('U'), std::string::npos);
  }
}

// At the count limit a touch held in its neighbour's grown blob keeps its place; a
// finger found in the same frame waits for room (it is not reported yet), where it
// used to take the place and the held touch ended.
TEST(BlobTrackerTest, AHeldTouchKeepsItsPlaceAtTheCountLimit) {
  Harness h(0, 0);
  h.tracker->SetCountLimit(2);
  RunBoxes(*h.tracker, {{90, 95, 100, 105}, {104, 95, 114, 105}});
  RunBoxes(*h.tracker, {{91, 95, 101, 105}, {103, 95, 113, 105}});
  h.listener.Take();
  for (int f = 0; f < 3; ++f) {
    RunBoxes(*h.tracker, {{92, 95, 112, 105}, {300, 200, 310, 210}});
    ASSERT_EQ(h.tracker->current_fingers().size(), 2u) << "frame " << f;
    const std::string calls = h.listener.Take();
    EXPECT_TRUE(calls == "M0 M1" || calls == "M1 M0") << "frame " << f << ": " << calls;
  }
  // Apart again, each goes on in its own blob.
  RunBoxes(*h.tracker, {{92, 95, 102, 105}, {104, 95, 114, 105}, {300, 200, 310, 210}});
  const std::string calls = h.listener.Take();
  EXPECT_TRUE(calls == "M0 M1" || calls == "M1 M0") << calls;
}

}  // namespace
}  // namespace tracking_blob_tracker_test
