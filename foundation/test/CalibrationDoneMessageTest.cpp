// "MSG_CALIBRATION_DONE": the layout of the items and the reader's limits.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/ToolProtocol.h"

namespace foundation_calibration_done_message_test {
namespace {

// The eight coordinates run from base to base + 7, so a single number places a cell at or across a
// limit: 32760 ends at 32767.
CalibrationCell Cell(int32_t row, int32_t column, int32_t base) {
  CalibrationCell c;
  c.row = row;
  c.column = column;
  for (size_t k = 0; k < 8; ++k) c.points[k] = base + static_cast<int32_t>(k);
  return c;
}

// Two cells take 21 items: the count, then ten for each cell (row, column, eight coordinates).
TEST(CalibrationDoneMessageTest, ItemsAreCountRowColumnAndEightCoordinatesPerCell) {
  const std::vector<CalibrationCell> cells{Cell(0, 1, 100), Cell(1, 2, 32760)};
  const BusMessage m = MakeCalibrationDoneMessage(nullptr, 7, cells);
  EXPECT_EQ(m.topic, 7);
  ASSERT_EQ(m.payload.size(), 21u);
  const int32_t expected[21] = {2,   0,   1,   100,   101,   102,   103,   104,   105,   106,  107,
                                1,   2,   32760, 32761, 32762, 32763, 32764, 32765, 32766, 32767};
  for (size_t i = 0; i < 21; ++i) {
    // The pointer must be checked with ASSERT, because the next line dereferences it.
    ASSERT_NE(m.Item<int32_t>(i), nullptr) << i;
    EXPECT_EQ(*m.Item<int32_t>(i), expected[i]) << i;
  }
  std::vector<CalibrationCell> read;
  // In a grid of 2 rows and 3 columns, the cell at row 1, column 2 sits on the last valid index
  // both ways.
  ASSERT_TRUE(ReadCalibrationDoneMessage(m, 2, 3, &read));
  EXPECT_EQ(read, cells);
}

TEST(CalibrationDoneMessageTest, MalformedMessagesAreRefusedAndLeaveTheCells) {
  const std::vector<CalibrationCell> kept{Cell(0, 0, 1)};
  struct Case {
    const char* name;
    BusMessage message;
    int32_t rows, columns;
  };
  auto with = [](std::vector<int32_t> ints) {
    BusMessage m;
    for (int32_t v : ints) m.Add<int32_t>(v);
    return m;
  };
  BusMessage wrong_kind = MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 5)});
  // Item 4 is the second coordinate, after count, row, column and the first one. The item count
  // stays right, so the kind alone causes the refusal.
  wrong_kind.payload[4] = 5u;  // a 4-byte value where an int belongs
  BusMessage extra = MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 5)});
  // A count of 1 calls for exactly 11 items; this makes 12, and the pop_back below leaves 10.
  extra.Add<int32_t>(0);
  BusMessage short_one = MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 5)});
  short_one.payload.pop_back();
  // Each case breaks one rule and is otherwise well formed. For the upper limit, base 32762 gives
  // a last coordinate of 32769, one past 32768; base -3 gives coordinates from -3 to 4.
  const std::vector<Case> cases{
      {"empty", BusMessage(), 1, 1},
      {"negative count", with({-1}), 1, 1},
      {"more cells than the grid", MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 5), Cell(0, 0, 5)}), 1, 1},
      {"row outside", MakeCalibrationDoneMessage(nullptr, 1, {Cell(1, 0, 5)}), 1, 2},
      {"column outside", MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, -1, 5)}), 1, 2},
      {"coordinate above 32768", MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 32762)}), 1, 1},
      {"negative coordinate", MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, -3)}), 1, 1},
      {"wrong kind", wrong_kind, 1, 1},
      {"an item too many", extra, 1, 1},
      {"an item short", short_one, 1, 1},
      {"no grid", MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 5)}), 0, 1},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so a message that changed the output could not affect the next
    // check.
    std::vector<CalibrationCell> cells = kept;
    EXPECT_FALSE(ReadCalibrationDoneMessage(c.message, c.rows, c.columns, &cells)) << c.name;
    EXPECT_EQ(cells, kept) << c.name;
  }
  // The bounds themselves are fine.
  std::vector<CalibrationCell> cells;
  // 32761 + 7 = 32768, the largest coordinate accepted.
  EXPECT_TRUE(ReadCalibrationDoneMessage(MakeCalibrationDoneMessage(nullptr, 1, {Cell(0, 0, 32761)}), 1, 1, &cells));
  // The vector still holds the cell from the call above, so finding it empty shows that a
  // successful read replaces the old contents.
  EXPECT_TRUE(ReadCalibrationDoneMessage(with({0}), 1, 1, &cells));
  EXPECT_TRUE(cells.empty());
}

}  // namespace
}  // namespace foundation_calibration_done_message_test
