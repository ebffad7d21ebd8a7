/*
 * Turns a range of a flash image into a header and fixed-size blocks, then adds decoys, shuffles
 * and enciphers as asked. Both public builders run the same Build step with a generator seeded
 * from the working area, so the caller fills that area first. Encryption works in place and comes
 * last: afterwards the address, counts and CRC in the header can no longer be read through the
 * accessors.
 */
#include "unitprofile/BlockSet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "unitprofile/LittleEndian.h"

namespace unitprofile {
namespace {

// Word `index` of the image from byte `offset`; 0xFFFFFFFF past its end.
uint32_t ImageWord(std::span<const uint8_t> image, size_t offset, size_t index) {
  const size_t at = offset + 4 * index;
  // A word that lies only partly inside the image also reads as erased, so the tail of the last
  // chunk never reads past the end.
  if (at + 4 > image.size()) return 0xFFFFFFFFu;
  return Le32(image.data() + at);
}

bool Build(std::span<const uint8_t> image, uint32_t address, uint32_t length, BlockSet* set,
           CRandom& random) {
  set->blocks.clear();
  // The sum is taken in 64 bits so that it cannot wrap. A length of 0 passes and gives a valid set
  // without blocks.
  if (address < kImageBase || uint64_t{address} - kImageBase + length > image.size()) return false;
  const size_t offset = address - kImageBase;
  // Rounds up: 5 bytes give 2 words, and the CRC then also covers the 3 image bytes after the
  // range.
  const uint32_t words = static_cast<uint32_t>((uint64_t{length} + 3) / 4);
  std::vector<uint32_t> data(words);
  for (uint32_t i = 0; i < words; ++i) data[i] = ImageWord(image, offset, i);
  auto& h = set->header;
  PutLe32(&h[16], address);
  PutLe32(&h[20], words);
  PutLe32(&h[28], WordCrc(data));
  for (size_t i = 0; i < 16; ++i) h[i] = random.NextByte();
  for (size_t i = 32; i < 48; ++i) h[i] = random.NextByte();

  // 100 words give chunks at words 0, 46 and 92; the third takes 38 words from the image behind
  // the range.
  for (uint64_t k = 0; uint64_t{kBlockWords} * k < words; ++k) {
    if (set->Blocks() == kMaxBlocks) {
      std::fputs("Block out of range!\n", stdout);
      std::fflush(stdout);
      set->blocks.clear();
      return false;
    }
    uint8_t block[kBlockBytes];
    bool erased = true;
    for (uint32_t i = 0; i < kBlockWords; ++i) {
      const uint32_t w = ImageWord(image, offset, kBlockWords * k + i);
      erased = erased && w == 0xFFFFFFFFu;
      PutLe32(block + 8 + 4 * i, w);
    }
    if (erased) continue;
    // Skipped chunks leave gaps, so only this address places a block: chunk 2 of a range at
    // 0x08004000 gets 0x08004170.
    PutLe32(block, static_cast<uint32_t>(address + 4 * kBlockWords * k));
    PutLe32(block + 4, kBlockWords);
    set->blocks.insert(set->blocks.end(), block, block + kBlockBytes);
  }
  PutLe32(&h[24], static_cast<uint32_t>(set->Blocks()));
  return true;
}

}  // namespace

uint32_t BlockSet::Address() const { return Le32(&header[16]); }
uint32_t BlockSet::WordCount() const { return Le32(&header[20]); }
uint32_t BlockSet::BlockCount() const { return Le32(&header[24]); }
uint32_t BlockSet::Crc() const { return Le32(&header[28]); }

std::vector<uint8_t> BlockSet::Stream() const {
  std::vector<uint8_t> stream(header.begin(), header.end());
  stream.insert(stream.end(), blocks.begin(), blocks.end());
  return stream;
}

std::vector<uint8_t> MakeFlashImage(uint32_t address, const uint8_t* data, uint32_t length) {
  if (address < kImageBase || uint64_t{address} - kImageBase + length > kImageBytes || (!data && length))
    return {};
  std::vector<uint8_t> image(kImageBytes, 0xFF);
  if (length) std::memcpy(image.data() + (address - kImageBase), data, length);
  return image;
}

bool BuildBlockSet(std::span<const uint8_t> image, uint32_t address, uint32_t length, BlockSet* set) {
  CRandom random(Crc32Seed(set->working.data()));
  return Build(image, address, length, set, random);
}

bool BuildBlockSetWithDecoys(std::span<const uint8_t> image, uint32_t address, uint32_t length,
                             BlockSet* set) {
  CRandom random(Crc32Seed(set->working.data()));
  if (!Build(image, address, length, set, random)) return false;
  const int decoys = random.Next() % kMaxDecoys;
  for (int d = 0; d < decoys; ++d) {
    uint8_t block[kBlockBytes];
    // Decoys enter neither the word count nor the CRC.
    PutLe32(block, static_cast<uint32_t>(random.Next()));
    PutLe32(block + 4, kBlockWords);
    for (uint32_t i = 0; i < kBlockWords; ++i) PutLe32(block + 8 + 4 * i, static_cast<uint32_t>(random.Next()));
    set->blocks.insert(set->blocks.end(), block, block + kBlockBytes);
  }
  // Build stored the count without decoys: 3 real blocks and 5 decoys make it 8.
  PutLe32(&set->header[24], static_cast<uint32_t>(set->Blocks()));
  return true;
}

void ShuffleBlocks(BlockSet* set) {
  const size_t count = set->Blocks();
  // Without blocks the remainders below would divide by zero.
  if (count == 0) return;
  CRandom random(Crc32Seed(set->working.data()));
  uint8_t* base = set->blocks.data();
  for (int n = 0; n < 1000; ++n) {
    const size_t i = static_cast<size_t>(random.Next()) % count;
    const size_t j = static_cast<size_t>(random.Next()) % count;
    // swap_ranges must not get overlapping ranges, so a block is never swapped with itself.
    if (i != j) std::swap_ranges(base + i * kBlockBytes, base + (i + 1) * kBlockBytes, base + j * kBlockBytes);
  }
}

bool EncryptBlockSet(const DeviceKey& key, BlockSet* set) {
  ShuffleBlocks(set);
  Piece chain;
  std::copy_n(set->header.begin(), kPieceBytes, chain.begin());
  // The enciphered header piece becomes the chaining value of the first block, so the header must
  // go first.
  if (!EncipherPieces(key, chain, {set->header.data() + 16, kPieceBytes})) return false;
  return EncipherPieces(key, chain, set->blocks);
}

}  // namespace unitprofile
