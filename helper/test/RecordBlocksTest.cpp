/*
 * Pins the byte layout of two fixed-size records, a 36-byte version block and a 116-byte option
 * block. Each starts with its own size and stores integers with the low byte first. The tests
 * write a block out, check bytes at fixed offsets, read it back, and expect input one byte short
 * to be refused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/OptionBlock.h"
#include "foundation/VersionBlock.h"

namespace helper_record_blocks_test {
namespace {

TEST(VersionBlockTest, WireBytesAreExact) {
  const auto bytes = VersionBlock::Current().ToBytes();
  // Five 4-byte integers, then a 16-byte tag from offset 20. The bytes 0x38, 0x08 make 0x0838, or
  // 2104, and 0xA7, 0x34 make 0x34A7, or 13479, matching the version text below.
  const uint8_t expected[36] = {36, 0, 0, 0, 4, 0, 0, 0, 0x38, 0x08, 0, 0, 1, 0, 0, 0,
                                0xA7, 0x34, 0, 0, 'f', 'd', '2', 'a', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes.data(), expected, 36));
  EXPECT_EQ("4.2104.1.13479", VersionBlock::Current().VersionText());

  VersionBlock tagged = VersionBlock::Current();
  tagged.tag.fill('x');  // no NUL in the tag: byte 35 still goes out as NUL
  EXPECT_EQ(0, tagged.ToBytes()[35]);
  VersionBlock back;
  ASSERT_TRUE(VersionBlock::FromBytes(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(13479, back.build);
  EXPECT_FALSE(VersionBlock::FromBytes(bytes.data(), 35, &back));
}

TEST(OptionBlockTest, EveryFieldAtItsOffset) {
  // The integer fields get values that differ from each other, so two swapped fields cannot pass
  // by chance.
  OptionBlock b;
  b.log = 0x01020304;
  b.data = 2;
  b.tuio_support = 3;
  b.SetTuioHost("127.0.0.1");
  b.udp_port = 3333;
  b.flash_tuio_support = 5;
  b.tcp_port = 3000;
  b.bound_with_display = 7;
  b.enable_self_checking = 8;
  b.dbclick_optimize = 9;
  b.writing_optimize = 10;
  b.enable_auto_scale = 11;
  b.fps = -1;
  b.enable_mouse_key_simulation = 13;
  b.enable_touch = 14;
  b.enable_global_gesture = 15;
  b.enable_error_twinkle = 16;
  b.enable_passive_pen = 17;
  b.disable_border_touch = 18;
  b.pressure_ratio = 1.5f;
  b.detect_non_usb_device = 19;
  b.is_hf_table_mode = 20;
  b.is_hc_mode = 21;
  b.reserved = 99;  // never written
  const auto w = b.ToBytes();
  // Puts four bytes together, lowest first. The top byte is made unsigned before the shift because
  // 0xFF shifted by 24 does not fit a signed int; fps, set to -1, needs this.
  auto at = [&](size_t offset) {
    return static_cast<int32_t>(w[offset] | (w[offset + 1] << 8) | (w[offset + 2] << 16) |
                                (static_cast<uint32_t>(w[offset + 3]) << 24));
  };
  EXPECT_EQ(116, at(0));
  EXPECT_EQ(0x01020304, at(4));
  EXPECT_EQ(4, w[4]);
  EXPECT_EQ(2, at(8));
  EXPECT_EQ(3, at(12));
  EXPECT_EQ(0, std::memcmp(&w[16], "127.0.0.1\0\0", 11));
  EXPECT_EQ(3333, at(48));
  EXPECT_EQ(5, at(52));
  EXPECT_EQ(3000, at(56));
  // Twelve consecutive integers from offset 60 to 104. The -1 is at index 5, so fps is read at 60
  // + 4 * 5 = 80.
  const int32_t ints[] = {7, 8, 9, 10, 11, -1, 13, 14, 15, 16, 17, 18};
  for (size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(ints[i], at(60 + 4 * i)) << "offset " << 60 + 4 * i;
  EXPECT_EQ(0x3FC00000, at(108));  // 1.5f
  EXPECT_EQ(19, w[112]);
  EXPECT_EQ(20, w[113]);
  EXPECT_EQ(21, w[114]);
  EXPECT_EQ(0, w[115]);

  OptionBlock back;
  ASSERT_TRUE(OptionBlock::FromBytes(w.data(), w.size(), &back));
  EXPECT_EQ(back.ToBytes(), w);
  EXPECT_FALSE(OptionBlock::FromBytes(w.data(), 115, &back));
}

TEST(OptionBlockTest, HostIsCutAtThirtyTwoBytesWithoutNul) {
  OptionBlock b;
  b.SetTuioHost(std::string(40, 'h'));
  EXPECT_EQ(std::string(32, 'h'), b.TuioHost());
  const auto w = b.ToBytes();
  // The host fills bytes 16 to 47, so 47 is its last. Byte 48 is already the low byte of udp_port,
  // where a 33rd 'h' would land.
  EXPECT_EQ('h', w[47]);
  EXPECT_EQ(0, w[48]);
}

}  // namespace
}  // namespace helper_record_blocks_test
