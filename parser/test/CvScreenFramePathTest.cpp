/*
 * Runs made-up touch discs and hand-built axis blocks through a CCvScreen and checks the tracker
 * events, device commands, counters, timing and locking that result. A fixture configures the
 * screen by a property record, turns discs into blocks for that screen's axes and passes them to
 * ProcessAxisValues; events come back through the point sink, which stores them and hands them on
 * to the screen. The screen keeps tracks, clock readings and command states between frames, so the
 * order of the fed frames matters, and table rows that depend on such state each build a fresh
 * fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device/test/RecordingCommandSender.h"
#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"
#include "platform/Clock.h"

namespace parser_cv_screen_frame_path_test {
namespace {

// 60 x 40 LEDs, three axes a side (slopes -8, 0, 8), 5.4 mm spacing, 6 pixels per LED:
// a 360 x 240 touch image.
constexpr int32_t kPitch = 6;

// The rate of 100 fps equals the one the fixture sets on the screen, so the nominal frame period
// is 10 ms. The running time stamp and the default-period expectations below rest on that number,
// and the pixel expectations rest on kPitch.
ParserSettings PlainSettings() {
  ParserSettings s;
  s.ratio_to_led_count = kPitch;
  s.optimize_edge_reflection = false;
  s.default_fps = 100;
  return s;
}

struct Event {
  int kind;
  FramePoint point;
};

// A screen configured by a property record, fed blocks directly, with its tracker's
// events, its commands and its frame ends recorded.
class FrameFixture {
 public:
  // The loader is installed before the property record arrives, because the record is what makes
  // the screen load settings, and the identity is set first because the geometry depends on the
  // firmware type. The sink captures this and the screen holds the sender's address, so a fixture
  // must not be copied or moved.
  explicit FrameFixture(const ParserSettings& settings = PlainSettings(),
                        uint16_t firmware = 0x3000) {
    screen.SetConfigLoader(
        [settings](const std::string&, ParserSettings& out, ParserScreenChoices&) {
          out = settings;
          return true;
        });
    screen.InitParser();
    const DeviceProperties p = parser::TestFrameProperties(3, 60, 40, 8, "FRAME01");
    screen.SetIdentity(0x0100, firmware, 0x0100);
    screen.OnHardwareProperties(p);
    screen.SetConfiguredFrameRate(100);
    screen.SetCommandSender(&sender);
    screen.SetPointSink([this](const FramePoint& point, int kind) {
      // The event is stored before it is passed on. The forward call keeps the screen's own point
      // handling running although the test's sink now sits in front of it.
      events.push_back({kind, point});
      screen.PointSink(point, kind);
    });
  }

  // Disc positions are in image pixels. The blocks are built from the screen's own axes, so the
  // geometry must be ready first. An empty list is still delivered as a frame, which is how the
  // tests lift their fingers.
  void Feed(const std::vector<parser::Disc>& discs) {
    std::vector<AxisScanBlock> blocks = parser::DiscsToBlocks(screen, discs);
    screen.ProcessAxisValues(blocks.data(), static_cast<int>(blocks.size()));
  }
  void FeedEmpty() { Feed({}); }
  std::vector<int> Kinds() const {
    std::vector<int> kinds;
    for (const Event& e : events) kinds.push_back(e.kind);
    return kinds;
  }
  // Byte 1 of a report is compared with the command code, and the matches keep the order in which
  // they were sent.
  std::vector<UsbCommandReport> CommandsWithCode(uint8_t code) const {
    std::vector<UsbCommandReport> out;
    for (const UsbCommandReport& c : sender.sent) {
      if (c.bytes[1] == code) out.push_back(c);
    }
    return out;
  }

  // Declared before the screen: its tracker ends live touches when it is destroyed.
  RecordingCommandSender sender;
  // This must outlive the screen as well, since touch ends raised during the screen's destruction
  // go through the sink and are appended here. Members are destroyed in reverse order of
  // declaration.
  std::vector<Event> events;
  CCvScreen screen;
};

// The runs go into a fixed array, so a caller may pass at most kAxisScanMaxRuns of them; nothing
// is checked here. In the tables below, kind 0 with slope 0 becomes the main X axis and kind 2 a
// slanted X axis.
AxisScanBlock Block(int kind, int slope, std::vector<AxisScanRun> runs) {
  AxisScanBlock b;
  b.kind = kind;
  b.slope = static_cast<int16_t>(slope);
  b.run_count = static_cast<uint16_t>(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) b.runs[i] = runs[i];
  return b;
}

}  // namespace
}  // namespace parser_cv_screen_frame_path_test

namespace parser_cv_screen_frame_path_test {
// The same tap, three touched frames and two empty ones, must give identical results in four
// parser configurations. The counters are sampled after each frame, so a mismatch shows in which
// frame a mode went its own way.
TEST(CvScreenFramePath, TapGivesOneDownMovesOneUpAndThenNothing) {
  struct Mode {
    const char* name;
    bool main_axis;
    bool frog;
    uint16_t firmware;
  };
  for (const Mode& mode :
       {Mode{"whole image", false, false, 0x3000}, Mode{"main-axis segments", true, false, 0x3000},
        Mode{"frog capture", false, true, 0x3000}, Mode{"type-0x29 class", false, false, 0x2900}}) {
    SCOPED_TRACE(mode.name);
    ParserSettings s = PlainSettings();
    s.parse_with_main_axis = mode.main_axis;
    s.frog_capture = mode.frog;
    FrameFixture f(s, mode.firmware);
    ASSERT_TRUE(f.screen.IsGeometryReady());
    const parser::Disc disc{150.3, 100.6, 9};
    std::vector<size_t> events_after;
    std::vector<int64_t> drawn_after;
    std::vector<int64_t> ends_after;
    for (int frame = 0; frame < 5; ++frame) {
      if (frame < 3) {
        f.Feed({disc});
      } else {
        f.FeedEmpty();
      }
      events_after.push_back(f.events.size());
      drawn_after.push_back(f.screen.DrawnFrameCount());
      ends_after.push_back(f.screen.FrameEndsSent());
    }
    // Nothing in the first touched frame; the down in the second, a move in the third,
    // the up in the first empty frame, nothing in the second.
    EXPECT_EQ(events_after, (std::vector<size_t>{0, 1, 2, 3, 3}));
    ASSERT_EQ(f.Kinds(), (std::vector<int>{kTouchDown, kTouchMove, kTouchUp}));
    // The up is checked like the others: it comes from a frame without a touch, yet it must carry
    // the same id and a position still near the disc.
    for (const Event& e : f.events) {
      EXPECT_EQ(e.point.id, f.events[0].point.id);
      // The tolerance is half an LED pitch plus one pixel, 6 / 2 + 1 = 4 pixels. The disc centre
      // lies off the LED grid (150.3 / 6 = 25.05), so an exact hit cannot be expected.
      EXPECT_NEAR(e.point.x, disc.x, kPitch / 2.0 + 1);
      EXPECT_NEAR(e.point.y, disc.y, kPitch / 2.0 + 1);
    }
    // Three touched frames and the one erase are drawn; the second empty frame is not.
    EXPECT_EQ(drawn_after, (std::vector<int64_t>{1, 2, 3, 4, 4}));
    // The erase frame has to leave every pixel at 0, or remains of the tap would be seen as a
    // touch later.
    EXPECT_EQ(f.screen.Image().pixels(), std::vector<uint8_t>(f.screen.Image().pixels().size(), 0));
    // One frame end per frame that had points.
    EXPECT_EQ(ends_after, (std::vector<int64_t>{0, 1, 2, 3, 3}));
    // The running time stamp grew by each touched frame's interval (10 ms at 100 fps).
    EXPECT_EQ(f.screen.RunningTimeStamp(), 40);
    EXPECT_FALSE(f.screen.TouchPresent());
    EXPECT_FALSE(f.screen.Tracker()->no_light());
    // Nothing more comes out of many empty frames.
    for (int i = 0; i < 20; ++i) f.FeedEmpty();
    EXPECT_EQ(f.events.size(), 3u);
    EXPECT_EQ(f.screen.DrawnFrameCount(), 4);
  }
}

// The discs differ in both x and y, so the two main axes alone would allow four crossings. The
// slanted axes have to rule out the two false ones, and a false one that got through would show up
// here as an extra id.
TEST(CvScreenFramePath, TwoFingersSixtyMillimetresApartGiveExactlyTwoFingers) {
  for (const bool single_point : {false, true}) {
    SCOPED_TRACE(single_point ? "single-point optimisation on" : "off");
    ParserSettings s = PlainSettings();
    s.single_point_optimize.use = single_point;
    FrameFixture f(s);
    // 60 / 5.4 * 6 is about 66.7 pixels, added on both axes, so the second disc sits near (167.1,
    // 136.9), well inside the image.
    const double apart = 60.0 / 5.4 * kPitch;  // 60 mm in pixels
    const parser::Disc a{100.4, 70.2, 9};
    const parser::Disc b{a.x + apart, a.y + apart, 9};
    for (int frame = 0; frame < 4; ++frame) f.Feed({a, b});
    std::vector<int32_t> ids;
    for (const Event& e : f.events) {
      // Both discs stay down for all four frames, so an up would mean that a track was lost.
      ASSERT_NE(e.kind, kTouchUp);
      // Comparing x alone is enough to pick the nearer disc, because the two are about 66.7 pixels
      // apart in x and the tolerance is only 4.
      const parser::Disc& d = std::abs(e.point.x - a.x) < std::abs(e.point.x - b.x) ? a : b;
      EXPECT_NEAR(e.point.x, d.x, kPitch / 2.0 + 1);
      EXPECT_NEAR(e.point.y, d.y, kPitch / 2.0 + 1);
      // Only downs add an id, so a touch that was dropped and found again would raise the count
      // above two.
      if (e.kind == kTouchDown) ids.push_back(e.point.id);
    }
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(f.screen.Tracker()->current_fingers().size(), 2u);
  }
}

// Each row is one frame of raw blocks, and the result is read from the axes the screen stored. The
// number of X axes shows which slopes were accepted, and the flags of the main axis show which
// runs survived and how they were mapped.
TEST(CvScreenFramePath, AxisRecordsKeepAcceptedSlopesAndMapWeakRuns) {
  struct Row {
    const char* name;
    bool weak_as_normal;
    std::vector<AxisScanBlock> blocks;
    size_t x_axes;
    std::vector<int16_t> x_flags;  // flags of the main X axis' runs
  };
  // A run is start, length and flag, counted in LEDs. Flags 2 and 3 mark weak runs; when weak runs
  // are taken as normal they become 0 and 1.
  const AxisScanRun r1{10, 3, 2};
  const AxisScanRun r2{30, 2, 3};
  const AxisScanRun bad{50, -4, 0};  // stored negated: fails the mapping
  // The accepted slopes end at 8, so the block with slope 9 is dropped and one axis remains, while
  // slope 8 is kept as a second axis. A bad run in the middle is removed alone, and its neighbours
  // keep their order.
  const std::vector<Row> rows = {
      {"weak runs kept", false, {Block(0, 0, {r1, r2})}, 1, {2, 3}},
      {"weak runs as normal", true, {Block(0, 0, {r1, r2})}, 1, {0, 1}},
      {"slope outside range", false, {Block(0, 0, {r1}), Block(2, 9, {r2})}, 1, {2}},
      {"negated length dropped", false, {Block(0, 0, {r1, bad, r2})}, 1, {2, 3}},
      {"slanted kept", false, {Block(0, 0, {r1}), Block(2, 8, {r2})}, 2, {2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParserSettings s = PlainSettings();
    s.take_weak_led_as_normal = row.weak_as_normal;
    FrameFixture f(s);
    f.screen.ProcessAxisValues(row.blocks.data(), static_cast<int>(row.blocks.size()));
    ASSERT_EQ(f.screen.XAxes().size(), row.x_axes);
    std::vector<int16_t> flags;
    for (const AxisRun& run : f.screen.XAxes()[0].runs) flags.push_back(run.flag);
    EXPECT_EQ(flags, row.x_flags);
    const AxisRun& first = f.screen.XAxes()[0].runs[0];
    // Every row starts with r1, whose 3 LEDs become 3 * 6 = 18 pixels.
    EXPECT_EQ(first.end - first.start, 3 * kPitch);
  }
  // The caller's blocks are never changed.
  ParserSettings s = PlainSettings();
  s.take_weak_led_as_normal = true;
  FrameFixture f(s);
  const AxisScanBlock block = Block(0, 0, {r1});
  f.screen.ProcessAxisValues(&block, 1);
  // The mapping would turn this flag into 0, so a 2 shows that it was applied to the screen's own
  // data.
  EXPECT_EQ(block.runs[0].flag, 2);
}

// The command is sent when the mode changes, not in each frame: one report with value 1 on entry
// and one with 0 on exit. The phases below therefore check the whole list so far, which also
// catches repeated reports.
TEST(CvScreenFramePath, FastSingleTouchSendsEaOnAndOffOnTheirEdges) {
  ParserSettings s = PlainSettings();
  s.fast_single = true;
  s.fast_single_speed = 0.0001;  // about a pixel a frame
  FrameFixture f(s);
  double x = 60;
  const parser::Disc other{260, 180, 9};
  auto ea_values = [&f] {
    std::vector<uint8_t> values;
    for (const UsbCommandReport& c : f.CommandsWithCode(0xEA)) values.push_back(c.bytes[2]);
    return values;
  };
  auto still = [&](int frames) {
    for (int i = 0; i < frames; ++i) f.Feed({{x, 100, 9}});
  };
  // x is shared by reference and keeps its value, so the touch goes on from where the last phase
  // left it: 60, then 108 after four steps of 12, then 156. It stays well left of the other disc
  // at 260, so the two never merge into one run.
  auto moving = [&](int frames) {
    for (int i = 0; i < frames; ++i) f.Feed({{x += 12, 100, 9}});
  };
  still(6);  // single-blob frames without a fast move
  EXPECT_TRUE(f.screen.SingleBlobFrame());
  EXPECT_TRUE(ea_values().empty());
  moving(4);  // a fast single-blob frame with one run on each main axis
  EXPECT_EQ(ea_values(), (std::vector<uint8_t>{1}));
  EXPECT_TRUE(f.screen.FastSingleMode());
  for (int i = 0; i < 3; ++i) f.Feed({{x, 100, 9}, other});  // two runs on the X main axis
  EXPECT_EQ(ea_values(), (std::vector<uint8_t>{1, 0}));
  EXPECT_FALSE(f.screen.FastSingleMode());
  // The empty frame lifts both fingers, so the next phase starts with a new single touch at rest.
  f.FeedEmpty();
  still(6);  // a single blob again, but not moving fast
  EXPECT_EQ(ea_values(), (std::vector<uint8_t>{1, 0}));
  moving(4);
  EXPECT_EQ(ea_values(), (std::vector<uint8_t>{1, 0, 1}));
}

// Results are in units of 100 ms, so a 10 ms frame reads 0.1. Wrapped clocks are taken modulo
// 65536: from 65036 to 500 is 1000 ticks of 10 us, and from 65530 to 4 is 10 ms. A standstill
// gives the default period on the device clock but the 2.5 ms floor on the millisecond clock.
TEST(CvScreenFramePath, FrameIntervalClockCases) {
  struct Step {
    uint16_t clock;
    bool device;
    float interval;  // units of 100 ms
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"device clock in 10 us units", {{0, true, 0}, {1000, true, 0.1f}}},
      {"device clock wraps at 16 bits", {{65036, true, 0}, {500, true, 0.1f}}},
      {"millisecond clock wraps at 16 bits", {{65530, false, 0}, {4, false, 0.1f}}},
      {"2.5 ms floor", {{100, false, 0}, {101, false, 0.025f}, {101, false, 0.025f}}},
      {"no time passed: the default period", {{7, true, 0}, {7, true, 0.1f}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrameFixture f;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const float v = f.screen.MeasureFrameIntervalAt(row.steps[i].clock, row.steps[i].device);
      // The first reading only sets the base for the next one, so its own result is not checked.
      if (i > 0) {
        EXPECT_NEAR(v, row.steps[i].interval, 1e-6);
      }
    }
  }
  // The millisecond clock of types 0x03 to 0x08 is the injected clock.
  platform::FakeClock clock(5000);
  // The high byte of the firmware, 0x05, is the type that selects the injected clock. The first
  // measurement takes 5000 as its base, and 16 ms later the result is 16 / 100 = 0.16.
  FrameFixture old_frame(PlainSettings(), 0x0500);
  old_frame.screen.SetFrameClock(&clock);
  old_frame.screen.MeasureFrameInterval();
  clock.Advance(16);
  EXPECT_NEAR(old_frame.screen.MeasureFrameInterval(), 0.16f, 1e-6);
}

// The average is kept as a sum and a count. Sixty samples of 100 fps give 6000; the next adds 50,
// and the 6050 over 61 samples is then scaled down to weigh as 10. Later samples thus count for
// more, and the sum stays bounded.
TEST(CvScreenFramePath, FrameRateAverageFoldsAfterSixtySamples) {
  FrameFixture f;
  uint16_t t = 0;  // the screen's first clock reading is 0 as well
  for (int i = 0; i < 60; ++i) f.screen.MeasureFrameIntervalAt(t += 10, false);  // 100 fps
  EXPECT_EQ(f.screen.FrameRateSamples(), 60);
  EXPECT_DOUBLE_EQ(f.screen.FrameRateSum(), 6000);
  f.screen.MeasureFrameIntervalAt(t += 20, false);  // 50 fps: the 61st sample folds
  EXPECT_EQ(f.screen.FrameRateSamples(), 10);
  EXPECT_DOUBLE_EQ(f.screen.FrameRateSum(), 6050.0 / 61 * 10);
  f.screen.MeasureFrameIntervalAt(t += 50, false);  // 20 fps: outside 26..400, not counted
  EXPECT_EQ(f.screen.FrameRateSamples(), 10);
}

// Boxes are resized around their centre, each side on its own. Finger-like blobs grow to the pen
// width plus one where they are smaller, and confirmed blobs that are not finger-like are cut to
// max_phy_width.
TEST(CvScreenFramePath, FitBlobSizeCases) {
  struct Row {
    const char* name;
    std::vector<int32_t> widths;
    uint8_t confirmed;
    float w, h;          // box before
    float out_w, out_h;  // box after
  };
  // With these limits a blob is finger-like if one axis is at least 12 wide or two are at least 7
  // wide. Widths 7 and 8 qualify, 7 and 3 do not.
  CCvScreen::BlobSizeLimits limits;
  limits.pen_width_x = 4;
  limits.pen_width_y = 4;
  limits.max_phy_width = 20;
  limits.min_finger_axis_width = 7;
  limits.min_certain_finger_axis_width = 12;
  limits.min_count_of_finger_axis = 2;
  const std::vector<Row> rows = {
      {"finger-like by a certain width, 2 px grows to pen + 1", {12}, 0, 2, 8, 5, 8},
      {"finger-like by two wide axes", {7, 8}, 0, 2, 2, 5, 5},
      {"one wide axis is not enough; unconfirmed is left", {7, 3}, 0, 2, 2, 2, 2},
      {"confirmed, not finger-like, 40 x 10 shrinks to 20 x 10", {}, 1, 40, 10, 20, 10},
      {"confirmed and within max_phy_width: left", {}, 1, 12, 10, 12, 10},
      {"finger-like and big enough: left", {12}, 0, 30, 30, 30, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    touchlib::CBlob b;
    b.x = 100;
    b.y = 50;
    b.box_left = b.x - row.w / 2;
    b.box_right = b.x + row.w / 2;
    b.box_top = b.y - row.h / 2;
    b.box_bottom = b.y + row.h / 2;
    b.rect_left = 100 - static_cast<int32_t>(row.w / 2);
    b.rect_right = 100 + static_cast<int32_t>(row.w / 2);
    b.rect_top = 50 - static_cast<int32_t>(row.h / 2);
    b.rect_bottom = 50 + static_cast<int32_t>(row.h / 2);
    b.segment_widths = row.widths;
    // The row's confirmed value travels in the blob's retrieved field.
    b.retrieved = row.confirmed;
    std::vector<touchlib::CBlob> blobs{b};
    CCvScreen::FitBlobSizeWith(blobs, limits);
    const touchlib::CBlob& o = blobs[0];
    EXPECT_FLOAT_EQ(o.box_right - o.box_left, row.out_w);
    EXPECT_FLOAT_EQ(o.box_bottom - o.box_top, row.out_h);
    EXPECT_FLOAT_EQ((o.box_left + o.box_right) / 2, 100);
    EXPECT_FLOAT_EQ((o.box_top + o.box_bottom) / 2, 50);
    // Half sizes are truncated before the integer rectangle is built, so a box width of 5 gives 2
    // on each side of the centre and a rectangle of 4.
    EXPECT_EQ(o.rect_right - o.rect_left, 2 * static_cast<int32_t>(row.out_w / 2));
    // The test never sets an area on the input blob, so the area is compared only in rows where
    // the resize has to compute it.
    if (row.out_w != row.w || row.out_h != row.h) {
      EXPECT_FLOAT_EQ(o.area, row.out_w * row.out_h);
    }
  }
}

// With a threshold of 6, 3 + 3 axes pass and 3 + 2 fail. A total minimum of 4 lets 2 + 2 pass
// below that threshold. In the last two rows the sum of 6 is ample, but one side has fewer axes
// than its own minimum.
TEST(CvScreenFramePath, HasEnoughAxesCases) {
  struct Row {
    int32_t min_x, min_y, min_total, threshold, x, y;
    bool enough;
  };
  const std::vector<Row> rows = {
      {1, 1, 0, 6, 3, 3, true},   {1, 1, 0, 6, 3, 2, false}, {1, 1, 4, 6, 2, 2, true},
      {1, 1, 8, 6, 3, 2, false},  {2, 1, 0, 2, 1, 5, false}, {1, 2, 0, 2, 5, 1, false},
  };
  for (const Row& row : rows) {
    ParserSettings s = PlainSettings();
    s.single_point_optimize.min_x_axis_count = row.min_x;
    s.single_point_optimize.min_y_axis_count = row.min_y;
    s.single_point_optimize.min_total_axis_count = row.min_total;
    s.single_point_optimize.threshold_axis_count = row.threshold;
    FrameFixture f(s);
    EXPECT_EQ(f.screen.HasEnoughAxes(row.x, row.y), row.enough)
        << row.min_x << " " << row.min_y << " " << row.min_total << " " << row.threshold
        << " " << row.x << " " << row.y;
  }
}

// The time stamp is stored low byte first, so 0x01020304 reads 04 03 02 01. Comparing all 100
// copied bytes also proves that the fields between the stamp and byte 64 are zero.
TEST(CvScreenFramePath, FrameEndRecordBytes) {
  const FramePoint end = CCvScreen::MakeFrameEndRecord(0x01020304);
  std::vector<uint8_t> bytes(100);
  std::memcpy(bytes.data(), &end, bytes.size());
  std::vector<uint8_t> expected(100, 0);
  expected[0] = 0x04;
  expected[1] = 0x03;
  expected[2] = 0x02;
  expected[3] = 0x01;
  expected[64] = 0xFF;
  EXPECT_EQ(bytes, expected);
}

TEST(CvScreenFramePath, TouchModeCommandIsQueuedWhenItsConditionTurnsTrue) {
  ParserSettings s = PlainSettings();
  // With a lower count of 2, a frame with one contour meets the condition and a frame with two
  // ends it. The command is sent on the change, so the second identical frame adds none.
  s.lower_point_count_of_touch_mode = 2;
  FrameFixture f(s, 0x3300);  // level-1 firmware
  ASSERT_TRUE(f.screen.FirmwareLevel1());
  const parser::Disc one{150, 100, 9};
  const parser::Disc other{260, 180, 9};
  f.Feed({one});
  f.Feed({one});
  EXPECT_EQ(f.CommandsWithCode(0xDE).size(), 1u);
  f.Feed({one, other});  // two contours: the condition ends
  f.Feed({one});
  EXPECT_EQ(f.CommandsWithCode(0xDE).size(), 2u);
  // Tracking comes back from the device-point path on the next axis frame.
  f.screen.SetPointSourceMode(0);
  f.Feed({one});
  EXPECT_EQ(f.screen.PointSourceMode(), 1);
  // The same two-then-one sequence that queued a command above queues nothing while this mode is
  // on, so the count stays at 2.
  f.screen.SetHcMode(true);
  f.Feed({one, other});
  f.Feed({one});
  EXPECT_EQ(f.CommandsWithCode(0xDE).size(), 2u);
}

TEST(CvScreenFramePath, DeviceLeavesIdleOnlyWhileIdleAndWakingFramesAreNotMatched) {
  FrameFixture f;
  const parser::Disc one{150, 100, 9};
  f.screen.SetIdleFrameCountdown(2);
  f.Feed({one});
  // Two frames are needed for the check to mean something: without the countdown, the second
  // touched frame would already give a down.
  f.Feed({one});
  EXPECT_TRUE(f.events.empty());  // not matched while the countdown is above 0
  f.screen.Tracker()->SetIdle(true);
  f.screen.SetIdleFrameCountdown(0);
  f.Feed({one});
  EXPECT_FALSE(f.screen.Tracker()->idle());
}

TEST(CvScreenFramePath, BadBlocksAreBoundedAndAllWeakEmptyFramesDoNothing) {
  FrameFixture f;
  // More blocks than a frame holds and more runs than a block holds.
  std::vector<AxisScanBlock> many(100, Block(0, 0, {{10, 2, 0}}));
  // The block claims 500 runs but its array holds only kAxisScanMaxRuns, so the count has to be
  // cut before the runs are read.
  many[0].run_count = 500;
  many[1].second_count = 9999;
  many[1].kind = 4;
  f.screen.ProcessAxisValues(many.data(), static_cast<int>(many.size()));
  EXPECT_LE(f.screen.XAxes().size(), static_cast<size_t>(CCvScreen::kMaxFrameBlocks));
  EXPECT_EQ(f.screen.MaxRunCount(), kAxisScanMaxRuns);
  // Null and empty frames.
  f.screen.ProcessAxisValues(nullptr, 3);
  f.screen.ProcessAxisValues(many.data(), -1);
  // After an empty frame, a frame whose runs draw nothing never reaches the tracker.
  FrameFixture g;
  // A run of length 0 lights no pixel. The fixture is new, so beam counts and a time stamp still
  // at 0 show that the frame was dropped before it was counted or timed.
  const AxisScanBlock zero = Block(0, 0, {{10, 0, 2}});
  g.screen.ProcessAxisValues(&zero, 1);
  EXPECT_EQ(g.screen.BeamCounts(), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(g.screen.RunningTimeStamp(), 0);
}

TEST(CvScreenFramePath, OneLockWithTheDeviceLayer) {
  FrameFixture f;
  std::vector<AxisScanBlock> blocks = parser::DiscsToBlocks(f.screen, {{150, 100, 9}});
  {
    // The device layer delivers with the output mutex held: no second lock is taken.
    std::lock_guard lock(f.screen.OutputMutex());
    f.screen.ProcessAxisValues(blocks.data(), static_cast<int>(blocks.size()));
    DeviceProperties p;
    p.x_axis_count = 3;
    p.y_axis_count = 3;
    // One LED more than the fixture's record makes this record a changed one, so the geometry is
    // rebuilt while the lock is held. An equal record would be ignored and prove nothing.
    p.x_led_count = 61;
    p.y_led_count = 40;
    p.x_offset = 1;
    p.y_offset = 1;
    p.SetSerialText("FRAME01");
    f.screen.OnHardwareProperties(p);
    EXPECT_TRUE(f.screen.IsGeometryReady());
  }
  // Another thread's frame waits for the holder.
  std::unique_lock lock(f.screen.OutputMutex());
  std::atomic<bool> done{false};
  std::thread t([&] {
    f.screen.ProcessAxisValues(blocks.data(), static_cast<int>(blocks.size()));
    done = true;
  });
  // The yield only gives the other thread a chance to reach the lock. As long as the lock is
  // honoured, done cannot become true here, whatever the timing.
  std::this_thread::yield();
  EXPECT_FALSE(done.load());
  // The unlock has to come before the join, or both threads would wait for each other forever.
  lock.unlock();
  t.join();
  EXPECT_TRUE(done.load());
}
}  // namespace parser_cv_screen_frame_path_test
