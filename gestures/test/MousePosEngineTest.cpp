// The mouse position engines: the records each one makes for an operation at a touch.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "gestures/input/MousePosEngine.h"
#include "gestures/test/GestureTestSupport.h"
#include "platform/Cursor.h"

namespace JY_KV_Service {
namespace gestures_mouse_pos_engine_test {
namespace {

using platform::InputRecord;

// Checks which input records the mouse position engines append for a touch position and a template
// record. Engines come from the MousePosEngineFactoryImpl singleton and write into out_, which
// ExpectRecords reduces through Flat to flags and movement. The relative engines remember a
// position between calls, so the steps within their tests depend on order, and the fixture resets
// the factory around each test. A fake cursor at (100, 100) stands for the real pointer.
struct Rec {
  uint32_t flags;
  int32_t dx;
  int32_t dy;
};

std::vector<Rec> Flat(const std::vector<InputRecord>& records) {
  std::vector<Rec> out;
  for (const InputRecord& r : records) out.push_back({r.mi.flags, r.mi.dx, r.mi.dy});
  return out;
}

// A failed size check returns from this helper only, which keeps the loop within bounds but lets
// the calling test go on.
void ExpectRecords(const std::vector<InputRecord>& got, const std::vector<Rec>& expected) {
  const std::vector<Rec> flat = Flat(got);
  ASSERT_EQ(flat.size(), expected.size());
  for (size_t i = 0; i < flat.size(); ++i) {
    EXPECT_EQ(flat[i].flags, expected[i].flags) << "record " << i;
    EXPECT_EQ(flat[i].dx, expected[i].dx) << "record " << i;
    EXPECT_EQ(flat[i].dy, expected[i].dy) << "record " << i;
  }
}

// Movement is left at zero because the engine fills it in; mouse_data is where the tests for
// engine 3 put the "needlocated" mark.
InputRecord Template(uint32_t flags, uint32_t mouse_data = 0) { return InputRecord::Mouse(0, 0, flags, mouse_data); }

class MousePosEngineTest : public gesturetest::GestureStateTest {
 protected:
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0");
    MousePosEngineFactoryImpl::ResetForTesting();
    cursor_.Place(100, 100);
  }
  void TearDown() override {
    MousePosEngineFactoryImpl::ResetForTesting();
    GestureStateTest::TearDown();
  }

  platform::FakeCursor cursor_;
  platform::ScopedCursorOverride cursor_override_{cursor_};
  std::vector<InputRecord> out_;
};

// Touch units are doubled, 16384 to 32768, and results beyond int32 are held at its limits. A
// button down yields a move and then the button at the same point; a button up yields one record
// only.
TEST_F(MousePosEngineTest, AbsoluteEngineDoublesTouchUnitsAndMovesBeforeAButtonGoesDown) {
  struct Case {
    int32_t x, y;
    uint32_t flags;
    uint32_t extra;
    std::vector<Rec> expected;
  };
  const std::vector<Case> cases = {
      {16384, 16384, 0x0001, 0, {{0x8001, 32768, 32768}}},
      {32767, 0, 0x0001, 0, {{0x8001, 65534, 0}}},
      {16384, 16384, 0x0002, 0, {{0x8001, 32768, 32768}, {0x8002, 32768, 32768}}},
      {16384, 16384, 0x0004, 0, {{0x8004, 32768, 32768}}},
      {100, 200, 0x0001, 0x4000, {{0xC001, 200, 400}}},
      {INT_MAX, INT_MIN, 0x0001, 0, {{0x8001, INT_MAX, INT_MIN}}},  // held, never overflowing
  };
  AbsoluteMousePosEngine& engine = MousePosEngineFactoryImpl::Instance().Absolute();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " flags " << c.flags);
    out_.clear();
    // Set for every case because the engine keeps the flags; 0x4000 joins 0x8001 to give 0xC001,
    // and the next case must put it back to 0.
    engine.SetExtraFlags(c.extra);
    engine.MakeMouseInput(c.x, c.y, Template(c.flags), false, out_);
    ExpectRecords(out_, c.expected);
    // The remembered position stays in undoubled touch units.
    EXPECT_EQ(LastPointerPosition().x, c.x);
    EXPECT_EQ(LastPointerPosition().y, c.y);
  }
  InputRecord none;
  EXPECT_FALSE(engine.OnTouchStart(none));
  EXPECT_FALSE(engine.OnTouchEnd(none));
}

// The expected values fit a piece count of the move's length over 127, rounded up, with each piece
// truncated toward zero and a last record for the rest, even when that is zero. For (-301, 7) the
// length is about 301.1, so three pieces of (-100, 2) leave (-1, 1). A length of exactly 127 is
// not split.
TEST_F(MousePosEngineTest, SplitAndAppendCutsMovesAt127Pixels) {
  struct Case {
    int32_t dx, dy;
    std::vector<Rec> expected;
  };
  const std::vector<Case> cases = {
      {300, 0, {{1, 100, 0}, {1, 100, 0}, {1, 100, 0}, {1, 0, 0}}},
      {127, 0, {{1, 127, 0}}},
      {128, 0, {{1, 64, 0}, {1, 64, 0}, {1, 0, 0}}},
      {-200, 50, {{1, -100, 25}, {1, -100, 25}, {1, 0, 0}}},
      {-301, 7, {{1, -100, 2}, {1, -100, 2}, {1, -100, 2}, {1, -1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    out_.clear();
    SplitAndAppend(InputRecord::Mouse(c.dx, c.dy, 1), out_);
    ExpectRecords(out_, c.expected);
  }
  // The largest move: the length stays finite and the pieces are bounded.
  out_.clear();
  SplitAndAppend(InputRecord::Mouse(INT_MIN, INT_MIN, 1), out_);
  // The count stops at 4096 pieces plus the rest, so at this extreme a single piece is far longer
  // than 127.
  EXPECT_EQ(out_.size(), 4097u);
  EXPECT_EQ(out_[0].mi.dx, INT_MIN / 4096);
}

TEST_F(MousePosEngineTest, RelativeEngineStartsFromTheRealCursorAndRereadsItAfterAButtonUp) {
  MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(2);
  ASSERT_NE(engine, nullptr);
  InputRecord start;
  ASSERT_TRUE(engine->OnTouchStart(start));
  EXPECT_EQ(start.type, platform::kInputHardware);
  EXPECT_EQ(start.hi.command, platform::kHardwareMouseAcc);
  EXPECT_EQ(start.hi.value, 0);

  // Cursor (100, 100), touch centre -> pixel (960, 540): 860, 440 in 8 pieces and a rest.
  engine->MakeMouseInput(16384, 16384, Template(0x8001), false, out_);
  ASSERT_EQ(out_.size(), 9u);
  // The move (860, 440) is about 966 long, hence 8 pieces: 8 * 107 = 856 leaves 4, and 8 * 55 =
  // 440 leaves nothing.
  EXPECT_EQ(Flat(out_)[0].dx, 107);
  EXPECT_EQ(Flat(out_)[0].dy, 55);
  EXPECT_EQ(out_[0].mi.flags, 0x0001u);  // never absolute
  EXPECT_EQ(Flat(out_)[8].dx, 4);

  // Left down at a touch 100 pixels to the right: the move, then the button without movement.
  out_.clear();
  // 1707 touch units are 1707 * 1920 / 32768, about 100 pixels. The fake cursor is still at (100,
  // 100), so a result of 100 shows that the engine counts from its own last target and does not
  // reread the cursor.
  engine->MakeMouseInput(16384 + 1707, 16384, Template(0x0002), false, out_);
  ExpectRecords(out_, {{0x0001, 100, 0}, {0x0002, 0, 0}});

  // Left up: no movement, and the next record starts from wherever the user put the cursor.
  out_.clear();
  engine->MakeMouseInput(16384, 16384, Template(0x0004), false, out_);
  ExpectRecords(out_, {{0x0004, 0, 0}});
  cursor_.Place(900, 500);
  out_.clear();
  // The touch is pixel (960, 540) and the cursor was placed at (900, 500), which leaves (60, 40).
  engine->MakeMouseInput(16384, 16384, Template(0x0001), false, out_);
  ExpectRecords(out_, {{0x0001, 60, 40}});

  InputRecord end;
  ASSERT_TRUE(engine->OnTouchEnd(end));
  // The start record carried 0 and the end record carries 1, so the two form a pair around the
  // touch.
  EXPECT_EQ(end.hi.value, 1);
}

TEST_F(MousePosEngineTest, AbsRelativeEngineAnchorsAndJumpsWhereAsked) {
  MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(3);
  ASSERT_NE(engine, nullptr);
  // Anchored first move: zero movement.
  engine->MakeMouseInput(16384, 16384, Template(0x0001), true, out_);
  ExpectRecords(out_, {{0x0001, 0, 0}});
  // A plain move follows the touch from there.
  out_.clear();
  engine->MakeMouseInput(16384 + 1707, 16384, Template(0x0001), false, out_);
  ExpectRecords(out_, {{0x0001, 100, 0}});
  // "needlocated" button: jump from the real cursor (100, 100) to the touch, then the button.
  out_.clear();
  engine->MakeMouseInput(16384, 16384, Template(0x0002, 1), false, out_);
  // The jump of (860, 440) takes 8 pieces and a rest, and the button follows as the tenth record
  // without movement of its own.
  ASSERT_EQ(out_.size(), 10u);
  EXPECT_EQ(out_[0].mi.flags, 0x0001u);
  EXPECT_EQ(out_[0].mi.dx, 107);
  EXPECT_EQ(out_[9].mi.flags, 0x0002u);
  EXPECT_EQ(out_[9].mi.dx, 0);
  // "needlocated" move with an unreadable cursor: no jump, only the record without movement.
  cursor_.FailReads(5);
  out_.clear();
  engine->MakeMouseInput(0, 0, Template(0x0001, 9), false, out_);
  ExpectRecords(out_, {{0x0001, 0, 0}});
  // A button down without "needlocated" moves nothing.
  out_.clear();
  engine->MakeMouseInput(0, 0, Template(0x0008), false, out_);
  ExpectRecords(out_, {{0x0008, 0, 0}});
}

TEST_F(MousePosEngineTest, FactoryTableByEngineValue) {
  MousePosEngineFactoryImpl& factory = MousePosEngineFactoryImpl::Instance();
  EXPECT_EQ(factory.Engine(0), &factory.Absolute());
  EXPECT_EQ(factory.Engine(1), &factory.Absolute());
  EXPECT_NE(dynamic_cast<ABS_RelativeMousePosEngine*>(factory.Engine(3)), nullptr);
  // The cast on the next line would also accept a class derived from RelativeMousePosEngine, so
  // this one rules out engine 3's type.
  EXPECT_EQ(dynamic_cast<ABS_RelativeMousePosEngine*>(factory.Engine(2)), nullptr);
  EXPECT_NE(dynamic_cast<RelativeMousePosEngine*>(factory.Engine(2)), nullptr);
  // Values outside the table give null and do not fall back to the absolute engine, so callers
  // have to check.
  EXPECT_EQ(factory.Engine(4), nullptr);
  EXPECT_EQ(factory.Engine(-1), nullptr);
}

}  // namespace
}  // namespace gestures_mouse_pos_engine_test
}  // namespace JY_KV_Service
