/*
 * Tests both directions of a binary force table: parsing a block into a ForceTableSet and
 * serializing a set back into bytes. A block has four head bytes (format, section count, rows,
 * columns), then for each section a little-endian float for basic and rows x columns floats of
 * values. Block builds raw input for the parser and Table builds sets for the serializer; the
 * round trip joins the two, and a stored file pins the exact bytes. Refused input must leave the
 * caller's output as it was.
 */
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>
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
      // The vector grows before the address is taken, because resizing may move its storage.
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
  // 4 head bytes + 2 sections x 13 floats x 4 bytes = 108.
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
  // Section 0 uses 13 floats, 0.5 to 12.5, so section 1 begins at 13.5.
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
  // The last case has three bytes and ends before the column count of the four-byte head.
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
    // No case has 9 sections, so a 9 afterwards shows that the count was not written before the
    // refusal.
    set.section_count = 9;
    EXPECT_FALSE(ParseForceTableBlock(c.data.data(), c.data.size(), &set)) << c.what;
    EXPECT_EQ(set.section_count, 9) << c.what;  // left untouched
  }
  ForceTableSet set;
  EXPECT_FALSE(ParseForceTableBlock(nullptr, 108, &set));
}
}  // namespace device_force_table_block_test

namespace device_force_table_block_test {
namespace {

ForceTableSet Table(size_t sections, uint8_t rows, uint8_t cols) {
  ForceTableSet set;
  // A count of 256 wraps to 0 in this byte while sections still holds 256 entries; the refusal
  // test uses exactly that.
  set.section_count = static_cast<uint8_t>(sections);
  set.sections.resize(sections);
  float value = 100.0f;
  for (auto& s : set.sections) {
    s.rows = rows;
    s.cols = cols;
    s.basic = value;
    // Basic and values differ by section: the first has basic 100 and values from 110, the second
    // basic 110 and values from 120.
    value += 10.0f;
    for (int i = 0; i < rows * cols; ++i) s.values.push_back(value + static_cast<float>(i));
  }
  return set;
}

std::vector<uint8_t> Golden(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so the comparison fails instead of the
  // read.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(SerializeForceTable, OneSectionOf3x3IsTheGolden44Bytes) {
  const ForceTableSet table = Table(1, 3, 3);
  size_t size = 0;
  // A null buffer asks for the size only: 4 + 4 x (1 + 9) = 44.
  ASSERT_TRUE(SerializeForceTable(table, nullptr, &size));
  ASSERT_EQ(44u, size);
  std::vector<uint8_t> out(44, 0xEE);
  ASSERT_TRUE(SerializeForceTable(table, out.data(), &size));
  EXPECT_EQ(Golden("force_table_1x3x3.bin"), out);
  // One byte less is refused and writes nothing.
  std::vector<uint8_t> small(43, 0xEE);
  // On a write the size goes in as the room available, here one byte too few.
  size_t small_size = small.size();
  EXPECT_FALSE(SerializeForceTable(table, small.data(), &small_size));
  EXPECT_EQ(std::vector<uint8_t>(43, 0xEE), small);
}

TEST(SerializeForceTable, RoundTripThroughTheReader) {
  const ForceTableSet table = Table(3, 4, 5);
  size_t size = 0;
  ASSERT_TRUE(SerializeForceTable(table, nullptr, &size));
  // 4 + 3 x 84 = 256 bytes.
  EXPECT_EQ(4u + 3u * (4u + 4u * 20u), size);
  std::vector<uint8_t> out(size);
  ASSERT_TRUE(SerializeForceTable(table, out.data(), &size));
  ForceTableSet back;
  ASSERT_TRUE(ParseForceTableBlock(out.data(), out.size(), &back));
  ASSERT_EQ(3, back.section_count);
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(table.sections[s].basic, back.sections[s].basic);
    EXPECT_EQ(table.sections[s].values, back.sections[s].values);
    EXPECT_EQ(4, back.sections[s].rows);
    EXPECT_EQ(5, back.sections[s].cols);
  }
}

TEST(SerializeForceTable, TablesTheBlobCannotHoldAreRefused) {
  ForceTableSet other_size = Table(2, 3, 3);
  // The head has a single rows and columns pair for all sections, so sections of different sizes
  // cannot be expressed.
  other_size.sections[1].rows = 2;
  ForceTableSet short_values = Table(2, 3, 3);
  short_values.sections[1].values.pop_back();
  struct Case {
    const char* what;
    ForceTableSet table;
  };
  const Case cases[] = {{"no sections", ForceTableSet{}},
                        {"rows 0", Table(1, 0, 3)},
                        {"columns 0", Table(1, 3, 0)},
                        {"256 sections", Table(256, 1, 1)},
                        {"a section of another size", other_size},
                        {"values short of rows x columns", short_values}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t size = 7;
    EXPECT_FALSE(SerializeForceTable(c.table, nullptr, &size));
    EXPECT_EQ(7u, size);
    // Large enough for each case (256 sections of 1 x 1 would take 2052 bytes), so a refusal
    // cannot come from lack of room.
    std::vector<uint8_t> out(0x10000, 0xEE);
    size = out.size();
    EXPECT_FALSE(SerializeForceTable(c.table, out.data(), &size));
    EXPECT_EQ(0xEE, out[0]);
  }
}
}  // namespace device_force_table_block_test
