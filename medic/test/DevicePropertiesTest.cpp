/*
 * Checks the device record against the screen class it is taken from. A local helper describes a
 * simulated screen by identity, flag byte, axis counts and steps, and the tests then either fill a
 * record with the same values by hand or have one made from the screen, and compare the answers.
 * Receiver offsets are the shared thread: they are computed from count and step, read from the
 * screen's table, or thrown away when they do not match the axis count. The last test feeds
 * impossible records to the bounding step and compares the report text it leaves, so the order of
 * its calls matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device/screen/UsbKVScreenWithLog.h"
#include "medic/DeviceProperties.h"
#include "medic/UsbKVPropHelper.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_device_properties_test {
namespace {

using JY_ANE::DeviceProperties;

// The description is written straight into the screen's own properties through a reference, and
// the layout is built last, once counts and steps are in place. Line counts and resolutions are
// fixed at 100 by 60, which is where the 100 and 60 expected of an open frame come from.
void Describe(CUsbKVScreen& s, uint16_t firmware, uint16_t build, uint8_t flag, int x_axes,
              int y_axes, int16_t x_step, int16_t y_step) {
  s.SetIdentity(0x0200, firmware, build);
  s.SetReportedFlagByte(flag);
  ::DeviceProperties& p = s.MutableProperties();
  p.x_axis_count = static_cast<uint16_t>(x_axes);
  p.y_axis_count = static_cast<uint16_t>(y_axes);
  p.x_offset = x_step;
  p.y_offset = y_step;
  p.x_led_count = p.x_resolution = 100;
  p.y_led_count = p.y_resolution = 60;
  s.BuildLedLayout();
}

}  // namespace
}  // namespace medic_device_properties_test

namespace medic_device_properties_test {

TEST(DeviceProperties, NewRecordAndComputedOffsets) {
  DeviceProperties r;
  EXPECT_EQ(r.ReverseX, 2);
  EXPECT_EQ(r.ReverseY, 3);
  EXPECT_EQ(r.Flag, 255);
  EXPECT_EQ(r.ResolutionMode, -1);
  EXPECT_TRUE(r.XB.empty() && r.XReceiverOffsets.empty());

  struct Case {
    int axes, step;
    std::vector<int32_t> offsets;
  };
  // Entry i is expected to be (i - (axes - 1) / 2) * step. With 5 axes the middle index is 2, so
  // step 3 gives -6 to 6. With 4 axes it is 1, so the row starts at -3 and ends at 6. Zero or
  // negative counts give an empty table.
  const Case cases[] = {
      {5, 3, {-6, -3, 0, 3, 6}},
      {4, 3, {-3, 0, 3, 6}},  // (4 - 1) / 2 truncates to 1
      {1, 7, {0}},
      {0, 3, {}},
      {-2, 3, {}},
      // Products beyond int32 are held at its range.
      {3, 2000000000, {-2000000000, 0, 2000000000}},
      {64, 2000000000, {}},  // checked below
  };
  // One record serves all rows, so each computation has to replace the tables of the row before:
  // the empty result expected for 0 axes follows a row that left one entry.
  for (const Case& c : cases) {
    r.XAxis = c.axes;
    r.XOff = c.step;
    r.YAxis = 2;
    r.YOff = -5;
    r.ComputeReceiverOffsets();
    if (c.axes == 64) {
      // With 64 axes the middle index is 31, so the ends would be -31 and 32 times 2000000000,
      // both far outside int32. The lowest value is written as a subtraction because 2147483648
      // does not fit an int.
      EXPECT_EQ(r.XReceiverOffsets.front(), -2147483647 - 1);
      EXPECT_EQ(r.XReceiverOffsets.back(), 2147483647);
    } else {
      EXPECT_EQ(r.XReceiverOffsets, c.offsets) << c.axes << " axes, step " << c.step;
    }
    // Two axes have middle index (2 - 1) / 2 = 0, so the first offset is 0 and the second is one
    // step of -5.
    EXPECT_EQ(r.YReceiverOffsets, (std::vector<int32_t>{0, -5}));
  }
}

// The helper built from a record answers as a screen that applied the same
// description: the same receiver offset table, resolution mode and series name.
TEST(DeviceProperties, HelperAnswersAsTheDescribedScreen) {
  struct Case {
    uint16_t firmware, build;
    uint8_t flag;
    int x_axes, y_axes;
  };
  const Case cases[] = {
      {0x3100, 0x0020, 0x02, 9, 5},  // mode A by its flag byte
      {0x3100, 0x0020, 0x14, 9, 5},  // mode B
      {0x2100, 0x0000, 0x00, 9, 3},  // mode A by type, outer axes shifted
      {0x1000, 0x0000, 0x00, 7, 5},  // plain symmetric
      {0x3300, 0x0000, 0x21, 5, 5},
  };
  for (const Case& c : cases) {
    CUsbKVScreen screen;
    Describe(screen, c.firmware, c.build, c.flag, c.x_axes, c.y_axes, 2, 3);
    DeviceProperties r;
    r.Firmware = c.firmware;
    r.Build = c.build;
    r.Flag = c.flag;
    r.XAxis = c.x_axes;
    r.YAxis = c.y_axes;
    r.XOff = 2;
    r.YOff = 3;
    const JY_ANE::UsbKVPropHelper helper(r);
    const int n = c.x_axes + c.y_axes;
    // Only the first n entries are compared, the X axes followed by the Y axes.
    EXPECT_EQ(std::vector<int32_t>(helper.LedOffsets().begin(), helper.LedOffsets().begin() + n),
              std::vector<int32_t>(screen.LedOffsets().begin(), screen.LedOffsets().begin() + n))
        << std::hex << c.firmware << " flag " << int{c.flag};
    // Both start from the same value that is no expected mode, so a mode written by only one of
    // the two shows up as a difference.
    int screen_mode = -7, helper_mode = -7;
    EXPECT_EQ(helper.GetResolutionMode(&helper_mode), screen.GetResolutionMode(&screen_mode));
    EXPECT_EQ(helper_mode, screen_mode);
    EXPECT_EQ(helper.GetModelSeriesName(), screen.GetModelSeriesName());
    EXPECT_EQ(helper.IsModeAHwGroup(), screen.IsModeAHwGroup() != 0);
  }
}

// The X count of 60 is kept whole and Y is cut from 1000 to 4, which makes 64 axes together. A
// negative count is taken as 0.
TEST(DeviceProperties, HelperHoldsAxisCountsOfAForgedRecord) {
  DeviceProperties r;
  r.XAxis = 60;
  r.YAxis = 1000;
  r.XOff = 1;
  r.YOff = 1;
  const JY_ANE::UsbKVPropHelper helper(r);
  EXPECT_EQ(helper.MainAxisCountX(), 60);
  EXPECT_EQ(helper.MainAxisCountY(), 4);
  r.XAxis = -3;
  const JY_ANE::UsbKVPropHelper negative(r);
  EXPECT_EQ(negative.MainAxisCountX(), 0);
}

TEST(DeviceProperties, RecordOfAnOpenFrame) {
  medic_test::TempDataDir data;
  struct Case {
    uint16_t firmware, build;
    uint8_t flag;
    int level_scale;
    // True where the record must carry the screen's own offset table; false where both of its
    // offset lists must stay empty.
    bool table_offsets;
    int resolution_mode;
  };
  // Neighbouring rows sit on either side of a limit. Build 0x0011 of type 0x03 gives a level scale
  // of 4096 and 0x0012 gives 256; flag 0x06 AND 6 is 6, not 2, so that row loses the table its
  // neighbour has.
  const Case cases[] = {
      {0x0500, 0x0000, 0x00, 256, false, 16},
      {0x0300, 0x0011, 0x00, 4096, false, 16},  // type 0x03, firmware word 17
      {0x0300, 0x0012, 0x00, 256, false, 16},
      {0x2100, 0x0000, 0x00, 256, true, 16},    // mode A by type
      {0x2800, 0x0013, 0x00, 256, true, 16},    // 0x28 before mode-capable firmware
      {0x2800, 0x0036, 0x00, 256, false, 16},
      {0x3100, 0x0020, 0x02, 256, true, 0},     // mode-capable, flag AND 6 = 2
      {0x3100, 0x0020, 0x06, 256, false, 0},
  };
  for (const Case& c : cases) {
    UsbKVScreenWithLog screen;
    Describe(screen, c.firmware, c.build, c.flag, 5, 3, 2, 3);
    const uint8_t features[2] = {0x05, 0x81};
    screen.SetFeatureBytes(features);
    const DeviceProperties r = JY_ANE::MakeDeviceProperties(screen);
    EXPECT_EQ(r.X, 100);
    EXPECT_EQ(r.Y, 60);
    EXPECT_EQ(r.XAxis, 5);
    EXPECT_EQ(r.YAxis, 3);
    EXPECT_EQ(r.XOff, 2);
    EXPECT_EQ(r.YOff, 3);
    EXPECT_EQ(r.Firmware, c.firmware);
    EXPECT_EQ(r.Build, c.build);
    EXPECT_EQ(r.Flag, c.flag);
    EXPECT_EQ(r.Feature[0], 0x05);
    EXPECT_EQ(r.Feature[1], 0x81);
    EXPECT_EQ(r.LevelScale, c.level_scale) << std::hex << c.firmware << " " << c.build;
    EXPECT_EQ(r.ResolutionMode, c.resolution_mode) << std::hex << c.firmware;
    // Without a parameter block the device layer's fallback: one board of all lines.
    EXPECT_EQ(r.XB, std::vector<int32_t>{100});
    EXPECT_EQ(r.YB, std::vector<int32_t>{60});
    if (c.table_offsets) {
      // The screen keeps one table for both sides: with 5 X axes and 3 Y axes, entries 0 to 4
      // belong to X and 5 to 7 to Y.
      EXPECT_EQ(r.XReceiverOffsets,
                std::vector<int32_t>(screen.LedOffsets().begin(), screen.LedOffsets().begin() + 5));
      EXPECT_EQ(r.YReceiverOffsets, std::vector<int32_t>(screen.LedOffsets().begin() + 5,
                                                         screen.LedOffsets().begin() + 8));
    } else {
      EXPECT_TRUE(r.XReceiverOffsets.empty() && r.YReceiverOffsets.empty())
          << std::hex << c.firmware << " " << c.build;
    }
  }
}

TEST(DeviceProperties, BoundsRepairForgedRecordsWithOneReportLineEach) {
  medic_test::TempDataDir data;
  JY_ANE::ReportLogImpl::Instance()->StartLog();
  DeviceProperties r;
  r.X = 10;
  r.Y = 5000;
  r.XAxis = 40;
  r.YAxis = 40;
  // The sum 4 + 0 + 6 does match the side's 10 lines, so it is the empty board alone that makes
  // the list unfit.
  r.XB = {4, 0, 6};           // an entry of 0
  r.YB = {2000, 2000, 2000};  // 6000 lines on a side held at 4095
  r.XReceiverOffsets = {1, 2};
  // Y is cut to 4095 before the boards are checked, since the report measures their 6000 lines
  // against 4095. The 40 X axes are kept.
  EXPECT_TRUE(JY_ANE::BoundDeviceProperties(r));
  EXPECT_EQ(r.Y, 4095);
  EXPECT_EQ(r.YAxis, 24);
  EXPECT_EQ(r.XB, std::vector<int32_t>{10});
  EXPECT_EQ(r.YB, std::vector<int32_t>{4095});
  EXPECT_TRUE(r.XReceiverOffsets.empty());
  EXPECT_FALSE(JY_ANE::BoundDeviceProperties(r));  // nothing left to repair

  DeviceProperties fits;
  fits.X = 10;
  fits.XB = {4, 6};
  fits.YB = {};  // a side without boards stays without
  EXPECT_FALSE(JY_ANE::BoundDeviceProperties(fits));
  // 4 + 7 = 11 lines against 10, so the list is replaced by one board of 10.
  fits.XB = {4, 7};
  EXPECT_TRUE(JY_ANE::BoundDeviceProperties(fits));
  EXPECT_EQ(fits.XB, std::vector<int32_t>{10});

  DeviceProperties silent;
  silent.X = -4;
  silent.XB = {3};
  // Without reporting the repair and the result stay the same. A side cut to 0 lines ends with no
  // board at all, not with one board of 0.
  EXPECT_TRUE(JY_ANE::BoundDeviceProperties(silent, /*report=*/false));  // no lines
  EXPECT_EQ(silent.X, 0);
  EXPECT_TRUE(silent.XB.empty());

  const std::string text = medic_test::CloseAndReadReport();
  // Five lines come from the first record and one from the 4 + 7 boards; the repeated call and the
  // silent one add none.
  EXPECT_EQ(text,
            "[Properties] Y 5000 outside 0..4095\n"
            "[Properties] YAxis 40 outside 0..24\n"
            "[Properties] X boards (3, 10 lines) do not fit the side's 10 lines: one board of "
            "all lines\n"
            "[Properties] Y boards (3, 6000 lines) do not fit the side's 4095 lines: one board "
            "of all lines\n"
            "[Properties] 2 X receiver offsets for 40 axes: computed instead\n"
            "[Properties] X boards (2, 11 lines) do not fit the side's 10 lines: one board of "
            "all lines\n");
}

}  // namespace medic_device_properties_test
