// Counts from the frame bounded before they size or index anything: forged
// descriptions are refused and leave the screen as it was, axis-count changes are
// checked the same way, and the raw-axis buffer is filled by its own size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/protocol/DeviceProperties.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/BulkDescriptionBlock.h"
#include "device/test/ConfigSourceTestSupport.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScriptedScreenSupport.h"
#include "platform/Sanitizers.h"

namespace device_description_bounds_test {
namespace {

using Bytes = std::vector<uint8_t>;

class RecordingScreen : public CUsbKVScreen {
 public:
  void OnHardwareProperties(const DeviceProperties& p) override { reported.push_back(p); }
  void RecordRawData(const uint8_t* frame, int length) override {
    raw.emplace_back(frame, frame + length);
  }
  std::vector<DeviceProperties> reported;
  std::vector<Bytes> raw;
};

// A 540-byte bulk description: LED counts, axis counts, firmware major (decimal
// digits as the frame writes them) and build number.
Bytes BulkBlock(int lx, int ly, int ax, int ay, int major, int build) {
  Bytes b = descriptiontest::BulkDescriptionBlock(lx, ly, ax, ay, major, build);
  b[13] = 2;
  b[14] = 2;
  std::memcpy(&b[440], "BOUND0000001", 12);
  return b;
}

// A 48-byte HID description record.
Bytes HidRecord(int lx, int ly, int ax, int ay) {
  Bytes r(48, 0);
  r[0] = r[1] = 0xFF;
  device::PutLe16(&r[2], 44);
  device::PutLe16(&r[4], 5400);
  device::PutLe16(&r[6], 7500);
  std::memcpy(&r[8], "BOUND0000002", 12);
  device::PutLe16(&r[20], static_cast<uint16_t>(lx));
  device::PutLe16(&r[22], static_cast<uint16_t>(ly));
  device::PutLe16(&r[24], static_cast<uint16_t>(ax));
  device::PutLe16(&r[26], static_cast<uint16_t>(ay));
  device::PutLe16(&r[28], 20);
  device::PutLe16(&r[30], 20);
  return r;
}

// The oldest description report (03 FF FF) with LED counts.
Bytes OldestReport(int lx, int ly) {
  Bytes r(64, 0);
  r[0] = 0x03;
  r[1] = r[2] = 0xFF;
  device::PutLe16(&r[4], 700);
  device::PutLe16(&r[6], 400);
  device::PutLe16(&r[20], static_cast<uint16_t>(lx));
  device::PutLe16(&r[22], static_cast<uint16_t>(ly));
  return r;
}

enum class Form { kBulk, kHid, kOldest };

bool Apply(CUsbKVScreen& s, Form form, const Bytes& bytes) {
  switch (form) {
    case Form::kBulk:
      return s.ApplyBulkDescription(bytes.data(), bytes.size());
    case Form::kHid:
      return s.ApplyHidDescription(bytes.data(), bytes.size());
    case Form::kOldest:
      return s.ApplyOldestDescription(bytes.data(), bytes.size());
  }
  return false;
}

#if KAVREL_ADDRESS_SANITIZER
// The address sanitizer's run-time (its header is not installed for every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Heap bytes in use, where the sanitizer can tell; -1 elsewhere.
int64_t HeapInUse() {
#if KAVREL_ADDRESS_SANITIZER
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return -1;
#endif
}

struct Snapshot {
  DeviceProperties properties, last_applied;
  uint16_t firmware, build;
  std::array<LayoutGroupRecord, CUsbKVScreen::kLayoutGroups> groups;
  std::array<int32_t, CUsbKVScreen::kMaxAxes> offsets;
  int main_x, main_y;
  size_t history_entry;
  bool valid;

  static Snapshot Of(const CUsbKVScreen& s) {
    return {s.Properties(), s.LastAppliedProperties(), s.FirmwareWord(), s.BuildWord(),
            s.LayoutGroups(), s.LedOffsets(), s.MainAxisCountX(), s.MainAxisCountY(),
            s.HistoryEntries().empty() ? 0 : s.HistoryEntries()[0].size(), s.PropertiesValid()};
  }
  void ExpectSame(const CUsbKVScreen& s, const std::string& what) const {
    const Snapshot now = Of(s);
    EXPECT_TRUE(IsSameDeviceProperties(properties, now.properties)) << what;
    EXPECT_TRUE(IsSameDeviceProperties(last_applied, now.last_applied)) << what;
    EXPECT_EQ(firmware, now.firmware) << what;
    EXPECT_EQ(build, now.build) << what;
    for (int g = 0; g < CUsbKVScreen::kLayoutGroups; ++g) {
      EXPECT_EQ(groups[g].along, now.groups[g].along) << what << " group " << g;
      EXPECT_EQ(groups[g].axis_count, now.groups[g].axis_count) << what << " group " << g;
    }
    EXPECT_EQ(offsets, now.offsets) << what;
    EXPECT_EQ(main_x, now.main_x) << what;
    EXPECT_EQ(main_y, now.main_y) << what;
    EXPECT_EQ(history_entry, now.history_entry) << what;
    EXPECT_EQ(valid, now.valid) << what;
  }
};

class DescriptionBoundsTest : public ::testing::Test {
 protected:
  screen_test::ScopedTestHome home_{"bounds"};
};

}  // namespace
}  // namespace device_description_bounds_test

namespace device_description_bounds_test {
// Each forged description follows a good one of its form and is refused with the
// logged reason; the screen keeps every table it held and allocates nothing large.
TEST_F(DescriptionBoundsTest, ForgedDescriptionsAreRefusedAndTheGeometryKept) {
  struct Case {
    const char* name;
    Form form;
    uint16_t firmware, build;  // identity before the description (HID and oldest forms)
    Bytes good, forged;
    const char* reason;
  };
  const Bytes good_bulk = BulkBlock(160, 90, 3, 2, 31, 2118);
  const Bytes good_hid = HidRecord(120, 70, 9, 7);
  const Bytes good_oldest = OldestReport(88, 55);
  const std::vector<Case> cases = {
      {"bulk X LEDs one past the bound", Form::kBulk, 0, 0, good_bulk,
       BulkBlock(4096, 90, 3, 2, 31, 2118), "LED counts 4096/90 (at most 4095 a side)"},
      {"bulk LED counts at 16 bits", Form::kBulk, 0, 0, good_bulk,
       BulkBlock(0xFFFF, 0xFFFF, 254, 254, 31, 2118), "LED counts 65535/65535"},
      {"bulk axes beyond the axis index", Form::kBulk, 0, 0, good_bulk,
       BulkBlock(160, 90, 254, 254, 31, 2118), "axis counts 254/254 and 2 further (at most 64"},
      {"bulk axes one past 64 with the further axes", Form::kBulk, 0, 0, good_bulk,
       BulkBlock(100, 100, 32, 31, 31, 2118), "axis counts 32/31 and 2 further"},
      {"bulk no X axis", Form::kBulk, 0, 0, good_bulk, BulkBlock(160, 90, 0, 2, 31, 2118),
       "axis counts 0/2 (at least one a side)"},
      {"bulk samples beyond a light table", Form::kBulk, 0, 0, good_bulk,
       BulkBlock(4095, 4095, 17, 16, 22, 5), "135135 bytes of light samples a frame"},
      {"bulk 2-byte samples beyond a light table", Form::kBulk, 0, 0, good_bulk,
       BulkBlock(2000, 2000, 17, 16, 16, 0), "132000 bytes of light samples a frame"},
      {"HID LED counts at 16 bits", Form::kHid, 0x2220, 7, good_hid,
       HidRecord(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), "LED counts 65535/65535"},
      {"HID axes at 16 bits", Form::kHid, 0x2220, 7, good_hid, HidRecord(120, 70, 0xFFFF, 7),
       "axis counts 65535/7 and 0 further"},
      {"HID no Y axis", Form::kHid, 0x2220, 7, good_hid, HidRecord(120, 70, 9, 0),
       "axis counts 9/0 (at least one a side)"},
      {"oldest LED counts", Form::kOldest, 0x0120, 0, good_oldest, OldestReport(100, 5000),
       "LED counts 100/5000"},
  };
  for (const Case& c : cases) {
    RecordingScreen screen;
    RecordingCommandSender sender;
    screen.SetCommandSender(&sender);
    if (c.form == Form::kBulk) {
      screen.SetBulkOnly(true);
    } else {
      screen.SetIdentity(0x0200, c.firmware, c.build);
    }
    ASSERT_TRUE(Apply(screen, c.form, c.good)) << c.name;
    const Snapshot before = Snapshot::Of(screen);
    const size_t reported = screen.reported.size();
    const size_t commands = sender.sent.size();

    configtest::LogCapture log;
    const int64_t heap_before = HeapInUse();
    EXPECT_FALSE(Apply(screen, c.form, c.forged)) << c.name;
    const int64_t heap_after = HeapInUse();
    const std::string text = log.Text();

    EXPECT_NE(text.find(std::string("refused: ") + c.reason), std::string::npos)
        << c.name << "\n" << text;
    before.ExpectSame(screen, c.name);
    EXPECT_EQ(screen.reported.size(), reported) << c.name;
    EXPECT_EQ(sender.sent.size(), commands) << c.name;
    if (heap_before >= 0) {
      EXPECT_LT(heap_after - heap_before, 1 << 20) << c.name;
    }
  }
}

// The bounds themselves are a frame's: descriptions right at them are taken.
TEST_F(DescriptionBoundsTest, DescriptionsAtTheBoundsAreTaken) {
  struct Case {
    const char* name;
    Form form;
    uint16_t firmware, build;
    Bytes description;
    int main_x, main_y;
  };
  const std::vector<Case> cases = {
      {"4095 LEDs, a light table full", Form::kBulk, 0, 0, BulkBlock(4095, 4095, 16, 16, 22, 5),
       16, 16},
      {"64 axes with the further axes", Form::kBulk, 0, 0, BulkBlock(100, 100, 31, 31, 31, 2118),
       31, 31},
      {"type-29 class without Y axes", Form::kHid, 0x2900, 0, HidRecord(120, 70, 9, 0), 9, 0},
      {"oldest frame without LED counts", Form::kOldest, 0x0100, 0, OldestReport(0xFFFF, 0xFFFF),
       1, 1},
  };
  for (const Case& c : cases) {
    RecordingScreen screen;
    if (c.form == Form::kBulk) {
      screen.SetBulkOnly(true);
    } else {
      screen.SetIdentity(0x0200, c.firmware, c.build);
    }
    ASSERT_TRUE(Apply(screen, c.form, c.description)) << c.name;
    EXPECT_EQ(screen.MainAxisCountX(), c.main_x) << c.name;
    EXPECT_EQ(screen.MainAxisCountY(), c.main_y) << c.name;
    ASSERT_EQ(screen.reported.size(), 1u) << c.name;
  }
}

// Axis counts a measurement frame announces are held to the same bounds.
TEST_F(DescriptionBoundsTest, AxisCountChangesOutsideTheBoundsAreRefused) {
  RecordingScreen screen;
  screen.SetBulkOnly(true);
  const Bytes block = BulkBlock(4000, 100, 8, 8, 22, 5);
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  const Snapshot before = Snapshot::Of(screen);
  configtest::LogCapture log;
  screen.SetAxisCounts(40, 20);  // 40 x 4000 samples: beyond a light table
  screen.SetAxisCounts(0, 3);
  screen.SetAxisCounts(60, 5);
  const std::string text = log.Text();
  before.ExpectSame(screen, "refused counts");
  EXPECT_NE(text.find("axis counts refused, counts kept: 162000 bytes of light samples"),
            std::string::npos)
      << text;

  screen.SetAxisCounts(9, 7);
  EXPECT_EQ(screen.Properties().x_axis_count, 9);
  EXPECT_EQ(screen.Properties().y_axis_count, 7);
  EXPECT_EQ(screen.MainAxisCountX(), 9);
}

// A description that raises the LED counts after the raw-axis start must not move
// reports 06 01 out of the buffer the start sized: its layout stays that of the
// start (L = 30 LED bytes, T = 60 in all) and a report is taken only within it.
TEST_F(DescriptionBoundsTest, RawAxisReportsStayInTheBufferTheStartSized) {
  RecordingScreen screen;
  RecordingCommandSender sender;
  screen.SetCommandSender(&sender);
  screen.SetIdentity(0x0200, 0x2220, 7);
  const Bytes small = HidRecord(20, 10, 1, 1);
  ASSERT_TRUE(screen.ApplyHidDescription(small.data(), small.size()));
  ASSERT_TRUE(screen.StartRawAxisData());
  ASSERT_FALSE(sender.sent.empty());
  EXPECT_EQ(sender.sent.back().bytes[1], 0xCB);
  const Bytes large = HidRecord(2000, 1000, 1, 1);
  ASSERT_TRUE(screen.ApplyHidDescription(large.data(), large.size()));

  // 06 01, position p, then 20 triples (axis byte, LED byte, unused).
  const auto report = [](uint16_t p, uint8_t first) {
    Bytes r(64, 0);
    r[0] = 0x06;
    r[1] = 0x01;
    device::PutLe16(&r[2], p);
    for (int k = 0; k < 20; ++k) {
      r[5 + 3 * k] = static_cast<uint8_t>(first + k);         // axis byte
      r[6 + 3 * k] = static_cast<uint8_t>(0x80 + first + k);  // LED byte
      if (k < 19) r[7 + 3 * k] = 0xEE;  // the last triple's unused byte lies past 64
    }
    return r;
  };
  // A position past the buffer: under the new counts it would write at 100 and
  // 3100; here it only ends the report with the buffer as it is.
  const Bytes far = report(100, 0);
  screen.OnInputReport(far.data(), static_cast<int>(far.size()));
  ASSERT_EQ(screen.raw.size(), 1u);
  EXPECT_EQ(screen.raw[0], Bytes(60, 0));

  // Positions 0 to 19, then 20 to 29: LED bytes to 0..29, axis bytes to 30..59; the
  // eleventh triple of the second report reaches T and hands the buffer on.
  const Bytes first = report(0, 1), second = report(20, 21);
  screen.OnInputReport(first.data(), static_cast<int>(first.size()));
  EXPECT_EQ(screen.raw.size(), 1u);
  screen.OnInputReport(second.data(), static_cast<int>(second.size()));
  ASSERT_EQ(screen.raw.size(), 2u);
  Bytes expected(60, 0);
  for (int i = 0; i < 30; ++i) {
    expected[i] = static_cast<uint8_t>(0x80 + 1 + i);
    expected[30 + i] = static_cast<uint8_t>(1 + i);
  }
  EXPECT_EQ(screen.raw[1], expected);

  // A new start sizes the buffer for the counts of now.
  ASSERT_TRUE(screen.StartRawAxisData());
  // L = 3000, T = 6000: position 2990 reaches T with its eleventh triple.
  const Bytes at_end = report(2990, 0);
  screen.OnInputReport(at_end.data(), static_cast<int>(at_end.size()));
  ASSERT_EQ(screen.raw.size(), 3u);
  ASSERT_EQ(screen.raw[2].size(), 6000u);
  EXPECT_EQ(screen.raw[2][2999], 0x80 + 9);
  EXPECT_EQ(screen.raw[2][5999], 9);
}
}  // namespace device_description_bounds_test
