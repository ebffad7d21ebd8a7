// The virtual digitizer's bytes: the two report descriptors and the reports of
// recorded touch sequences, each against a fixture written from the report tables,
// and every fixture read back through an independent descriptor decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DigitizerTestSupport.h"
#include "HidDescriptorDecoder.h"
#include "gestures/digitizer/DigitizerFrame.h"
#include "platform/HidReportDescriptor.h"
#include "platform/UhidDigitizer.h"

namespace gestures_digitizer_reports_test {
namespace {

using namespace digitizertest;

// ASSERT macros need a void function, so a failed parse is recorded with EXPECT and an empty
// descriptor is returned instead of reading an empty optional.
hidtest::Descriptor Parse(const std::string& fixture) {
  const std::optional<hidtest::Descriptor> d = hidtest::ParseDescriptor(ReadFixture(fixture));
  EXPECT_TRUE(d.has_value()) << fixture;
  return d.value_or(hidtest::Descriptor{});
}

// The bytes are compared with the fixtures first, so what the decoder then finds in the fixtures
// also holds for the descriptors the platform code returns.
TEST(DigitizerReportsTest, DescriptorsMatchTheirFixturesAndDescribe64ByteReports) {
  EXPECT_EQ(ReadFixture("touch_descriptor.bin"), platform::TouchScreenReportDescriptor());
  EXPECT_EQ(ReadFixture("pen_descriptor.bin"), platform::PenReportDescriptor());

  const hidtest::Descriptor touch = Parse("touch_descriptor.bin");
  const hidtest::Descriptor pen = Parse("pen_descriptor.bin");
  EXPECT_EQ(0x0D, touch.top_page);
  EXPECT_EQ(0x04, touch.top_usage);  // Touch Screen
  EXPECT_EQ(0x0D, pen.top_page);
  EXPECT_EQ(0x02, pen.top_usage);  // Pen
  // The keys are a HID main item tag and a report id: 8 is Input and 11 is Feature. The lengths
  // include the report id byte.
  EXPECT_EQ(64u, (touch.lengths.at({8, 0x11})));
  EXPECT_EQ(64u, (pen.lengths.at({8, 0x11})));
  EXPECT_EQ(2u, (touch.lengths.at({11, 0x12})));  // Contact Count Maximum
  // Six fingers of ten bytes after the kind byte, the count at byte 62.
  int contact_counts = 0;
  for (const hidtest::Field& f : touch.fields) {
    if (f.usage_page == 0x0D && f.usage == 0x51) {
      // Bit offsets are counted after the report id. Finger 1's id is at 16 + 80 = bit 96, byte
      // 12, which is byte 13 of the whole report.
      EXPECT_EQ(16 + 80u * static_cast<size_t>(f.finger), f.bit_offset);
    }
    if (f.usage_page == 0x0D && f.usage == 0x54) {
      // Byte 61 after the report id is byte 62 of the report, where the tests read the count.
      EXPECT_EQ(61u * 8, f.bit_offset);
      ++contact_counts;
    }
    if (f.usage_page == 0x0D && f.usage == 0x55) {
      EXPECT_EQ(128, f.logical_max);
    }
  }
  // Without this the check inside the loop would pass unnoticed if the descriptor had no contact
  // count field.
  EXPECT_EQ(1, contact_counts);

  // Reads the same bytes with the platform's own parser, which must find a single top-level
  // collection on the digitizer page.
  for (const auto& bytes : {platform::TouchScreenReportDescriptor(), platform::PenReportDescriptor()}) {
    std::vector<platform::HidCaps> top;
    ASSERT_TRUE(platform::ParseTopLevelCollections(bytes.data(), bytes.size(), &top));
    ASSERT_EQ(1u, top.size());
    EXPECT_EQ(0x0D, top[0].usage_page);
  }
}

// The fixture is checked twice over: against the function that builds the report, and through it
// against what a device sends on Open.
TEST(DigitizerReportsTest, OpenReportMatchesItsFixture) {
  const platform::DigitizerReport open = JY_KV_Service::MakeOpenReport();
  EXPECT_EQ(ReadFixture("open.bin"), std::vector<uint8_t>(open.begin(), open.end()));
  Rig<> rig;
  ASSERT_TRUE(rig.Open());
  ASSERT_EQ(1u, rig.sink->Reports().size());
  EXPECT_EQ(open, rig.sink->Reports()[0]);
}

struct ContactCase {
  const char* fixture;
  std::vector<std::vector<TouchPointData>> frames;
};

// Touch i goes down at (x0 + i * dx, y0 + i * dy). With steps of 900 and 800 the 33rd is at
// 28800,25600, still below 32767, so no position is limited and the events can be compared with
// the decoded values directly.
std::vector<TouchPointData> Downs(int n, uint32_t dx, uint32_t dy, uint32_t x0, uint32_t y0) {
  std::vector<TouchPointData> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Event(kDown, i, x0 + dx * static_cast<uint32_t>(i), y0 + dy * static_cast<uint32_t>(i), 20, 20));
  }
  return out;
}

TEST(DigitizerReportsTest, ContactSequencesMatchTheirFixtures) {
  const std::vector<ContactCase> cases = {
      {"contacts_1.bin", {{Event(kDown, 0, 100, 200, 30, 40)}}},
      {"contacts_2_lift.bin",
       {{Event(kDown, 0, 1000, 2000, 10, 10), Event(kDown, 1, 3000, 4000, 12, 12)},
        {Event(kMove, 0, 1010, 2010, 10, 10), Event(kUp, 1, 3000, 4000, 12, 12)}}},
      {"contacts_10.bin", {Downs(10, 100, 50, 100, 50)}},
      {"contacts_33.bin", {Downs(33, 900, 800, 0, 0)}},
  };
  const hidtest::Descriptor touch = Parse("touch_descriptor.bin");
  for (const ContactCase& c : cases) {
    Rig<> rig;
    ASSERT_TRUE(rig.Open());
    for (const auto& frame : c.frames) rig.Frame(frame);
    const std::vector<uint8_t> bytes = rig.Drain();
    EXPECT_EQ(ReadFixture(c.fixture), bytes) << c.fixture;

    // The decoder sees every point: status bits, id + 1 and position.
    std::vector<hidtest::Contact> decoded;
    // Decodes the fixture and not the device's output, so a mistake in the fixture is found even
    // if the device makes the same one.
    for (const auto& report : SplitReports(ReadFixture(c.fixture))) {
      ASSERT_EQ(0x11, report[0]);
      ASSERT_EQ(0x03, report[1]);
      const hidtest::Touch t = hidtest::DecodeTouch(touch, report);
      EXPECT_GE(t.count, 1u);
      EXPECT_LE(t.count, 6u);
      decoded.insert(decoded.end(), t.contacts.begin(), t.contacts.end());
    }
    // An up event appears twice, once among the frame's contacts and once in the lifted list. For
    // contacts_2_lift.bin that is 4 events + 1 lift = 5 contacts.
    size_t expected = 0;
    for (const auto& frame : c.frames) expected += frame.size();
    size_t lifts = 0;
    for (const auto& frame : c.frames) {
      for (const TouchPointData& e : frame) lifts += e.kind == kUp ? 1 : 0;
    }
    // Stops the test on a mismatch, since the loops below index `decoded` without a bounds check.
    ASSERT_EQ(expected + lifts, decoded.size()) << c.fixture;
    // Walks the decoded contacts in send order, across report and frame borders: first a frame's
    // events, then the lifts of that same frame.
    size_t at = 0;
    for (const auto& frame : c.frames) {
      for (const TouchPointData& e : frame) {
        const hidtest::Contact& k = decoded[at++];
        // In its first appearance a lifted contact has lost the tip but is still in range, with
        // its position and size.
        EXPECT_EQ(e.kind != kUp, k.tip) << c.fixture;
        EXPECT_TRUE(k.in_range);
        EXPECT_TRUE(k.confidence);
        EXPECT_EQ(static_cast<uint32_t>(e.id + 1), k.id);
        EXPECT_EQ(e.x, k.x);
        EXPECT_EQ(e.y, k.y);
        EXPECT_EQ(e.width, k.width);
        EXPECT_EQ(e.height, k.height);
      }
      for (const TouchPointData& e : frame) {
        if (e.kind != kUp) continue;
        const hidtest::Contact& k = decoded[at++];  // the lifted list: confidence only
        EXPECT_FALSE(k.tip);
        EXPECT_FALSE(k.in_range);
        EXPECT_TRUE(k.confidence);
        EXPECT_EQ(static_cast<uint32_t>(e.id + 1), k.id);
      }
    }
  }
}

TEST(DigitizerReportsTest, PenSequencesMatchTheirFixtures) {
  struct Case {
    const char* fixture;
    int32_t tool_class;
    uint8_t barrel_eraser;
    // tip, barrel, invert, eraser, in range, pressure per report
    std::vector<std::array<uint32_t, 6>> decoded;
  };
  // Pressures are the event's value times 4096: 0.5 gives 2048 and 0.25 gives 1024. Three events
  // do not always make three reports: class 6 without the barrel flag has an in-range report
  // before the down and another after the lift, five in all, and with the flag the lift takes two,
  // four in all.
  const std::vector<Case> cases = {
      {"pen_class2.bin", 2, 0, {{1, 0, 0, 0, 1, 2048}, {1, 0, 0, 0, 1, 1024}, {0, 0, 0, 0, 0, 0}}},
      {"pen_class6_eraser.bin",
       6,
       0,
       {{0, 0, 1, 0, 1, 0}, {0, 0, 1, 1, 1, 2048}, {0, 0, 1, 1, 1, 1024}, {0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 1, 0}}},
      {"pen_class6_barrel.bin",
       6,
       1,
       {{0, 1, 0, 0, 1, 2048}, {0, 1, 0, 0, 1, 1024}, {0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
  };
  const hidtest::Descriptor pen = Parse("pen_descriptor.bin");
  for (const Case& c : cases) {
    Rig<> rig;
    ASSERT_TRUE(rig.Open());
    rig.device.SetOutputFlag(c.barrel_eraser);
    rig.Frame({Event(kDown, 3, 500, 600, 5, 5, c.tool_class, 0.5f)});
    rig.Frame({Event(kMove, 3, 510, 610, 5, 5, c.tool_class, 0.25f)});
    rig.Frame({Event(kUp, 3, 520, 620, 5, 5, c.tool_class, 0.25f)});
    EXPECT_EQ(ReadFixture(c.fixture), rig.Drain()) << c.fixture;
    const auto reports = SplitReports(ReadFixture(c.fixture));
    // Guards the indexing of `c.decoded` below.
    ASSERT_EQ(c.decoded.size(), reports.size()) << c.fixture;
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(0x04, reports[i][1]);
      const hidtest::Pen p = hidtest::DecodePen(pen, reports[i]);
      const std::array<uint32_t, 6> got = {p.tip, p.barrel, p.invert, p.eraser, p.in_range, p.pressure};
      EXPECT_EQ(c.decoded[i], got) << c.fixture << " report " << i;
      // A loose bound that holds for the extra reports too, as the events run from 500,600 to
      // 520,620.
      EXPECT_GE(p.x, 500u);
      EXPECT_LE(p.y, 620u);
    }
  }
}

// NaN and negative pressures give 0, and values above 1.0, infinity included, give the full 4096.
TEST(DigitizerReportsTest, PenPressureIsLimitedAndContactSlotsPastTheCountAreZero) {
  EXPECT_EQ(0, JY_KV_Service::PenPressureUnits(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(0, JY_KV_Service::PenPressureUnits(-3.0f));
  EXPECT_EQ(4096, JY_KV_Service::PenPressureUnits(1.0f));
  EXPECT_EQ(4096, JY_KV_Service::PenPressureUnits(1e30f));
  EXPECT_EQ(4096, JY_KV_Service::PenPressureUnits(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(2048, JY_KV_Service::PenPressureUnits(0.5f));

  // 8 contacts: 6, then 2 in a report whose other slots stay zero.
  JY_KV_Service::DigitizerFrame frame;
  for (int i = 0; i < 8; ++i) {
    JY_KV_Service::PointItem p;
    p.id = static_cast<int16_t>(i);
    p.x = 100 + i;
    frame.AddContact(p);
  }
  platform::RecordingDigitizerSink sink;
  // The result is the number of reports written, here two for eight contacts.
  EXPECT_EQ(2, JY_KV_Service::WriteFrameReports(frame, sink));
  const auto reports = sink.Reports();
  EXPECT_EQ(6, reports[0][62]);
  EXPECT_EQ(2, reports[1][62]);
  // Two slots of ten bytes from byte 2 end at byte 21, so bytes 22 to 61 are the four unused
  // slots.
  for (size_t b = 22; b < 62; ++b) EXPECT_EQ(0, reports[1][b]) << b;
}

}  // namespace
}  // namespace gestures_digitizer_reports_test
