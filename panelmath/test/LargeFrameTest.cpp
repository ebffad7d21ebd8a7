// The large-frame path through the library object: learning over whole-axis frames in
// blocks, window frames with a disc, relearning and the fallback windows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "panelmath/PanelLibrary.h"
#include "panelmath/test/LevelFrameGenerator.h"

namespace panelmath_large_frame_test {
namespace {

using panelmath::LargeFramePath;
using panelmath::Library;
using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelLayout;

// A panel of 700 + 500 receivers: whole-axis frames come in three blocks.
class LargeFrameTest : public ::testing::Test {
 protected:
  LargeFrameTest() : gen_(Layout()) {}
  static PanelLayout Layout() {
    PanelLayout s;
    s.nx = 700, s.ny = 500, s.kX = 1, s.kY = 1, s.step = 1, s.windowed = true;
    s.marginXLow = 50, s.marginYLow = 30;
    return s;
  }
  void SetUp() override {
    panelmath::ResetLibraryForTests();
    const PanelMathInitRecord record = gen_.InitRecord();
    Library().Init(&record);
  }
  void TearDown() override { panelmath::ResetLibraryForTests(); }

  // Level of (axis, LED i, offset j): 200, or 10 where the beam meets a disc.
  uint8_t Level(int axis, int i, int j) const {
    for (const Disc& d : discs_)
      if (gen_.Blocked(axis == 1, i, j, d)) return 10;
    return 200;
  }
  int Count(int axis) const { return axis ? 500 : 700; }

  std::vector<uint8_t> Head(int tag) const {
    std::vector<uint8_t> p = {0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, static_cast<uint8_t>(tag)};
    return p;
  }
  std::vector<uint8_t> Block(int b) const {
    auto p = Head(b);
    p.push_back(0);
    for (int led = (b - 1) * 500; led < std::min(1200, b * 500); ++led) {
      const int axis = led < 700 ? 0 : 1, i = axis ? led - 700 : led;
      for (int j = -28; j <= 28; ++j)
        p.push_back(i + j >= 0 && i + j < Count(axis) ? Level(axis, i, j) : 0);
    }
    p.push_back(0x34), p.push_back(0x12);
    return p;
  }
  // A window frame answering the request in words_.
  std::vector<uint8_t> Window() const {
    auto p = Head(words_[0]);
    const int c = words_[3];
    int at = 4;
    for (int axis = 0; axis < 2; ++axis) {
      const int ranges = words_[at++];
      for (int r = 0; r < ranges; ++r, at += 2)
        for (int i = words_[at]; i < words_[at + 1]; ++i)
          for (int j = -c / 2; j <= c / 2; ++j)
            p.push_back(i + j >= 0 && i + j < Count(axis) ? Level(axis, i, j) : 0);
      at += 3;  // 1, 1, channels of the Y part
    }
    p.push_back(0x78), p.push_back(0x56);
    return p;
  }
  int Feed(const std::vector<uint8_t>& p) {
    return Library().CalculateLargeFrame(p.data(), static_cast<int>(p.size()), out_.data(), &status_, words_.data(),
                                         &extra_count_, extra_.data());
  }
  void Learn() {
    ASSERT_EQ(Feed(Block(1)), 0);  // the first call only initialises
    for (int frame = 0; frame < 6; ++frame)
      for (int b = 1; b <= 3; ++b) ASSERT_EQ(Feed(Block(b)), 0);
    ASSERT_EQ(status_, 3);
  }

  LevelFrameGenerator gen_;
  std::vector<Disc> discs_;
  std::array<uint8_t, PANELMATH_OUT_BYTES> out_{};
  std::array<int, 128> words_{};
  std::vector<uint8_t> extra_ = std::vector<uint8_t>(PANELMATH_EXTRA_BYTES);
  int status_ = -1;
  int extra_count_ = 0;
};

TEST_F(LargeFrameTest, LearningTakesSixFramesOfThreeBlocks) {
  EXPECT_EQ(Feed(Block(1)), 0);
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(extra_count_, 4);
  const std::array<int, 13> whole = {1, 1, 1, 57, 1, 0, 700, 1, 1, 57, 1, 0, 500};
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(words_[i], whole[i]) << i;
  EXPECT_EQ(Library().LargeFrames().PacketsPerFrame(), 4);

  for (int frame = 1; frame <= 6; ++frame) {
    Feed(Block(1));
    EXPECT_EQ(status_, -1);  // no command while a frame's blocks arrive
    Feed(Block(2));
    EXPECT_EQ(status_, -1);
    Feed(Block(3));
    EXPECT_EQ(Library().LargeFrames().LearnedFrames(), frame);
    EXPECT_EQ(status_, frame < 6 ? 1 : 3);
  }
  EXPECT_EQ(words_[3], 5);  // whole axes with five channels per receiver
  // No two-axis frame was seen on this panel (model flag clear): still -1.
  EXPECT_EQ(Library().GetStatus(), -1);
}

TEST_F(LargeFrameTest, WindowFrameFindsTheDiscAndAsksForAWindowAroundIt) {
  Learn();
  ASSERT_EQ(Feed(Window()), 0);  // no touch yet: whole axes again
  EXPECT_EQ(status_, 3);
  // Side block: every reading of the five channels whose partner exists.
  EXPECT_EQ(extra_count_, 4 + 8 * (700 * 5 - 6 + 500 * 5 - 6));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(extra_[i], 0x84);

  const Disc disc{50 + 300 * 54.0, 30 + 200 * 54.0, 150};
  discs_ = {disc};
  const int n = Feed(Window());
  ASSERT_EQ(n, 24);
  EXPECT_EQ(out_[4], 1);
  EXPECT_EQ(out_[6], 1);  // stable
  const int x = out_[8] | out_[9] << 8, y = out_[10] | out_[11] << 8;
  EXPECT_NEAR(x, (disc.x - 50) * 32767 / (700 * 54), 54 * 32767 / (700 * 54));
  EXPECT_NEAR(y, (500 * 54 + 30 - disc.y) * 32767 / (500 * 54), 54 * 32767 / (500 * 54));
  EXPECT_EQ(out_[22], 0x78);
  EXPECT_EQ(out_[23], 0x56);
  EXPECT_EQ(status_, 2);
  EXPECT_EQ(words_[4], 1);
  EXPECT_LE(words_[5], 300);
  EXPECT_GT(words_[6], 300);

  // The next window frame follows the touch.
  ASSERT_EQ(Feed(Window()), 24);
}

TEST_F(LargeFrameTest, TouchNearTheLowXEdgeIsUnstable) {
  Learn();
  discs_ = {Disc{50 + 200, 30 + 250 * 54.0, 150}};
  ASSERT_EQ(Feed(Window()), 24);
  EXPECT_EQ(out_[6], 0);
}

TEST_F(LargeFrameTest, ElevenTouchlessFramesMakeThePathRelearn) {
  Learn();
  for (int f = 0; f < 5; ++f) ASSERT_EQ(Feed(Window()), 0);
  EXPECT_EQ(Library().LargeFrames().GoodWindows(), 5);
  EXPECT_EQ(Library().GetStatus(), -1);  // no two-axis frame seen, model flag clear
  for (int f = 1; f <= 11; ++f) {
    ASSERT_EQ(Feed(Window()), 0);
    EXPECT_EQ(Library().LargeFrames().RelearnCounter(), f < 11 ? f : -1) << f;
  }
  // The fallback window: the first 20 X receivers.
  EXPECT_EQ(status_, 3);
  const int tag = Library().FrameTag();
  const std::array<int, 11> fallback = {tag - 1, 1, 1, 5, 1, 0, 20, 1, 1, 5, 0};
  for (size_t i = 0; i < fallback.size(); ++i) EXPECT_EQ(words_[i], fallback[i]) << i;
  // The next call relearns and asks for the same window again.
  status_ = -1;
  ASSERT_EQ(Feed(Window()), 0);
  EXPECT_EQ(Library().LargeFrames().RelearnCounter(), 0);
  EXPECT_EQ(status_, 3);
}

TEST_F(LargeFrameTest, DarkReceiversInsideTheTouchWindowSwitchToNineAxisScanning) {
  Learn();
  // Every reference of the two-axis scan is still 0: all receivers dark, one run.
  std::vector<uint8_t> frame(65536), reference(65536);
  Library().Engine().RestartScan(frame.data(), reference.data());
  ASSERT_EQ(Library().Engine().DarkRuns().Size(), 1);

  const Disc disc{50 + 300 * 54.0, 30 + 200 * 54.0, 150};
  discs_ = {disc};
  ASSERT_EQ(Feed(Window()), 24);
  EXPECT_TRUE(Library().NineAxis());
  EXPECT_EQ(status_, 0);
  // The touch went through the two-axis tracker: a track in its first frame.
  const panelmath::Track& track = Library().Tracker().TrackAt(0);
  EXPECT_EQ(track.state, 1);
  EXPECT_NEAR(track.record.x, disc.x, 54);
  EXPECT_NEAR(track.record.y, disc.y, 54);
}

// The switching frame's tracker pass: its reports follow the path's own record.
class SwitchingFrameTest : public LargeFrameTest {
 protected:
  static constexpr float kDiscX = 50 + 300 * 54.0f, kDiscY = 30 + 200 * 54.0f;
  // Two tracker frames with touches at the given points: tracks with their downs sent.
  void SeedTracks(const std::vector<std::pair<float, float>>& at) {
    panelmath::FixedList<panelmath::PointCandidate> candidates(300);
    for (const auto& [x, y] : at) {
      panelmath::PointCandidate c;
      c.x = x, c.y = y, c.width = c.height = 100, c.area = 10000, c.priority = 2;
      candidates.Append(c);
    }
    panelmath::PanelParams p = Library().Params();
    p.marginXLow = p.marginXHigh = p.marginYLow = p.marginYHigh = 60;
    std::array<uint8_t, PANELMATH_OUT_BYTES> scratch{};
    for (int f = 0; f < 2; ++f) Library().Tracker().TrackFrame(candidates, p, 30, scratch.data(), {0, 0});
  }
  int Switch() {
    Learn();
    std::vector<uint8_t> frame(65536), reference(65536);
    Library().Engine().RestartScan(frame.data(), reference.data());
    discs_ = {Disc{kDiscX, kDiscY, 150}};
    return Feed(Window());
  }
  const uint8_t* Record(int i) const { return out_.data() + 6 + 16 * i; }
};

TEST_F(SwitchingFrameTest, TrackerReportsFollowTheOwnRecord) {
  SeedTracks({{kDiscX, kDiscY}});
  ASSERT_EQ(Switch(), 6 + 2 * 16 + 2);
  EXPECT_TRUE(Library().NineAxis());
  EXPECT_EQ(out_[4], 2);
  EXPECT_EQ(Record(0)[0], 1);  // the path's own record: stable touch
  // Moving; a third supported frame away from the edges confirms the track's group.
  EXPECT_EQ(Record(1)[0], 2 << 4 | 7);
  EXPECT_EQ(Record(1)[1], 0);
  EXPECT_NEAR(Record(1)[2] | Record(1)[3] << 8, Record(0)[2] | Record(0)[3] << 8, 100);
  EXPECT_EQ(out_[38], 0x78);  // then the sequence bytes
  EXPECT_EQ(out_[39], 0x56);
}

TEST_F(SwitchingFrameTest, PacketHoldsAtMostNineteenRecordsAndLiftsWaitForTheNext) {
  // 25 tracks on a grid away from the disc: all lost on the switching frame.
  std::vector<std::pair<float, float>> at;
  for (int i = 0; i < 25; ++i) at.emplace_back(3000 + 300 * (i % 5), 3000 + 300 * (i / 5));
  SeedTracks(at);
  ASSERT_EQ(Switch(), 6 + 19 * 16 + 2);
  EXPECT_EQ(out_[4], 19);
  for (int r = 1; r < 19; ++r) {
    EXPECT_EQ(Record(r)[0] & 0x0F, 4) << r;
    EXPECT_EQ(Record(r)[1], r - 1) << r;
  }
  EXPECT_EQ(out_[310], 0x78);
  // The seven lifts that did not fit are still pending.
  int pending = 0;
  for (int k = 0; k < 32; ++k) pending += Library().Tracker().TrackAt(k).state == 0;
  EXPECT_EQ(pending, 7);
}

TEST(WindowStateTest, FallbackWindowsWalkBothAxesInStepsOfTwenty) {
  LargeFramePath path;
  std::array<int, 16> r{};
  // Window state 2 with an empty window after a reset: X 0..20, 20..40, 40..45.
  for (int first : {0, 20, 40}) {
    EXPECT_EQ(path.StepWindowState(45, 30, 9, r.data()), 3);
    const std::array<int, 11> x = {8, 1, 1, 5, 1, first, std::min(first + 20, 45), 1, 1, 5, 0};
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(r[i], x[i]) << first << " " << i;
  }
  for (int first : {0, 20}) {
    EXPECT_EQ(path.StepWindowState(45, 30, 9, r.data()), 3);
    const std::array<int, 11> y = {8, 1, 1, 5, 0, 1, 1, 5, 1, first, std::min(first + 20, 30)};
    for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(r[i], y[i]) << first << " " << i;
  }
  EXPECT_EQ(path.StepWindowState(45, 30, 9, r.data()), 0);  // back to state 1
  EXPECT_EQ(path.WindowState(), 1);
  EXPECT_EQ(path.StepWindowState(45, 30, 9, r.data()), -1);  // state 2 again, status untouched
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(r[6], 20);
}

}  // namespace
}  // namespace panelmath_large_frame_test

namespace panelmath_large_frame_test {
namespace {

panelmath::FixedList<panelmath::DarkRun> Runs(std::initializer_list<std::pair<int, int>> runs) {
  panelmath::FixedList<panelmath::DarkRun> list(10);
  for (const auto& [first, last] : runs) list.Append({first, last});
  return list;
}

TEST(NineAxisTest, SwitchNeedsDarkRunsAndLopsidedShadows) {
  struct Row {
    std::initializer_list<std::pair<int, int>> runs;
    int blocked_x, blocked_y;
    bool expected;
  };
  const Row rows[] = {
      {{{1, 1}, {5, 5}, {9, 9}, {12, 12}}, 4, 1, true},   // four runs, X-heavy
      {{{1, 1}, {5, 5}, {9, 9}, {12, 12}}, 1, 4, true},   // four runs, Y-heavy
      {{{1, 1}, {5, 5}, {9, 9}}, 4, 1, false},            // three narrow runs
      {{{3, 5}}, 5, 0, true},                             // one run three wide
      {{{3, 4}}, 5, 0, false},
      {{{3, 5}}, 3, 1, false},                            // not lopsided enough
      {{{3, 5}}, 4, 2, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(LargeFramePath::SwitchTest(Runs(r.runs), r.blocked_x, r.blocked_y), r.expected)
        << r.blocked_x << " " << r.blocked_y;
}

TEST(NineAxisTest, WindowTestCountsDarkPositionsInsideTheWindows) {
  panelmath::WindowRequest request;
  request.ranges_x = request.ranges_y = 1;
  request.x[0][0] = 10, request.x[0][1] = 20;
  request.y[0][0] = 0, request.y[0][1] = 5;  // positions 100..104 with nx = 100
  EXPECT_FALSE(LargeFramePath::WindowTest(Runs({{18, 19}, {100, 101}}), request, 100));  // 2 + 2
  EXPECT_TRUE(LargeFramePath::WindowTest(Runs({{18, 19}, {100, 101}, {12, 12}}), request, 100));  // 5
  EXPECT_TRUE(LargeFramePath::WindowTest(Runs({{17, 25}}), request, 100));  // 3 inside + 10
  EXPECT_FALSE(LargeFramePath::WindowTest(Runs({{30, 60}}), request, 100));
  request.ranges_y = 0;
  EXPECT_FALSE(LargeFramePath::WindowTest(Runs({{17, 25}}), request, 100));
}

}  // namespace
}  // namespace panelmath_large_frame_test
