// The calibration records of the tray program's pipe commands, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/CalibrationBlock.h"
#include "foundation/MultiDisplayTransformEntry.h"

namespace foundation_calibration_records_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The 136 bytes are two 4-byte fields, size and reserved, followed by 16 doubles of 8 bytes, all
// little-endian.
TEST(CalibrationBlockTest, WireLayout) {
  CalibrationBlock block;
  block.reserved = 7;
  block.matrix[1] = 0.5;     // 3F E0 00 .. 00
  block.matrix[15] = -2.0;   // C0 00 00 .. 00
  const auto bytes = block.ToBytes();
  ASSERT_EQ(136u, bytes.size());
  // The size field holds the length of the whole record, 0x88 = 136, itself included.
  EXPECT_EQ(Bytes({0x88, 0, 0, 0, 7, 0, 0, 0}), Bytes(bytes.begin(), bytes.begin() + 8));
  // matrix[0] = 1.0, then 0.5.
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}),
            Bytes(bytes.begin() + 8, bytes.begin() + 24));
  // matrix[15] starts at 8 + 15 * 8 = 128 and fills the last eight bytes.
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 0xC0}), Bytes(bytes.begin() + 128, bytes.end()));

  const CalibrationBlock back = CalibrationBlock::FromBytes(bytes.data(), bytes.size());
  EXPECT_EQ(136, back.size);
  EXPECT_EQ(block.matrix, back.matrix);
  // A short input reads as zeros past its end.
  const CalibrationBlock cut = CalibrationBlock::FromBytes(bytes.data(), 16);
  // 16 bytes hold the two header fields and matrix[0] exactly, so matrix[1] is the first value
  // past the end.
  EXPECT_EQ(1.0, cut.matrix[0]);
  EXPECT_EQ(0.0, cut.matrix[1]);
  EXPECT_EQ(0.0, cut.matrix[15]);
}

// The 73 bytes are row and column (8), four measured points (32), the one-byte custom_expected at
// offset 40 and four expected points (32). That single byte leaves the expected points unaligned,
// from offset 41.
TEST(MultiDisplayTransformEntryTest, WireLayout) {
  MultiDisplayTransformEntry e;
  e.row = 1;
  // Two different nonzero bytes make the byte order visible: 0x0203 is written as 3, 2, 0, 0.
  e.column = 0x0203;
  for (int i = 0; i < 4; ++i) {
    e.measured[static_cast<size_t>(i)] = {0x100 + i, 0x200 + i};
    e.expected[static_cast<size_t>(i)] = {0x300 + i, 0x7FFF};
  }
  e.custom_expected = 1;
  const auto bytes = e.ToBytes();
  ASSERT_EQ(73u, bytes.size());
  EXPECT_EQ(Bytes({1, 0, 0, 0, 3, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0}), Bytes(bytes.begin(), bytes.begin() + 16));
  // This slice spans the flag: measured[3] at 32, the flag at 40, then expected[0] from 41 to 48.
  EXPECT_EQ(Bytes({3, 1, 0, 0, 3, 2, 0, 0, 1, 0, 3, 0, 0, 0xFF, 0x7F, 0, 0}),
            Bytes(bytes.begin() + 32, bytes.begin() + 49));
  EXPECT_EQ(Bytes({3, 3, 0, 0, 0xFF, 0x7F, 0, 0}), Bytes(bytes.begin() + 65, bytes.end()));
  EXPECT_EQ(e, MultiDisplayTransformEntry::FromBytes(bytes.data()));
}

TEST(MultiDisplayTransformEntryTest, ListsAreBoundedByCountAndBytes) {
  // Count and entry data are set separately, so the count can disagree with the bytes that follow
  // it.
  auto list = [](int32_t count, size_t entries) {
    Bytes b{static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16),
            static_cast<uint8_t>(count >> 24)};
    b.resize(4 + entries * 73, 0);
    return b;
  };
  struct Case {
    int32_t count;
    size_t entries;
    bool ok;
  };
  // 13 entries are accepted and 14 refused even with all their bytes present. Bytes beyond the
  // counted entries are allowed, as with a count of 1 and three entries.
  const Case cases[] = {{0, 0, true}, {2, 2, true}, {13, 13, true}, {14, 14, false},
                        {-1, 1, false}, {2, 1, false}, {1, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Bytes b = list(c.count, c.entries);
    // Five entries beforehand make both outcomes visible: success resizes to the count, failure
    // leaves five.
    std::vector<MultiDisplayTransformEntry> out(5);
    EXPECT_EQ(c.ok, MultiDisplayTransformEntry::ReadList(b.data(), b.size(), out));
    EXPECT_EQ(c.ok ? static_cast<size_t>(c.count) : 5u, out.size());
  }
  // One byte short of the last entry.
  Bytes b = list(2, 2);
  std::vector<MultiDisplayTransformEntry> out;
  // Two entries need 4 + 2 * 73 = 150 bytes; only 149 are offered.
  EXPECT_FALSE(MultiDisplayTransformEntry::ReadList(b.data(), b.size() - 1, out));
}

}  // namespace
}  // namespace foundation_calibration_records_test
