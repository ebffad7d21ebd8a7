// A screen for the device-layer targets: a fresh CUsbKVScreen per input whose
// identity comes from a table of frame kinds (or from the input), with a command
// sender that says both sides are open and takes every command without sending it.
#pragma once

#include <memory>

#include "device/protocol/DeviceCommands.h"
#include "device/screen/UsbKVScreen.h"
#include "fuzz/FuzzHome.h"

namespace fuzz {

class QuietSender : public device::ICommandSender {
 public:
  bool IsHidOpen() const override { return true; }
  bool IsBulkOpen() const override { return true; }
  int Deliver(const UsbCommandReport&) override { return 0; }
};

struct FrameIdentity {
  uint16_t hardware_word, firmware_word, build_word;
};

// Frame kinds whose readers differ: model B of the simulated frame, early HID
// frames, the oldest frames, types 0x07, 0x16, 0x20, 0x24, 0x29, 0x31, 0x33, 0x39,
// 0x40 at builds that switch the rules.
inline constexpr FrameIdentity kFrameIdentities[] = {
    {0x0300, 0x2220, 0x0007}, {0x0026, 0x1701, 0x0102}, {0x0200, 0x3100, 0x0000},
    {0x0000, 0x0120, 0x0000}, {0x0000, 0x3900, 0x0007}, {0x0000, 0x4000, 0x0010},
    {0x0000, 0x0700, 0x0000}, {0x0000, 0x1600, 0x0000}, {0x0000, 0x2000, 0x0000},
    {0x0000, 0x2400, 0x0042}, {0x0000, 0x3300, 0x0000}, {0x0100, 0x2900, 0x0000},
    {0x0300, 0x3101, 0x6114}, {0x0000, 0x1900, 0x0120}, {0x0300, 0x3105, 0x2118},
    {0x0000, 0x0800, 0x0000},
};
inline constexpr int kFrameIdentityCount =
    static_cast<int>(sizeof kFrameIdentities / sizeof kFrameIdentities[0]);

// A screen of identity `pick` (modulo the table), with the quiet sender.
inline std::unique_ptr<CUsbKVScreen> MakeScreen(int pick, bool bulk_only, uint8_t feature0,
                                                QuietSender* sender) {
  UseTempHome();
  auto screen = std::make_unique<CUsbKVScreen>();
  const FrameIdentity& id = kFrameIdentities[pick % kFrameIdentityCount];
  screen->SetIdentity(id.hardware_word, id.firmware_word, id.build_word);
  const uint8_t features[16] = {feature0};
  screen->SetFeatureBytes(features);
  screen->SetBulkOnly(bulk_only);
  screen->SetCommandSender(sender);
  return screen;
}

// A bulk description block (540 bytes) of `lx` x `ly` LEDs, `ax` x `ay` axes, for
// firmware major `major` (decimal digits as the frame writes them) and `build`.
inline std::vector<uint8_t> BulkDescription(int lx, int ly, int ax, int ay, int major, int build) {
  std::vector<uint8_t> b(540, 0);
  b[4] = 2;
  b[5] = static_cast<uint8_t>(lx);
  b[6] = static_cast<uint8_t>(lx >> 8);
  b[7] = static_cast<uint8_t>(ly);
  b[8] = static_cast<uint8_t>(ly >> 8);
  b[9] = static_cast<uint8_t>(ax + 1);
  b[10] = static_cast<uint8_t>(ay + 1);
  b[13] = 2;
  b[14] = 2;
  b[436] = static_cast<uint8_t>(major);
  b[438] = static_cast<uint8_t>(build);
  b[439] = static_cast<uint8_t>(build >> 8);
  const char serial[] = "FUZZ00000001";
  for (int i = 0; i < 12; ++i) b[440 + i] = static_cast<uint8_t>(serial[i]);
  return b;
}

}  // namespace fuzz
