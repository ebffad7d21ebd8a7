// Copies every packet handed to the library into its fixed frame buffer and keeps the
// bookkeeping of level frames that arrive in numbered parts.
//
// Packet kinds by the first 32-bit little-endian word w:
//   0x11223344, 0x33445566  whole level frame: state 1, the packet goes to the frame buffer
//   (w & 0x777777) == 0x777777  part number w >> 24 (arithmetic) of a frame
//   0x80808080  large-frame packet: its bytes from offset 8 go to the frame buffer
//   0x78787878  end of a run of parts
//   anything else  ignored
// State: -1 after construction; 1 after a whole frame or part 0; the next expected
// part number while parts arrive; -2 after an end packet that closed a run.
//
// Bad input never reads past `len` nor writes past a 65,536-byte buffer: a packet
// shorter than its header (4 bytes, 8 for a large-frame packet) is ignored, a part
// with a negative number or out of order is dropped (state -1), copies are cut to the
// buffer size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace panelmath {

class PacketAssembler {
 public:
  static constexpr uint32_t kLevelFrame = 0x11223344u;
  static constexpr uint32_t kThirdFrame = 0x33445566u;
  static constexpr uint32_t kLargeFrame = 0x80808080u;
  static constexpr uint32_t kEndOfParts = 0x78787878u;
  static constexpr uint32_t kPartMark = 0x777777u;
  static constexpr int kPartSize = 65536;

  PacketAssembler();

  // Classifies and copies `packet` (`len` bytes). An end packet without a run in
  // progress writes the line "Miss 0" to standard output.
  void Feed(const uint8_t* packet, int len);

  int32_t State() const { return state_; }
  uint8_t* Frame() { return frame_.get(); }
  const uint8_t* Frame() const { return frame_.get(); }
  uint8_t* Reference() { return reference_.get(); }
  const uint8_t* Reference() const { return reference_.get(); }

  struct Part {
    std::unique_ptr<uint8_t[]> bytes;
    int records = 0;
  };
  const std::vector<Part>& Parts() const { return parts_; }
  int32_t ClosingWord() const { return closing_word_; }

 private:
  int32_t state_ = -1;
  int32_t closing_word_ = -1;
  std::vector<Part> parts_;
  std::unique_ptr<uint8_t[]> frame_;
  std::unique_ptr<uint8_t[]> spare_;
  std::unique_ptr<uint8_t[]> reference_;
};

}  // namespace panelmath
