/*
 * Feeds PacketAssembler hand-built packets and checks its state number, stored parts and frame
 * buffer after them. A packet opens with a four-byte little-endian word: numbered parts carry
 * their index in the top byte, while frame and end packets use fixed words. A part that is next in
 * line moves the state to its index + 1, and the end packet then closes the run with -2. A break
 * in the order puts the state back to -1, from which part 0 starts again.
 */
#include "panelmath/PacketAssembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace panelmath_packet_assembler_test {
namespace {

using panelmath::PacketAssembler;

std::vector<uint8_t> Packet(uint32_t word, std::vector<uint8_t> payload) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// The index sits above the fixed low bytes 0x777777, so part 2 opens with 0x02777777, sent as 77
// 77 77 02.
std::vector<uint8_t> Part(int index, std::vector<uint8_t> payload) {
  return Packet(static_cast<uint32_t>(index) << 24 | 0x777777u, std::move(payload));
}

void Feed(PacketAssembler& a, const std::vector<uint8_t>& p) { a.Feed(p.data(), static_cast<int>(p.size())); }

TEST(PacketAssemblerTest, PartsInOrderThenEndPacket) {
  PacketAssembler a;
  EXPECT_EQ(a.State(), -1);
  Feed(a, Part(0, std::vector<uint8_t>(32, 0xA0)));
  EXPECT_EQ(a.State(), 1);
  Feed(a, Part(1, std::vector<uint8_t>(16, 0xA1)));
  EXPECT_EQ(a.State(), 2);
  Feed(a, Part(2, std::vector<uint8_t>(40, 0xA2)));
  EXPECT_EQ(a.State(), 3);
  Feed(a, Packet(PacketAssembler::kEndOfParts, {}));
  EXPECT_EQ(a.State(), -2);
  EXPECT_EQ(a.ClosingWord(), 0);

  ASSERT_EQ(a.Parts().size(), 3u);
  EXPECT_EQ(a.Parts()[0].records, 2);  // a 36-byte part holds two records
  EXPECT_EQ(a.Parts()[1].records, 1);
  EXPECT_EQ(a.Parts()[2].records, 2);  // 40 payload bytes: truncated to whole records
  EXPECT_EQ(a.Parts()[0].bytes[31], 0xA0);
  EXPECT_EQ(a.Parts()[1].bytes[15], 0xA1);
  // Only the record count is truncated: the 8 odd bytes after the two 16-byte records are still
  // copied.
  EXPECT_EQ(a.Parts()[2].bytes[39], 0xA2);
}

TEST(PacketAssemblerTest, PartOutOfOrderIsDroppedAndTheEndPacketMisses) {
  PacketAssembler a;
  Feed(a, Part(0, std::vector<uint8_t>(16, 1)));
  Feed(a, Part(2, std::vector<uint8_t>(16, 2)));
  EXPECT_EQ(a.State(), -1);
  EXPECT_EQ(a.Parts().size(), 1u);

  testing::internal::CaptureStdout();
  Feed(a, Packet(PacketAssembler::kEndOfParts, {}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Miss 0\n");
  EXPECT_EQ(a.State(), -1);

  // The next part 0 starts a new run.
  Feed(a, Part(0, {}));
  EXPECT_EQ(a.State(), 1);
}

TEST(PacketAssemblerTest, WholeFrameAndLargeFrameLandInTheFrameBuffer) {
  PacketAssembler a;
  Feed(a, Packet(PacketAssembler::kLevelFrame, {1, 2, 3, 4}));
  EXPECT_EQ(a.State(), 1);
  EXPECT_EQ(std::vector<uint8_t>(a.Frame(), a.Frame() + 8), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4}));

  // A level frame is stored with its opening word, but a large frame loses its first eight bytes:
  // the word and the four bytes after it.
  Feed(a, Packet(PacketAssembler::kLargeFrame, {9, 9, 9, 9, 5, 6, 7}));
  EXPECT_EQ(std::vector<uint8_t>(a.Frame(), a.Frame() + 3), (std::vector<uint8_t>{5, 6, 7}));
  EXPECT_EQ(a.Frame()[3], 0x11);  // bytes past the packet are left as they were
  EXPECT_EQ(a.State(), 1);

  Feed(a, Packet(PacketAssembler::kThirdFrame, {8}));
  EXPECT_EQ(a.Frame()[0], 0x66);
  EXPECT_EQ(a.Frame()[4], 8);
}

TEST(PacketAssemblerTest, MalformedPacketsAreDroppedWithinBounds) {
  PacketAssembler a;
  Feed(a, Part(0, {}));
  // Negative part number.
  Feed(a, Packet(0x80777777u, std::vector<uint8_t>(16, 3)));
  // As a signed byte 0x80 is negative, so the index is rejected and the run breaks as for a part
  // out of order.
  EXPECT_EQ(a.State(), -1);
  EXPECT_EQ(a.Parts().size(), 1u);

  // Shorter than the header: nothing changes.
  Feed(a, Part(0, {}));
  const uint8_t three[3] = {0x44, 0x33, 0x22};
  a.Feed(three, 3);
  const uint8_t large_head[6] = {0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF};
  a.Feed(large_head, 6);
  a.Feed(nullptr, 100);
  EXPECT_EQ(a.State(), 1);
  EXPECT_EQ(a.Frame()[0], 0);

  // Longer than the buffers: every copy stops at 65,536 bytes (the sanitizers watch).
  for (uint32_t word : {PacketAssembler::kLevelFrame, PacketAssembler::kLargeFrame, 0x01777777u}) {
    // With its word each packet is 70,004 bytes. The state is 1 after a frame packet, so part 1 is
    // next in line and gets stored too.
    auto big = Packet(word, std::vector<uint8_t>(70000, 0x5A));
    Feed(a, big);
  }
  EXPECT_EQ(a.Frame()[65535], 0x5A);
  EXPECT_EQ(a.Parts().size(), 2u);
  EXPECT_EQ(a.Parts()[1].bytes[65535], 0x5A);
}

}  // namespace
}  // namespace panelmath_packet_assembler_test
