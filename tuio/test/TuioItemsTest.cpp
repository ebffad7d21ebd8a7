// The TUIO items' speed, path and rotation rules and the session clock.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioObject.h"

namespace tuio_tuio_items_test {
namespace {

using TUIO::SessionTime;
using TUIO::TuioBlob;
using TUIO::TuioCursor;

// Feeds hand-picked times and positions to cursors, blobs and objects and checks the speed,
// acceleration, path and state they derive. Each UpdateComputed works from the values left by the
// call before it, so the order of updates in a test is part of its arithmetic. Times are session
// times built with Ms. Only the position test reads a running clock, and it puts a fake one in
// place first.
SessionTime Ms(int64_t ms) { return SessionTime::FromMs(ms); }

TEST(TuioContainerTest, TimeStepsAreBoundedAndSmoothed) {
  TuioCursor cursor(Ms(1000), 1, 0, 0.0f, 0.0f);
  // Two updates at the same instant: 1 ms is taken, not a division by zero; the first
  // computed update sets the frame interval to it.
  cursor.UpdateComputed(Ms(1000), 0.001f, 0.0f);
  EXPECT_FLOAT_EQ(cursor.GetFrameInterval(), 0.001f);
  EXPECT_FLOAT_EQ(cursor.GetXSpeed(), 1.0f);

  TuioCursor smooth(Ms(0), 2, 0, 0.0f, 0.0f);
  smooth.UpdateComputed(Ms(100), 0.1f, 0.0f);  // interval 0.1 s
  EXPECT_FLOAT_EQ(smooth.GetFrameInterval(), 0.1f);
  smooth.UpdateComputed(Ms(120), 0.2f, 0.0f);  // 20 ms < half the interval: 0.1 s is used
  EXPECT_FLOAT_EQ(smooth.GetFrameInterval(), 0.1f);
  // 0.1 of travel over the substituted 0.1 s gives 1; the real 20 ms would have given 5.
  EXPECT_FLOAT_EQ(smooth.GetXSpeed(), 1.0f);
  EXPECT_FLOAT_EQ(smooth.GetMotionAccel(), 0.0f);
  // The speed went from 1 to 1, so the acceleration is 0 and the state reads stopped although the
  // cursor has just moved.
  EXPECT_EQ(smooth.GetState(), TUIO::kTuioStopped);
  smooth.UpdateComputed(Ms(220), 0.4f, 0.0f);  // 100 ms: taken, interval averaged
  // 0.2 of travel in 0.1 s doubles the speed from 1 to 2, hence the accelerating state.
  EXPECT_FLOAT_EQ(smooth.GetXSpeed(), 2.0f);
  EXPECT_EQ(smooth.GetState(), TUIO::kTuioAccelerating);
}

TEST(TuioContainerTest, PathKeepsTheNewest21Points) {
  TuioCursor cursor(Ms(0), 1, 0, 0.0f, 0.0f);
  // Update i lies at x = i / 100 and time 10 * i, so a point tells which update made it. After 25
  // updates the newest 21 are numbers 5 to 25, oldest first.
  for (int i = 1; i <= 25; ++i) cursor.UpdateComputed(Ms(10 * i), i / 100.0f, 0.0f);
  const auto path = cursor.GetPath();
  ASSERT_EQ(path.size(), 21u);
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_FLOAT_EQ(path[i].GetX(), (5 + static_cast<int>(i)) / 100.0f) << i;
    EXPECT_EQ(path[i].GetTime(), Ms(10 * (5 + static_cast<int>(i)))) << i;
  }
}

TEST(TuioContainerTest, RemoveChangesOnlyTimeAndState) {
  TuioCursor cursor(Ms(0), 1, 0, 0.0f, 0.0f);
  cursor.UpdateComputed(Ms(100), 0.1f, 0.2f);
  const float xs = cursor.GetXSpeed();
  cursor.Remove(Ms(500));
  EXPECT_EQ(cursor.GetState(), TUIO::kTuioRemoved);
  EXPECT_EQ(cursor.GetTime(), Ms(500));
  EXPECT_FLOAT_EQ(cursor.GetX(), 0.1f);
  EXPECT_FLOAT_EQ(cursor.GetXSpeed(), xs);
}

TEST(TuioContainerTest, PositionCarriesTheCurrentSessionTime) {
  platform::FakeClock clock(10000);
  platform::ScopedClockOverride use(clock);
  // Restarted under the fake clock, session time 0 falls at clock value 10000; the later advance
  // of 2500 therefore reads as 2500 ms. The cursor itself still holds time 0.
  SessionTime::RestartSessionClock();
  TuioCursor cursor(Ms(0), 1, 0, 0.5f, 0.5f);
  clock.Advance(2500);
  EXPECT_EQ(cursor.GetPosition().GetTime(), Ms(2500));
  EXPECT_EQ(SessionTime::DiffMs(Ms(100), Ms(2500)), 0);  // never negative
}

TEST(TuioBlobTest, TurningThroughZeroKeepsTheAngleInOneTurn) {
  const float degree = TUIO::kTuioTwoPi / 360.0f;
  TuioBlob blob(Ms(0), 1, 0, 0.5f, 0.5f, 350 * degree, 0.1f, 0.1f, 0.01f);
  // From 350 to 10 degrees the plain difference is -340, but the short way is +20. In one second
  // that is 20 / 360 = 1 / 18 of a turn.
  blob.UpdateComputed(Ms(1000), 0.5f, 0.5f, 10 * degree, 0.1f, 0.1f, 0.01f);
  EXPECT_NEAR(blob.GetAngle(), 10 * degree, 1e-5);
  EXPECT_NEAR(blob.GetRotationSpeed(), 1.0f / 18.0f, 1e-5);  // turns per second
  EXPECT_EQ(blob.GetState(), TUIO::kTuioRotating);
}

TEST(TuioObjectTest, TurningAtOneInstantStaysFinite) {
  TUIO::TuioObject object(Ms(1000), 1, 3, 0.5f, 0.5f, 0.0f);
  // No time has passed and the position is unchanged, so only the angle can make the object count
  // as moving, and a division by the raw time step would give infinity.
  object.UpdateComputed(Ms(1000), 0.5f, 0.5f, 0.5f);
  EXPECT_TRUE(std::isfinite(object.GetRotationSpeed()));
  EXPECT_TRUE(std::isfinite(object.GetRotationAccel()));
  EXPECT_TRUE(object.IsMoving());
}

}  // namespace
}  // namespace tuio_tuio_items_test
