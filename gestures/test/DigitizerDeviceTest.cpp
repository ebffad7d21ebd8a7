// The digitizer devices' frame path: mapping, pen mode, passive pens, relay mode,
// double taps, the writing optimiser, the single-touch form, settings and closing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "DigitizerTestSupport.h"
#include "HidDescriptorDecoder.h"
#include "device/test/ScopedEnv.h"
#include "foundation/ErrorEcho.h"
#include "foundation/SystemServices.h"
#include "gestures/digitizer/DigitizerFrame.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"
#include "platform/UhidDigitizer.h"
#include "platform/System.h"

namespace gestures_digitizer_device_test {
namespace {

using namespace digitizertest;
using JY_KV_Service::DigitizerOptionSet;

// One decoded record: 'c' contact or 'p' pen, status, id byte, x, y.
struct Record {
  // Records sets this from byte 1 of the report: 4 gives 'p', and any other value is read as a
  // contact report.
  char kind;
  int status;
  // For contacts this is the event's id plus one, cut to eight bits: touch 0 shows as 1 and touch
  // 300 as 45 (301 - 256). For pens Records fills in 0 without reading a byte.
  int id;
  int x;
  int y;
  // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered record fails a test
  // just as a wrong field does.
  bool operator==(const Record&) const = default;
};

// gtest picks this operator up to print readable records when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << r.kind << " s" << r.status << " id" << r.id << " (" << r.x << "," << r.y << ")";
}

// Reads reports by the bytes of the report table.
std::vector<Record> Records(const std::vector<uint8_t>& bytes) {
  // Coordinates are 16-bit, low byte first. A pen report has its status at byte 2 and its position
  // from byte 3. A contact report has ten-byte slots from byte 2, so the second contact starts at
  // byte 12.
  std::vector<Record> out;
  for (const auto& r : SplitReports(bytes)) {
    if (r[1] == 4) {
      out.push_back({'p', r[2], 0, r[3] | r[4] << 8, r[5] | r[6] << 8});
      continue;
    }
    // The limit of 6 keeps a wrong count from reading past the slots: six of them fill bytes 2 to
    // 61, and a seventh would start on the count byte itself.
    for (int i = 0; i < r[62] && i < 6; ++i) {
      const size_t at = 2 + 10 * static_cast<size_t>(i);
      out.push_back({'c', r[at], r[at + 1], r[at + 2] | r[at + 3] << 8, r[at + 4] | r[at + 5] << 8});
    }
  }
  return out;
}

class DigitizerDeviceTest : public ::testing::Test {
 protected:
  // The version override is not part of the fixture object, so it would leak into later tests.
  // gtest runs TearDown even when a failed ASSERT has ended the test body early.
  void TearDown() override {
    platform::SetOsVersionForTesting(std::nullopt);
    ResetOsVersionForTesting();
  }
  // Call this before building the Rig, so that the device sees the chosen version from its
  // construction on.
  void UseOsVersion(const char* version) {
    platform::SetOsVersionForTesting(std::string(version));
    ResetOsVersionForTesting();
  }
};

// The matrix keeps its translation in elements 12 and 13: with `scale`, x = 2 * 100 + 10 = 210 and
// y = 0.5 * 100 + 20 = 70. Results are rounded (100.5 gives 101) and limited to 0..32767. A w of
// zero, or a NaN or infinite value, gives 0, while a huge but finite product such as 1e302 goes to
// the nearer limit.
TEST_F(DigitizerDeviceTest, MapPointRoundsLimitsAndGivesZeroWithoutAFiniteResult) {
  Rig<> rig;
  struct Case {
    std::vector<double> transform;  // empty: identity
    double x, y;
    int32_t ex, ey;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> scale = {2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
  std::vector<double> zero_w = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  std::vector<double> bad = {nan, 0, 0, 0, 0, inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<double> huge = {1e300, 0, 0, 0, 0, -1e300, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<Case> cases = {
      {{}, -5, 40000, 0, 32767},   {{}, 100.4, 100.5, 100, 101}, {scale, 100, 100, 210, 70},
      {zero_w, 100, 100, 0, 0},    {bad, 100, 100, 0, 0},        {huge, 100, 100, 32767, 0},
      {{}, nan, inf, 0, 0},
  };
  for (const Case& c : cases) {
    // An empty transform leaves the device as it is, so those rows rely on the identity being in
    // force already.
    if (!c.transform.empty()) rig.device.SetTransform(c.transform.data(), 16);
    const auto [x, y] = rig.device.MapPoint(c.x, c.y);
    EXPECT_EQ(c.ex, x) << c.x << "," << c.y;
    EXPECT_EQ(c.ey, y) << c.x << "," << c.y;
    // The transform stays in the shared device, so it is put back after each row; otherwise the
    // last row, which has no transform of its own, would run with `huge`.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    rig.device.SetTransform(identity, 16);
  }
}

// SendFrame reports refusal through its result, both before Open and after CloseDevice. The tool
// class is the seventh argument of Event, and 15 is the highest one accepted.
TEST_F(DigitizerDeviceTest, ClosedDeviceAndToolClassesAbove15AreRefused) {
  Rig<> rig;
  EXPECT_FALSE(rig.device.SendFrame(Event(kBegin)));
  ASSERT_TRUE(rig.Open());
  EXPECT_TRUE(rig.device.SendFrame(Event(kBegin)));
  EXPECT_FALSE(rig.device.SendFrame(Event(kDown, 0, 1, 1, 1, 1, 16)));
  EXPECT_TRUE(rig.device.SendFrame(Event(kDown, 0, 1, 1, 1, 1, 15)));
  rig.device.CloseDevice();
  EXPECT_FALSE(rig.device.SendFrame(Event(kEnd)));
}

// Each row: frames in, records out (in send order).
struct FrameCase {
  const char* name;
  DigitizerOptionSet options;
  // Passed to SetOutputFlag before the first frame.
  uint8_t barrel_eraser;
  std::vector<std::vector<TouchPointData>> frames;
  std::vector<Record> expected;
};

// Double taps and the writing optimiser are switched off explicitly, so the pen routing alone
// decides the records.
DigitizerOptionSet PassivePens() {
  DigitizerOptionSet o;
  o.dbclick_enable = 0;
  o.writing_enable = 0;
  o.send_passive_pen = 1;
  return o;
}

// In these rows a finger that is down has status 7, and its lift takes two records, 6 and then 4.
// The order inside one frame is checked too: when a pen comes down its record goes first, followed
// by every finger's 6 and then every finger's 4.
TEST_F(DigitizerDeviceTest, FramePathCases) {
  const DigitizerOptionSet none;
  // In the pen row, finger 2 goes down while the pen is down and leaves no record at all. Finger 3
  // goes down after the pen's lift and is reported as id 4. In the barrel eraser row the single up
  // event makes two pen records, 0x02 and 0x00, both at the lift's position.
  const std::vector<FrameCase> cases = {
      {"empty frame end sends nothing", none, 0, {{}}, {}},
      {"moves and ups of unknown fingers are dropped",
       none,
       0,
       {{Event(kMove, 4, 10, 10, 1, 1)}, {Event(kUp, 4, 10, 10, 1, 1)}},
       {}},
      {"a lift: status 6, then the lifted list with 4",
       none,
       0,
       {{Event(kDown, 0, 10, 20, 3, 3)}, {Event(kUp, 0, 10, 20, 3, 3)}},
       {{'c', 7, 1, 10, 20}, {'c', 6, 1, 10, 20}, {'c', 4, 1, 10, 20}}},
      {"a pen lifts the fingers, new fingers wait until the pen is up",
       none,
       0,
       {{Event(kDown, 0, 10, 10, 2, 2), Event(kDown, 1, 20, 20, 2, 2)},
        {Event(kDown, 5, 300, 300, 2, 2, 2, 0.5f)},
        {Event(kDown, 2, 40, 40, 2, 2), Event(kMove, 5, 310, 300, 2, 2, 2, 0.5f)},
        {Event(kUp, 5, 320, 300, 2, 2, 2, 0.5f)},
        {Event(kDown, 3, 50, 50, 2, 2)}},
       {{'c', 7, 1, 10, 10},
        {'c', 7, 2, 20, 20},
        {'p', 0x21, 0, 300, 300},
        {'c', 6, 1, 10, 10},
        {'c', 6, 2, 20, 20},
        {'c', 4, 1, 10, 10},
        {'c', 4, 2, 20, 20},
        {'p', 0x21, 0, 310, 300},
        {'p', 0x00, 0, 320, 300},
        {'c', 7, 4, 50, 50}}},
      {"a second pen is not reported",
       none,
       0,
       {{Event(kDown, 5, 300, 300, 2, 2, 2, 0.5f)},
        {Event(kDown, 6, 900, 900, 2, 2, 2, 0.5f), Event(kMove, 5, 301, 300, 2, 2, 2, 0.5f)}},
       {{'p', 0x21, 0, 300, 300}, {'p', 0x21, 0, 301, 300}}},
      {"passive pens are fingers unless send_passive_pen is set",
       none,
       0,
       {{Event(kDown, 0, 10, 10, 2, 2, 1), Event(kDown, 1, 30, 30, 2, 2, 4)}},
       {{'c', 7, 1, 10, 10}, {'c', 7, 2, 30, 30}}},
      {"send_passive_pen: a class-1 pen", PassivePens(), 0, {{Event(kDown, 0, 10, 10, 2, 2, 1, 1.0f)}},
       {{'p', 0x21, 0, 10, 10}}},
      {"barrel eraser: the eraser class moving is 0x22, its lift 0x02 then 0x00",
       none,
       1,
       {{Event(kDown, 7, 10, 10, 2, 2, 6, 0.0f)}, {Event(kMove, 7, 11, 10, 2, 2, 6)}, {Event(kUp, 7, 12, 10, 2, 2, 6)}},
       {{'p', 0x22, 0, 10, 10}, {'p', 0x22, 0, 11, 10}, {'p', 0x02, 0, 12, 10}, {'p', 0x00, 0, 12, 10}}},
      {"bad values stay inside the report",
       none,
       0,
       {{Event(kDown, 300, 0xFFFFFFFF, 40000, 0xFFFFFFFF, 70000, 0, std::nanf(""))}},
       {{'c', 7, 45, 32767, 32767}}},
  };
  // A new Rig for each row keeps touches, pens and options from carrying over into the next one.
  for (const FrameCase& c : cases) {
    Rig<> rig;
    ASSERT_TRUE(rig.Open());
    rig.device.SetOptions(c.options);
    rig.device.SetOutputFlag(c.barrel_eraser);
    // The row with one empty inner list still makes a Frame call, which is how a frame without
    // events gets tested.
    for (const auto& frame : c.frames) rig.Frame(frame);
    EXPECT_EQ(c.expected, Records(rig.Drain())) << c.name;
  }
}

TEST_F(DigitizerDeviceTest, ThirtyThreeContactsLeaveAsTwoFramesAndEightAsSixAndTwo) {
  // A frame holds 32 contacts and a report six. 33 contacts make a frame of 32, sent as five full
  // reports and one of two, then a frame with the last contact: 5 + 1 + 1 = 7 reports. 8 contacts
  // make 6 + 2 in two reports.
  for (auto [n, reports, first_count] : {std::tuple{8, 2, 6}, std::tuple{33, 7, 6}}) {
    Rig<> rig;
    ASSERT_TRUE(rig.Open());
    std::vector<TouchPointData> downs;
    for (int i = 0; i < n; ++i) downs.push_back(Event(kDown, i, 10u * static_cast<uint32_t>(i), 5, 1, 1));
    rig.Frame(downs);
    const auto split = SplitReports(rig.Drain());
    // This must stop the test on a mismatch, because the lines below index into `split`.
    ASSERT_EQ(static_cast<size_t>(reports), split.size()) << n;
    EXPECT_EQ(first_count, split.front()[62]);
    EXPECT_EQ(n == 8 ? 2 : 1, split.back()[62]);
    if (n == 33) {
      EXPECT_EQ(2, split[5][62]);  // the first frame's 31st and 32nd contacts
    }
  }
}

// The second tap starts 150 after the first one's lift, within the interval of 500, and 200 by 100
// units away. That is about 224 units, inside the click distance of 599, so it counts as a double
// tap.
TEST_F(DigitizerDeviceTest, DoubleTapSendsTheSecondTapAtTheFirstTapsPosition) {
  Rig<> rig;
  ASSERT_TRUE(rig.Open());
  DigitizerOptionSet o;
  o.dbclick_enable = 1;
  o.dbclick_interval = 500;
  o.dbclick_dis = 10.0;
  o.writing_enable = 0;
  o.send_passive_pen = 0;
  rig.device.SetOptions(o);
  // The distance in millimetres becomes device units through width plus height, 700 + 394 = 1094,
  // so the size has to be set before the taps.
  rig.device.SetPhysicalSize(700, 394);
  EXPECT_EQ(599, rig.device.ClickDistance());  // 10 mm * 65536 / 1094
  rig.Frame({Event(kDown, 0, 1000, 1000, 20, 20)});
  // Time comes from the rig's clock and moves only by these calls, so the gaps between taps are
  // exact.
  rig.clock.Advance(80);
  rig.Frame({Event(kUp, 0, 1000, 1000, 20, 20)});
  rig.clock.Advance(150);
  rig.Frame({Event(kDown, 1, 1200, 1100, 22, 22)});
  rig.clock.Advance(40);
  rig.Frame({Event(kMove, 1, 1250, 1120, 22, 22)});
  rig.clock.Advance(40);
  rig.Frame({Event(kUp, 1, 1250, 1120, 22, 22)});
  // A third tap far away is its own.
  rig.clock.Advance(100);
  rig.Frame({Event(kDown, 2, 9000, 9000, 22, 22)});
  // The second tap's down, move and up carry the first tap's id as well as its position: touch 1
  // would otherwise show as id 2. Its movement to 1250,1120 is hidden too. The third tap keeps its
  // own id 3 and position.
  const std::vector<Record> expected = {
      {'c', 7, 1, 1000, 1000}, {'c', 6, 1, 1000, 1000}, {'c', 4, 1, 1000, 1000}, {'c', 7, 1, 1000, 1000},
      {'c', 7, 1, 1000, 1000}, {'c', 6, 1, 1000, 1000}, {'c', 4, 1, 1000, 1000}, {'c', 7, 3, 9000, 9000}};
  EXPECT_EQ(expected, Records(rig.Drain()));
}

// The contact shrinks from 20 by 20 to 10 by 10, a quarter of its area and so below the ratio of
// 0.5, which is what makes the optimiser hold the position.
TEST_F(DigitizerDeviceTest, WritingOptimiserHoldsAShrinkingStrokeEndAndReplaysItOnRecovery) {
  Rig<> rig;
  ASSERT_TRUE(rig.Open());
  DigitizerOptionSet o;
  o.dbclick_enable = 0;
  o.writing_enable = 1;
  o.max_length_of_pen_up = 5.0;
  o.max_wait_frame_count = 3;
  o.ratio_area_decrease_to = 0.5;
  o.send_passive_pen = 0;
  rig.device.SetOptions(o);
  rig.device.SetPhysicalSize(700, 394);
  // 5 mm * 65536 / 1094 is 299.5, cut to 299 before squaring.
  EXPECT_EQ(299 * 299, rig.device.PenUpDistanceSquared());
  rig.Frame({Event(kDown, 0, 1000, 1000, 20, 20)});
  rig.Frame({Event(kMove, 0, 1010, 1000, 20, 20)});
  for (uint32_t x = 1020; x <= 1060; x += 10) rig.Frame({Event(kMove, 0, x, 1000, 10, 10)});  // shrinking
  rig.Frame({Event(kMove, 0, 1070, 1000, 20, 20)});  // recovered
  rig.Frame({Event(kUp, 0, 1080, 1000, 20, 20)});
  std::vector<Record> expected;
  // The position stays at 1020 for four records while the stroke shrinks, then the held points
  // 1030 to 1060 come out one by one. The lift is reported at 1070, the last move, and not at the
  // 1080 of the up event.
  for (int x : {1000, 1010, 1020, 1020, 1020, 1020, 1030, 1040, 1050, 1060}) expected.push_back({'c', 7, 1, x, 1000});
  expected.push_back({'c', 6, 1, 1070, 1000});
  expected.push_back({'c', 4, 1, 1070, 1000});
  EXPECT_EQ(expected, Records(rig.Drain()));
}

TEST_F(DigitizerDeviceTest, OnVistaOnlyContactZeroIsSentAndItMovesToTheRemainingTouch) {
  // The single-touch class is named directly, so this test needs no version override.
  Rig<JY_KV_Service::VirtualSingleTouchDigitizerDevice> rig;
  ASSERT_TRUE(rig.Open());
  rig.Frame({Event(kDown, 4, 100, 100, 2, 2)});
  rig.clock.Advance(10);
  rig.Frame({Event(kDown, 5, 200, 200, 2, 2), Event(kMove, 4, 110, 100, 2, 2)});
  rig.Frame({Event(kMove, 5, 210, 200, 2, 2), Event(kUp, 4, 110, 100, 2, 2)});
  rig.Frame({Event(kMove, 5, 220, 200, 2, 2)});
  rig.Frame({Event(kUp, 5, 230, 200, 2, 2)});
  // Touch 4 is reported as id 1 and touch 5 stays hidden while both are down. The frame that lifts
  // touch 4 sends nothing. Touch 5 then takes over at 220 under the same id, so the receiver sees
  // one unbroken contact that jumps, and the 6 and 4 come only when the last touch goes up.
  const std::vector<Record> expected = {{'c', 7, 1, 100, 100}, {'c', 7, 1, 110, 100}, {'c', 7, 1, 220, 200},
                                        {'c', 6, 1, 230, 200}, {'c', 4, 1, 230, 200}};
  EXPECT_EQ(expected, Records(rig.Drain()));
}

// The device is never opened here: options and size take effect on a closed device as well. The
// distances need both, in either order of later changes, so each step checks the value after one
// more setting.
TEST_F(DigitizerDeviceTest, SettingsDistancesAndPassivePenAnswer) {
  Rig<> rig;
  DigitizerOptionSet o;
  o.dbclick_enable = 1;
  o.dbclick_dis = 10.0;
  o.max_length_of_pen_up = 1e300;  // saturates instead of overflowing
  o.send_passive_pen = 1;
  rig.device.SetOptions(o);
  EXPECT_EQ(0, rig.device.ClickDistance());  // no size yet
  rig.device.SetPhysicalSize(700, 394);
  EXPECT_EQ(599, rig.device.ClickDistance());
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), rig.device.PenUpDistanceSquared());
  rig.device.SetPhysicalSize(0, 0);  // w + h = 0 keeps the distances
  EXPECT_EQ(599, rig.device.ClickDistance());
  EXPECT_TRUE(rig.device.SendsPassivePen());
  o.send_passive_pen = -1;  // below 0: not set
  rig.device.SetOptions(o);
  EXPECT_FALSE(rig.device.SendsPassivePen());
}

// One finger makes one report per frame, so any frame lost at closing would lower the count. The
// count also shows that Drain leaves out the open report and that closing adds no lift for a
// finger still down.
TEST_F(DigitizerDeviceTest, ClosingWritesEveryQueuedFrame) {
  Rig<> rig;
  ASSERT_TRUE(rig.Open());
  for (int i = 0; i < 200; ++i) rig.Frame({Event(i == 0 ? kDown : kMove, 0, 10u + static_cast<uint32_t>(i), 10, 1, 1)});
  EXPECT_EQ(200u, SplitReports(rig.Drain()).size());
  EXPECT_TRUE(rig.sink->Closed());
}

// Only the first Open sends the open report, and the device stays open until each Open has its
// Close. Index 16 is the first one past the range, and its refusal leaves the sink without a
// report.
TEST_F(DigitizerDeviceTest, OpensAreCountedAndIndexesOutsideTheRangeFail) {
  Rig<> rig;
  ASSERT_TRUE(rig.Open());
  ASSERT_TRUE(rig.Open());
  EXPECT_EQ(2, rig.device.OpenCount());
  EXPECT_EQ(1u, rig.sink->Reports().size());  // one open report
  rig.device.Close();
  EXPECT_TRUE(rig.device.IsOpen());
  rig.device.Close();
  EXPECT_FALSE(rig.device.IsOpen());

  Rig<> outside(16);
  EXPECT_FALSE(outside.Open());
  EXPECT_TRUE(outside.sink->Reports().empty());
}

// Both devices share a's link, so a must be declared first: locals are destroyed in reverse order,
// and b has to go before the link it uses.
TEST_F(DigitizerDeviceTest, RelayModeSendsFingersToTheLinkAndPensAsReports) {
  Rig<> a(0);
  Rig<> b(1);
  b.device.SetRelayLinkForTesting(a.link);
  a.relay_running = b.relay_running = true;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  a.device.SetMode(DigitizerMode{1, 47391});
  b.device.SetMode(DigitizerMode{1, 47391});
  EXPECT_TRUE(a.link.IsStarted());
  EXPECT_EQ(47391, a.link.PortInUse());
  a.Frame({Event(kDown, 0, 10, 10, 1, 1)});
  EXPECT_EQ(0, a.link.PrimaryId());  // a's frame was sent and a became the primary
  a.Frame({Event(kDown, 9, 500, 500, 1, 1, 2, 0.5f)});  // lifts the finger; the pen is a report
  // One device leaving relay mode keeps the link for the other (whose contacts would
  // otherwise be lost); the last one stops it.
  a.device.SetMode(DigitizerMode{0, 0});
  EXPECT_TRUE(a.link.IsStarted());
  b.device.SetMode(DigitizerMode{0, 0});
  EXPECT_FALSE(a.link.IsStarted());
  // The finger's down and lift went to the link, so the pen is the only record among a's reports.
  EXPECT_EQ((std::vector<Record>{{'p', 0x21, 0, 500, 500}}), Records(a.Drain()));
  b.device.CloseDevice();
}

// Windows 8 is version 6.2, so 6.1 is just below the limit. The probe says the relay is running
// and the mode asks for it, yet the finger still leaves as an ordinary contact report.
TEST_F(DigitizerDeviceTest, BeforeWindows8TheRelayIsNeitherStartedNorUsed) {
  UseOsVersion("6.1");
  Rig<> rig;
  rig.relay_running = true;
  ASSERT_TRUE(rig.Open());
  rig.device.SetMode(DigitizerMode{1, 47392});
  EXPECT_FALSE(rig.link.IsStarted());
  rig.Frame({Event(kDown, 0, 10, 10, 1, 1)});
  EXPECT_EQ((std::vector<Record>{{'c', 7, 1, 10, 10}}), Records(rig.Drain()));
}

// A refusal because system input is off by the caller's choice is a normal condition:
// nothing reaches the user's terminal. Any other refusal stays an error there.
TEST(VirtualDigitizerPoolTest, OnlyARefusalThatIsNotTheCallersChoiceIsAnErrorOnTheTerminal) {
  struct Case {
    const char* system_input;
    uint32_t error;
    bool said_on_terminal;
  };
  // The first two rows differ only in the setting and the first and third only in the error, so
  // silence is shown to need both "off" and error 5.
  const Case cases[] = {{"off", 5, false}, {"on", 5, true}, {"off", 2, true}};
  const char* before = std::getenv("KAVREL_SYSTEM_INPUT");
  // Copied into a string because changing the environment may invalidate the pointer from getenv.
  // The optional keeps an unset variable apart from an empty one for the restore at the end.
  const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    device_test::SetEnvWhileQuiet("KAVREL_SYSTEM_INPUT", c.system_input);
    std::vector<std::string> terminal;
    ErrorEcho::Instance().SetForTesting(platform::StreamKind::kTerminal,
                                        [&](const std::string& line) { terminal.push_back(line); }, nullptr);
    VirtualDigitizerDevice device(0, [&c](int, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      *error = c.error;
      return nullptr;
    });
    // With no relay running, the opener's refusal decides the result of Open.
    device.SetRelayProbeForTesting([] { return false; });
    EXPECT_FALSE(device.Open(platform::kVirtualDigitizerVendorId, platform::kVirtualDigitizerProductId));
    // The echo holds a lambda that refers to `terminal`, so it must be reset before that vector
    // goes out of scope at the end of this pass.
    ErrorEcho::Instance().ResetForTesting();
    EXPECT_EQ(c.said_on_terminal, !terminal.empty()) << c.system_input << " " << c.error;
  }
  device_test::SetEnvWhileQuiet("KAVREL_SYSTEM_INPUT", saved);
}

}  // namespace
}  // namespace gestures_digitizer_device_test

namespace gestures_digitizer_device_test {
namespace {

TEST(VirtualDigitizerPoolTest, DevicesAreMadeOnDemandSharedAndClosedByTheShutdown) {
  auto sink = std::make_shared<platform::RecordingDigitizerSink>();
  int opens = 0;
  auto owned = std::make_unique<JY_KV_Service::VirtualDigitizerPool>();  // heap: see DigitizerTestSupport.h
  JY_KV_Service::VirtualDigitizerPool& pool = *owned;
  // Counts real sink openings, which is what tells a shared device from a second one. The
  // recording sink is shared, so the test keeps it after a device drops its own.
  pool.SetSinkOpenerForTesting([&](int, uint32_t*) -> std::unique_ptr<platform::DigitizerSink> {
    ++opens;
    return std::make_unique<SharedSink>(sink);
  });
  std::shared_ptr<VirtualDigitizerDevice> a, b, c;
  // The indexes next to the range 0..15 and the extremes of the type are refused before the opener
  // is called.
  for (const int32_t index : {-1, 16, INT32_MAX, INT32_MIN}) EXPECT_FALSE(pool.Get(index, a)) << index;
  EXPECT_EQ(0, opens);
  ASSERT_TRUE(pool.Get(15, c));
  // Get has already opened the device, so its user owes one Close.
  c->Close();
  c.reset();
  opens = 0;
  ASSERT_TRUE(pool.Get(2, a));  // indexes 0 and 1 stay empty
  ASSERT_TRUE(pool.Get(2, b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(2, a->RelayId());
  // Each Get adds an open, but the second one reuses the device and its sink, so the opener ran
  // once.
  EXPECT_EQ(2, a->OpenCount());
  EXPECT_EQ(1, opens);
  // Shutdown closes the device although two opens are outstanding. `a` still owns the object, so
  // it can be examined afterwards and its address cannot be reused by the new device in `c`.
  pool.Shutdown();
  EXPECT_FALSE(a->IsOpen());
  EXPECT_EQ(0, a->OpenCount());
  ASSERT_TRUE(pool.Get(2, c));  // a new device after the shutdown, opened once
  EXPECT_NE(a, c);
  EXPECT_EQ(1, c->OpenCount());
  c->Close();
  EXPECT_FALSE(c->IsOpen());
}

// The opener fails in both passes, so the relay probe alone decides whether Open succeeds.
TEST(VirtualDigitizerPoolTest, WithoutASystemDigitizerADeviceOpensOnlyForARunningRelay) {
  for (const bool relay : {false, true}) {
    VirtualDigitizerDevice device(0, [](int, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      *error = 2;  // no /dev/uhid
      return nullptr;
    });
    device.SetRelayProbeForTesting([relay] { return relay; });
    EXPECT_EQ(relay, device.Open(platform::kVirtualDigitizerVendorId, platform::kVirtualDigitizerProductId))
        << relay;
    EXPECT_EQ(relay, device.IsOpen());
    device.CloseAll();
  }
}

}  // namespace
}  // namespace gestures_digitizer_device_test
