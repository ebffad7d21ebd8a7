// The panel-math path of a screen (ProcessPanelMathPacket): frames handed to the
// panel-math library, which is loaded from the fuzz build as a program loads it, its
// points unpacked as device point packets, and its status answers built, the 11 E0
// window answer among them, from the status record the library writes. A fresh
// bulk-only type 0x39 screen per input (its description loads and initialises the
// engine again). Input: [X LEDs][Y LEDs][axes: low nibble X, high nibble Y][flags:
// bit 0 the 11 DE on path, else off], then frames [u16 length, little-endian][bytes]
// whose first four bytes are the frame kind.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/FuzzScreen.h"
#include "fuzz/FuzzSupport.h"
#include "platform/DynamicLibrary.h"

KAVREL_FUZZ_ENTRY {
  // Held open for the whole run: the library's coverage counters must stay mapped
  // after each screen lets go of it.
  static const auto held = platform::DynamicLibrary::Open(
      std::string(KAVREL_PANELMATH_DIR) + "/" + platform::LibraryFileName("KavrelPanelMath.dll"));
  FUZZ_CHECK(held != nullptr);
  if (size < 4) return 0;
  fuzz::QuietSender sender;
  auto screen = fuzz::MakeScreen(0, true, 0x01, &sender);
  screen->PanelMath().SetLibraryDirForTesting(KAVREL_PANELMATH_DIR);
  const int lx = std::max(2, int{data[0]}), ly = std::max(2, int{data[1]});
  const int ax = 1 + (data[2] & 0x0F) % 9, ay = 1 + (data[2] >> 4) % 9;
  const auto block = fuzz::BulkDescription(lx, ly, ax, ay, 39, 7);
  FUZZ_CHECK(screen->ApplyBulkDescription(block.data(), block.size()));
  FUZZ_CHECK(screen->PanelMath().IsLoaded());
  if (data[3] & 1) {
    (void)screen->QueueCommandDEOn();
  } else {
    (void)screen->QueueCommandDEOff();
  }
  size_t at = 4;
  while (size - at >= 2) {
    const size_t length = std::min<size_t>(data[at] | size_t{data[at + 1]} << 8, size - at - 2);
    at += 2;
    const std::vector<uint8_t> frame(data + at, data + at + length);
    at += length;
    (void)screen->ProcessPanelMathPacket(frame.data(), static_cast<int>(frame.size()));
  }
  return 0;
}
