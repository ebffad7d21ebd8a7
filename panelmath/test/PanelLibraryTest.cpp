// White-box tests of the library's per-panel setup and of whole level frames through
// the library object (the same path as ADPDCalculate, without the lock).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "panelmath/PanelLibrary.h"
#include "panelmath/test/LevelFrameGenerator.h"

namespace panelmath_panel_library_test {
namespace {

using panelmath::Axis;
using panelmath::ChannelRanges;
using panelmath::Library;
using panelmath::PanelLibrary;
using panelmath::ShadowRun;
using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelLayout;

// The tests share one library object, so it is reset both before and after each of them; otherwise
// learned references, flags or a refusal would carry over into the next test.
class PanelLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { panelmath::ResetLibraryForTests(); }
  void TearDown() override { panelmath::ResetLibraryForTests(); }

  int Feed(const std::vector<uint8_t>& frame) {
    return Library().CalculateLevelFrame(frame.data(), static_cast<int>(frame.size()), out_.data(), &status_,
                                         words_.data());
  }

  std::array<uint8_t, PANELMATH_OUT_BYTES> out_{};
  std::array<int, 128> words_{};
  int status_ = -1;
};

// The record is built as raw bytes and copied into the struct, so a field that moves in
// PanelMathInitRecord fails here even if code using its name still compiles. The struct must not
// be larger than the 164 bytes, or the copy would read past the array.
TEST_F(PanelLibraryTest, RecordFieldsAreReadFromTheirOffsets) {
  uint8_t bytes[164] = {};
  auto put32 = [&](int at, uint32_t v) { std::memcpy(bytes + at, &v, 4); };
  put32(0x6C, 0x00010028);  // only the low 16 bits count: 40
  put32(0x70, 24);
  put32(0x74, 9);
  put32(0x78, 9);
  put32(0x7C, 0x0000FFFE);  // signed: -2
  bytes[0x90] = 1, bytes[0x91] = 2, bytes[0x92] = 3, bytes[0x93] = 4, bytes[0x94] = 1, bytes[0x95] = 1;
  std::memcpy(bytes + 0x96, "VP8", 3);
  PanelMathInitRecord record;
  std::memcpy(&record, bytes, sizeof record);

  const panelmath::PanelParams p = panelmath::ReadInitRecord(record);
  EXPECT_EQ(p.nx, 40);
  EXPECT_EQ(p.ny, 24);
  EXPECT_EQ(p.kX, 9);
  EXPECT_EQ(p.kY, 9);
  EXPECT_EQ(p.step, -2);
  // Margin bytes count tens of units, in the order Y high, Y low, X low, X high, so byte 3 at 0x92
  // becomes an X low margin of 30.
  EXPECT_EQ(p.marginYHigh, 10);
  EXPECT_EQ(p.marginYLow, 20);
  EXPECT_EQ(p.marginXLow, 30);
  EXPECT_EQ(p.marginXHigh, 40);
  EXPECT_TRUE(p.modelFlag);
  EXPECT_TRUE(p.windowedFlag);
  EXPECT_EQ(p.LengthX(), 40 * 54 + 70);
  EXPECT_EQ(p.LengthY(), 24 * 54 + 30);
  EXPECT_EQ(std::string(p.serial, 3), "VP8");
}

struct RefusalCase {
  int nx, ny, kX, kY;
  bool refused;
};

// A frame takes (nx + ny) * (kX + 1) + 14 bytes and may fill the 65,536-byte buffer exactly:
// 32,761 * 2 + 14 just fits. With nine X channels the cases accept nine Y channels or none, but
// not four.
TEST_F(PanelLibraryTest, PanelsTheLibraryCannotServeAreRefused) {
  const RefusalCase cases[] = {
      {0, 24, 9, 9, true},           {40, 0, 9, 9, true},    {6000, 1000, 9, 9, true},  // frame of 70,014 bytes
      {40, 24, 9, 4, true},          {40, 24, 9, 0, false},  {40, 24, 9, 9, false},
      {30000, 2761, 1, 1, false},  // frame of exactly 65,536 bytes
  };
  for (const RefusalCase& c : cases) {
    PanelMathInitRecord record{};
    record.receiversX = c.nx, record.receiversY = c.ny, record.channelsX = c.kX, record.channelsY = c.kY;
    testing::internal::CaptureStderr();
    // Init returns 1 for refused panels too, so a caller learns of a refusal from Refused() and
    // the message on stderr, not from the result.
    EXPECT_EQ(Library().Init(&record), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Library().Refused(), c.refused) << c.nx << " " << c.ny << " " << c.kX << " " << c.kY;
    EXPECT_EQ(said.empty(), !c.refused) << said;
    EXPECT_EQ(Library().GetStatus(), -1);
  }
  testing::internal::CaptureStderr();
  // The last row was accepted, so it is this call with a null record that turns Refused() true.
  EXPECT_EQ(Library().Init(nullptr), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Library().Refused());
}

// The bounds are inclusive channel offsets from the straight channel at 0. A low bound above the
// high one, as in 1 to -1, is an empty range: no Y channel is used.
struct SerialCase {
  const char* serial;
  int x_lo, x_hi, y_lo, y_hi;
  bool family;
};

// The third character counts only after an upper-case VN or VP; other prefixes keep -4 to 4 on
// both axes and are outside the family. The prefix matters as well: 8 narrows X to -3 to 3 after
// VP but changes nothing after VN.
TEST(SerialRangesTest, ThirdCharacterChoosesTheRanges) {
  const SerialCase cases[] = {
      {"SIM5", -4, 4, -4, 4, false}, {"VN2", -4, 4, -3, 3, true}, {"VN3", -4, 4, -2, 2, true},
      {"VN4", -4, 4, -1, 1, true},   {"VN5", -4, 4, 0, 0, true},  {"VN7", -4, 4, 1, -1, true},
      {"VN8", -4, 4, -4, 4, true},   {"VP8", -3, 3, -4, 4, true}, {"VP4", -4, 4, -1, 1, true},
      {"VN9", -4, 4, -4, 4, true},   {"VNA", -4, 4, -4, 4, true}, {"VX5", -4, 4, -4, 4, false},
      {"vn5", -4, 4, -4, 4, false},  {"", -4, 4, -4, 4, false},
  };
  for (const SerialCase& c : cases) {
    char serial[14] = {};
    std::memcpy(serial, c.serial, std::strlen(c.serial));
    const ChannelRanges r = panelmath::RangesForSerial(serial);
    EXPECT_EQ(r.x.lo, c.x_lo) << c.serial;
    EXPECT_EQ(r.x.hi, c.x_hi) << c.serial;
    EXPECT_EQ(r.y.lo, c.y_lo) << c.serial;
    EXPECT_EQ(r.y.hi, c.y_hi) << c.serial;
    EXPECT_EQ(r.modelFamily, c.family) << c.serial;
  }
}

// Runs [c(first), c(last) + 54) of the receivers the generator blocks on one channel.
std::vector<std::pair<int, int>> ExpectedRuns(const LevelFrameGenerator& gen, bool y_axis, int o,
                                              const std::vector<Disc>& discs) {
  const PanelLayout& s = gen.Layout();
  const int n = y_axis ? s.ny : s.nx;
  const int low = y_axis ? s.marginYLow : s.marginXLow;
  std::vector<std::pair<int, int>> runs;
  bool open = false;
  for (int r = 0; r < n; ++r) {
    // A reading needs a partner receiver on the same axis. With step 2, offset 4 and 60 receivers,
    // r = 52 to 59 have none and are left out. Such receivers lie at the ends of the axis, so
    // skipping them cannot join two separate runs.
    const int j = r + o * s.step;
    if (j < 0 || j >= n) continue;
    bool blocked = false;
    for (const Disc& d : discs) blocked = blocked || gen.Blocked(y_axis, r, o, d);
    if (blocked && open) {
      runs.back().second += 54;
    } else if (blocked) {
      runs.emplace_back(low + r * 54, low + r * 54 + 54);
    }
    open = blocked;
  }
  return runs;
}

TEST_F(PanelLibraryTest, TwoDiscsCastStraightShadowsAtTheirReceiversOnBothAxes) {
  PanelLayout layout;
  layout.nx = 60, layout.ny = 40, layout.kX = 9, layout.kY = 9, layout.step = 2;
  layout.marginXLow = 30, layout.marginXHigh = 40, layout.marginYLow = 20, layout.marginYHigh = 10;
  LevelFrameGenerator gen(layout);
  const PanelMathInitRecord record = gen.InitRecord();
  ASSERT_EQ(Library().Init(&record), 1);
  for (const auto& frame : gen.WarmUp()) ASSERT_EQ(Feed(frame), 0);

  ASSERT_EQ(Feed(gen.Next()), 0);

  // A straight beam is blocked when its centre lies within 27 plus the disc's radius. For the
  // first disc on X that is 77: the centres 651, 705 and 759 of receivers 11 to 13 are that close
  // to 700, while 597 and 813 are not.
  const std::vector<Disc> discs = {{700, 500, 100}, {2200, 1500, 80}};
  EXPECT_EQ(Feed(gen.Next(discs)), 0);  // the discs' first frame: no record yet
  const auto& engine = Library().Engine();
  EXPECT_EQ(engine.FrameCounter(), 149);

  auto straight = [&](Axis axis) {
    std::vector<std::pair<int, int>> runs;
    for (const ShadowRun& s : engine.StraightShadows(axis)) runs.emplace_back(s.start, s.end);
    return runs;
  };
  // X receivers 11-13 and 39-40 (pitch 54 from the margin of 30); Y receivers 7-9 and
  // 26-28 (from the margin of 20).
  EXPECT_EQ(straight(Axis::kX), (std::vector<std::pair<int, int>>{{624, 786}, {2136, 2244}}));
  EXPECT_EQ(straight(Axis::kY), (std::vector<std::pair<int, int>>{{398, 560}, {1424, 1586}}));

  // Every channel's shadows, as the scan left them, are exactly the generator's
  // blocked beams.
  for (Axis axis : {Axis::kX, Axis::kY}) {
    // The comparison is by order as well as content: channels from offset -4 up to 4, and rising
    // receivers within a channel. The shift is the offset in units, so offset -4 with step 2 gives
    // -432.
    std::vector<std::pair<int, int>> expected, got;
    std::vector<int> shifts;
    for (int o = -4; o <= 4; ++o)
      for (const auto& run : ExpectedRuns(gen, axis == Axis::kY, o, discs)) {
        expected.push_back(run);
        shifts.push_back(o * layout.step * 54);
      }
    std::vector<int> got_shifts;
    int count = 0;
    const ShadowRun* scanned = Library().Tracker().CopiedShadows(axis, &count);
    for (int i = 0; i < count; ++i) {
      got.emplace_back(scanned[i].start, scanned[i].end);
      got_shifts.push_back(scanned[i].shift);
    }
    EXPECT_EQ(got, expected) << "axis " << static_cast<int>(axis);
    EXPECT_EQ(got_shifts, shifts);
  }
  EXPECT_GT(engine.BlockedCounter(), 10);
  EXPECT_GT(engine.LitRuns().Size(), 0);
}

TEST_F(PanelLibraryTest, NineAxisFlagAndLatchFollowTheirCalls) {
  PanelLayout layout;
  layout.windowed = true;
  LevelFrameGenerator gen(layout);
  const PanelMathInitRecord record = gen.InitRecord();
  Library().Init(&record);
  EXPECT_EQ(Library().Goto9Axis(), 1);
  EXPECT_TRUE(Library().NineAxis());
  EXPECT_EQ(Library().Return9Axis(), 1);
  EXPECT_FALSE(Library().NineAxis());

  for (const auto& frame : gen.WarmUp()) Feed(frame);
  Feed(gen.Next());
  // Set just before the frame that sends the window request, so that the clearing can be seen.
  Library().Goto9Axis();
  Feed(gen.Next());  // frame 149: the window request clears the nine-axis flag
  EXPECT_EQ(status_, 3);
  EXPECT_FALSE(Library().NineAxis());
  EXPECT_EQ(Library().FrameTag(), 1);
  Feed(gen.Next());
  EXPECT_EQ(status_, -1);
  // The latch keeps touchless frames from repeating a request that was already sent.
  EXPECT_TRUE(Library().StatusLatch());
  // The large-frame path clears the latch; the next touchless frame asks again.
  Library().CalculateLargeFrame(nullptr, 0, nullptr, &status_, nullptr, nullptr, nullptr);
  EXPECT_FALSE(Library().StatusLatch());
  // Overwritten so that the 3 below can only come from the next frame.
  status_ = 0;
  Feed(gen.Next());
  EXPECT_EQ(status_, 3);
}

TEST_F(PanelLibraryTest, LevelFrameAfterTheLargeFramePathGaveUpRelearnsAndAsksForTheFallbackWindow) {
  PanelLayout layout;
  layout.kX = layout.kY = 3;
  LevelFrameGenerator gen(layout);
  const PanelMathInitRecord record = gen.InitRecord();
  Library().Init(&record);
  // Puts the path straight into its given-up state, which otherwise takes a run of touchless
  // window frames.
  Library().LargeFrames().SetRelearnCounter(-1);
  status_ = -1;
  EXPECT_EQ(Feed(gen.Next()), 0);
  EXPECT_EQ(status_, 3);
  // From the fourth word on: five channels, one X range from 0 up to but not including 0, then 1,
  // 1, five channels and no Y range. The X range therefore names no receiver.
  const std::array<int, 11> window = {0, 1, 1, 5, 1, 0, 0, 1, 1, 5, 0};
  for (size_t i = 0; i < window.size(); ++i) EXPECT_EQ(words_[i], window[i]) << i;
  EXPECT_EQ(Library().LargeFrames().RelearnCounter(), 0);
  EXPECT_EQ(Library().Engine().FrameCounter(), 0);  // the frame went to the relearn pass only
  // The relearn blended the frame's levels (200) into the zero references: 40.
  const int at = gen.LevelOffset(false, 10, 1);
  // Channel 1 of 3 is the straight one. One pass moves the reference a fifth of the way from 0 to
  // 200.
  EXPECT_EQ(Library().Assembler().Reference()[at], 40);
  // After the blend no straight reference is below 26: no dark runs.
  EXPECT_EQ(Library().Engine().DarkRuns().Size(), 0);
}

}  // namespace
}  // namespace panelmath_panel_library_test
