// The block set: its layout byte-exact, the chunk walk, decoys, shuffle and cipher.
#include "unitprofile/BlockSet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "unitprofile/test/LoaderRig.h"

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace unitprofile {
namespace unitprofile_block_set_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the top byte needs the cast: as an int, a value of 0x80 or more shifted by 24 would
// overflow.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::string HexText(const uint8_t* p, size_t n) {
  std::string s;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

// `openssl enc -aes-128-cbc -nopad` over `clear`; nothing when openssl is not there.
std::optional<Bytes> OpensslCbc(const Bytes& clear, const uint8_t* key16, const uint8_t* iv16) {
  // mkstemp writes the chosen name over the X's, so both names must be writable arrays and not
  // literals.
  char in_name[] = "/tmp/unitprofile-openssl-in-XXXXXX";
  char out_name[] = "/tmp/unitprofile-openssl-out-XXXXXX";
  const int in_fd = mkstemp(in_name), out_fd = mkstemp(out_name);
  if (in_fd < 0 || out_fd < 0) return std::nullopt;
  // Only the name is needed, because openssl opens and writes the output file itself.
  close(out_fd);
  const bool wrote = write(in_fd, clear.data(), clear.size()) == static_cast<ssize_t>(clear.size());
  close(in_fd);
  // The -K and -iv options take hexadecimal text, not raw bytes.
  std::string k = HexText(key16, 16), iv = HexText(iv16, 16);
  std::string args[] = {"openssl", "enc", "-aes-128-cbc", "-nopad", "-K", k, "-iv", iv, "-in", in_name, "-out", out_name};
  // argv points into the strings of args, which must therefore stay alive and unchanged until the
  // spawn. The list ends with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::optional<Bytes> result;
  pid_t pid = 0;
  int status = 0;
  // A missing program shows either as a spawn error or as a child that exits with 127. Both leave
  // the result empty, so the caller skips the comparison instead of failing.
  if (wrote && posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) == 0 &&
      waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::ifstream out(out_name, std::ios::binary);
    result = Bytes(std::istreambuf_iterator<char>(out), {});
  }
  unlink(in_name);
  unlink(out_name);
  return result;
}

// Fills the working area with base, base + 1 and so on. Chain, filler, decoys and order then
// repeat from run to run, which the frozen stream needs.
BlockSet Working(uint8_t base) {
  BlockSet set;
  for (size_t i = 0; i < set.working.size(); ++i) set.working[i] = static_cast<uint8_t>(base + i);
  return set;
}

// Uses 184 bytes, exactly one chunk of 46 words. The block is then an address, a word count and
// the data, 8 + 184 = 192 bytes.
TEST(BlockSetTest, OneBlockSetEnciphersToTheFrozenStream) {
  Bytes data(184);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const Bytes image = MakeFlashImage(0x08003000, data.data(), 184);
  BlockSet set = Working(0);
  ASSERT_TRUE(BuildBlockSet(image, 0x08003000, 184, &set));
  EXPECT_EQ(set.Address(), 0x08003000u);
  EXPECT_EQ(set.WordCount(), 46u);
  EXPECT_EQ(set.BlockCount(), 1u);
  EXPECT_EQ(set.Crc(), WordCrcBytes(data.data(), 46));
  ASSERT_EQ(set.Blocks(), 1u);
  EXPECT_EQ(Le32(&set.blocks[0]), 0x08003000u);
  EXPECT_EQ(Le32(&set.blocks[4]), 46u);
  EXPECT_EQ(Bytes(set.blocks.begin() + 8, set.blocks.end()), data);
  const Bytes clear = set.Stream();

  const DeviceKey key = test::TestKey();
  ASSERT_TRUE(EncryptBlockSet(key, &set));
  const Bytes stream = set.Stream();
  EXPECT_EQ(stream, test::HexFile("block_set_one.hex"));
  // Chaining value and filler stay clear; 13 pieces are enciphered after the chain.
  EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + 16, stream.begin()));
  EXPECT_TRUE(std::equal(clear.begin() + 32, clear.begin() + 48, stream.begin() + 32));

  // The 240-byte stream is a 48-byte header and one 192-byte block. Leaving out the chain (0-15)
  // and the filler (32-47) gives 208 bytes, or 13 pieces of 16.
  Bytes pieces(clear.begin() + 16, clear.begin() + 32);
  pieces.insert(pieces.end(), clear.begin() + 48, clear.end());
  ASSERT_EQ(pieces.size(), 13 * kPieceBytes);
  if (const auto ciphered = OpensslCbc(pieces, key.data(), clear.data())) {
    ASSERT_EQ(ciphered->size(), pieces.size());
    // The filler lies between the first and second enciphered piece, so the second part is
    // compared from stream byte 48 on.
    EXPECT_TRUE(std::equal(ciphered->begin(), ciphered->begin() + 16, stream.begin() + 16));
    EXPECT_TRUE(std::equal(ciphered->begin() + 16, ciphered->end(), stream.begin() + 48));
  } else {
    std::printf("openssl not found: the frozen stream alone is compared\n");
  }
}

TEST(BlockSetTest, ChunkWalkSkipsErasedChunksAndStopsAt2850Blocks) {
  Bytes image(kImageBytes, 0xFF);
  BlockSet set = Working(3);
  ASSERT_TRUE(BuildBlockSet(image, 0x08010000, 0x80000, &set));
  // Chunks that are all 0xFF produce no block, yet the word count still describes the whole range:
  // 0x80000 / 4 = 0x20000.
  EXPECT_EQ(set.Blocks(), 0u);
  EXPECT_EQ(set.Stream().size(), kBlockSetHeaderBytes);
  EXPECT_EQ(set.WordCount(), 0x20000u);

  std::fill_n(image.begin() + 0x10000, 0x80000, 0x00);
  ASSERT_TRUE(BuildBlockSet(image, 0x08010000, 0x80000, &set));
  // 0x80000 bytes are 2849 full chunks and 72 bytes more, hence 2850 blocks. The 72 bytes are 18
  // words, which is why word 17 of the last block is still data and word 18 is not.
  ASSERT_EQ(set.Blocks(), 2850u);
  EXPECT_EQ(set.BlockCount(), 2850u);
  const uint8_t* last = &set.blocks[2849 * kBlockBytes];
  EXPECT_EQ(Le32(last), 0x08010000u + 184 * 2849);
  // 2850 x 46 words reach 28 words past the data: they come from the image.
  EXPECT_EQ(Le32(last + 8 + 4 * 17), 0u);
  EXPECT_EQ(Le32(last + 8 + 4 * 18), 0xFFFFFFFFu);

  // One chunk more: refused before the 2851st block.
  std::fill_n(image.begin() + 0x90000, 184, 0x00);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(BuildBlockSet(image, 0x08010000, 0x80000 + 184, &set));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Block out of range!\n");

  // A partly erased range, and a range at the end of the image.
  image.assign(kImageBytes, 0xFF);
  // Byte 5 of the third chunk is the only one not erased, so a single block appears, with that
  // chunk's address and not the start of the range.
  image[0x3000 + 184 * 2 + 5] = 0x00;
  ASSERT_TRUE(BuildBlockSet(image, 0x08003000, 0x400, &set));
  ASSERT_EQ(set.Blocks(), 1u);
  EXPECT_EQ(Le32(&set.blocks[0]), 0x08003000u + 184 * 2);
  image[kImageBytes - 1] = 0x00;
  // The 0x100 bytes are one full chunk and 72 bytes. Only the short second chunk holds data, and
  // its block needs more words than the image has left. One byte more in the length is refused.
  ASSERT_TRUE(BuildBlockSet(image, 0x080FFF00, 0x100, &set));
  ASSERT_EQ(set.Blocks(), 1u);
  EXPECT_EQ(Le32(&set.blocks[0]), 0x080FFF00u + 184);
  EXPECT_FALSE(BuildBlockSet(image, 0x080FFF00, 0x101, &set));
}

TEST(BlockSetTest, DecoysShuffleAndCipherKeepTheBlocks) {
  Bytes image(kImageBytes, 0xFF);
  for (size_t i = 0; i < 0x1000; ++i) image[0x8000 + i] = static_cast<uint8_t>(i);
  const DeviceKey key = test::TestKey();
  bool saw_decoys = false;
  for (uint8_t base = 0; base < 8; ++base) {
    BlockSet set = Working(base);
    ASSERT_TRUE(BuildBlockSetWithDecoys(image, 0x08008000, 0x1000, &set));
    // Rounds up to whole chunks: 1024 words + 45 = 1069, and 1069 / 46 = 23.
    const size_t real = (0x1000 / 4 + 45) / 46;  // 23
    ASSERT_GE(set.Blocks(), real);
    ASSERT_LT(set.Blocks(), real + kMaxDecoys);
    EXPECT_EQ(set.BlockCount(), set.Blocks());
    // The number of decoys depends on the working area and may be 0, so it is enough that one of
    // the eight bases yields some.
    saw_decoys = saw_decoys || set.Blocks() > real;
    // Compared as a multiset, because enciphering changes the order of the blocks while equal
    // blocks must still be counted.
    std::multiset<Bytes> clear_blocks;
    for (size_t b = 0; b < set.Blocks(); ++b) {
      const uint8_t* k = &set.blocks[b * kBlockBytes];
      clear_blocks.emplace(k, k + kBlockBytes);
      if (b < real) continue;
      // Before enciphering, the decoys follow the real blocks. Their address and data words stay
      // below 32768, far under the flash addresses, while the count of 46 looks like a real one.
      EXPECT_LT(Le32(k), 32768u);
      EXPECT_EQ(Le32(k + 4), 46u);
      for (int w = 0; w < 46; ++w) EXPECT_LT(Le32(k + 8 + 4 * w), 32768u);
    }
    // Copied before the first call, which changes the set in place.
    BlockSet again = set;
    ASSERT_TRUE(EncryptBlockSet(key, &set));
    ASSERT_TRUE(EncryptBlockSet(key, &again));
    EXPECT_EQ(set.Stream(), again.Stream()) << "the same working area gives the same stream";

    // Deciphered, the stream holds the same header and blocks, reordered.
    Piece chain;
    // The first 16 header bytes travel in clear and start the chain. Deciphering the header piece
    // moves the chain on, and the blocks continue from there, so the two calls must keep this
    // order.
    std::copy_n(set.header.begin(), 16, chain.begin());
    Bytes header_piece(set.header.begin() + 16, set.header.begin() + 32);
    ASSERT_TRUE(DecipherPieces(key, chain, header_piece));
    EXPECT_EQ(Le32(&header_piece[0]), 0x08008000u);
    EXPECT_EQ(Le32(&header_piece[8]), set.Blocks());
    Bytes blocks = set.blocks;
    ASSERT_TRUE(DecipherPieces(key, chain, blocks));
    std::multiset<Bytes> deciphered;
    for (size_t b = 0; b < set.Blocks(); ++b)
      deciphered.emplace(blocks.begin() + static_cast<std::ptrdiff_t>(b * kBlockBytes),
                         blocks.begin() + static_cast<std::ptrdiff_t>((b + 1) * kBlockBytes));
    EXPECT_EQ(deciphered, clear_blocks);
  }
  EXPECT_TRUE(saw_decoys);

  BlockSet empty = Working(1);
  ShuffleBlocks(&empty);  // no blocks: nothing to do
  EXPECT_TRUE(empty.blocks.empty());
}

}  // namespace
}  // namespace unitprofile_block_set_test
}  // namespace unitprofile
