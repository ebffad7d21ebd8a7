// The block set: the stream of a block-set write to the frame's flash.
//
//   header (48 bytes)  0-15 chaining value (random), 16-19 start address, 20-23 word
//                      count, 24-27 block count, 28-31 WordCrc over the data words,
//                      32-47 filler (random)
//   blocks (192 each)  flash address, 46, 46 data words
//
// The data lies in a 1 MiB image of the flash (0xFF, the data at address - 0x08000000);
// the range is walked in chunks of 46 words and every chunk that is not all 0xFF
// becomes a block (the last chunk takes its tail from the image). The enciphered form
// adds decoy blocks (addresses below 32768), shuffles the blocks and enciphers header
// bytes 16-31 and every block in AES-128-CBC, chained from header bytes 0-15.
//
// Randomness: one generator (CRandom) seeded with Crc32Seed over the set's 24-byte
// working area draws the chaining value, the filler and the decoys; the shuffle seeds
// it again with the same value. The loader fills the working area from the system's
// random source; a fixed working area gives a byte-exact stream.
//
// Error contract: the builders return false (with the set's blocks then unusable)
// for a range outside the image or more than 2850 real blocks ("Block out of
// range!\n" goes to standard output, as the frame tools have always printed it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "unitprofile/Cipher.h"

namespace unitprofile {

inline constexpr uint32_t kImageBase = 0x08000000;
inline constexpr size_t kImageBytes = 1024 * 1024;
inline constexpr size_t kBlockSetHeaderBytes = 48;
inline constexpr size_t kBlockBytes = 192;
inline constexpr uint32_t kBlockWords = 46;
inline constexpr size_t kMaxBlocks = 2850;
inline constexpr int kMaxDecoys = 30;  // a set gets 0 to 29
inline constexpr size_t kWorkingAreaBytes = 24;

struct BlockSet {
  std::array<uint8_t, kBlockSetHeaderBytes> header{};
  std::vector<uint8_t> blocks;  // kBlockBytes each
  std::array<uint8_t, kWorkingAreaBytes> working{};

  uint32_t Address() const;
  uint32_t WordCount() const;
  uint32_t BlockCount() const;
  uint32_t Crc() const;
  size_t Blocks() const { return blocks.size() / kBlockBytes; }
  // The header followed by the blocks, as sent.
  std::vector<uint8_t> Stream() const;
};

// A 1 MiB flash image: 0xFF with `length` bytes of `data` at (address - 0x08000000).
// Empty when the range does not fit the image. May throw std::bad_alloc.
std::vector<uint8_t> MakeFlashImage(uint32_t address, const uint8_t* data, uint32_t length);

// The clear set of `length` bytes at `address` of `image` (a flash image as above).
bool BuildBlockSet(std::span<const uint8_t> image, uint32_t address, uint32_t length, BlockSet* set);
// The same, then (random mod 30) decoy blocks.
bool BuildBlockSetWithDecoys(std::span<const uint8_t> image, uint32_t address, uint32_t length,
                             BlockSet* set);
// 1000 draws of two block indices, swapped when they differ.
void ShuffleBlocks(BlockSet* set);
// Shuffles, then enciphers header bytes 16-31 and the blocks.
bool EncryptBlockSet(const DeviceKey& key, BlockSet* set);

}  // namespace unitprofile
