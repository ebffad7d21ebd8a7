// Device point packets (the frame's own points, ProcessDevicePointPacket) and the
// 4-byte-head point blocks (ProcessPointRange4) on a fresh screen of a chosen frame
// kind, with the source's empty-packet counter carried from packet to packet.
// Input: [kind][flags], then items [tag][u16 length, little-endian][bytes]; odd tags
// go to ProcessPointRange4. Flags: bit 0 describe the frame first (reversed axes
// with bit 1).
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/FuzzScreen.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  if (size < 2) return 0;
  fuzz::QuietSender sender;
  auto screen = fuzz::MakeScreen(data[0], false, 0x01, &sender);
  if (data[1] & 1) {
    std::vector<uint8_t> r(48, 0);
    r[0] = r[1] = 0xFF;
    r[2] = 44;
    std::memcpy(&r[8], "FUZZ01234567", 12);
    r[20] = 120;
    r[22] = 70;
    r[24] = 9;
    r[26] = 7;
    r[28] = 20;
    r[30] = 20;
    r[36] = (data[1] & 2) ? 1 : 0;
    r[37] = (data[1] & 2) ? 0 : 1;
    (void)screen->ApplyHidDescription(r.data(), r.size());
  }
  int empty_count = 0;
  size_t at = 2;
  while (size - at >= 3) {
    const uint8_t tag = data[at];
    const size_t length = std::min<size_t>(data[at + 1] | size_t{data[at + 2]} << 8, size - at - 3);
    at += 3;
    const std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    if (tag & 1) {
      screen->ProcessPointRange4(packet.data(), static_cast<int>(packet.size()));
    } else {
      screen->ProcessDevicePointPacket(packet.data(), static_cast<int>(packet.size()),
                                       &empty_count);
      FUZZ_CHECK(empty_count >= 0 && empty_count <= 2);
    }
  }
  return 0;
}
