/*
 * Checks the checksums, the cipher, the number generator and the key parser against fixed values.
 * The cipher tests use published AES vectors and run both directions, which shows that the
 * chaining value is updated in place and must be reset before deciphering.
 */
#include "unitprofile/Cipher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "unitprofile/HidLoader.h"
#include "unitprofile/UnitProfileSettings.h"

namespace unitprofile {
namespace unitprofile_cipher_test {
namespace {

// Drops whatever is not a hexadecimal digit, so vectors may contain spaces. A last digit without a
// partner is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The vectors have 16 bytes and DeviceKey has more, so the rest stays zero. The AES-128 results
// below depend on the first 16 bytes alone.
DeviceKey KeyOf(const std::string& hex) {
  DeviceKey key{};
  const auto bytes = FromHex(hex);
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

TEST(CipherTest, WordCrcWorkedValues) {
  const uint8_t abcd[4] = {0x61, 0x62, 0x63, 0x64};
  EXPECT_EQ(WordCrcBytes(abcd, 1), 0xA62F1C36u);
  // With no words the start value comes back unchanged.
  EXPECT_EQ(WordCrc({}), 0xFFFFFFFFu);
  const std::vector<uint32_t> ones(12, 0xFFFFFFFFu);
  EXPECT_EQ(WordCrc(ones), 0x8417E798u);
  // The bytes 61 62 63 64 read as a little-endian word, so both forms must agree.
  const uint32_t word = 0x64636261u;
  EXPECT_EQ(WordCrc({&word, 1}), 0xA62F1C36u);
}

TEST(CipherTest, Crc32SeedIsZlibCrc) {
  const uint8_t abc[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Crc32Of(abc), 0x352441C2u);
  uint8_t zeros[24] = {};
  EXPECT_EQ(Crc32Seed(zeros), Crc32Of(zeros));
}

TEST(CipherTest, AesFips197C1) {
  const DeviceKey key = KeyOf("000102030405060708090a0b0c0d0e0f");
  // With a zero chain the first CBC piece equals plain AES of the block, which is what the vector
  // gives.
  Piece chain{};
  auto data = FromHex("00112233445566778899aabbccddeeff");
  ASSERT_TRUE(EncipherPieces(key, chain, data));
  EXPECT_EQ(data, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  // A new chain is needed because enciphering has already moved the first one on.
  Piece back{};
  ASSERT_TRUE(DecipherPieces(key, back, data));
  EXPECT_EQ(data, FromHex("00112233445566778899aabbccddeeff"));
}

TEST(CipherTest, AesCbcSp80038aF21AndChainRunsOn) {
  const DeviceKey key = KeyOf("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = FromHex(
      "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
  Piece chain;
  std::copy(iv.begin(), iv.end(), chain.begin());
  auto data = plain;
  // In two runs: the chain carries over.
  ASSERT_TRUE(EncipherPieces(key, chain, {data.data(), 32}));
  ASSERT_TRUE(EncipherPieces(key, chain, {data.data() + 32, 32}));
  EXPECT_EQ(data, cipher);
  std::copy(iv.begin(), iv.end(), chain.begin());
  // Split at 16 bytes here and at 32 above: where the runs are cut must not change the result.
  ASSERT_TRUE(DecipherPieces(key, chain, {data.data(), 16}));
  ASSERT_TRUE(DecipherPieces(key, chain, {data.data() + 16, 48}));
  EXPECT_EQ(data, plain);
  // One byte short of a piece; lengths that are not a multiple of 16 are refused.
  uint8_t odd[15] = {};
  EXPECT_FALSE(EncipherPieces(key, chain, odd));
}

TEST(CipherTest, GeneratorIsTheCStandardFormula) {
  CRandom r(1);
  // From seed 1 the state becomes 1103515245 + 12345 = 1103527590, and divided by 65536 that gives
  // 16838.
  EXPECT_EQ(r.Next(), 16838);
  EXPECT_EQ(r.Next(), 5758);
  EXPECT_EQ(r.Next(), 10113);
}

TEST(CipherTest, DeviceKeyParsing) {
  DeviceKey key{};
  const std::string hex64(64, 'a');
  EXPECT_TRUE(ParseDeviceKey(" " + hex64 + "\n", &key));
  EXPECT_EQ(key[0], 0xAA);
  EXPECT_EQ(key[31], 0xAA);
  // A known fill shows that a failed parse leaves the key alone.
  key.fill(1);
  for (const std::string& bad : {std::string(63, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g", std::string()}) {
    EXPECT_FALSE(ParseDeviceKey(bad, &key)) << bad;
    EXPECT_EQ(key[0], 1);
  }
}

}  // namespace
}  // namespace unitprofile_cipher_test
}  // namespace unitprofile
