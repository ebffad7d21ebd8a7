// White-box tests of the tracker and the point records.
#include <gtest/gtest.h>

#include <array>

#include "panelmath/PanelEngine.h"
#include "panelmath/TouchTracker.h"

namespace panelmath_tracker_test {
namespace {

using panelmath::FixedList;
using panelmath::PanelParams;
using panelmath::PointCandidate;
using panelmath::TouchTracker;

class TrackerTest : public ::testing::Test {
 protected:
  TrackerTest() : candidates_(300) {
    p_.nx = 40, p_.ny = 30, p_.kX = p_.kY = 1, p_.step = 1;
    p_.marginXLow = 20, p_.marginXHigh = 30, p_.marginYLow = 40, p_.marginYHigh = 10;
  }
  // One frame with touches at the given centres; returns the record count.
  int Frame(std::initializer_list<std::pair<float, float>> touches, double dt = 16) {
    candidates_.Clear();
    for (const auto& [x, y] : touches) {
      PointCandidate c;
      c.x = x, c.y = y, c.width = c.height = 60, c.area = 3600;
      c.min_x = x - 30, c.max_x = x + 30, c.min_y = y - 30, c.max_y = y + 30;
      candidates_.Append(c);
    }
    packet_.fill(0xEE);
    return tracker_.TrackFrame(candidates_, p_, dt, packet_.data(), panelmath::ScanCoverage{0, 0});
  }
  const uint8_t* Record(int i) const { return packet_.data() + 6 + 16 * i; }
  int X(int i) const { return Record(i)[2] | Record(i)[3] << 8; }
  int Y(int i) const { return Record(i)[4] | Record(i)[5] << 8; }

  PanelParams p_;
  FixedList<PointCandidate> candidates_;
  TouchTracker tracker_;
  std::array<uint8_t, PANELMATH_OUT_BYTES> packet_{};
};

TEST_F(TrackerTest, DownOnTheSecondFrameAtTheFirstPositionThenMovesAndOneLift) {
  EXPECT_EQ(Frame({{500, 600}}), 0);
  ASSERT_EQ(Frame({{520, 610}}), 1);
  uint16_t first[4];
  TouchTracker::ToPanelScale(p_, 500, 600, 60, 60, first);
  EXPECT_EQ(Record(0)[0], 6 << 4 | 7);  // priority 0 -> attribute 6; kind 7
  EXPECT_EQ(Record(0)[1], 0);
  EXPECT_EQ(X(0), first[0]);
  EXPECT_EQ(Y(0), first[1]);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(Record(0)[i], 0);

  ASSERT_EQ(Frame({{540, 620}}), 1);
  EXPECT_EQ(Record(0)[0] & 0x0F, 7);
  uint16_t now[4];
  TouchTracker::ToPanelScale(p_, 540, 620, 60, 60, now);
  EXPECT_EQ(X(0), now[0]);

  ASSERT_EQ(Frame({}), 1);
  EXPECT_EQ(Record(0)[0] & 0x0F, 4);
  EXPECT_EQ(X(0), now[0]);
  EXPECT_EQ(Frame({}), 0);
  EXPECT_EQ(tracker_.TrackAt(0).state, 255);
}

TEST_F(TrackerTest, TouchSeenForOneFrameGivesNothing) {
  EXPECT_EQ(Frame({{500, 600}}), 0);
  EXPECT_EQ(Frame({}), 0);
  EXPECT_EQ(Frame({}), 0);
}

TEST_F(TrackerTest, NewPointNearAnEstablishedTouchIsADuplicate) {
  Frame({{800, 800}});
  Frame({{800, 800}});
  Frame({{800, 800}});
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(Frame({{800, 800}, {880, 800}}), 1) << "frame " << f;
    EXPECT_EQ(Record(0)[1], 0);
    EXPECT_EQ(Record(0)[0] & 0x0F, 7);
  }
  // Further away it is a touch of its own.
  Frame({{800, 800}, {1000, 800}});
  EXPECT_EQ(Frame({{800, 800}, {1000, 800}}), 2);
}

TEST_F(TrackerTest, PredictionUsesAtMost24Milliseconds) {
  Frame({{500, 600}});
  Frame({{500, 600}});
  Frame({{548, 600}}, 40);
  EXPECT_FLOAT_EQ(tracker_.TrackAt(0).vx, 2.0f);  // 48 units over 24 ms, not 40
}

// Groups: a touch the straight shadows of both axes contain scores +2 a frame, one
// they miss -1; at its cap (10 per member near an edge, as everywhere on this small
// panel) the group is confirmed and its member's records carry attribute 2.
class GroupTest : public TrackerTest {
 protected:
  // Straight shadows around (x, y), or none.
  void Shadows(bool over_touch, float x, float y) {
    for (auto axis : {panelmath::Axis::kX, panelmath::Axis::kY}) {
      auto& list = engine_.MutableShadows(axis);
      list.Clear();
      const float at = axis == panelmath::Axis::kX ? x : y;
      if (over_touch)
        list.Append(panelmath::ShadowRun{static_cast<int32_t>(at - 40), static_cast<int32_t>(at + 40), 0, 0},
                    [](const panelmath::ShadowRun&, const panelmath::ShadowRun&) { return false; });
    }
    tracker_.CopyShadows(engine_);
  }
  // One frame of a touch at (x, y) with straight-channel scanning; the attribute
  // nibble of its record, -1 when there is none.
  int FrameAttribute(float x, float y, bool supported) {
    Shadows(supported, x, y);
    candidates_.Clear();
    PointCandidate c;
    c.x = x, c.y = y, c.width = c.height = 60, c.area = 3600;
    candidates_.Append(c);
    const int n = tracker_.TrackFrame(candidates_, p_, 16, packet_.data(), panelmath::ScanCoverage{1, 1});
    return n == 1 ? Record(0)[0] >> 4 : -1;
  }
  panelmath::PanelEngine engine_;
};

TEST_F(GroupTest, SupportedForFiveFramesConfirmsTheGroupUntilSupportFails) {
  // Score 2, 4, 6, 8, 10: the down and two moves keep the candidate's attribute 6.
  const int expected[] = {-1, 6, 6, 6, 2, 2, 2};
  for (int f = 0; f < 7; ++f) EXPECT_EQ(FrameAttribute(500, 600 + 4 * f, true), expected[f]) << "frame " << f;
  ASSERT_EQ(tracker_.GroupCount(), 1);
  EXPECT_TRUE(tracker_.GroupAt(0).confirmed);
  EXPECT_EQ(tracker_.GroupAt(0).score, 10);
  // One frame without support: below the cap, no longer confirmed, still tracked.
  EXPECT_EQ(FrameAttribute(500, 628, false), 6);
  EXPECT_FALSE(tracker_.GroupAt(0).confirmed);
  EXPECT_EQ(FrameAttribute(500, 632, true), 2);
}

TEST_F(GroupTest, PartlySupportedGroupIsNeverConfirmedAndUnsupportedOneIsRejected) {
  // Support every other frame: 2, 1, 3, 2, 4, 3, 5, 4 stays below the cap of 10.
  for (int f = 0; f < 8; ++f) {
    const int attribute = FrameAttribute(500, 600 + 4 * f, f % 2 == 0);
    EXPECT_NE(attribute, 2) << "frame " << f;
    if (f > 0) {
      EXPECT_EQ(attribute, 6) << "frame " << f;
    }
  }
  EXPECT_FALSE(tracker_.GroupAt(0).confirmed);

  // A touch the shadows never contain: its group dissolves and the track ends.
  tracker_.Reset();
  for (int f = 0; f < 4; ++f) EXPECT_EQ(FrameAttribute(1500, 900, false), -1) << "frame " << f;
  EXPECT_EQ(tracker_.GroupCount(), 0);
  EXPECT_EQ(tracker_.TrackAt(0).state, 255);
}

TEST(ToPanelScaleTest, MarginsMapToTheEnds) {
  PanelParams p;
  p.nx = 40, p.ny = 30;
  p.marginXLow = 20, p.marginXHigh = 30, p.marginYLow = 40, p.marginYHigh = 10;
  uint16_t v[4];
  TouchTracker::ToPanelScale(p, 20, 40, 54, 54, v);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 32767);
  EXPECT_EQ(v[2], 54 * 32767 / (40 * 54));
  EXPECT_EQ(v[3], 54 * 32767 / (30 * 54));
  TouchTracker::ToPanelScale(p, 20 + 40 * 54, 40 + 30 * 54, 0, 0, v);
  EXPECT_EQ(v[0], 32767);
  EXPECT_EQ(v[1], 0);
  TouchTracker::ToPanelScale(p, -500, 99999, 0, 0, v);  // outside: clamped first
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
}

}  // namespace
}  // namespace panelmath_tracker_test
