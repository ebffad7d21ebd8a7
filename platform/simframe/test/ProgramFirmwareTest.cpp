#include "platform/simframe/ProgramFirmware.h"

#include <gtest/gtest.h>

#include "platform/simframe/SimFrame.h"

namespace simframe {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

Bytes Command(std::initializer_list<uint8_t> head, uint8_t fill = 0xFF) {
  Bytes c(64, fill);
  std::copy(head.begin(), head.end(), c.begin());
  return c;
}

FrameKey Key() {
  FrameKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
  return k;
}

// A secure-read request for `address` and `words` under `key` (chain piece zeros).
Bytes SecureRequest(const FrameKey& key, uint32_t address, uint32_t words) {
  Bytes c(64, 0x3C);
  c[0] = 0x10, c[1] = 0x02;
  std::array<uint8_t, 16> chain{};
  std::fill(c.begin() + 16, c.begin() + 32, 0);
  uint8_t* piece = &c[32];
  for (int i = 0; i < 4; ++i) piece[i] = static_cast<uint8_t>(address >> (8 * i));
  for (int i = 0; i < 4; ++i) piece[4 + i] = static_cast<uint8_t>(words >> (8 * i));
  EXPECT_TRUE(FrameCbc(key, chain, piece, 16, true));
  return c;
}

TEST(ProgramFirmwareTest, SeedsTheBlockWhereTheTypesWriterKeepsIt) {
  struct Row {
    const char* firmware;
    uint32_t block, table;
  } rows[] = {{"10.05.03", 0x08008000, 0x08008800}, {"16.01.00", 0x08008000, 0x08008800},
              {"17.01.00", 0x08003000, 0x08003200}, {"22.20.07", 0x0800F000, 0x0800F800},
              {"03.01.0f", 0x08003E00, 0x08004000}, {"03.01.10", 0x0800F000, 0x0800F800}};
  for (const Row& row : rows) {
    ProgramFirmware fw(row.firmware, false);
    EXPECT_EQ(fw.BlockAddress(), row.block) << row.firmware;
    const Bytes block = fw.ReadFlash(row.block, 144);
    EXPECT_EQ(block[0], 0xDD);
    EXPECT_EQ(Le32(&block[132]), 2u);
    EXPECT_EQ(Le32(&block[136]), 1u);
    EXPECT_EQ(Le32(&block[140]), row.table);
    const Bytes table = fw.ReadFlash(row.table, 36);
    EXPECT_EQ(table[2] | table[3] << 8, 93);
    EXPECT_EQ(table[14] | table[15] << 8, 92);
    EXPECT_EQ(table[26] | table[27] << 8, 104);
  }
}

TEST(ProgramFirmwareTest, ModesKeyAndString4) {
  ProgramFirmware fw("10.05.03", true);
  std::vector<FrameReport> replies;
  EXPECT_EQ(fw.String4().back(), static_cast<wchar_t>(0x100 | 'K'));
  EXPECT_TRUE(fw.Handle(Command({0x10, 0x01, 0x01}, 0x42), &replies));
  EXPECT_EQ(fw.String4().back(), static_cast<wchar_t>(0x100 | 'P'));
  EXPECT_TRUE(replies.empty());
  Bytes key = Command({0x10, 0x06}, 0);
  const FrameKey k = Key();
  std::copy(k.begin(), k.end(), key.begin() + 2);
  EXPECT_TRUE(fw.Handle(key, &replies));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][0], 0x02);
  EXPECT_TRUE(fw.Keyed());  // adopted: none configured
  EXPECT_TRUE(fw.Handle(Command({0x10, 0x01, 0x00}, 0x42), &replies));
  EXPECT_FALSE(fw.InProgramMode());
  EXPECT_FALSE(fw.Keyed());
  // The landed stored-data read is left to the frame.
  EXPECT_FALSE(fw.Handle(Command({0x10, 0x02, 0x02, 0x10, 0x04, 0x00, 0x0A, 0x08}), &replies));
}

TEST(ProgramFirmwareTest, PlainDumpChunksAndEnd) {
  ProgramFirmware fw("22.20.07", false);
  std::vector<FrameReport> replies;
  for (uint8_t s = 0; s < 4; ++s) ASSERT_TRUE(fw.Handle(Command({0x10, 0x02, 0x00, s}), &replies));
  ASSERT_EQ(replies.size(), 4u);
  const Bytes block = fw.ReadFlash(0x0800F000, 144);
  for (uint8_t s = 0; s < 3; ++s) {
    EXPECT_EQ(Bytes(replies[s].begin(), replies[s].begin() + 4), (Bytes{0x02, 0x06, 0x00, s}));
    const size_t n = std::min<size_t>(60, 144 - s * 60u);
    EXPECT_TRUE(std::equal(block.begin() + s * 60, block.begin() + s * 60 + n, replies[s].begin() + 4));
  }
  EXPECT_EQ(replies[2][4 + 24], 0xFF);  // past the block: filled
  EXPECT_EQ(Bytes(replies[3].begin(), replies[3].begin() + 4), (Bytes{0x02, 0x06, 0x08, 0x03}));
  replies.clear();
  ASSERT_TRUE(fw.Handle(Command({0x10, 0x02, 0x01, 0x00}), &replies));
  EXPECT_EQ(replies[0][1], 0x07);
  EXPECT_EQ(replies[0][4 + 2], 93);
  fw.Faults().lose_answers = 1;
  replies.clear();
  ASSERT_TRUE(fw.Handle(Command({0x10, 0x02, 0x01, 0x00}), &replies));
  EXPECT_TRUE(replies.empty());
}

TEST(ProgramFirmwareTest, SecureReadStreamsTheRangeEnciphered) {
  ProgramFirmware fw("10.05.03", false);
  fw.SetConfiguredKey(Key());
  std::vector<FrameReport> replies;
  fw.Handle(Command({0x10, 0x01, 0x01}), &replies);
  Bytes key = Command({0x10, 0x06}, 0);
  const FrameKey k = Key();
  std::copy(k.begin(), k.end(), key.begin() + 2);
  fw.Handle(key, &replies);
  replies.clear();
  const Bytes request = SecureRequest(Key(), 0x08008000, 37);
  ASSERT_TRUE(fw.Handle(request, &replies));
  ASSERT_EQ(replies.size(), 4u);  // 37 words: 10 pieces in 4 reports of 48 bytes
  Bytes stream;
  for (const FrameReport& r : replies) {
    EXPECT_EQ(r[0], 0x02);
    EXPECT_EQ(r[1], 0x01);
    stream.insert(stream.end(), r.begin() + 16, r.end());
  }
  std::array<uint8_t, 16> chain;
  std::copy_n(request.begin() + 32, 16, chain.begin());
  ASSERT_TRUE(FrameCbc(Key(), chain, stream.data(), 160, false));
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 160), fw.ReadFlash(0x08008000, 160));

  // Outside the flash, or a header under another key: refused with 02 0F.
  for (const Bytes& bad : {SecureRequest(Key(), 0x08000000, 4), SecureRequest(Key(), 0x080FFFF0, 8)}) {
    replies.clear();
    ASSERT_TRUE(fw.Handle(bad, &replies));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0][1], 0x0F);
  }
  fw.Faults().wrong_final = true;
  replies.clear();
  fw.Handle(request, &replies);
  EXPECT_EQ(replies.back()[1], 0x05);
}

TEST(ProgramFirmwareTest, AWrongKeyLeavesTheFrameUnkeyed) {
  ProgramFirmware fw("10.05.03", false);
  fw.SetConfiguredKey(Key());
  std::vector<FrameReport> replies;
  fw.Handle(Command({0x10, 0x01, 0x01}), &replies);
  Bytes key = Command({0x10, 0x06}, 0);
  key[2] = 0x01;
  fw.Handle(key, &replies);
  EXPECT_EQ(replies.size(), 1u);  // answered all the same
  EXPECT_FALSE(fw.Keyed());
  replies.clear();
  fw.Handle(SecureRequest(Key(), 0x08008000, 4), &replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][1], 0x0F);
}

}  // namespace
}  // namespace simframe
