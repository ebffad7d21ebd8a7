// The bulk path's readers without a device: packet classification and correction
// (the data thread's work on one packet read), the processing thread's hand-over,
// and the frame decoder (ProcessFrame) on a fresh bulk-only screen described with a
// chosen frame kind and geometry. Input: [kind][X LEDs][Y LEDs][axes: low nibble X,
// high nibble Y][flags], then packets [u16 length, little-endian][bytes] whose first
// four bytes are the packet kind. Flags: bit 0 also hand each packet to ProcessFrame
// as a queued frame, bit 1 light tables at a usable level, bit 2 the gain adjustment
// option on (type 0x09 frames then take gain answers).
#include <algorithm>
#include <vector>

#include "device/screen/BulkDataChannel.h"
#include "fuzz/FuzzScreen.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Firmware major (decimal digits as the frame writes them) and build of frame kinds
// whose bulk readers differ.
constexpr int kKinds[][2] = {{22, 5},  {7, 0},  {16, 0}, {20, 0}, {24, 42}, {31, 2118},
                             {39, 7},  {40, 10}, {33, 0}, {29, 0}, {35, 0},  {28, 0},
                             {31, 6114}, {19, 120}, {25, 0}, {8, 0},  {9, 30}};

}  // namespace

KAVREL_FUZZ_ENTRY {
  if (size < 5) return 0;
  fuzz::QuietSender sender;
  auto screen = fuzz::MakeScreen(0, true, 0x01, &sender);
  const auto* kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const int lx = std::max(1, int{data[1]}), ly = std::max(1, int{data[2]});
  const int ax = 1 + (data[3] & 0x0F) % 9, ay = 1 + (data[3] >> 4) % 9;
  const auto block = fuzz::BulkDescription(lx, ly, ax, ay, kind[0], kind[1]);
  screen->SetGainAdjustOption((data[4] & 4) != 0 ? 1 : 0);
  if (!screen->ApplyBulkDescription(block.data(), block.size())) return 0;
  const bool also_decode = data[4] & 1;
  if (data[4] & 2) {
    std::fill(screen->Lights().Saved().begin(), screen->Lights().Saved().end(), 200);
  }
  BulkDataChannel& channel = screen->Channel();
  channel.ClearMaxLightSkipCount();
  size_t at = 5;
  while (size - at >= 2) {
    const size_t length = std::min<size_t>(data[at] | size_t{data[at + 1]} << 8, size - at - 2);
    at += 2;
    std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    if (also_decode) {
      const std::vector<uint8_t> frame = packet;
      channel.ProcessFrame(frame.data(), static_cast<int>(frame.size()));
    }
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  }
  return 0;
}
