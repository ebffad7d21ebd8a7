/*
 * Sorts host packets by their first word and copies their bytes into buffers of fixed size. The
 * state value ties the calls together: part 0 or a whole frame sets it to 1, every later part must
 * carry the number it holds, and an end packet closes the run.
 */
#include "panelmath/PacketAssembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace panelmath {
namespace {

uint32_t ReadWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A copy shorter than the buffer leaves the bytes behind it as an earlier packet wrote them.
void CopyBounded(uint8_t* to, const uint8_t* from, int count) {
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(std::min(count, PacketAssembler::kPartSize)));
}

}  // namespace

PacketAssembler::PacketAssembler()
    : frame_(new uint8_t[kPartSize]()),
      spare_(new uint8_t[kPartSize]()),
      reference_(new uint8_t[kPartSize]()) {}

void PacketAssembler::Feed(const uint8_t* packet, int len) {
  if (packet == nullptr || len < 4) return;
  const uint32_t w = ReadWord(packet);
  if (w == kLevelFrame || w == kThirdFrame) {
    state_ = 1;
    CopyBounded(frame_.get(), packet, len);
  }
  const int n = len - 4;
  if ((w & kPartMark) == kPartMark) {
    // The signed shift turns top bytes from 0x80 up negative, so 127 is the highest usable part
    // number; 0x02777777 is part 2.
    const int index = static_cast<int32_t>(w) >> 24;
    if (index < 0) {
      state_ = -1;
      return;
    }
    if (index == 0) {
      state_ = 1;
    } else if (index != state_) {
      state_ = -1;
      return;
    } else {
      ++state_;
    }
    // Part buffers are made once per part number and kept for the life of the library.
    while (static_cast<int>(parts_.size()) <= index)
      parts_.push_back(Part{std::unique_ptr<uint8_t[]>(new uint8_t[kPartSize]()), 0});
    parts_[index].records = n / 16;
    CopyBounded(parts_[index].bytes.get(), packet + 4, n);
  } else if (w == kLargeFrame) {
    if (len < 8) return;
    CopyBounded(frame_.get(), packet + 8, len - 8);
  } else if (w == kEndOfParts) {
    if (state_ > 0) {
      state_ = -2;
      closing_word_ = 0;
    } else {
      std::fputs("Miss 0\n", stdout);
      std::fflush(stdout);
      state_ = -1;
    }
  }
}

}  // namespace panelmath
