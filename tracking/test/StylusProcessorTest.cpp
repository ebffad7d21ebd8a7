#include "tracking/StylusProcessor.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace tracking_stylus_processor_test {
namespace {

constexpr int32_t kFrameMs = 10;
constexpr double kDegree = std::numbers::pi / 180.0;

// The stylus settings of the built-in configuration, converted at one device unit
// per millimetre: pens up to 5 units wide, erasers from 30 units or 3200 square units.
StylusConfig Config() {
  StylusConfig c;
  c.use = true;
  c.max_passive_pen_count = 1;
  c.use_up_detection = true;
  c.use_region_restrict = false;
  c.init_wait_time = 30;
  c.max_wait_time = 100;
  c.wait_distance = 40;
  c.max_pen_width = c.current_max_pen_width = 5;
  c.min_eraser_width = c.current_min_eraser_width = 30;
  c.min_eraser_area = 3200;
  c.wait_time_for_up = 100;
  c.min_angle_for_up = 150 * kDegree;
  c.scale_distance_for_up = 5;
  c.max_pressure_delta_on_up = 0.33;
  c.drawing_detector = {false, 8, 8, 2, 140 * kDegree};
  for (auto [speed, factor] : {std::pair{0.005, 1.25}, {0.008, 1.1}, {0.01, 1.0}, {0.02, 0.9}, {0.03, 0.7},
                               {0.04, 0.4}})
    c.pressure_factors[speed / static_cast<double>(0.01f)] = factor;
  return c;
}

FramePoint Point(int32_t id, int32_t kind, float x, float y = 500, float size = 3) {
  FramePoint p;
  p.id = id;
  p.kind = kind;
  p.x = x;
  p.y = y;
  p.width = size;
  p.height = size;
  p.area = size * size;
  return p;
}

class StylusProcessorTest : public testing::Test {
 protected:
  StylusProcessorTest() { processor_.SetConfig(Config()); }

  void Reconfigure(void (*change)(StylusConfig&)) {
    StylusConfig c = Config();
    change(c);
    processor_.SetConfig(c);
  }

  // One frame: the points at the current time, then the frame end's drain with the
  // speed factor; the rows come back flattened, and time moves on by one frame.
  std::vector<FramePoint> Frame(const std::vector<FramePoint>& points) {
    for (const FramePoint& p : points) processor_.ProcessFrame(p, entries_, now_, passive_flag_);
    processor_.SetCurrentTime(now_);
    std::vector<FramePoint> out;
    for (FramePointList& row : processor_.queue().Drain())
      for (FramePoint& p : row) {
        processor_.UpdateSpeedFactor(p);
        out.push_back(p);
      }
    now_ += kFrameMs;
    return out;
  }

  void SetPen(int32_t pen, float pressure, int32_t time) {
    for (PenEntry& e : entries_)
      if (e.pen_id == pen) {
        e.pressure = pressure;
        e.time = time;
        e.last_time = now_;
        return;
      }
    entries_.push_back({pen, now_, time, pressure});
  }

  StylusProcessor processor_;
  std::vector<PenEntry> entries_;
  int32_t now_ = 10000;
  bool passive_flag_ = true;
};

// A touch goes down and moves 2 units a frame; how it comes out tells its class.
TEST_F(StylusProcessorTest, ClassifiesFingerPassivePenActivePenAndEraser) {
  struct Case {
    const char* name;
    float size;          // width and height
    float area;          // 0: size squared
    bool passive_flag;
    int32_t init_wait_time;
    bool pen_report;     // a pen reports 30 ms after the down
    int32_t expected_class;
    int first_output_frame;  // the frame in which the touch first comes out
    float expected_pressure;
  };
  const Case cases[] = {
      {"wide touch without initial wait: finger at once", 8, 0, true, 0, false, kClassFinger, 0, 0},
      {"wide touch waits as a finger until init_wait_time", 8, 0, true, 30, false, kClassFinger, 4, 0},
      {"thin lone touch: passive pen after max_wait_time", 3, 0, true, 30, false, kClassPassivePen, 11, 0.125f},
      {"thin touch without the passive-pen flag: finger", 3, 0, false, 30, false, kClassFinger, 11, 0},
      {"large area: eraser at once", 20, 4000, true, 30, false, kClassEraser, 0, 0.125f},
      {"wide first touch: eraser at once", 35, 0, true, 30, false, kClassEraser, 0, 0.125f},
      {"matched pen report: active pen", 3, 0, true, 30, true, kClassActivePen, 3, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processor_ = StylusProcessor();
    StylusConfig config = Config();
    config.init_wait_time = c.init_wait_time;
    processor_.SetConfig(config);
    entries_.clear();
    passive_flag_ = c.passive_flag;
    const int32_t down_time = now_;

    std::vector<FramePoint> all;
    int first_frame = -1;
    for (int frame = 0; frame < 15; ++frame) {
      if (c.pen_report && frame == 3) SetPen(7, 0.6f, down_time + 30);
      FramePoint p = Point(1, frame == 0 ? kTouchDown : kTouchMove, 100.0f + 2 * frame, 500, c.size);
      if (c.area > 0) p.area = c.area;
      const std::vector<FramePoint> out = Frame({p});
      if (!out.empty() && first_frame < 0) first_frame = frame;
      all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(first_frame, c.first_output_frame);
    ASSERT_EQ(all.size(), 15u) << "every point comes out once";
    EXPECT_EQ(all.front().kind, kTouchDown);
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].x, 100.0f + 2 * i) << "in order";
      EXPECT_EQ(all[i].point_class, c.expected_class) << "point " << i;
    }
    EXPECT_FLOAT_EQ(all.front().pressure, c.expected_pressure);
    EXPECT_EQ(all.front().auxiliary, c.first_output_frame > 0 ? 1 : 0) << "held-back points are flagged";
    EXPECT_EQ(all.back().auxiliary, 0);
    Frame({Point(1, kTouchUp, 130)});
    EXPECT_EQ(processor_.TrackedCount(), 0u);
  }
}

// A waiting touch that changes before it is classified. Init wait 30 ms, max wait
// 100 ms, wait distance 40, pens up to 5 units, erasers from 30 units or 3200 square
// units; one frame every 10 ms, so frames 1 to 3 fall in the initial wait and frame 4
// after it. Expected outputs worked from the waiting rules:
// - eraser-sized on its first move: released at once as an eraser, the held down
//   with it, both with the default pressure 0.125; it stays an eraser;
// - too wide and moved away during the initial wait: those moves are dropped; after
//   the wait the touch is released as a finger (the down, then frame 4's move);
// - moved away without the passive-pen flag: it keeps waiting, and after the wait
//   everything held comes out as a finger;
// - moved away with the flag (a lone thin touch, pens allowed): released at once as a
//   passive pen, without a pressure of its own;
// - eraser-sized only after the wait: everything held comes out as an eraser.
TEST_F(StylusProcessorTest, WaitingTouchesClassifiedByWhatTheyDoWhileWaiting) {
  struct Move {
    float x, size, area;  // area 0: size squared
  };
  struct Out {
    int frame;
    float x;
    int32_t point_class;
    float pressure;
  };
  struct Case {
    const char* name;
    bool passive_flag;
    float down_size;
    std::vector<Move> moves;  // frames 1 to 4
    std::vector<Out> expected;
  };
  const Case cases[] = {
      {"eraser-sized move while waiting", true, 3, {{102, 35, 0}, {104, 3, 0}, {106, 3, 0}, {108, 3, 0}},
       {{1, 100, kClassEraser, 0.125f}, {1, 102, kClassEraser, 0.125f}, {2, 104, kClassEraser, 0},
        {3, 106, kClassEraser, 0}, {4, 108, kClassEraser, 0}}},
      {"too wide, moved away while waiting: dropped", true, 8,
       {{150, 8, 0}, {152, 8, 0}, {154, 8, 0}, {156, 8, 0}},
       {{4, 100, kClassFinger, 0}, {4, 156, kClassFinger, 0}}},
      {"moved away without the passive-pen flag: keeps waiting", false, 3,
       {{150, 3, 0}, {152, 3, 0}, {154, 3, 0}, {156, 3, 0}},
       {{4, 100, kClassFinger, 0}, {4, 150, kClassFinger, 0}, {4, 152, kClassFinger, 0},
        {4, 154, kClassFinger, 0}, {4, 156, kClassFinger, 0}}},
      {"moved away with the flag: passive pen at once", true, 3,
       {{150, 3, 0}, {152, 3, 0}, {154, 3, 0}, {156, 3, 0}},
       {{1, 100, kClassPassivePen, 0}, {1, 150, kClassPassivePen, 0}, {2, 152, kClassPassivePen, 0},
        {3, 154, kClassPassivePen, 0}, {4, 156, kClassPassivePen, 0}}},
      {"eraser-sized after the wait", true, 3, {{102, 3, 0}, {104, 3, 0}, {106, 3, 0}, {108, 3, 4000}},
       {{4, 100, kClassEraser, 0.125f}, {4, 102, kClassEraser, 0.125f}, {4, 104, kClassEraser, 0.125f},
        {4, 106, kClassEraser, 0.125f}, {4, 108, kClassEraser, 0.125f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processor_ = StylusProcessor();
    processor_.SetConfig(Config());
    entries_.clear();
    passive_flag_ = c.passive_flag;
    std::vector<Out> actual;
    const auto record = [&](int frame, const std::vector<FramePoint>& out) {
      for (const FramePoint& p : out) actual.push_back({frame, p.x, p.point_class, p.pressure});
    };
    record(0, Frame({Point(1, kTouchDown, 100, 500, c.down_size)}));
    for (size_t i = 0; i < c.moves.size(); ++i) {
      FramePoint p = Point(1, kTouchMove, c.moves[i].x, 500, c.moves[i].size);
      if (c.moves[i].area > 0) p.area = c.moves[i].area;
      record(static_cast<int>(i) + 1, Frame({p}));
    }
    ASSERT_EQ(actual.size(), c.expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(actual[i].frame, c.expected[i].frame);
      EXPECT_EQ(actual[i].x, c.expected[i].x);
      EXPECT_EQ(actual[i].point_class, c.expected[i].point_class);
      EXPECT_FLOAT_EQ(actual[i].pressure, c.expected[i].pressure);
    }
  }
}

// A pen that reports only after its touch was released as a passive pen (no waiting
// touch to match) takes that passive pen, which draws on as an active pen with the
// pen's pressure; a touch released as a finger is not taken.
TEST_F(StylusProcessorTest, LatePenReportTakesThePassivePen) {
  for (const bool passive_flag : {true, false}) {
    SCOPED_TRACE(passive_flag);
    processor_ = StylusProcessor();
    processor_.SetConfig(Config());
    entries_.clear();
    passive_flag_ = passive_flag;
    const int32_t down_time = now_;
    for (int frame = 0; frame <= 11; ++frame) {
      Frame({Point(1, frame == 0 ? kTouchDown : kTouchMove, 100.0f + 2 * frame)});
    }
    SetPen(7, 0.6f, down_time + 30);
    const std::vector<FramePoint> out = Frame({Point(1, kTouchMove, 124)});
    ASSERT_EQ(out.size(), 1u);
    if (passive_flag) {
      EXPECT_EQ(processor_.PenOfTouch(1), 7);
      EXPECT_EQ(out[0].point_class, kClassActivePen);
      EXPECT_FLOAT_EQ(out[0].pressure, 0.6f);
    } else {
      EXPECT_EQ(processor_.PenOfTouch(1), std::nullopt);
      EXPECT_EQ(out[0].point_class, kClassFinger);
    }
    Frame({Point(1, kTouchUp, 124)});
  }
}

// With one passive pen allowed, a second touch spoils it for both; and a lone touch
// needs 500 ms without any other touch before it may be a passive pen again.
TEST_F(StylusProcessorTest, PassivePenNeedsALoneTouch) {
  StylusConfig config = Config();
  config.init_wait_time = 0;
  processor_.SetConfig(config);
  std::vector<FramePoint> out;
  auto collect = [&](std::vector<FramePoint> points) {
    auto got = Frame(points);
    out.insert(out.end(), got.begin(), got.end());
  };
  collect({Point(1, kTouchDown, 100)});
  collect({Point(1, kTouchMove, 100), Point(2, kTouchDown, 300)});
  for (int i = 0; i < 12; ++i) collect({Point(1, kTouchMove, 100), Point(2, kTouchMove, 300)});
  collect({Point(1, kTouchUp, 100), Point(2, kTouchUp, 300)});
  ASSERT_FALSE(out.empty());
  for (const FramePoint& p : out) EXPECT_EQ(p.point_class, kClassFinger) << "touch " << p.id;
  const int32_t lifted = now_ - kFrameMs;

  struct Case {
    int32_t gap;
    int32_t expected_class;
  };
  for (const Case& c : {Case{400, kClassFinger}, Case{500, kClassPassivePen}}) {
    SCOPED_TRACE(c.gap);
    now_ = lifted + c.gap;
    EXPECT_TRUE(Frame({Point(3, kTouchDown, 500)}).empty());
    // Moving beyond wait_distance releases it at once, classed by this moment.
    const std::vector<FramePoint> released = Frame({Point(3, kTouchMove, 550)});
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released.back().point_class, c.expected_class);
    Frame({Point(3, kTouchUp, 550)});
  }
}

// An active pen stroke along x with pressure 0.8 loses its pressure for a while and
// gets it back; the table says what the consumer sees.
TEST_F(StylusProcessorTest, PressureDropOutIsBridgedOrSplit) {
  struct Case {
    const char* name;
    bool drawing_detector;
    int drop_frames;
    bool lifted;  // an up at the first drop-out point and a new down at the return
  };
  const Case cases[] = {
      {"short drop-out on a drawn line: bridged", true, 5, false},
      {"long drop-out: lifted, down again at the return", false, 15, true},
      {"long drop-out on a drawn line: drawn on", true, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processor_ = StylusProcessor();
    StylusConfig config = Config();
    config.drawing_detector.use = c.drawing_detector;
    processor_.SetConfig(config);
    entries_.clear();

    float x = 100;
    Frame({Point(1, kTouchDown, x)});
    SetPen(7, 0.8f, now_ - kFrameMs);
    std::vector<FramePoint> out;
    auto step = [&](int32_t kind) {
      x += 10;
      auto got = Frame({Point(1, kind, x)});
      out.insert(out.end(), got.begin(), got.end());
      return got;
    };
    for (int i = 0; i < 20; ++i) step(kTouchMove);
    ASSERT_EQ(processor_.PenOfTouch(1), 7);
    SetPen(7, 0, -1);
    const float first_drop_x = x + 10;
    std::vector<float> during;  // what the first 50 ms of the drop-out show
    for (int i = 0; i < c.drop_frames; ++i)
      for (const FramePoint& p : step(kTouchMove))
        if (i < 5) during.push_back(p.x);
    SetPen(7, 0.8f, now_);
    step(kTouchMove);
    step(kTouchMove);

    int ups = 0, downs = 0;
    for (const FramePoint& p : out) {
      EXPECT_EQ(p.point_class, kClassActivePen);
      if (p.kind == kTouchUp) {
        ++ups;
        EXPECT_EQ(p.x, first_drop_x) << "lifted where the pressure went";
      }
      if (p.kind == kTouchDown) ++downs;
    }
    EXPECT_EQ(ups, c.lifted ? 1 : 0);
    EXPECT_EQ(downs, c.lifted ? 2 : 1);
    // Within wait_time_for_up of losing the pressure the output stands at the first
    // drop-out point.
    ASSERT_FALSE(during.empty());
    for (float dx : during) EXPECT_EQ(dx, first_drop_x);
    EXPECT_EQ(out.back().x, x);
    EXPECT_FLOAT_EQ(out.back().pressure, 0.8f);
  }
}

// A short drop-out without a drawn line is a real lift and touch again: the stroke
// is split when the pressure comes back.
TEST_F(StylusProcessorTest, ShortDropOutWithoutDrawnLineSplitsTheStroke) {
  Frame({Point(1, kTouchDown, 100)});
  SetPen(7, 0.8f, now_ - kFrameMs);
  Frame({Point(1, kTouchMove, 110)});
  Frame({Point(1, kTouchMove, 120)});
  SetPen(7, 0, -1);
  EXPECT_EQ(Frame({Point(1, kTouchMove, 130)}).at(0).pressure, 0.8f);  // carried
  EXPECT_EQ(Frame({Point(1, kTouchMove, 140)}).at(0).x, 130);
  SetPen(7, 0.5f, now_);
  std::vector<FramePoint> split = Frame({Point(1, kTouchMove, 150)});
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].kind, kTouchUp);
  EXPECT_EQ(split[0].x, 130);
  std::vector<FramePoint> again = Frame({Point(1, kTouchMove, 160)});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].kind, kTouchDown);
  EXPECT_EQ(again[0].x, 150);
  EXPECT_EQ(again[1].x, 160);
  EXPECT_FLOAT_EQ(again[1].pressure, 0.5f);
}

// At a real lift the points seen after the pressure went, on the stroke's line, come
// out before the up with the pressure falling in equal steps of at most
// max_pressure_delta_on_up.
TEST_F(StylusProcessorTest, LiftFadesThePressureOutOverTheHeldPoints) {
  struct Case {
    float pressure;
    int held;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {0.8f, 3, {0.8f, 0.8f, 0.8f, 0.8f * 2 / 3, 0.8f / 3, 0}},
      {0.9f, 2, {0.9f, 0.9f, 0.57f, 0.24f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressure);
    processor_ = StylusProcessor();
    processor_.SetConfig(Config());
    entries_.clear();
    float x = 100;
    Frame({Point(1, kTouchDown, x)});
    SetPen(7, c.pressure, now_ - kFrameMs);
    for (int i = 0; i < 5; ++i) Frame({Point(1, kTouchMove, x += 10)});
    SetPen(7, 0, -1);
    std::vector<FramePoint> out;
    for (int i = 0; i < c.held; ++i) {
      auto got = Frame({Point(1, kTouchMove, x += 10)});
      out.insert(out.end(), got.begin(), got.end());
    }
    auto last = Frame({Point(1, kTouchUp, x + 10)});
    out.insert(out.end(), last.begin(), last.end());
    ASSERT_EQ(out.size(), c.expected.size() + 1);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(out[i].kind, kTouchMove);
      EXPECT_NEAR(out[i].pressure, c.expected[i], 1e-5) << "point " << i;
    }
    EXPECT_EQ(out.back().kind, kTouchUp);
    EXPECT_EQ(out.back().pressure, 0);
    EXPECT_FALSE(processor_.PenOfTouch(1));
    EXPECT_EQ(entries_[0].last_time, -1) << "the pen's entry is reset at the lift";
  }
}

TEST_F(StylusProcessorTest, SpeedFactorFromThePressureTable) {
  Reconfigure([](StylusConfig& c) { c.use_speed = true; });
  struct Case {
    float speed;  // device units per 100 ms, along x
    int32_t point_class;
    float pressure;
    float expected;
  };
  const Case cases[] = {
      {0.9f, kClassActivePen, 0.95f, 1.0f},     // factor 1.1, clipped
      {0.3f, kClassActivePen, 0.6f, 0.6f},      // below the table
      {2.5f, kClassActivePen, 0.5f, 0.45f},     // factor 0.9
      {9.0f, kClassPenLike, 0.5f, 0.2f},        // beyond the table: its last factor
      {0.9f, kClassPassivePen, 0.95f, 0.95f},   // not an active pen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    FramePoint p = Point(1, kTouchMove, 0);
    p.smoothed_delta_x = c.speed * 0.6f;
    p.smoothed_delta_y = c.speed * 0.8f;
    p.point_class = c.point_class;
    p.pressure = c.pressure;
    processor_.UpdateSpeedFactor(p);
    EXPECT_FLOAT_EQ(p.pressure, c.expected);
  }
}

TEST_F(StylusProcessorTest, PressureAveragePerTouchUntilItsUp) {
  Reconfigure([](StylusConfig& c) { c.use_average = true; });
  struct Step {
    int32_t kind;
    float pressure;
    float expected;
  };
  const Step steps[] = {{kTouchDown, 0.8f, 0.8f}, {kTouchMove, 0.4f, 0.6f}, {kTouchMove, 0.6f, 0.6f},
                        {kTouchUp, 0.2f, 0.2f},   {kTouchDown, 0.2f, 0.2f}};
  for (const Step& s : steps) {
    FramePoint p = Point(4, s.kind, 0);
    p.point_class = kClassActivePen;
    p.pressure = s.pressure;
    processor_.UpdateSpeedFactor(p);
    EXPECT_FLOAT_EQ(p.pressure, s.expected);
  }
}

// A pen that lifted recently is matched to a new touch in its region rather than
// to one elsewhere that went down closer in time; a touch outside the region alone
// is not taken while the region counts.
TEST_F(StylusProcessorTest, RegionRestrictPrefersThePensRecentRegion) {
  Reconfigure([](StylusConfig& c) {
    c.use_region_restrict = true;
    c.init_wait_time = 0;
  });
  passive_flag_ = false;
  // A first stroke lifts the pen at (100, 500).
  Frame({Point(1, kTouchDown, 100)});
  SetPen(7, 0.7f, now_ - kFrameMs);
  Frame({Point(1, kTouchMove, 100)});
  Frame({Point(1, kTouchUp, 100)});
  ASSERT_FALSE(processor_.PenOfTouch(1));

  // The far touch goes down 10 ms before the near one; the pen reports 4 ms after
  // the far touch's down.
  struct Case {
    bool with_touch_in_region;
    std::optional<int32_t> pen_of_near;
  };
  for (const Case& c : {Case{true, 7}, Case{false, std::nullopt}}) {
    SCOPED_TRACE(c.with_touch_in_region);
    const int32_t far_down = now_;
    Frame({Point(2, kTouchDown, 2000)});
    Frame(c.with_touch_in_region ? std::vector<FramePoint>{Point(2, kTouchMove, 2000), Point(3, kTouchDown, 150)}
                                 : std::vector<FramePoint>{Point(2, kTouchMove, 2000)});
    SetPen(7, 0.7f, far_down + 4);
    Frame(c.with_touch_in_region ? std::vector<FramePoint>{Point(2, kTouchMove, 2000), Point(3, kTouchMove, 150)}
                                 : std::vector<FramePoint>{Point(2, kTouchMove, 2000)});
    EXPECT_EQ(processor_.PenOfTouch(2), std::nullopt);
    EXPECT_EQ(processor_.PenOfTouch(3), c.pen_of_near);
    Frame(c.with_touch_in_region ? std::vector<FramePoint>{Point(2, kTouchUp, 2000), Point(3, kTouchUp, 150)}
                                 : std::vector<FramePoint>{Point(2, kTouchUp, 2000)});
    SetPen(7, 0, -1);
  }
}

TEST_F(StylusProcessorTest, SwitchedOffPassesPoints) {
  Reconfigure([](StylusConfig& c) { c.use = false; });
  SetPen(7, 0.7f, now_);
  std::vector<FramePoint> out = Frame({Point(1, kTouchDown, 100), Point(2, kTouchDown, 200, 500, 40)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].point_class, kClassFinger);
  EXPECT_EQ(out[1].point_class, kClassFinger);
  EXPECT_EQ(out[1].pressure, 0);
  EXPECT_EQ(processor_.TrackedCount(), 0u);
}

}  // namespace
}  // namespace tracking_stylus_processor_test
