/*
 * Drives the simulated firmware with 64-byte command reports and checks its replies, flash
 * contents, counters and injected faults. Small helpers build the reports with their addresses,
 * CRCs and encipherment, and the firmware appends its replies to a vector the caller owns, so a
 * test clears it or looks at the last entry. Order matters for the keyed commands: the mode
 * request comes first, then the key report, and then secure reads or block sets. Reading the flash
 * back directly shows what a command really wrote, apart from what its answer claims.
 */
#include "platform/simframe/ProgramFirmware.h"

#include <gtest/gtest.h>

#include "platform/simframe/SimFrame.h"

namespace simframe {
namespace simframe_program_firmware_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The top byte is made unsigned before the shift: as a promoted int, a byte of 0x80 or more would
// not fit after moving up 24 bits.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Bytes that head does not name hold the fill, so a caller chooses what the firmware finds in the
// rest of the report. A head of more than 64 bytes would write past the buffer.
Bytes Command(std::initializer_list<uint8_t> head, uint8_t fill = 0xFF) {
  Bytes c(64, fill);
  std::copy(head.begin(), head.end(), c.begin());
  return c;
}

FrameKey Key() {
  FrameKey k{};
  // Each byte differs from its neighbours, so a shifted or reordered key would not match.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
  return k;
}

// A secure-read request for `address` and `words` under `key` (chain piece zeros).
Bytes SecureRequest(const FrameKey& key, uint32_t address, uint32_t words) {
  Bytes c(64, 0x3C);
  c[0] = 0x10, c[1] = 0x02;
  std::array<uint8_t, 16> chain{};
  // The chain piece sent at 16 to 31 has to equal the chain used to encipher the header below, or
  // the firmware would decipher another address.
  std::fill(c.begin() + 16, c.begin() + 32, 0);
  uint8_t* piece = &c[32];
  for (int i = 0; i < 4; ++i) piece[i] = static_cast<uint8_t>(address >> (8 * i));
  for (int i = 0; i < 4; ++i) piece[4 + i] = static_cast<uint8_t>(words >> (8 * i));
  // Enciphers the 16 header bytes in place: address, word count and 8 bytes of the 0x3C fill.
  EXPECT_TRUE(FrameCbc(key, chain, piece, 16, true));
  return c;
}

TEST(ProgramFirmwareTest, SeedsTheBlockWhereTheTypesWriterKeepsIt) {
  // The last two rows sit on either side of a boundary: from 03.01.0f to 03.01.10 the block moves
  // from 0x08003E00 to 0x0800F000.
  struct Row {
    const char* firmware;
    uint32_t block, table;
  } rows[] = {{"10.05.03", 0x08008000, 0x08008800}, {"16.01.00", 0x08008000, 0x08008800},
              {"17.01.00", 0x08003000, 0x08003200}, {"22.20.07", 0x0800F000, 0x0800F800},
              {"03.01.0f", 0x08003E00, 0x08004000}, {"03.01.10", 0x0800F000, 0x0800F800}};
  for (const Row& row : rows) {
    ProgramFirmware fw(row.firmware, false);
    EXPECT_EQ(fw.BlockAddress(), row.block) << row.firmware;
    // 144 bytes reach just past the last word checked, at 140 to 143; that word holds the table's
    // address.
    const Bytes block = fw.ReadFlash(row.block, 144);
    EXPECT_EQ(block[0], 0xDD);
    EXPECT_EQ(Le32(&block[132]), 2u);
    EXPECT_EQ(Le32(&block[136]), 1u);
    EXPECT_EQ(Le32(&block[140]), row.table);
    // The three values checked lie 12 bytes apart, at 2, 14 and 26, each 16 bits with the low byte
    // first.
    const Bytes table = fw.ReadFlash(row.table, 36);
    EXPECT_EQ(table[2] | table[3] << 8, 93);
    EXPECT_EQ(table[14] | table[15] << 8, 92);
    EXPECT_EQ(table[26] | table[27] << 8, 104);
  }
}

TEST(ProgramFirmwareTest, ModesKeyAndString4) {
  ProgramFirmware fw("10.05.03", true);
  std::vector<FrameReport> replies;
  // The last character of string 4 tells the mode: K before the program-mode request, P after it.
  EXPECT_EQ(fw.String4().back(), static_cast<wchar_t>(0x100 | 'K'));
  EXPECT_TRUE(fw.Handle(Command({0x10, 0x01, 0x01}, 0x42), &replies));
  EXPECT_EQ(fw.String4().back(), static_cast<wchar_t>(0x100 | 'P'));
  // The mode request is taken without a reply, so a host has to learn of the change in another
  // way, such as string 4.
  EXPECT_TRUE(replies.empty());
  Bytes key = Command({0x10, 0x06}, 0);
  const FrameKey k = Key();
  std::copy(k.begin(), k.end(), key.begin() + 2);
  EXPECT_TRUE(fw.Handle(key, &replies));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][0], 0x02);
  EXPECT_TRUE(fw.Keyed());  // adopted: none configured
  EXPECT_TRUE(fw.Handle(Command({0x10, 0x01, 0x00}, 0x42), &replies));
  // Leaving program mode also drops the key, so it must be sent again after the next entry.
  EXPECT_FALSE(fw.InProgramMode());
  EXPECT_FALSE(fw.Keyed());
  // The landed stored-data read is left to the frame.
  EXPECT_FALSE(fw.Handle(Command({0x10, 0x02, 0x02, 0x10, 0x04, 0x00, 0x0A, 0x08}), &replies));
}

TEST(ProgramFirmwareTest, PlainDumpChunksAndEnd) {
  ProgramFirmware fw("22.20.07", false);
  std::vector<FrameReport> replies;
  // Byte 3 asks for one chunk of 60 bytes. The 144-byte block fills chunks 0 and 1 and 24 bytes of
  // chunk 2; chunk 3 would start at 180, past the end.
  for (uint8_t s = 0; s < 4; ++s) ASSERT_TRUE(fw.Handle(Command({0x10, 0x02, 0x00, s}), &replies));
  ASSERT_EQ(replies.size(), 4u);
  const Bytes block = fw.ReadFlash(0x0800F000, 144);
  for (uint8_t s = 0; s < 3; ++s) {
    EXPECT_EQ(Bytes(replies[s].begin(), replies[s].begin() + 4), (Bytes{0x02, 0x06, 0x00, s}));
    // For chunk 2 this is min(60, 144 - 120) = 24, which keeps the comparison inside the block.
    const size_t n = std::min<size_t>(60, 144 - s * 60u);
    EXPECT_TRUE(std::equal(block.begin() + s * 60, block.begin() + s * 60 + n, replies[s].begin() + 4));
  }
  EXPECT_EQ(replies[2][4 + 24], 0xFF);  // past the block: filled
  // A chunk past the end is still answered, with 08 in byte 2 and no check here on its data.
  EXPECT_EQ(Bytes(replies[3].begin(), replies[3].begin() + 4), (Bytes{0x02, 0x06, 0x08, 0x03}));
  replies.clear();
  ASSERT_TRUE(fw.Handle(Command({0x10, 0x02, 0x01, 0x00}), &replies));
  // A 01 in byte 2 of the request reads the table instead of the block, and the reply's second
  // byte changes from 06 to 07.
  EXPECT_EQ(replies[0][1], 0x07);
  EXPECT_EQ(replies[0][4 + 2], 93);
  fw.Faults().lose_answers = 1;
  replies.clear();
  // Handle still returns true for a lost answer: the command was taken, only the reply is
  // withheld.
  ASSERT_TRUE(fw.Handle(Command({0x10, 0x02, 0x01, 0x00}), &replies));
  EXPECT_TRUE(replies.empty());
}

TEST(ProgramFirmwareTest, SecureReadStreamsTheRangeEnciphered) {
  ProgramFirmware fw("10.05.03", false);
  fw.SetConfiguredKey(Key());
  std::vector<FrameReport> replies;
  // The mode request and the key report must come before the secure read, which is refused while
  // the frame holds no key.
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
    // The first 16 bytes of each report are its header; the pieces of the stream are joined from
    // the 48 after them.
    stream.insert(stream.end(), r.begin() + 16, r.end());
  }
  // The request's enciphered header is the starting chain of the answer, so the answer can only be
  // deciphered together with its own request.
  std::array<uint8_t, 16> chain;
  std::copy_n(request.begin() + 32, 16, chain.begin());
  // 37 words are 148 bytes, rounded up to ten whole pieces of 16. The four reports carry 192
  // bytes, and the last 32 are left unchecked.
  ASSERT_TRUE(FrameCbc(Key(), chain, stream.data(), 160, false));
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 160), fw.ReadFlash(0x08008000, 160));

  // Outside the flash, or a header under another key: refused with 02 0F.
  for (const Bytes& bad : {SecureRequest(Key(), 0x08000000, 4), SecureRequest(Key(), 0x080FFFF0, 8)}) {
    // The second request's 8 words from 0x080FFFF0 would run to 0x08100010. A refusal is a single
    // report, with no part of the range before it.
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
  // The reply does not tell the host whether its key was accepted; here that shows only when the
  // secure read is refused.
  EXPECT_EQ(replies.size(), 1u);  // answered all the same
  EXPECT_FALSE(fw.Keyed());
  replies.clear();
  fw.Handle(SecureRequest(Key(), 0x08008000, 4), &replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][1], 0x0F);
}

// A unit report of 48 bytes at `address` (CRC right unless `bad_crc`).
Bytes UnitReport(uint32_t address, uint8_t fill, bool bad_crc = false) {
  Bytes c(64, fill);
  // Layout of a unit: command in bytes 0 and 1, address at 4, byte count at 8, CRC at 12, each
  // number with its low byte first, then 48 data bytes from 16 to the end.
  c[0] = 0x10, c[1] = 0x03, c[2] = 0x5E, c[3] = 0x77;
  for (int i = 0; i < 4; ++i) c[4 + i] = static_cast<uint8_t>(address >> (8 * i));
  for (int i = 0; i < 4; ++i) c[8 + i] = static_cast<uint8_t>(48u >> (8 * i));
  // The CRC covers the data alone, 12 words of 4 bytes, and not the address or the count.
  const uint32_t crc = FrameWordCrc(&c[16], 12) ^ (bad_crc ? 1u : 0u);
  for (int i = 0; i < 4; ++i) c[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return c;
}

// Gives the second byte of the last reply, or 0 when none came, which is how a test sees a lost
// answer.
uint8_t Answer(ProgramFirmware& fw, const Bytes& c) {
  std::vector<FrameReport> replies;
  EXPECT_TRUE(fw.Handle(c, &replies));
  return replies.empty() ? 0 : replies.back()[1];
}

TEST(ProgramFirmwareTest, UnitWritesAreCheckedWrittenAndClosed) {
  ProgramFirmware fw("16.01.00", false);
  // The CRC function is pinned to a fixed value first, since the unit reports below are built with
  // it.
  EXPECT_EQ(FrameWordCrc(reinterpret_cast<const uint8_t*>("abcd"), 1), 0xA62F1C36u);
  EXPECT_EQ(Answer(fw, UnitReport(0x08008004, 0x11)), 0x03);
  // The second unit follows on directly: 0x08008004 + 48 = 0x08008034.
  EXPECT_EQ(Answer(fw, UnitReport(0x08008034, 0x22)), 0x03);
  // The close has a unit's layout with command 07 and names the start of the region, not the
  // address of a unit.
  Bytes close = UnitReport(0x08008000, 0x22);
  close[1] = 0x07;
  EXPECT_EQ(Answer(fw, close), 0x05);
  // The units started 4 bytes into the region, so its first word keeps the seeded value.
  EXPECT_EQ(fw.ReadFlash(0x08008000, 4), (Bytes{0xDD, 1, 2, 3}));  // never sent
  EXPECT_EQ(fw.ReadFlash(0x08008004, 48), Bytes(48, 0x11));
  EXPECT_EQ(fw.ReadFlash(0x08008034, 48), Bytes(48, 0x22));
  EXPECT_EQ(fw.Counters().units, 2);

  // A bad CRC ends the write (nothing of that unit written); a close naming another
  // region than the first unit's is refused; a unit past the flash is refused.
  EXPECT_EQ(Answer(fw, UnitReport(0x08008004, 0x33, true)), 0x04);
  EXPECT_EQ(fw.ReadFlash(0x08008004, 1)[0], 0x11);
  // A new unit after the refusal opens a new write, which the same close can then end.
  EXPECT_EQ(Answer(fw, UnitReport(0x08008004, 0x44)), 0x03);
  EXPECT_EQ(Answer(fw, close), 0x05);
  EXPECT_EQ(Answer(fw, UnitReport(0x080A0004, 0x44)), 0x03);
  EXPECT_EQ(Answer(fw, close), 0x04);
  // 0x080FFFE0 + 48 = 0x08100010, so only the unit's tail lies outside, and the whole unit is
  // refused.
  EXPECT_EQ(Answer(fw, UnitReport(0x080FFFE0, 0x44)), 0x04);

  fw.Faults().crc_error_after_units = 1;
  EXPECT_EQ(Answer(fw, UnitReport(0x08003004, 0x55)), 0x03);
  // This unit's own CRC is right; the fault refuses it because one unit has already gone through.
  EXPECT_EQ(Answer(fw, UnitReport(0x08003034, 0x55)), 0x04);
  fw.Faults().crc_error_after_units = -1;
  fw.Faults().lose_final_answer = true;
  EXPECT_EQ(Answer(fw, UnitReport(0x08003004, 0x55)), 0x03);
  close = UnitReport(0x08003000, 0x55);
  close[1] = 0x07;
  EXPECT_EQ(Answer(fw, close), 0);
}

// The stream of a block set of `words` words at `address`: one real block at the
// start (46 words of `fill`), a decoy, enciphered under `key` unless null.
Bytes BlockSetStream(uint32_t address, uint32_t words, uint8_t fill, const FrameKey* key, bool wrong_crc = false) {
  // What the range should hold afterwards: up to 184 bytes of fill, then 0xFF as erased flash. The
  // CRC is taken over all of it, so it also covers words that no block carries.
  Bytes content(size_t{words} * 4, 0xFF);
  std::fill_n(content.begin(), std::min<size_t>(184, content.size()), fill);
  // The first 48 bytes are the chain at 0 to 15, the four header words at 16 to 31 and filler.
  Bytes s(48, 0x6B);
  uint32_t crc = FrameWordCrc(content.data(), words) ^ (wrong_crc ? 1u : 0u);
  const uint32_t head[4] = {address, words, 2, crc};
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 4; ++i) s[16 + 4 * f + i] = static_cast<uint8_t>(head[f] >> (8 * i));
  const auto block = [&](uint32_t at, uint8_t b) {
    // A block is 192 bytes: address, word count 46, and 46 * 4 = 184 bytes of data.
    Bytes k(192, b);
    for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(at >> (8 * i));
    k[4] = 46, k[5] = k[6] = k[7] = 0;
    s.insert(s.end(), k.begin(), k.end());
  };
  // Its address is outside the range, and its data is not in the CRC, so the set succeeds only if
  // the firmware skips it.
  block(0x1234, 0x99);  // decoy
  block(address, fill);
  if (key) {
    // Header and blocks are enciphered as one run, with the chain carried from one into the other.
    // The filler at 32 to 47 is left out and stays clear, as does the chain itself.
    Bytes run(s.begin() + 16, s.begin() + 32);
    run.insert(run.end(), s.begin() + 48, s.end());
    std::array<uint8_t, 16> chain;
    std::copy_n(s.begin(), 16, chain.begin());
    EXPECT_TRUE(FrameCbc(*key, chain, run.data(), run.size(), true));
    std::copy_n(run.begin(), 16, s.begin() + 16);
    std::copy(run.begin() + 16, run.end(), s.begin() + 48);
  }
  return s;
}

// Sends the start and the stream; the last answer (0: none).
uint8_t SendSet(ProgramFirmware& fw, const Bytes& stream) {
  std::vector<FrameReport> replies;
  Bytes start = Command({0x10, 0x03, 0x00}, 0x42);
  EXPECT_TRUE(fw.Handle(start, &replies));
  // The stream is 48 + 2 * 192 = 432 bytes, exactly nine reports, so the copy does not run past
  // its end.
  for (size_t at = 0; at < stream.size(); at += 48) {
    Bytes r = Command({0x13, 0x03, 0x00}, 0x42);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), 48, r.begin() + 16);
    EXPECT_TRUE(fw.Handle(r, &replies));
  }
  return replies.empty() ? 0 : replies.back()[1];
}

void Keyed(ProgramFirmware& fw) {
  std::vector<FrameReport> replies;
  fw.Handle(Command({0x10, 0x01, 0x01}), &replies);
  Bytes key = Command({0x10, 0x06}, 0);
  const FrameKey k = Key();
  std::copy(k.begin(), k.end(), key.begin() + 2);
  fw.Handle(key, &replies);
  fw.Handle(Command({0x10, 0x01, 0x01}), &replies);  // a repeated request keeps the key
  ASSERT_TRUE(fw.Keyed());
}

TEST(ProgramFirmwareTest, BlockSetsClearOrEncipheredEraseTheRangeAndWriteTheBlocks) {
  const FrameKey key = Key();
  ProgramFirmware fw("05.01.00", false);
  // Kept for the comparison at the end, which looks for writes outside the range.
  const Bytes before = fw.ReadFlash(kFlashBase, kFlashBytes);
  // Not keyed: the start is taken for a (malformed) unit and refused.
  EXPECT_EQ(SendSet(fw, BlockSetStream(0x0800F400, 100, 0x5A, nullptr)), 0x04);
  Keyed(fw);
  // Zeros make the erase visible: words that no block covers must turn from 00 to FF.
  fw.WriteFlash(0x0800F400, Bytes(400, 0x00));
  EXPECT_EQ(SendSet(fw, BlockSetStream(0x0800F400, 100, 0x5A, nullptr)), 0x03);
  EXPECT_EQ(fw.ReadFlash(0x0800F400, 184), Bytes(184, 0x5A));
  EXPECT_EQ(fw.ReadFlash(0x0800F400 + 184, 216), Bytes(216, 0xFF));  // erased, the block clipped
  EXPECT_EQ(fw.ReadFlash(0x0800F400 + 400, 4), Bytes(4, 0xFF));
  EXPECT_EQ(SendSet(fw, BlockSetStream(0x0800F400, 100, 0x6C, &key)), 0x03);
  EXPECT_EQ(fw.ReadFlash(0x0800F400, 184), Bytes(184, 0x6C));
  // The set refused before keying is not counted.
  EXPECT_EQ(fw.Counters().block_sets, 2);
  ASSERT_EQ(fw.Counters().set_ranges.size(), 2u);
  EXPECT_EQ(fw.Counters().set_ranges[1], std::make_pair(0x0800F400u, 100u));

  // A wrong CRC writes nothing; a stream report without a start is dropped.
  EXPECT_EQ(SendSet(fw, BlockSetStream(0x0800F400, 100, 0x7D, &key, true)), 0x04);
  EXPECT_EQ(fw.ReadFlash(0x0800F400, 1)[0], 0x6C);
  std::vector<FrameReport> replies;
  EXPECT_TRUE(fw.Handle(Command({0x13, 0x03, 0x00}), &replies));
  EXPECT_TRUE(replies.empty());

  fw.Faults().flip_after_block_set = true;
  EXPECT_EQ(SendSet(fw, BlockSetStream(0x0800F400, 100, 0x5A, &key)), 0x03);
  // The lowest bit of the first byte is flipped, 5A to 5B, although the answer reported success;
  // only reading back shows it.
  EXPECT_EQ(fw.ReadFlash(0x0800F400, 2), (Bytes{0x5B, 0x5A}));

  Bytes after = fw.ReadFlash(kFlashBase, kFlashBytes);
  // The range is blanked in both copies, so only the flash around it is compared. 0xF400 is the
  // range's offset from the flash base.
  std::fill_n(after.begin() + 0xF400, 400, 0);
  Bytes expect = before;
  std::fill_n(expect.begin() + 0xF400, 400, 0);
  EXPECT_TRUE(after == expect) << "the flash outside the range is untouched";
}

TEST(ProgramFirmwareTest, BackupEchoesItsParametersInProgramMode) {
  ProgramFirmware fw("05.01.00", true);
  std::vector<FrameReport> replies;
  // Two parameters, 1 and 2, at bytes 4 and 8 with the low byte first; the reply returns them at
  // the same places.
  Bytes backup = Command({0x10, 0x07, 0x00, 0x00, 1, 0, 0, 0, 2, 0, 0, 0}, 0x42);
  EXPECT_FALSE(fw.Handle(backup, &replies));  // not in program mode: left to the frame
  fw.Handle(Command({0x10, 0x01, 0x01}), &replies);
  EXPECT_EQ(Answer(fw, backup), 0x07);
  fw.Handle(backup, &replies);
  EXPECT_EQ(Bytes(replies.back().begin() + 4, replies.back().begin() + 12), (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
  fw.Faults().backup_mismatch = true;
  fw.Handle(backup, &replies);
  EXPECT_NE(Bytes(replies.back().begin() + 4, replies.back().begin() + 12), (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
}

}  // namespace
}  // namespace simframe_program_firmware_test
}  // namespace simframe
