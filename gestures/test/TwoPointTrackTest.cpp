// The two-point track: accepting and refusing positions, the 16-position window that
// never drops a touch's last position, and the direction queries.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gestures/recognizer/TwoPointTrack.h"
#include "gestures/test/GestureTestSupport.h"

namespace gesturetest {
namespace gestures_two_point_track_test {
namespace {

using namespace JY_KV_Service;
using Touch = TwoPointTrack::Touch;
using P = ContactPoint;

// The expected angles below are in radians, counted from the rightward direction.
constexpr double kPi = std::numbers::pi;

// The last two fields are the same constant in each point, so two points built here differ just by
// id and position when compared whole.
P At(int16_t id, int32_t x, int32_t y) { return P{id, x, y, 100, 100}; }

// By default the touches lie level and 10000 units apart. The expected distances and distance
// changes below are worked out from that start.
TwoPointTrack Filled(P a = At(1, 10000, 10000), P b = At(2, 20000, 10000)) {
  TwoPointTrack track;
  track.Fill(a, b);
  return track;
}

TEST(TwoPointTrackTest, FillStartsTheHistory) {
  const TwoPointTrack track = Filled();
  EXPECT_EQ(track.FirstId(), 1);
  EXPECT_EQ(track.SecondId(), 2);
  // Binary 10, one bit per stored position with the newest lowest. Together with the check of bit
  // 15 in the window test this shows a set bit for the first touch and a clear one for the second.
  EXPECT_EQ(track.History(), 2);
  EXPECT_EQ(track.Distance(), 10000);
  EXPECT_EQ(track.DistanceChange(), 0);
  EXPECT_EQ(track.GetLastMoved(), At(2, 20000, 10000));
}

TEST(TwoPointTrackTest, UpdateAcceptsAndRefuses) {
  struct Case {
    const char* what;
    P point;
    int32_t minMove;
    bool accepted;
    double distance;  // after the update
  };
  // The threshold is exclusive: a move must be longer than minMove. Touch 1 moving from 10000 to
  // 10025 comes nearer to touch 2, so the distance is 20000 - 10025 = 9975; a refused point leaves
  // it at 10000.
  const Case cases[] = {
      {"20 units within 24 is refused", At(1, 10020, 10000), 24, false, 10000},
      {"24 units exactly is refused", At(1, 10024, 10000), 24, false, 10000},
      {"25 units is taken", At(1, 10025, 10000), 24, true, 9975},
      {"a move of the second touch", At(2, 21000, 10000), 24, true, 11000},
      {"the same spot with 0 is refused", At(2, 20000, 10000), 0, false, 10000},
      {"another touch is refused", At(3, 15000, 10000), 0, false, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPointTrack track = Filled();
    EXPECT_EQ(track.Update(c.point, c.minMove), c.accepted);
    EXPECT_EQ(track.StoredCount(), c.accepted ? 3u : 2u);
    EXPECT_EQ(track.Distance(), c.distance);
    if (c.accepted) {
      EXPECT_EQ(track.GetLastMoved(), c.point);
      // The change is signed: 9975 - 10000 = -25 when the touches close in, +1000 when the second
      // moves out to 21000.
      EXPECT_EQ(track.DistanceChange(), c.distance - 10000);
    }
  }
}

TEST(TwoPointTrackTest, RefusalsAndShortTracksAreLogged) {
  LogCapture log;
  TwoPointTrack empty;
  EXPECT_FALSE(empty.Update(At(-1, 0, 0), 0));  // no ids yet: not filled
  P first = At(9, 9, 9);
  P second = At(9, 9, 9);
  empty.GetLastPoints(first, second);
  EXPECT_EQ(first, At(9, 9, 9));  // nothing written
  EXPECT_EQ(empty.GetLastMoved(), P{});
  TwoPointTrack track = Filled();
  EXPECT_FALSE(track.Update(At(7, 0, 0), 0));
  const std::string text = log.Text();
  // One line each from Update, GetLastPoints and GetLastMoved on the unfilled track. The foreign
  // id 7 adds a fourth error with a text of its own.
  EXPECT_EQ(CountOf(text, "not init at first! \n"), 3u);
  EXPECT_EQ(CountOf(text, " a point which is not the two point, not_id: 7, fst_id:1, snd_id:2 \n"), 1u);
  EXPECT_EQ(CountOf(text, "[ERROR]:"), 4u);
}

TEST(TwoPointTrackTest, WindowKeepsEachTouchsLastPosition) {
  TwoPointTrack track = Filled();
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(track.Update(At(1, 10000 + 100 * i, 10000), 24));
    EXPECT_LE(track.StoredCount(), TwoPointTrack::kCapacity);
    ASSERT_EQ(track.Count(Touch::kSecond), 1u) << i;
    EXPECT_EQ(track.At(Touch::kSecond, 0), At(2, 20000, 10000));
  }
  // Sixteen places less the one kept for the second touch. The moves that remain are 26 to 40, so
  // the oldest position of the first touch is 10000 + 2600 = 12600.
  EXPECT_EQ(track.Count(Touch::kFirst), 15u);
  EXPECT_EQ(track.At(Touch::kFirst, 0), At(1, 10000 + 100 * 26, 10000));
  EXPECT_EQ(track.History() & 0x8000u, 0u) << "the second touch's position stays the oldest";
  // Then the second touch moves: once it has two positions its old single one is the
  // oldest of all and goes first.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(track.Update(At(2, 20000 + 100 * i, 10000), 24));
  // The first of these moves pushes out the position at 20000, the next two each push out one of
  // the first touch: 15 - 2 = 13, and 13 + 3 fill the window again.
  EXPECT_EQ(track.Count(Touch::kSecond), 3u);
  EXPECT_EQ(track.Count(Touch::kFirst), 13u);
  EXPECT_EQ(track.At(Touch::kSecond, 0), At(2, 20100, 10000));
  EXPECT_EQ(track.MoveLength(Touch::kSecond), 200.0f);
}

TEST(TwoPointTrackTest, Directions) {
  struct Case {
    const char* what;
    std::vector<P> moves;
    bool same;
    bool opposite;
    double firstAngle;
  };
  // y grows downwards, so a move up has the angle pi/2 and a move down 3 pi/2. A touch that stayed
  // put does not prevent the same direction, but it does prevent the opposite one.
  const Case cases[] = {
      {"side by side to the right", {At(1, 10300, 10000), At(2, 20300, 10000)}, true, false, 0},
      {"apart horizontally", {At(1, 9700, 10000), At(2, 20300, 10000)}, false, true, kPi},
      {"first up, second down", {At(1, 10000, 9700), At(2, 20000, 10300)}, false, true, kPi / 2},
      {"only the first moved", {At(1, 10000, 10300)}, true, false, 3 * kPi / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPointTrack track = Filled();
    for (const P& p : c.moves) ASSERT_TRUE(track.Update(p, 24));
    EXPECT_EQ(track.SameDirection(0.2), c.same);
    EXPECT_EQ(track.OppositeDirection(0.2), c.opposite);
    EXPECT_NEAR(track.MoveAngle(Touch::kFirst), c.firstAngle, 1e-6);
  }
}

TEST(TwoPointTrackTest, UnevenAngleIsTheAngleAtTheMovingTouch) {
  // The first touch still but for 10 units, the second moving 300 straight up.
  TwoPointTrack track = Filled(At(1, 10000, 10000), At(2, 13000, 10000));
  // The threshold is 0 here because 24 would refuse this step of 10 units.
  ASSERT_TRUE(track.Update(At(1, 10010, 10000), 0));
  ASSERT_TRUE(track.Update(At(2, 13000, 9700), 0));
  // From the moved touch the first one lies 2990 units across and 300 down, about 0.1 radians off
  // the horizontal. Taken from a right angle that leaves about 1.47, the angle between the way
  // back to the start and the first touch.
  const double expected = std::acos(2990.0 / std::hypot(2990.0, 300.0));  // at (13000, 9700)
  EXPECT_NEAR(track.UnevenAngle(), kPi / 2 - expected, 1e-6);
  // Equal movements: 0.
  TwoPointTrack even = Filled();
  ASSERT_TRUE(even.Update(At(1, 10300, 10000), 0));
  ASSERT_TRUE(even.Update(At(2, 20300, 10000), 0));
  EXPECT_EQ(even.UnevenAngle(), 0);
  // Nobody moved: 0, not a number divided by zero.
  EXPECT_EQ(Filled().UnevenAngle(), 0);
}

TEST(TwoPointTrackTest, AngleAtStaysANumber) {
  // The third argument is the corner of the angle. In the next line the first point coincides with
  // the corner, so that side has no length and the result is 0.
  EXPECT_NEAR(TwoPointTrack::AngleAt(At(0, 1, 0), At(0, 0, 1), At(0, 0, 0)), kPi / 2, 1e-9);
  EXPECT_EQ(TwoPointTrack::AngleAt(At(0, 5, 5), At(0, 1, 1), At(0, 5, 5)), 0);
  // Collinear points whose rounded cosine could pass 1.
  for (int32_t far : {3, 30001, 2147483647}) {
    // With the largest value the side from the corner is 4294967294 units long, more than int32_t
    // holds, so the differences must be taken in a wider type.
    const double angle = TwoPointTrack::AngleAt(At(0, far, 0), At(0, far - 1, 0), At(0, -far, 0));
    EXPECT_TRUE(std::isfinite(angle)) << far;
    EXPECT_NEAR(angle, 0, 1e-3);
  }
}

}  // namespace
}  // namespace gestures_two_point_track_test
}  // namespace gesturetest
