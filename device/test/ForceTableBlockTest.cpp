#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/protocol/ForceTableSet.h"

namespace device_force_table_block_test {
namespace {

std::vector<uint8_t> Block(uint8_t format, uint8_t n, uint8_t rows, uint8_t cols) {
  std::vector<uint8_t> b{format, n, rows, cols};
  float value = 0.5f;
  for (int s = 0; s < n; ++s) {
    for (int i = 0; i < 1 + rows * cols; ++i, value += 1.0f) {
      b.resize(b.size() + 4);
      device::PutLe32(&b[b.size() - 4], std::bit_cast<uint32_t>(value));
    }
  }
  return b;
}

}  // namespace
}  // namespace device_force_table_block_test

namespace device_force_table_block_test {
TEST(ForceTableBlock, ValidBlockIsReadSectionBySection) {
  const auto block = Block(3, 2, 3, 4);
  ASSERT_EQ(block.size(), 108u);
  ForceTableSet set;
  ASSERT_TRUE(ParseForceTableBlock(block.data(), block.size(), &set));
  ASSERT_EQ(set.section_count, 2);
  ASSERT_EQ(set.sections.size(), 2u);
  EXPECT_EQ(set.sections[0].basic, 0.5f);
  EXPECT_EQ(set.sections[0].rows, 3);
  EXPECT_EQ(set.sections[0].cols, 4);
  ASSERT_EQ(set.sections[0].values.size(), 12u);
  EXPECT_EQ(set.sections[0].values[0], 1.5f);
  EXPECT_EQ(set.sections[0].values[11], 12.5f);
  EXPECT_EQ(set.sections[1].basic, 13.5f);
  EXPECT_EQ(set.sections[1].values[11], 25.5f);
}

TEST(ForceTableBlock, InvalidBlocksAreRefused) {
  auto short_block = Block(3, 2, 3, 4);
  short_block.resize(107);
  auto zero_rows = Block(3, 2, 3, 4);
  zero_rows[2] = 0;  // the length would suffice
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"107 bytes for 2 x 3 x 4", short_block},
      {"zero rows", zero_rows},
      {"zero sections", Block(3, 0, 3, 4)},
      {"zero columns", Block(3, 1, 3, 0)},
      {"format 2", Block(2, 1, 2, 2)},
      {"head only", {3, 1, 1}},
  };
  for (const Case& c : cases) {
    ForceTableSet set;
    set.section_count = 9;
    EXPECT_FALSE(ParseForceTableBlock(c.data.data(), c.data.size(), &set)) << c.what;
    EXPECT_EQ(set.section_count, 9) << c.what;  // left untouched
  }
  ForceTableSet set;
  EXPECT_FALSE(ParseForceTableBlock(nullptr, 108, &set));
}
}  // namespace device_force_table_block_test
