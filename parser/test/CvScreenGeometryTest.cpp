/*
 * Sends hardware property records to a CCvScreen and checks what it derives from them: geometry,
 * slope tables, adjusted settings, notices, the model record and the values handed to the tracker
 * and a digitizer. Each case sets an identity and then a record; a new serial makes the screen
 * load settings through the fixture's loader, after which sizes are computed and passed on. The
 * screen remembers the last record and serial, so several cases send a second record to see what
 * is repeated and what is skipped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parser/CvScreen.h"

namespace parser_cv_screen_geometry_test {
namespace {

// The high byte of firmware is the hardware type, which together with build decides whether the
// record is read as newer or older hardware. The defaults describe a newer frame.
struct Frame {
  uint16_t firmware = 0x3000;
  uint16_t build = 0x0100;
  DeviceProperties props;
};

// A screen whose settings come from the test and whose notices are recorded.
class ScreenFixture {
 public:
  // The callbacks are installed before InitParser and before any record, so no notice or load can
  // be missed. They capture this, so a fixture must stay where it was built.
  explicit ScreenFixture(const ParserSettings& settings = ParserSettings()) : settings_(settings) {
    // The loader reads settings_, choices and load_ok at the moment of the call, so a test can
    // change them between two records. It fills both outputs even when it reports failure.
    screen.SetConfigLoader([this](const std::string&, ParserSettings& s, ParserScreenChoices& c) {
      ++loads;
      s = settings_;
      c = choices;
      return load_ok;
    });
    screen.SetNoticeFunction(
        [this](int category, int code, uint32_t value) { notices.push_back({category, code, value}); });
    screen.SetTextNoticeFunction(
        [this](int category, int code, const std::string& text) { texts.push_back({category, code, text}); });
    // This callback gets its context as a plain pointer, so the lambda captures nothing and casts
    // back to the fixture. The bytes are copied, so the stored records do not depend on the
    // screen's buffer.
    screen.SetPropertyCallback(
        [](const uint8_t* record, void* context) {
          auto* self = static_cast<ScreenFixture*>(context);
          self->records.emplace_back(record, record + kModelRecordSize);
        },
        this);
    screen.InitParser();
  }
  // The identity must be set first, because the record is interpreted by firmware type and build.
  void Apply(const Frame& f) {
    screen.SetIdentity(0x0100, f.firmware, f.build);
    screen.OnHardwareProperties(f.props);
  }

  struct Notice {
    int category, code;
    uint32_t value;
  };
  struct Text {
    int category, code;
    std::string text;
  };
  CCvScreen screen;
  ParserSettings settings_;
  ParserScreenChoices choices;
  bool load_ok = true;
  // Counts calls of the loader, including those that report failure.
  int loads = 0;
  std::vector<Notice> notices;
  std::vector<Text> texts;
  std::vector<std::vector<uint8_t>> records;
};

// The unit of the lengths depends on the hardware type. Newer frames give the LED spacing in
// thousandths of a millimetre, so 5000 is 5.0 mm; older ones give the whole side in millimetres,
// so 400 over 80 LEDs is 5.0 mm. The offsets are the LED steps between neighbouring axes: three
// axes with offset 1 have slopes -1, 0 and 1.
DeviceProperties Props(uint16_t leds_x, uint16_t leds_y, uint16_t len_x, uint16_t len_y,
                       uint16_t axes_x = 3, uint16_t axes_y = 3, int16_t off_x = 1,
                       int16_t off_y = 1) {
  DeviceProperties p;
  p.x_axis_count = axes_x;
  p.y_axis_count = axes_y;
  p.x_length = len_x;
  p.y_length = len_y;
  p.x_led_count = leds_x;
  p.y_led_count = leds_y;
  p.x_offset = off_x;
  p.y_offset = off_y;
  p.SetSerialText("TEST0001");
  return p;
}

}  // namespace
}  // namespace parser_cv_screen_geometry_test

namespace parser_cv_screen_geometry_test {
struct GeometryRow {
  const char* name;
  uint16_t firmware, build;
  DeviceProperties props;
  double phy_x, phy_y;        // settings x/y_led_phy_length
  // A ratio of -1 leaves that scale unused. The rows for newer hardware scale by pixels per LED,
  // the older one by pixels per millimetre.
  int32_t ratio_led;          // ratio_to_led_count
  double ratio_phys;          // ratio_to_physical
  double margin_left;         // assembly margin
  // Expected.
  double sp_x, sp_y;
  // w and h are the full image, aw and ah the part covered by LEDs, x0 the left edge of that part,
  // and px and py the pixels per LED.
  int32_t w, h, x0, aw, ah, px, py;
  int32_t axes_x;
};

TEST(CvScreenGeometry, TableOfRecords) {
  // In the first row the smaller spacing, 5 mm, gets 6 pixels, and the 6 mm side gets 6 * 6 / 5 =
  // 7.2, rounded to 7. The active part is 100 * 6 = 600 by 60 * 7 = 420. The 10 mm margin is two
  // LED spacings, or 12 pixels, so x0 is 12 and the width 612.
  const GeometryRow rows[] = {
      // Newer hardware, pitch ratio 6 on the smaller spacing, 10 mm left margin.
      {"ratio6", 0x3000, 0x100, Props(100, 60, 5000, 6000), 0, 0, 6, -1, 10,
       5.0, 6.0, 612, 420, 12, 600, 420, 6, 7, 3},
      // Spacing from the settings wins over the record's lengths.
      {"settings spacing", 0x3000, 0x100, Props(10, 8, 5000, 6000), 4.0, 4.0, 2, -1, 0,
       4.0, 4.0, 20, 16, 0, 20, 16, 2, 2, 3},
      // Type 0x19 without lengths: 6.5 mm.
      {"type19", 0x1900, 0x100, Props(10, 8, 0, 0), 0, 0, 1, -1, 0,
       6.5, 6.5, 10, 8, 0, 10, 8, 1, 1, 3},
      // Type 0x29 class without lengths: 5.4 by 7.5; px 4, py 4 * 7.5 / 5.4 + 0.5 = 6.
      {"type29", 0x2900, 0x100, Props(10, 8, 0, 0), 0, 0, 4, -1, 0,
       5.4, 7.5, 40, 48, 0, 40, 48, 4, 6, 3},
      // Plain fallback: 5.4 both ways.
      {"fallback", 0x3000, 0x100, Props(10, 8, 0, 0), 0, 0, 3, -1, 0,
       5.4, 5.4, 30, 24, 0, 30, 24, 3, 3, 3},
      // Older hardware (type 0x03 below build 0x12): 400 x 300 mm at 1 px/mm gives
      // H 300 < 450, so H = 450 and W = 400 * 450 / 300. AxisCnt 4 is parsed as 3.
      {"older", 0x0300, 0x0010, Props(80, 60, 400, 300, 4, 4), 0, 0, -1, 1.0, 0,
       5.0, 5.0, 600, 450, 0, 600, 450, 1, 1, 3},
  };
  for (const GeometryRow& row : rows) {
    SCOPED_TRACE(row.name);
    ParserSettings s;
    s.x_led_phy_length = row.phy_x;
    s.y_led_phy_length = row.phy_y;
    s.ratio_to_led_count = row.ratio_led;
    s.ratio_to_physical = row.ratio_phys;
    s.assembly_margin_left = row.margin_left;
    ScreenFixture f(s);
    f.Apply({row.firmware, row.build, row.props});
    ASSERT_TRUE(f.screen.IsGeometryReady());
    const ParserGeometry& g = f.screen.Geometry();
    EXPECT_DOUBLE_EQ(g.spacing_x, row.sp_x);
    EXPECT_DOUBLE_EQ(g.spacing_y, row.sp_y);
    EXPECT_EQ(g.width, row.w);
    EXPECT_EQ(g.height, row.h);
    EXPECT_EQ(g.x0, row.x0);
    EXPECT_EQ(g.active_width, row.aw);
    EXPECT_EQ(g.active_height, row.ah);
    // Pixels per LED are compared only for newer hardware, since the older frame's image is scaled
    // as a whole.
    if (g.newer_hardware) {
      EXPECT_EQ(g.pitch_x, row.px);
      EXPECT_EQ(g.pitch_y, row.py);
    }
    EXPECT_EQ(g.axis_count_x, row.axes_x);
    // k is pixels per millimetre, taken over both sides together; k_out spreads the same physical
    // sum over 65536 steps.
    EXPECT_FLOAT_EQ(static_cast<float>(g.k),
                    static_cast<float>(row.w + row.h) / static_cast<float>(g.phys_x + g.phys_y));
    EXPECT_DOUBLE_EQ(g.k_out, 65536.0 / (g.phys_x + g.phys_y));
    EXPECT_EQ(f.screen.Image().width(), row.w);
    // Rows are padded to a multiple of four bytes, so code that walks the image must step by
    // stride and not by width: a 10-pixel row takes at least 12.
    EXPECT_EQ(f.screen.Image().stride() % 4, 0);
  }
}

// The accept range limits which slopes get a table. For X, 0 to 0 leaves only the main axis and
// sets x_only_main; for Y, -1 to 1 leaves only slope 0 of -8, 0 and 8. A slope without a table is
// looked up as null, so callers have to check the pointer.
TEST(CvScreenGeometry, AcceptRangeAndEmptySlopes) {
  ParserSettings s;
  s.ratio_to_led_count = 2;
  s.axis_ignorer.use_accept_range = true;
  s.axis_ignorer.accept_x_min = 0;
  s.axis_ignorer.accept_x_max = 0;
  s.axis_ignorer.accept_y_min = -1;
  s.axis_ignorer.accept_y_max = 1;
  ScreenFixture f(s);
  // X slopes -1, 0, 1; Y slopes -8, 0, 8 (8 LEDs: the slanted Y ranges are empty).
  f.Apply({0x3000, 0x100, Props(10, 8, 5400, 5400, 3, 3, 1, 8)});
  ASSERT_TRUE(f.screen.IsGeometryReady());
  const AxisIgnorerConfig& a = f.screen.Settings().axis_ignorer;
  EXPECT_TRUE(a.x_only_main);
  EXPECT_EQ(a.x_slope_min, 0);
  EXPECT_EQ(a.x_slope_max, 0);
  EXPECT_EQ(f.screen.XTableForSlope(-1), nullptr);
  ASSERT_NE(f.screen.XTableForSlope(0), nullptr);
  EXPECT_EQ(f.screen.YTableForSlope(8), nullptr);
  EXPECT_EQ(f.screen.YTableForSlope(-8), nullptr);
  ASSERT_NE(f.screen.YTableForSlope(0), nullptr);
  // Empty range sets x_all.
  ParserSettings e = s;
  // The minimum of 1 is now above the maximum of 0, so no X slope can match and even the main axis
  // loses its table.
  e.axis_ignorer.accept_x_min = 1;
  ScreenFixture g(e);
  g.Apply({0x3000, 0x100, Props(10, 8, 5400, 5400)});
  EXPECT_TRUE(g.screen.Settings().axis_ignorer.x_all);
  EXPECT_EQ(g.screen.XTableForSlope(0), nullptr);
}

// Five axes a side two LEDs apart: slopes -4, -2, 0, 2, 4. Every slope finds its own
// table, none between or beyond them.
TEST(CvScreenGeometry, SlopeLookupsFindEachTableAndNothingBetween) {
  ScreenFixture f;
  f.Apply({0x3000, 0x100, Props(20, 16, 5400, 5400, 5, 5, 2, 2)});
  ASSERT_TRUE(f.screen.IsGeometryReady());
  for (int32_t slope = -7; slope <= 7; ++slope) {
    SCOPED_TRACE(slope);
    // Odd slopes fall between tables, and 6 and -6 are even but beyond the outermost axis, which
    // is two steps of 2 from the middle. The remainder test also holds for negative slopes, as
    // only a result of 0 counts.
    const bool accepted = slope % 2 == 0 && slope >= -4 && slope <= 4;
    for (const parser::SlopeTable* t :
         {f.screen.XTableForSlope(slope), f.screen.YTableForSlope(slope)}) {
      ASSERT_EQ(t != nullptr, accepted);
      if (t != nullptr) {
        EXPECT_EQ(t->slope, slope);
      }
    }
  }
}

TEST(CvScreenGeometry, SameRecordTwiceChangesNothing) {
  ScreenFixture f;
  const Frame frame{0x3000, 0x100, Props(10, 8, 5400, 5400)};
  f.Apply(frame);
  ASSERT_TRUE(f.screen.IsGeometryReady());
  f.Apply(frame);
  EXPECT_TRUE(f.screen.IsGeometryReady());
  // Both arrivals are counted, but the second has no effect: settings are loaded once and one
  // model record is sent.
  EXPECT_EQ(f.screen.RecordCount(), 2);
  EXPECT_EQ(f.loads, 1);
  EXPECT_EQ(f.records.size(), 1u);
  // A changed record with the same serial keeps the loaded settings.
  Frame other = frame;
  // Only the LED count changes. The geometry must follow it, while the load count stays at 1
  // because loading depends on the serial.
  other.props.x_led_count = 12;
  f.Apply(other);
  EXPECT_EQ(f.loads, 1);
  EXPECT_EQ(f.screen.Geometry().led_count_x, 12);
}

// Each record fails for its own reason. Older hardware has no default spacing to fall back on,
// unlike the newer types, and 60000 LEDs at 4 pixels would make an image 240000 pixels wide.
// Sending the same record again must not make the screen ready either.
TEST(CvScreenGeometry, RefusedRecordsLeaveParserUnconfigured) {
  struct Row {
    const char* name;
    Frame frame;
  };
  const Row rows[] = {
      {"no LED count", {0x3000, 0x100, Props(0, 8, 5400, 5400)}},
      {"older without lengths", {0x0300, 0x10, Props(10, 8, 0, 0)}},
      {"image too large", {0x3000, 0x100, Props(60000, 8, 5400, 5400)}},
      {"incompatible", {0x2000, 0x100, Props(10, 8, 5400, 5400)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParserSettings s;
    s.ratio_to_led_count = 4;
    ScreenFixture f(s);
    f.Apply(row.frame);
    EXPECT_FALSE(f.screen.IsGeometryReady());
    // Sent again: ignored.
    f.Apply(row.frame);
    EXPECT_FALSE(f.screen.IsGeometryReady());
  }
}

TEST(CvScreenGeometry, IncompatibleFrameNoticeAndModelRecord) {
  ScreenFixture f;
  f.Apply({0x2000, 0x0123, Props(10, 8, 5400, 5400)});
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].category, 4);
  EXPECT_EQ(f.notices[0].code, 1);
  // The notice value packs the firmware into the upper 16 bits and the build into the lower 16, so
  // 0x2000 and 0x0123 give 0x20000123.
  EXPECT_EQ(f.notices[0].value, 0x20000123u);
  ASSERT_EQ(f.records.size(), 1u);
  // The model record is still sent for an incompatible frame, but with low size bytes of 0 because
  // no geometry was computed.
  EXPECT_EQ(f.records[0][4], 0);
  EXPECT_EQ(f.records[0][6], 0);
  EXPECT_EQ(f.records[0][31], 16);
}

// A failed load is reported but does not stop the setup: the user gets a notice with the file
// name, and the geometry is still ready.
TEST(CvScreenGeometry, SettingsNotLoadedPostsUserConfigNotice) {
  ScreenFixture f;
  f.load_ok = false;
  f.Apply({0x3000, 0x100, Props(10, 8, 5400, 5400)});
  ASSERT_EQ(f.texts.size(), 1u);
  EXPECT_EQ(f.texts[0].category, 6);
  EXPECT_EQ(f.texts[0].code, 1);
  EXPECT_EQ(f.texts[0].text, "usercfg.xml");
  EXPECT_TRUE(f.screen.IsGeometryReady());
}

// Numbers are stored low byte first, and the build comes before the firmware although the
// arguments are in the other order. The expected record starts as all zeros, so the unused bytes
// after the serial and after the series name are checked too.
TEST(CvScreenGeometry, ModelRecordBytes) {
  std::array<uint8_t, CUsbHid::kFeatureByteCount> features{};
  for (size_t i = 0; i < features.size(); ++i) features[i] = static_cast<uint8_t>(0xA0 + i);
  const ModelRecord r = BuildModelRecord(0x1234, 0x0567, "SN-1", 0x3105, 0x0142, 3, 0x41, 2,
                                         features, "Series");
  std::vector<uint8_t> expected(kModelRecordSize, 0);
  const uint8_t head[] = {112, 0, 0, 0, 0x34, 0x12, 0x67, 0x05, 'S', 'N', '-', '1'};
  std::memcpy(expected.data(), head, sizeof(head));
  const uint8_t version[] = {0x42, 0x01, 0x05, 0x31, 3, 0, 0x41, 2};
  std::memcpy(expected.data() + 24, version, sizeof(version));
  for (size_t i = 0; i < 16; ++i) expected[32 + i] = static_cast<uint8_t>(0xA0 + i);
  std::memcpy(expected.data() + 48, "Series", 6);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), expected);
}

TEST(CvScreenGeometry, PortraitSwapsSizesInModelRecord) {
  ParserSettings s;
  s.ratio_to_led_count = 1;
  ScreenFixture f(s);
  f.choices.orientation = kOrientationPortrait;
  // 10 and 20 LEDs at 5 mm are 50 by 100 mm. In portrait the record must carry 100 first and 50
  // second, each as two bytes with the low one first.
  f.Apply({0x3000, 0x100, Props(10, 20, 5000, 5000)});
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0][4] | f.records[0][5] << 8, 100);  // physY first
  EXPECT_EQ(f.records[0][6] | f.records[0][7] << 8, 50);
}

// Records what the screen hands its digitizer, in order.
class SettingsDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t width_mm, int32_t height_mm) override {
    calls.push_back("size " + std::to_string(width_mm) + "x" + std::to_string(height_mm));
  }
  // SetOptions and SetOutputFlag record nothing, so calls to them do not disturb the expected
  // lists.
  void SetOptions(const JY_KV_Service::DigitizerOptionSet&) override {}
  void SetTransform(const double* values, int32_t count) override {
    // Only the count and the first value, cut to an integer, are kept. That is enough to tell a
    // calibration that starts with 2.0 from another one.
    calls.push_back("transform " + std::to_string(count) + " " + std::to_string(static_cast<int>(values[0])));
  }
  void SetMode(const DigitizerMode& mode) override {
    calls.push_back("mode " + std::to_string(mode.use) + " " + std::to_string(mode.port));
  }
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return false; }
  bool SendFrame(const TouchPointData&) override { return true; }
  void Close() override {}

  // Returns the calls and empties the list, so each check sees only what happened since the one
  // before.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }
  std::vector<std::string> calls;
};

// A digitizer attached before the frame's first record gets the frame's relay mode,
// calibration and size when the record arrives, and again after every settings load
// (another serial); a record equal to the last one hands nothing on.
TEST(CvScreenGeometry, AnAttachedDigitizerFollowsEachSettingsLoad) {
  ParserSettings relay;
  relay.ratio_to_led_count = 1;
  relay.digitizer_inject = true;
  relay.digitizer_inject_port = 4321;
  relay.digitizer_calibration = true;
  relay.calibration_params[0] = 2.0;
  ScreenFixture f(relay);
  f.choices.orientation = kOrientationPortrait;
  auto digitizer = std::make_shared<SettingsDigitizer>();
  f.screen.SetDigitizer(digitizer);
  // Attached with the defaults of a screen that has seen no record.
  EXPECT_EQ(digitizer->Take(), (std::vector<std::string>{"mode 0 21777", "size 0x0"}));

  const Frame frame{0x3000, 0x100, Props(10, 20, 5000, 5000)};
  f.Apply(frame);
  ASSERT_TRUE(f.screen.IsGeometryReady());
  // The order is part of the check: calibration first, then mode, then size. The size is 100x50
  // because portrait swaps the 50 by 100 mm of the record.
  EXPECT_EQ(digitizer->Take(), (std::vector<std::string>{"transform 16 2", "mode 1 4321", "size 100x50"}));
  f.Apply(frame);
  EXPECT_EQ(digitizer->Take(), std::vector<std::string>{});

  // Another serial: its settings are loaded and handed on (calibration off now).
  f.settings_.digitizer_inject = false;
  f.settings_.digitizer_inject_port = 21777;
  f.settings_.digitizer_calibration = false;
  f.choices.orientation = kOrientationLandscape;
  Frame other = frame;
  // The new serial is what triggers a load; with the old one the changed settings_ and orientation
  // would not be read.
  other.props.SetSerialText("TEST0002");
  f.Apply(other);
  EXPECT_EQ(f.loads, 2);
  // With calibration off no transform is handed over, and in landscape the size is no longer
  // swapped.
  EXPECT_EQ(digitizer->Take(), (std::vector<std::string>{"mode 0 21777", "size 50x100"}));
}

TEST(CvScreenGeometry, AdjustAxisMinimums) {
  ParserSettings s;
  s.ratio_to_led_count = 1;
  s.single_point_optimize.use = true;
  s.single_point_optimize.min_x_axis_count = 5;
  s.single_point_optimize.min_y_axis_count = 2;
  s.single_point_optimize.threshold_axis_count = 12;
  ScreenFixture f(s);
  // 3 + 3 axes: threshold 12 * 3 / 9 = 4, then 4 * 6 / 18 = 1, below 12 / 2 so 7.
  f.Apply({0x3000, 0x100, Props(10, 8, 5400, 5400)});
  // A minimum of 5 could never be met with three X axes, so it is lowered to 3. The Y minimum of 2
  // is within reach and stays.
  EXPECT_EQ(f.screen.SinglePoint().min_x_axis_count, 3);
  EXPECT_EQ(f.screen.SinglePoint().min_y_axis_count, 2);
  EXPECT_EQ(f.screen.SinglePoint().threshold_axis_count, 7);
}

// Millimetre settings become pixel values once the geometry is known, and the tracker receives the
// count limit found for the firmware.
TEST(CvScreenHandOver, ConversionsWithAFixedGeometry) {
  // 100 x 50 LEDs of 5 mm at 1 pixel per LED: W 100, H 50, physX 500, physY 250, so
  // k = 150 / 750 = 0.2; with 10 pixels per LED k = 2.
  ParserSettings s;
  s.ratio_to_led_count = 10;
  s.frog_blob_class_radius = 20;
  s.threshold_distance_of_merging_axis = 1.0;
  s.finger_physical_x = 6.0;
  s.finger_physical_y = 3.0;
  ScreenFixture f(s);
  f.Apply({0x3006, 0x100, Props(100, 50, 5000, 5000)});
  ASSERT_TRUE(f.screen.IsGeometryReady());
  EXPECT_FLOAT_EQ(static_cast<float>(f.screen.Geometry().k), 2.0f);
  // The radius of 20 is scaled by k = 2 to 40 and kept as a square, 1600.
  EXPECT_EQ(f.screen.FrogRadiusSquared(), 1600);
  EXPECT_EQ(f.screen.KeptMergeDistance(), 4);  // trunc(1.0 * 2) raised to 4
  // The image is 1000 by 500 pixels for 500 by 250 mm, so a finger of 6 by 3 mm becomes 12 by 6
  // pixels.
  EXPECT_FLOAT_EQ(f.screen.FingerSizeX(), 1000 * 6.0f / 500);
  EXPECT_FLOAT_EQ(f.screen.FingerSizeY(), 500 * 3.0f / 250);
  EXPECT_EQ(f.screen.CountLimit(), 6);
  EXPECT_EQ(f.screen.Tracker()->count_limit(), 6);
}

// The limit comes from the low byte of the firmware. 0x10 and 0x25 are read as decimal digits,
// giving 10 and 25, while 0x1A has a hex digit and counts as 26; 0x80 gives its plain value of
// 128. A serial starting with VQ in either case gives 2, whatever the firmware byte says.
TEST(CvScreenHandOver, CountLimitFromFirmware) {
  struct Row {
    uint16_t firmware;
    const char* serial;
    int32_t limit;
  };
  const Row rows[] = {{0x3006, "A1", 6},  {0x3010, "A1", 10}, {0x3080, "A1", 128},
                      {0x3025, "A1", 25}, {0x3010, "vq12", 2}, {0x3010, "VQ", 2},
                      {0x301A, "A1", 26}};
  for (const Row& row : rows) {
    EXPECT_EQ(CountLimitFor(row.firmware, row.serial), row.limit) << std::hex << row.firmware;
  }
}
}  // namespace parser_cv_screen_geometry_test
