/*
 * Pins the 112-byte wire record of ScreenDescriptor by comparing ToBytes with a record built by
 * hand, reading it back through FromBytes, and feeding FromBytes records of a wrong size or with
 * an unended serial.
 */
#include "foundation/ScreenDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation_screen_descriptor_test {
namespace {

TEST(ScreenDescriptorTest, WireFormIsByteExact) {
  ScreenDescriptor d;
  // Each number has different bytes, so a swapped order shows: 0x0102 goes out as 02 01, low byte
  // first.
  d.width_mm = 0x0102;
  d.height_mm = 0x0304;
  d.SetSerial("SN-12345678901234567");  // longer than 15: cut, NUL kept
  d.hardware_version = 0x05060708;
  d.device_string_word = 0x090A;
  d.resolution_byte = 0x0B;
  d.resolution_mode = 0x0C;
  for (size_t i = 0; i < d.firmware_info.size(); ++i) d.firmware_info[i] = static_cast<uint8_t>(0xA0 + i);
  d.SetProduct(std::string(70, 'P'));  // 64 kept, no room for a NUL

  // The record opens with its own size as four bytes. Serial starts at offset 8, firmware_info at
  // 32 and the product at 48, which ends at 112.
  std::vector<uint8_t> expected = {112, 0, 0, 0, 0x02, 0x01, 0x04, 0x03};
  const std::string serial = "SN-123456789012";
  expected.insert(expected.end(), serial.begin(), serial.end());
  expected.push_back(0);
  expected.insert(expected.end(), {0x08, 0x07, 0x06, 0x05, 0x0A, 0x09, 0x0B, 0x0C});
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0xA0 + i));
  expected.insert(expected.end(), 64, 'P');

  const auto bytes = d.ToBytes();
  ASSERT_EQ(112u, bytes.size());
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.end()));

  ScreenDescriptor back;
  ASSERT_TRUE(ScreenDescriptor::FromBytes(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(bytes, back.ToBytes());
  EXPECT_EQ("SN-123456789012", back.SerialText());
  EXPECT_EQ(std::string(64, 'P'), back.ProductText());
}

TEST(ScreenDescriptorTest, ShortOrWrongRecordsAreRefused) {
  ScreenDescriptor d;
  auto bytes = d.ToBytes();
  ScreenDescriptor out;
  EXPECT_FALSE(ScreenDescriptor::FromBytes(bytes.data(), 111, &out));
  // The buffer still has 112 bytes; only the size written inside the record disagrees.
  bytes[0] = 113;
  EXPECT_FALSE(ScreenDescriptor::FromBytes(bytes.data(), bytes.size(), &out));
  // A serial without a NUL on the wire is ended within its field.
  bytes = d.ToBytes();
  // Fills all 16 serial bytes, offsets 8 to 23. The text read back has 15, because the last place
  // goes to the NUL.
  std::fill(bytes.begin() + 8, bytes.begin() + 24, 'S');
  ASSERT_TRUE(ScreenDescriptor::FromBytes(bytes.data(), bytes.size(), &out));
  EXPECT_EQ(std::string(15, 'S'), out.SerialText());
}

}  // namespace
}  // namespace foundation_screen_descriptor_test
