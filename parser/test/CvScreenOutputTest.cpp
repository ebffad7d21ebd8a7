#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/screen/BulkDataChannel.h"
#include "parser/CoordinateTransforms.h"
#include "parser/CvScreen.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace parser_cv_screen_output_test {
namespace {

// Records every event the screen delivers.
struct EventRecorder {
  std::vector<TouchPointData> events;
  static void Callback(const TouchPointData* event, void* context) {
    static_cast<EventRecorder*>(context)->events.push_back(*event);
  }
  // "kind:id" per event, frames separated by '|', e.g. "4:1 0:3 5:1".
  std::string Trace() const {
    std::ostringstream out;
    for (const TouchPointData& e : events) {
      if (out.tellp() > 0) out << (e.kind == kFrameBegin ? " | " : " ");
      out << e.kind << ':' << e.id;
    }
    return out.str();
  }
};

class RecordingDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t width_mm, int32_t height_mm) override {
    size_w = width_mm;
    size_h = height_mm;
  }
  void SetOptions(const JY_KV_Service::DigitizerOptionSet&) override {}
  void SetTransform(const double* values, int32_t count) override {
    transform.assign(values, values + count);
  }
  void SetMode(const DigitizerMode& mode) override {
    mode_use = mode.use != 0;
    mode_port = mode.port;
  }
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return open; }
  bool SendFrame(const TouchPointData& event) override {
    frames.push_back(event);
    return true;
  }
  void Close() override {}

  bool open = true;
  int32_t size_w = -1, size_h = -1;
  std::vector<double> transform;
  bool mode_use = false;
  int32_t mode_port = 0;
  std::vector<TouchPointData> frames;
};

// A screen with a configured frame (600 x 420 image area, bezels on every side) whose
// events are recorded. Time comes from a fake clock.
class OutputFixture : public ::testing::Test {
 protected:
  void SetUp() override { Configure(ParserSettings(), ParserScreenChoices()); }

  void Configure(ParserSettings settings, ParserScreenChoices choices) {
    screen_ = std::make_unique<CCvScreen>();
    settings.ratio_to_led_count = 6;
    settings.bezel_left = 10;
    settings.bezel_right = 10;
    settings.bezel_top = 6;
    settings.bezel_bottom = 6;
    screen_->SetConfigLoader([settings, choices](const std::string&, ParserSettings& s,
                                                 ParserScreenChoices& c) {
      s = settings;
      c = choices;
      return true;
    });
    screen_->InitParser();
    screen_->SetIdentity(0x0100, 0x3000, 0x0100);
    DeviceProperties p;
    p.x_axis_count = p.y_axis_count = 3;
    p.x_length = 5000;
    p.y_length = 6000;
    p.x_led_count = 100;
    p.y_led_count = 60;
    p.x_offset = p.y_offset = 1;
    p.SetSerialText("TEST0001");
    screen_->OnHardwareProperties(p);
    ASSERT_TRUE(screen_->IsGeometryReady());
    screen_->SetOutputCallback(&EventRecorder::Callback, &rec_);
  }

  CCvScreen& screen() { return *screen_; }
  const ParserGeometry& g() { return screen_->Geometry(); }

  // The touch area of this frame, worked out by hand. A newer frame (type 0x30) with
  // lengths 5000 and 6000 over 100 and 60 LEDs has LED spacings of 5.0 and 6.0 mm and
  // no margins. Y is the wider spacing, so the X pitch is the ratio, 6, and the Y
  // pitch 6 x 6.0 / 5.0 + 0.5 = 7.7, cut to 7: an area of 100 x 6 = 600 by
  // 60 x 7 = 420 at the origin. Bezels in image units: left 6 x 10 / 5.0 = 12, both
  // 6 x 20 / 5.0 = 24; top 7 x 6 / 6.0 = 7, both 7 x 12 / 6.0 = 14. Output units
  // span 600 - 24 = 576 by 420 - 14 = 406 image units.
  static constexpr int kAreaWidth = 600, kAreaHeight = 420;
  static constexpr int kLeft = 12, kTop = 7;
  static constexpr float kSpanX = 576, kSpanY = 406;

  // Image position of an output position (before reverse and rotation).
  static float ImageX(float out) { return kLeft + out * kSpanX / 32768.0f; }
  static float ImageY(float out) { return kTop + out * kSpanY / 32768.0f; }
  FramePoint Point(int32_t id, float out_x, float out_y) {
    FramePoint p;
    p.id = id;
    p.x = ImageX(out_x);
    p.y = ImageY(out_y);
    p.width = 4;
    p.height = 4;
    return p;
  }
  // One frame: the point events, then the frame end as the producers send it.
  void Frame(std::initializer_list<std::pair<FramePoint, int>> events) {
    for (const auto& [point, kind] : events) screen_->OutputPoints(point, kind);
    screen_->FlushTracker();
  }

  platform::FakeClock clock_{5000};
  platform::ScopedClockOverride clock_override_{clock_};
  // Declared before the screen: its release reports the last ups.
  EventRecorder rec_;
  std::unique_ptr<CCvScreen> screen_;
};

}  // namespace
}  // namespace parser_cv_screen_output_test

namespace parser_cv_screen_output_test {
TEST_F(OutputFixture, MapToOutputSpaceTable) {
  EXPECT_EQ(g().x0, 0);
  EXPECT_EQ(g().y0, 0);
  EXPECT_EQ(g().active_width, kAreaWidth);
  EXPECT_EQ(g().active_height, kAreaHeight);
  EXPECT_EQ(g().bezel_x0, kLeft);
  EXPECT_EQ(g().bezel_y0, kTop);
  EXPECT_EQ(g().bezel_width, 24);
  EXPECT_EQ(g().bezel_height, 14);
  struct Row {
    const char* name;
    int32_t reverse, orientation;
    float out_x, out_y;      // position before reverse and rotation
    float want_x, want_y;
  };
  const Row rows[] = {
      {"origin plus bezels", kReverseNone, kOrientationLandscape, 0, 0, 0, 0},
      {"far corner clamps", kReverseNone, kOrientationLandscape, 32768, 32768, 32767, 32767},
      {"beyond the origin clamps", kReverseNone, kOrientationLandscape, -500, -10, 0, 0},
      {"reverse only_x", kReverseOnlyX, kOrientationLandscape, 8192, 4096, 24576, 4096},
      {"reverse both", kReverseBothXY, kOrientationLandscape, 8192, 4096, 24576, 28672},
      {"portrait", kReverseNone, kOrientationPortrait, 1000, 2000, 30768, 1000},
      {"landscape flipped", kReverseNone, kOrientationLandscapeFlipped, 1000, 2000, 31768, 30768},
      {"portrait flipped", kReverseNone, kOrientationPortraitFlipped, 1000, 2000, 2000, 31768},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParserScreenChoices choices;
    choices.reverse = row.reverse;
    choices.orientation = row.orientation;
    Configure(ParserSettings(), choices);
    FramePoint out;
    screen().MapToOutputSpace(out, Point(1, row.out_x, row.out_y));
    EXPECT_NEAR(out.x, row.want_x, 0.05);
    EXPECT_NEAR(out.y, row.want_y, 0.05);
  }
  // The rotation on its own, with the box and the sizes.
  FramePoint p;
  p.x = 1000;
  p.y = 2000;
  p.width = 10;
  p.height = 30;
  p.box_center_x = 1000;
  p.box_center_y = 2000;
  parser::Rotate90(p, 32768, 32768);
  EXPECT_EQ(p.x, 30768);
  EXPECT_EQ(p.y, 1000);
  EXPECT_EQ(p.box_center_x, 30768);
  EXPECT_EQ(p.width, 30);
  EXPECT_EQ(p.height, 10);
}

TEST_F(OutputFixture, TransformsAreCheckedAndReplacedWhole) {
  CCvScreen::Matrix4 shift{};  // identity plus a translation of (100, 50)
  shift[0] = shift[5] = shift[10] = shift[15] = 1;
  shift[12] = 100;
  shift[13] = 50;
  EXPECT_TRUE(screen().StoreDeviceTransform(shift));
  EXPECT_TRUE(screen().DeviceTransformSet());
  FramePoint out;
  screen().MapToOutputSpace(out, Point(1, 1000, 1000));
  EXPECT_NEAR(out.x, 1100, 0.05);
  EXPECT_NEAR(out.y, 1050, 0.05);

  // w = 0 at the point: the projective step leaves it as it was.
  CCvScreen::Matrix4 flat{};
  flat[0] = flat[5] = 1;
  float x = 7, y = 9;
  EXPECT_FALSE(CCvScreen::ApplyProjective(x, y, flat));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
  EXPECT_TRUE(screen().SetScreenCalibration(flat));
  screen().MapToOutputSpace(out, Point(1, 1000, 1000));
  EXPECT_NEAR(out.x, 1100, 0.05);

  // A matrix with a value that is not finite is refused; the old one stays.
  CCvScreen::Matrix4 bad = shift;
  bad[4] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(screen().StoreDeviceTransform(bad));
  bad[4] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(screen().SetScreenCalibration(bad));
  screen().MapToOutputSpace(out, Point(1, 1000, 1000));
  EXPECT_NEAR(out.x, 1100, 0.05);

  // A point that is not a number maps to 0, never into an integer conversion.
  FramePoint nan_point = Point(1, 0, 0);
  nan_point.x = std::numeric_limits<float>::quiet_NaN();
  screen().MapToOutputSpace(out, nan_point);
  EXPECT_EQ(out.x, 0);
}

TEST_F(OutputFixture, OneTouchIsBracketedAndFramesAreNumbered) {
  screen().SetRunningTimeStamp(1234);
  // A frame with no points produces nothing.
  screen().FlushTracker();
  EXPECT_TRUE(rec_.events.empty());

  Frame({{Point(3, 16384, 8192), kTouchDown}});
  ASSERT_EQ(rec_.Trace(), "4:1 0:3 5:1");
  const TouchPointData& begin = rec_.events[0];
  EXPECT_EQ(begin.x, 1234u);
  const TouchPointData& down = rec_.events[1];
  EXPECT_NEAR(down.x, 16384, 1);
  EXPECT_NEAR(down.y, 8192, 1);
  EXPECT_EQ(down.device_flags, kNoDeviceFlag);
  const TouchPointData& end = rec_.events[2];
  EXPECT_EQ(end.device_flags, kNoDeviceFlag);
  EXPECT_EQ(end.point_class, 0);
  EXPECT_EQ(end.x, 0u);
  EXPECT_EQ(screen().IdsDown().count(3), 1u);

  Frame({{Point(3, 16500, 8192), kTouchMove}});
  Frame({{Point(3, 16500, 8192), kTouchUp}});
  EXPECT_EQ(rec_.Trace(), "4:1 0:3 5:1 | 4:2 1:3 5:2 | 4:3 2:3 5:3");
  EXPECT_TRUE(screen().IdsDown().empty());
  screen().FlushTracker();  // nothing more was output
  EXPECT_EQ(rec_.events.size(), 9u);

  // Ids outside 0..127 never reach the per-id tables or the consumer.
  rec_.events.clear();
  Frame({{Point(128, 100, 100), kTouchDown}, {Point(-1, 100, 100), kTouchDown}});
  EXPECT_TRUE(rec_.events.empty());
  EXPECT_TRUE(screen().IdsDown().empty());
}

TEST_F(OutputFixture, ListenerCallsStampTheRunningTime) {
  screen().SetRunningTimeStamp(777);
  touchlib::FingerEventRecord record;
  record.id = 5;
  // A touch found in the touch image names its pixel; it is reported at the pixel's
  // centre, half a pixel on.
  record.x = ImageX(2000) - 0.5f;
  record.y = ImageY(3000) - 0.5f;
  record.external_value = 12;  // overwritten by the running time stamp
  record.class_byte = kNoDeviceFlag;
  screen().OnFingerDown(record);
  screen().FlushTracker();
  ASSERT_EQ(rec_.Trace(), "4:1 0:5 5:1");
  EXPECT_EQ(rec_.events[1].time, 777);
  EXPECT_NEAR(rec_.events[1].x, 2000, 1);
  EXPECT_NEAR(rec_.events[1].y, 3000, 1);
}

TEST_F(OutputFixture, NoCallbackRunsThePipelineButEmitsNothing) {
  screen().SetOutputCallback(nullptr, nullptr);
  Frame({{Point(1, 100, 100), kTouchDown}});
  EXPECT_EQ(screen().FrameCounter(), 0);
  EXPECT_EQ(screen().IdsDown().size(), 1u);
}

TEST_F(OutputFixture, BorderCheckReleasesAndRestoresTouches) {
  screen().SetOutputSwitches(0, 1, 1.0f);
  Frame({{Point(1, 1000, 1000), kTouchDown}});
  Frame({{Point(1, -50, 1000), kTouchMove}});   // leaves: up
  Frame({{Point(1, -80, 1000), kTouchMove}});   // still outside: nothing
  Frame({{Point(1, 900, 1000), kTouchMove}});   // re-enters: down
  Frame({{Point(1, 900, 40000), kTouchMove}});  // leaves at the far side: up
  Frame({{Point(1, 900, 40000), kTouchUp}});    // its up already went out
  Frame({{Point(1, 500, 500), kTouchDown}});    // a new touch with the same id
  EXPECT_EQ(rec_.Trace(),
            "4:1 0:1 5:1 | 4:2 2:1 5:2 | 4:3 5:3 | 4:4 0:1 5:4 | 4:5 2:1 5:5 | 4:6 5:6 | "
            "4:7 0:1 5:7");
  EXPECT_FALSE(screen().OutOfRange(1));
  // The up event of the release is clamped into the output space.
  EXPECT_EQ(rec_.events[4].x, 0u);

  // Border check off: points at the edge pass as they are.
  rec_.events.clear();
  screen().SetOutputSwitches(0, 0, 1.0f);
  Frame({{Point(1, 500, 500), kTouchUp}});
  Frame({{Point(2, -50, 500), kTouchDown}});
  EXPECT_EQ(rec_.Trace(), "4:8 2:1 5:8 | 4:9 0:2 5:9");
}

TEST_F(OutputFixture, BorderCheckNeverReportsATouchThatIsNotDown) {
  // Each id gets one down and one up: a touch that goes down outside the area is
  // not reported until it enters, and a released touch reports nothing more outside.
  screen().SetOutputSwitches(0, 1, 1.0f);
  Frame({{Point(1, -50, 1000), kTouchDown}});   // down outside: nothing
  Frame({{Point(1, -60, 1000), kTouchMove}});   // still outside: nothing
  Frame({{Point(1, 800, 1000), kTouchMove}});   // enters: down
  Frame({{Point(1, 800, 1000), kTouchUp}});
  Frame({{Point(2, 500, -10), kTouchDown}});    // down outside and lifted there
  Frame({{Point(2, 500, -10), kTouchUp}});
  EXPECT_EQ(rec_.Trace(), "4:1 5:1 | 4:2 5:2 | 4:3 0:1 5:3 | 4:4 2:1 5:4 | 4:5 5:5 | 4:6 5:6");
  EXPECT_FALSE(screen().OutOfRange(1));
  EXPECT_FALSE(screen().OutOfRange(2));
}

TEST_F(OutputFixture, OutsideAreaFilterSequences) {
  screen().SetIdentity(0x0100, 0x3100, 0x7100);
  const uint8_t features[] = {0x04};
  screen().SetFeatureBytes(features);
  screen().SetHcMode(true);
  EXPECT_FALSE(screen().UsesOutsideAreaFilter());
  screen().SetHfTableMode(true);
  ASSERT_TRUE(screen().UsesOutsideAreaFilter());
  // The margin is six image units beyond the area; eight units left of it is
  // -8 x 32768 / 576 output units.
  const float far = -32768.0f * 8 / kSpanX;

  Frame({{Point(1, 1000, 1000), kTouchDown}});
  Frame({{Point(1, far, 1000), kTouchMove}});  // first move beyond the margin: release
  Frame({{Point(1, far, 1200), kTouchMove}});  // further outside moves: no frame at all
  Frame({{Point(1, 800, 1200), kTouchMove}});  // back inside: a new down
  Frame({{Point(1, 800, 1200), kTouchUp}});
  EXPECT_EQ(rec_.Trace(), "4:1 0:1 5:1 | 4:2 2:1 5:2 | 4:3 0:1 5:3 | 4:4 2:1 5:4");

  // A down beyond the margin is swallowed; its up outside is too.
  rec_.events.clear();
  Frame({{Point(2, far, 500), kTouchDown}});
  Frame({{Point(2, far, 600), kTouchMove}});
  Frame({{Point(2, far, 600), kTouchUp}});
  EXPECT_TRUE(rec_.events.empty());
  // Released outside, then lifted outside: nothing after the release.
  Frame({{Point(3, 500, 500), kTouchDown}});
  Frame({{Point(3, far, 500), kTouchMove}});
  Frame({{Point(3, far, 500), kTouchUp}});
  EXPECT_EQ(rec_.Trace(), "4:5 0:3 5:5 | 4:6 2:3 5:6");
}

TEST_F(OutputFixture, ReleaseWaitsForADigitizerAndSendsTwoFrames) {
  Frame({{Point(1, 1000, 1000), kTouchDown}});
  ASSERT_EQ(screen().FrameCounter(), 1);
  screen().ReleaseAllTouches();
  EXPECT_TRUE(screen().ReleasePending());

  auto digitizer = std::make_shared<RecordingDigitizer>();
  screen().MutableSettings().digitizer_inject = true;
  screen().MutableSettings().digitizer_inject_port = 4321;
  screen().SetDigitizer(digitizer);
  EXPECT_FALSE(screen().ReleasePending());
  EXPECT_TRUE(digitizer->mode_use);
  EXPECT_EQ(digitizer->mode_port, 4321);
  EXPECT_EQ(digitizer->size_w, 500);  // 100 LEDs 5.0 mm apart
  EXPECT_EQ(digitizer->size_h, 360);  // 60 LEDs 6.0 mm apart
  EXPECT_TRUE(digitizer->transform.empty());  // digitizer_calibration is off
  std::string trace;
  for (const TouchPointData& e : digitizer->frames) {
    trace += std::to_string(e.kind) + ":" + std::to_string(e.id) + " ";
    EXPECT_EQ(e.digitizer, nullptr);
  }
  EXPECT_EQ(trace, "4:2 0:2 5:2 4:3 2:3 5:3 ");
  EXPECT_EQ(screen().FrameCounter(), 3);

  // From now on every event carries the digitizer.
  rec_.events.clear();
  Frame({{Point(2, 1000, 1000), kTouchDown}});
  ASSERT_EQ(rec_.Trace(), "4:4 0:2 5:4");
  for (const TouchPointData& e : rec_.events) EXPECT_EQ(e.digitizer.get(), digitizer.get());

  // A release with a digitizer attached goes out at once; nothing reaches the callback.
  rec_.events.clear();
  screen().ReleaseAllTouches();
  EXPECT_EQ(digitizer->frames.size(), 12u);
  EXPECT_EQ(digitizer->frames[6].id, 5);
  EXPECT_TRUE(rec_.events.empty());
}

TEST_F(OutputFixture, PluginPointIds) {
  EXPECT_EQ(screen().RemapPluginPointId(16, 300, kTouchDown), -1);
  EXPECT_EQ(screen().RemapPluginPointId(15, 5, kTouchDown), -1);
  EXPECT_EQ(screen().RemapPluginPointId(20, 5, kTouchDown), 0);
  EXPECT_EQ(screen().RemapPluginPointId(21, 5, kTouchDown), 1);  // own id space per source
  EXPECT_EQ(screen().RemapPluginPointId(20, 5, kTouchMove), 0);
  EXPECT_EQ(screen().RemapPluginPointId(20, 5, kTouchUp), 0);
  EXPECT_EQ(screen().RemapPluginPointId(20, 5, kTouchMove), -1);  // ended
  EXPECT_EQ(screen().RemapPluginPointId(20, 9, kTouchDown), 0);   // the id came free
  EXPECT_EQ(screen().RemapPluginPointId(20, 9, 7), 0);
}

TEST_F(OutputFixture, PluginPointsAreScaledBackAndRenumbered) {
  std::vector<std::string> failed;
  screen().FilterPlugins().LoadFromFolder(KAVREL_PARSER_TEST_FILTERS, &failed);
  ASSERT_TRUE(screen().FilterPlugins().HasPlugins());
  ASSERT_TRUE(failed.empty());
  auto plugin_point = [this](int32_t id, float x, int32_t source, int32_t new_id) {
    FramePoint p = Point(id, x, 9000);
    p.reserved3 = source;
    p.reserved4 = new_id;
    return p;
  };
  Frame({{plugin_point(1, 4000, 0, 0), kTouchDown},      // a finger: passes as it is
         {plugin_point(2, 8000, 16, 300), kTouchDown},   // plug-in id out of range: dropped
         {plugin_point(3, 12000, 20, 0), kTouchDown},    // plug-in source 20: new id 0
         {plugin_point(4, 16000, 15, 0), kTouchDown}});  // class 15: its own id
  ASSERT_EQ(rec_.Trace(), "4:1 0:1 0:0 0:4 5:1");
  EXPECT_NEAR(rec_.events[1].x, 4000, 1);   // scaled for the plug-in and back
  EXPECT_NEAR(rec_.events[2].x, 12000, 1);
  EXPECT_NEAR(rec_.events[2].y, 9000, 1);
  EXPECT_EQ(rec_.events[2].point_class, 20);

  // The plug-in point's up is held back behind the frame's other points.
  rec_.events.clear();
  Frame({{plugin_point(3, 12000, 20, 0), kTouchUp}, {plugin_point(1, 4100, 0, 0), kTouchMove}});
  EXPECT_EQ(rec_.Trace(), "4:2 1:1 2:0 5:2");
}

TEST_F(OutputFixture, SequenceFlagsAtTheFirstDown) {
  struct Row {
    int32_t passive_option, border_option;
    bool non_4k_pen, digitizer_open;
    bool want_passive, want_border;
  };
  const Row rows[] = {
      {0, 0, true, true, false, false},
      {1, 1, true, true, true, true},
      {1, 1, true, false, false, true},   // an attached digitizer that is closed
      {1, 2, false, true, false, false},  // this frame has no border capability
      {2, 3, true, true, false, false},   // feature bit 0 is off on this frame
  };
  for (const Row& row : rows) {
    Configure(ParserSettings(), ParserScreenChoices());
    screen().MutableSettings().stylus.use_passive_pen_on_non_4K = row.non_4k_pen;
    auto digitizer = std::make_shared<RecordingDigitizer>();
    digitizer->open = row.digitizer_open;
    screen().SetDigitizer(digitizer);
    screen().SetOutputSwitches(row.passive_option, row.border_option, 1.0f);
    Frame({{Point(1, 100, 100), kTouchDown}});
    EXPECT_EQ(screen().PassivePenFlag(), row.want_passive) << row.passive_option;
    EXPECT_EQ(screen().BorderCheckFlag(), row.want_border) << row.border_option;
    // Later downs of the same sequence keep the flags.
    screen().SetOutputSwitches(0, 0, 1.0f);
    Frame({{Point(2, 100, 100), kTouchDown}});
    EXPECT_EQ(screen().BorderCheckFlag(), row.want_border);
  }
}

TEST_F(OutputFixture, FastSingleTouchRaisesTheFastMoveFlag) {
  screen().MutableSettings().fast_single = true;
  screen().MutableSettings().fast_single_speed = 0.05;
  // The speed per hundredth of the output scale 65536 / (500 + 360) mm of the extents.
  const double limit = 0.05 * (65536.0 / 860.0) / 0.01;
  FramePoint p = Point(1, 100, 100);
  p.smoothed_delta_x = static_cast<float>(limit * 0.7);
  p.smoothed_delta_y = static_cast<float>(limit * 0.7);  // |d| just under the limit
  screen().SetSingleBlobFrame(true);
  screen().OutputPoints(p, kTouchDown);
  EXPECT_FALSE(screen().FastMoveFlag());
  p.smoothed_delta_y = static_cast<float>(limit * 0.8);
  screen().SetSingleBlobFrame(false);
  screen().OutputPoints(p, kTouchMove);
  EXPECT_FALSE(screen().FastMoveFlag());
  screen().SetSingleBlobFrame(true);
  screen().OutputPoints(p, kTouchMove);
  EXPECT_TRUE(screen().FastMoveFlag());
}

TEST_F(OutputFixture, ShippedStagesKeepEveryTouchBracketed) {
  ParserSettings s;
  s.smooth = true;
  s.smooth_config.algorithm = kSmoothingMoreSmooth;
  s.anti_jitter = true;
  s.click_optimize = true;
  s.width_height_smooth = true;
  Configure(s, ParserScreenChoices());
  screen().SmoothingStage().SetMode(kSmoothingMoreSmooth);
  AntiJitterSettings jitter;
  jitter.use = true;
  screen().AntiJitter().AssignSettings(jitter);
  ClickOptimizeSettings click;
  click.use = true;
  screen().Clicks().AssignSettings(click);
  screen().WidthHeight().AssignSettings(true, 5);

  // Two fingers drag across the area; the second lifts first.
  for (int f = 0; f < 30; ++f) {
    clock_.Advance(10);
    screen().SetRunningTimeStamp(f * 10);
    const float t = static_cast<float>(f) * 1000.0f;
    const int kind = f == 0 ? kTouchDown : kTouchMove;
    screen().OutputPoints(Point(4, 2000 + t, 3000), kind);
    if (f < 20) screen().OutputPoints(Point(9, 30000 - t, 20000), f == 0 ? kTouchDown : kTouchMove);
    if (f == 20) screen().OutputPoints(Point(9, 30000 - t, 20000), kTouchUp);
    screen().FlushTracker();
  }
  screen().OutputPoints(Point(4, 31000, 3000), kTouchUp);
  screen().FlushTracker();
  for (int f = 0; f < 5; ++f) screen().FlushTracker();

  std::map<int32_t, std::string> per_id;
  bool in_frame = false;
  int32_t frame = 0;
  for (const TouchPointData& e : rec_.events) {
    if (e.kind == kFrameBegin) {
      EXPECT_FALSE(in_frame);
      in_frame = true;
      frame = e.id;
      continue;
    }
    ASSERT_TRUE(in_frame);
    if (e.kind == kFrameEnd) {
      EXPECT_EQ(e.id, frame);
      in_frame = false;
      continue;
    }
    EXPECT_LE(e.x, 32767u);
    EXPECT_LE(e.y, 32767u);
    std::string& seq = per_id[e.id];
    const char c = e.kind == kTouchDown ? 'D' : e.kind == kTouchMove ? 'M' : 'U';
    if (seq.empty() || seq.back() != c || c != 'M') seq += c;
  }
  EXPECT_FALSE(in_frame);
  EXPECT_EQ(per_id[4], "DMU");
  EXPECT_EQ(per_id[9], "DMU");
}

// ---- Idle handling ----

class IdleFixture : public ::testing::Test {
 protected:
  IdleFixture() { screen_.InitParser(); }
  ~IdleFixture() override { screen_.StopIdleThread(); }

  static CCvScreen::IdleConfig Levels() {
    CCvScreen::IdleConfig c;
    c.enable = true;
    c.scan_interval = 3600 * 1000;  // the thread never checks by itself during a test
    c.ignore_count = 3;
    c.levels = {{60000, 100}, {300000, 500}};
    return c;
  }

  platform::FakeClock clock_{100000};
  platform::ScopedClockOverride clock_override_{clock_};
  CCvScreen screen_;
};

TEST_F(IdleFixture, LevelsFollowTheTimeWithoutTouches) {
  screen_.SetIdleConfig(Levels());
  ASSERT_TRUE(screen_.IdleThreadRunning());
  screen_.RunFrameIdleHook();  // the last touch, now
  clock_.Advance(59999);
  screen_.RunIdleCheck();
  EXPECT_EQ(screen_.CurrentIdleInterval(), 0);
  EXPECT_FALSE(screen_.Channel().IsIdle());

  clock_.Advance(1);
  screen_.RunIdleCheck();
  EXPECT_EQ(screen_.CurrentIdleInterval(), 100);
  EXPECT_TRUE(screen_.Channel().IsIdle());
  EXPECT_TRUE(screen_.Tracker()->idle());
  EXPECT_EQ(screen_.IdleFrameCountdown(), 3);

  clock_.Advance(240000);
  screen_.RunIdleCheck();
  EXPECT_EQ(screen_.CurrentIdleInterval(), 500);

  // A touch restores the full rate; the countdown runs down to 0 and stays there.
  for (int i = 0; i < 5; ++i) screen_.RunFrameIdleHook();
  EXPECT_EQ(screen_.CurrentIdleInterval(), 0);
  EXPECT_FALSE(screen_.Channel().IsIdle());
  EXPECT_FALSE(screen_.Tracker()->idle());
  EXPECT_EQ(screen_.IdleFrameCountdown(), 0);
}

TEST_F(IdleFixture, DisablingLeavesIdleAtOnceAndNoLevelsDisable) {
  screen_.SetIdleConfig(Levels());
  clock_.Advance(70000);
  screen_.RunIdleCheck();
  ASSERT_TRUE(screen_.Channel().IsIdle());

  CCvScreen::IdleConfig off = Levels();
  off.enable = false;
  screen_.SetIdleConfig(off);
  EXPECT_FALSE(screen_.Channel().IsIdle());
  EXPECT_EQ(screen_.CurrentIdleInterval(), 0);
  clock_.Advance(400000);
  screen_.RunIdleCheck();  // the running thread does nothing while disabled
  EXPECT_EQ(screen_.CurrentIdleInterval(), 0);

  CCvScreen::IdleConfig no_levels = Levels();
  no_levels.levels.clear();
  screen_.SetIdleConfig(no_levels);
  EXPECT_FALSE(screen_.IdleEnabled());
  screen_.StopIdleThread();
  EXPECT_FALSE(screen_.IdleThreadRunning());
}

// The idle thread sleeps over the checks that could not apply a level: until the next
// level's timeout, but never past the first level's timeout (a touch just after a
// check makes the first level due that long after it).
TEST(IdleScans, UntilTheNextLevelBoundedByTheFirst) {
  const std::map<int32_t, int32_t> levels = {{60000, 100}, {300000, 500}};
  struct Row {
    std::map<int32_t, int32_t> levels;
    uint32_t elapsed, scan, scans;
  };
  const Row rows[] = {
      {levels, 0, 500, 120},        // the first level a whole timeout away
      {levels, 59999, 500, 1},      // due at the next check
      {levels, 60000, 500, 120},    // the second level is further than a touch's first
      {levels, 299800, 500, 1},     // the second level within the next scan
      {levels, 400000, 500, 120},   // every level reached: only a touch changes that
      {{{6000, 20}}, 1000, 700, 8},  // 5000 ms, rounded up to whole scans
      {{{0, 20}, {60000, 50}}, 5, 500, 1},  // a level reached at every check
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.elapsed);
    EXPECT_EQ(CCvScreen::IdleScansUntilNextLevel(r.levels, r.elapsed, r.scan), r.scans);
  }
}

TEST_F(IdleFixture, ThreadFailureLeavesIdleOff) {
  platform::FailNextThreadStartsForTesting(1);
  screen_.SetIdleConfig(Levels());
  EXPECT_FALSE(screen_.IdleThreadRunning());
  EXPECT_FALSE(screen_.IdleEnabled());
}
}  // namespace parser_cv_screen_output_test
