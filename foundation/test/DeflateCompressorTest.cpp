/*
 * Checks the raw deflate compressor against zlib and the CRC update against zlib's crc32. Cases()
 * builds inputs that push the compressor toward different block kinds and match distances, and
 * each is packed at three levels, then unpacked by zlib through Inflate. Further tests compare
 * packed sizes with zlib's and drive the compressor through a sink that takes or refuses its
 * output. The generators are seeded, so a failing input is the same on the next run.
 */
#include "foundation/DeflateCompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/Crc32.h"

namespace foundation_deflate_compressor_test {
namespace {

// Unpacks raw deflate: the negative window size tells zlib to expect no header or trailing check.
// The buffer has one byte more than expected, so a stream that yields too much comes back longer
// and fails the caller's comparison, and empty input still gets a real output buffer.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& in, size_t expected_size, int* status) {
  std::vector<uint8_t> out(expected_size + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  *status = inflate(&z, Z_FINISH);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Good for its size alone: the six bytes of zlib wrapping are taken off the end, so the returned
// data still starts with the header.
std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& in, int level) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level);
  out.resize(n > 6 ? n - 6 : 0);  // without the 2-byte header and 4-byte check
  return out;
}

// Lines like those of a frame recording: numbered frames of per-axis levels that
// change a little from frame to frame.
std::vector<uint8_t> FrameLikeText(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  // 96 levels are 4 axes of 24, which is why the index below is axis * 24 + i.
  std::vector<int> levels(96);
  for (auto& l : levels) l = 150 + static_cast<int>(rng() % 60);
  std::string text;
  for (int frame = 0; text.size() < bytes; ++frame) {
    text += "frame " + std::to_string(frame) + " t=" + std::to_string(frame * 8) + "\n";
    for (int axis = 0; axis < 4; ++axis) {
      text += "axis " + std::to_string(axis) + ":";
      for (size_t i = 0; i < levels.size() / 4; ++i) {
        int& l = levels[axis * 24 + i];
        // Each step moves a level by -2 to +2. The clamp keeps it within two hex digits, so a
        // space, the digits and the terminator exactly fill hex[4].
        l = std::clamp(l + static_cast<int>(rng() % 5) - 2, 0, 255);
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02X", l);
        text += hex;
      }
      text += "\n";
    }
  }
  // The loop ends on a whole frame, so the surplus is cut here, often in the middle of a line.
  text.resize(bytes);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {'x'}});
  cases.push_back({"short text", FrameLikeText(100, 1)});
  cases.push_back({"one repeated byte (longest matches)", std::vector<uint8_t>(300000, 'a')});
  cases.push_back({"random (stored blocks over 64 KB)", RandomBytes(200000, 2)});
  std::vector<uint8_t> far = RandomBytes(32767, 3);  // repeats at the farthest distances
  auto copy = far;
  far.insert(far.end(), copy.begin(), copy.end());
  far.push_back(0);
  // The layout is now R R 0 R with R 32767 bytes long. The second R starts 32767 bytes after the
  // first; the third starts at 65535, which is 32768 after the second and the largest distance
  // deflate can express.
  far.insert(far.end(), copy.begin(), copy.end());
  cases.push_back({"repeats 32 KB apart", far});
  auto mixed = FrameLikeText(700000, 4);  // many blocks, mixed kinds
  auto noise = RandomBytes(50000, 5);
  mixed.insert(mixed.begin() + 300000, noise.begin(), noise.end());
  cases.push_back({"text with noise", mixed});
  std::vector<uint8_t> all(256 * 40);
  // 131 is odd, so 256 consecutive indexes give 256 different bytes. Adding i / 256 shifts each
  // such run by one, so the runs are not plain copies of each other.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 131 + i / 256);
  cases.push_back({"every byte value", all});
  return cases;
}

TEST(DeflateCompressor, ZlibInflatesEveryStreamToTheInput) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (int level : {1, 6, 8}) {
      auto packed = DeflateBuffer(c.data.data(), c.data.size(), level);
      ASSERT_FALSE(packed.empty());
      int status = 0;
      EXPECT_EQ(Inflate(packed, c.data.size(), &status), c.data) << "level " << level;
      EXPECT_EQ(status, Z_STREAM_END);
    }
  }
}

TEST(DeflateCompressor, TextUsesDynamicBlocksAndCompressesLikeZlib) {
  const auto text = FrameLikeText(1 << 20, 7);
  const auto ours = DeflateBuffer(text.data(), text.size(), 8);
  ASSERT_FALSE(ours.empty());
  // In the first byte of a deflate stream bit 0 is the final-block flag and bits 1-2 are the block
  // type, where 2 means dynamic Huffman codes.
  EXPECT_EQ((ours[0] >> 1) & 3, 2) << "first block is not dynamic Huffman";
  const auto zlib = ZlibDeflate(text, 8);
  EXPECT_LT(ours.size(), zlib.size() * 11 / 10) << "ours " << ours.size() << " zlib " << zlib.size();
  const auto random = RandomBytes(100000, 8);
  // For 100000 bytes the bound is 100000 + 100 + 16 = 100116. Stored blocks cost about five bytes
  // for up to 65535 bytes of data, so they fit easily.
  EXPECT_LE(DeflateBuffer(random.data(), random.size()).size(), random.size() + random.size() / 1000 + 16)
      << "incompressible data is not stored";
}

TEST(DeflateCompressor, HandsOutputInPiecesAndStopsWhenTheSinkRefuses) {
  const auto data = RandomBytes(100000, 9);
  DeflateCompressor compressor(8);
  std::vector<size_t> pieces;
  std::vector<uint8_t> joined;
  auto sink = [&](const uint8_t* p, size_t n) {
    pieces.push_back(n);
    joined.insert(joined.end(), p, p + n);
    return true;
  };
  ASSERT_EQ(compressor.Compress(data.data(), data.size(), sink), DeflateCompressor::Result::kOk);
  for (size_t n : pieces) EXPECT_LE(n, DeflateCompressor::kOutputPiece);
  EXPECT_EQ(joined, DeflateBuffer(data.data(), data.size()));  // reusable, deterministic

  int calls = 0;
  // Accepts the first piece and refuses the second. A count of exactly 2 afterwards shows that the
  // sink is not called again once it has refused.
  auto refusing = [&](const uint8_t*, size_t) { return ++calls < 2; };
  EXPECT_EQ(compressor.Compress(data.data(), data.size(), refusing), DeflateCompressor::Result::kSinkFailed);
  EXPECT_EQ(calls, 2);

  // The constructor has no way to return an error, so an unsupported level shows up as kFault from
  // Compress, with the reason in Message().
  DeflateCompressor bad(9);
  EXPECT_EQ(bad.Compress(data.data(), data.size(), sink), DeflateCompressor::Result::kFault);
  EXPECT_EQ(bad.Message(), "bad pack level");
}

TEST(Crc32Update, MatchesTheStandardCrcAndChains) {
  const std::string check = "123456789";
  // 0xCBF43926 is the published CRC-32 check value for these nine digits.
  EXPECT_EQ(Crc32Update(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // A null pointer gives the start value 0 whatever the running CRC and length are, as zlib's
  // crc32 does; a zero length with a real pointer keeps the running value.
  EXPECT_EQ(Crc32Update(0x1234, nullptr, 10), 0u);
  EXPECT_EQ(Crc32Update(0x1234, reinterpret_cast<const uint8_t*>(check.data()), 0), 0x1234u);

  const auto data = RandomBytes(100003, 10);
  const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(Crc32Update(0, data.data(), data.size()), expected);
  uint32_t chained = 0;
  // Chunk sizes run 1, 4, 13, 40, 121, 364, 93 and so on, so chunks start at many alignments. The
  // + 1 keeps the step from reaching 0, which would loop forever, and the position advances by the
  // old step before the new one is computed.
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 1000 + 1) {
    chained = Crc32Update(chained, data.data() + at, std::min(step, data.size() - at));
  }
  EXPECT_EQ(chained, expected);
}

}  // namespace
}  // namespace foundation_deflate_compressor_test
