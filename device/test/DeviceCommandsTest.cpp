/*
 * Checks the commands sent to the frame at two levels. A table compares what each builder function
 * returns, meaning all 64 bytes, the length, the route, the pause and the gap-event mark, against
 * literal values. The later tests go through a screen object with a recording sender, and check
 * that a send needs the open handle for its route and that some commands depend on the frame's
 * firmware, build and feature bytes. The sender's handle flags and list of sent reports carry over
 * from step to step within a test, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "device/protocol/DeviceCommands.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/RecordingCommandSender.h"

namespace device_device_commands_test {
using device::CommandRoute;
}  // namespace device_device_commands_test

namespace device_device_commands_test {
namespace {

// One row of the table: a builder call and everything its report must contain. The call is stored
// as a function, so builders with and without arguments fit the same row type.
struct CommandCase {
  const char* name;
  std::function<UsbCommandReport()> make;
  std::vector<uint8_t> head;  // every byte after it is zero
  // The length stated in the report, which can be less than 64; the bytes after it are still
  // compared.
  int length;
  CommandRoute route;
  uint32_t pause_ms;
  bool sets_gap_event;
};

// Deliberately shorter than the 48 data bytes of a chunk, so the table also shows the rest being
// filled with zeros while the length field stays 48.
std::vector<uint8_t> Chunk10() {
  std::vector<uint8_t> v;
  for (uint8_t i = 1; i <= 10; ++i) v.push_back(i);
  return v;
}

}  // namespace
}  // namespace device_device_commands_test

namespace device_device_commands_test {
// Every command the device layer sends: all 64 bytes, the stated length and the route.
TEST(DeviceCommands, EveryCommandByteForByte) {
  // More than fits: after the two command bytes a 64-byte report has room for 62 values, and the
  // other 8 are dropped.
  const std::vector<uint8_t> gains(70, 0x5A);
  // The frame rate rows fit (rate - 60) / 10, rounded down and held between 0 and 255: 65 gives 0,
  // 120 gives 6, 200 gives 14, -5 gives 0 and 100000 gives 255. In the data read row the 200 bytes
  // asked for are cut to 60. Addresses go out lowest byte first, so 0x080A0034 becomes 34 00 0A
  // 08. In the chunk row the data starts at byte 16, which leaves exactly 48 bytes up to the end
  // of the report.
  const CommandCase cases[] = {
      {"BC", device::MakeCommandBC, {0x11, 0xBC, 0x01}, 9, CommandRoute::kDirect, 20, false},
      {"BC at open", device::MakeCommandBCAtOpen, {0x11, 0xBC, 0x00}, 16, CommandRoute::kDirect, 20, false},
      {"40 on", [] { return device::MakeCommand40(true); }, {0x11, 0x40, 0x01}, 64, CommandRoute::kRing, 0, false},
      {"40 off", [] { return device::MakeCommand40(false); }, {0x11, 0x40, 0x00}, 64, CommandRoute::kRing, 0, false},
      {"idle", device::MakeIdleCommand, {0x11, 0x3E}, 64, CommandRoute::kRing, 0, false},
      {"10 on", [] { return device::MakeCommand10(true); }, {0x10, 0x01, 0x01}, 16, CommandRoute::kDirect, 100, false},
      {"10 off", [] { return device::MakeCommand10(false); }, {0x10, 0x01, 0x00}, 16, CommandRoute::kDirect, 100, false},
      {"DE on", [] { return device::MakeCommandDE(true); }, {0x11, 0xDE, 0x01}, 64, CommandRoute::kRing, 0, false},
      {"DE off", [] { return device::MakeCommandDE(false); }, {0x11, 0xDE, 0x00}, 64, CommandRoute::kRing, 0, false},
      {"EA value", [] { return device::MakeCommandEA(0x12345678); }, {0x11, 0xEA, 0x78, 0x56, 0x34, 0x12}, 16, CommandRoute::kDirect, 0, false},
      {"EA 00", [] { return device::MakeCommandEA(0); }, {0x11, 0xEA, 0x00}, 16, CommandRoute::kDirect, 0, false},
      {"EA 01 queued", device::MakeCommandEAQueued, {0x11, 0xEA, 0x01}, 64, CommandRoute::kRing, 0, false},
      {"DB", [] { return device::MakeCommandDB(0x1234); }, {0x11, 0xDB, 0x02, 0x34}, 16, CommandRoute::kRing, 0, false},
      {"E9", device::MakeCommandE9, {0x11, 0xE9, 0x01}, 16, CommandRoute::kRing, 0, false},
      {"D3 60", [] { return device::MakeFrameRateCommand(60); }, {0x11, 0xD3, 0x00}, 16, CommandRoute::kDirect, 0, false},
      {"D3 65", [] { return device::MakeFrameRateCommand(65); }, {0x11, 0xD3, 0x00}, 16, CommandRoute::kDirect, 0, false},
      {"D3 120", [] { return device::MakeFrameRateCommand(120); }, {0x11, 0xD3, 0x06}, 16, CommandRoute::kDirect, 0, false},
      {"D3 200", [] { return device::MakeFrameRateCommand(200); }, {0x11, 0xD3, 0x0E}, 16, CommandRoute::kDirect, 0, false},
      {"D3 -5", [] { return device::MakeFrameRateCommand(-5); }, {0x11, 0xD3, 0x00}, 16, CommandRoute::kDirect, 0, false},
      {"D3 huge", [] { return device::MakeFrameRateCommand(100000); }, {0x11, 0xD3, 0xFF}, 16, CommandRoute::kDirect, 0, false},
      {"ED", device::MakeDescriptionRequest, {0x11, 0xED, 5, 5, 5, 5, 5, 5, 5}, 9, CommandRoute::kDirect, 0, false},
      {"bulk description", device::MakeBulkDescriptionRequest, {0x10, 0x02, 0x05, 0xFF}, 11, CommandRoute::kBulk, 0, false},
      {"configuration answer", device::MakeConfigurationAnswer, {0x10, 0x09, 0x05, 0xFF}, 11, CommandRoute::kBulk, 0, false},
      {"BD", device::MakeMaxLightStart, {0x11, 0xBD, 5, 5, 5, 5, 5, 5, 5}, 16, CommandRoute::kRing, 0, false},
      {"BE", device::MakeMaxLightRequest, {0x11, 0xBE, 5, 5, 5, 5, 5, 5, 5}, 9, CommandRoute::kDirect, 0, false},
      {"CF", device::MakeMaxLightTaken, {0x11, 0xCF, 5, 5, 5, 5, 5, 5, 5}, 9, CommandRoute::kDirect, 0, false},
      {"FE", device::MakeSignalProcessorReset, {0x11, 0xFE}, 64, CommandRoute::kRing, 0, false},
      {"E8 cut at 62", [&] { return device::MakeGainTableWrite(gains); },
       [] { std::vector<uint8_t> v{0x11, 0xE8}; v.insert(v.end(), 62, 0x5A); return v; }(),
       64, CommandRoute::kRing, 0, false},
      {"E8 short", [] { const uint8_t g[] = {1, 2, 3}; return device::MakeGainTableWrite(g); },
       {0x11, 0xE8, 1, 2, 3}, 64, CommandRoute::kRing, 0, false},
      {"CB", device::MakeRawAxisStart, {0x11, 0xCB, 0x00, 0xAA, 0xAA, 0x02}, 9, CommandRoute::kDirect, 0, false},
      {"E0 status", [] { return device::MakePanelStatusAnswer(5); }, {0x11, 0xE0, 0x05}, 16, CommandRoute::kDirect, 0, true},
      {"E0 long", [] { std::vector<uint8_t> b(20, 7); return *device::MakePanelAnswer(b); },
       [] { std::vector<uint8_t> v{0x11, 0xE0}; v.insert(v.end(), 20, 7); return v; }(),
       22, CommandRoute::kDirect, 0, true},
      {"data read", [] { return device::MakeDeviceDataRead(200, 0x080A0004); },
       {0x10, 0x02, 0x02, 60, 0x04, 0x00, 0x0A, 0x08}, 16, CommandRoute::kRing, 0, false},
      {"data chunk", [] { return device::MakeDeviceDataChunk(0x080A0034, Chunk10()); },
       {0x10, 0x03, 0x00, 0x00, 0x34, 0x00, 0x0A, 0x08, 48, 0, 0, 0, 0x63, 0xE8, 0x05, 0x92,
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       64, CommandRoute::kDirect, 0, false},
      {"upload start", device::MakeDeviceDataUploadStart,
       {0x10, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x08, 48}, 64, CommandRoute::kRing, 0, false},
      {"upload end", device::MakeDeviceDataUploadEnd,
       {0x10, 0x07, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x08, 48}, 64, CommandRoute::kDirect, 0, false},
  };
  for (const CommandCase& c : cases) {
    const UsbCommandReport r = c.make();
    // Starting from zeros means that a stray value after the listed bytes fails the comparison as
    // well.
    std::array<uint8_t, 64> expected{};
    std::copy(c.head.begin(), c.head.end(), expected.begin());
    EXPECT_EQ(r.bytes, expected) << c.name;
    EXPECT_EQ(r.length, c.length) << c.name;
    EXPECT_EQ(r.route, c.route) << c.name;
    EXPECT_EQ(r.pause_ms, c.pause_ms) << c.name;
    EXPECT_EQ(r.sets_gap_event, c.sets_gap_event) << c.name;
  }
  // An 11 E0 answer that cannot fit one report is not built.
  EXPECT_FALSE(device::MakePanelAnswer(std::vector<uint8_t>(63, 0)).has_value());
}

// The upload chunk check value is the CRC unit of the frame's microcontroller:
// CRC-32/MPEG-2 over each little-endian word taken most significant byte first.
TEST(DeviceCommands, ChunkCrcMatchesTheFramesCrcUnit) {
  uint8_t data[48];
  // The bytes 1 to 48 make the order visible: the first four form the word 0x04030201, which
  // enters the calculation as 04, 03, 02, 01. Feeding the bytes in memory order would give another
  // result.
  for (int i = 0; i < 48; ++i) data[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(device::DeviceDataChunkCrc(data), 0xFC455B84u);
}

TEST(DeviceCommands, ScreenSendersCheckTheirHandleAndRules) {
  RecordingCommandSender sender;
  CUsbKVScreen screen;
  screen.SetCommandSender(&sender);

  // Frame rate: the write's status, or the not-open value with nothing sent.
  sender.status = 1460;
  // 1460 is only a recognizable number, which shows that the sender's status is passed through
  // unchanged.
  EXPECT_EQ(screen.SendFrameRate(120), 1460);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].bytes[2], 0x06);
  sender.hid_open = false;
  EXPECT_EQ(screen.SendFrameRate(120), device::kHandleNotOpen);
  screen.QueueCommandDB(0x1234);
  screen.SendCommandBC();
  // Still the one report from the first call: with the HID handle closed, neither the queued nor
  // the direct command reaches the sender.
  EXPECT_EQ(sender.sent.size(), 1u);
  // The bulk route needs the bulk handle only.
  sender.bulk_open = true;
  // The HID handle is still closed at this point, so this send can only have gone by the state of
  // the bulk handle. The reverse setting below must then be refused.
  EXPECT_EQ(screen.SendCommand(device::MakeBulkDescriptionRequest()), 1460);
  sender.bulk_open = false;
  sender.hid_open = true;
  EXPECT_EQ(screen.SendCommand(device::MakeBulkDescriptionRequest()), device::kHandleNotOpen);
  EXPECT_EQ(sender.sent.size(), 2u);
  sender.sent.clear();

  // 11 40 and the idle command go only to frames that have them.
  const uint8_t f0 = 0x04;
  screen.SetFeatureBytes({&f0, 1});
  // The product line is the top digit of the build word, 2 in 0x2005 and 7 in 0x7005. The firmware
  // word and feature byte stay the same, so the build alone makes the difference.
  screen.SetIdentity(0x0200, 0x3100, 0x2005);  // product line 2: neither command
  screen.QueueCommand40On();
  screen.SendIdleCommand();
  screen.SetIdentity(0x0200, 0x3100, 0x7005);  // product line 7: both
  screen.QueueCommand40On();
  screen.QueueCommand40Off();
  screen.SendIdleCommand();
  ASSERT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.sent[0].bytes[1], 0x40);
  EXPECT_EQ(sender.sent[0].bytes[2], 0x01);
  EXPECT_EQ(sender.sent[1].bytes[2], 0x00);
  EXPECT_EQ(sender.sent[2].bytes[1], 0x3E);
  sender.sent.clear();

  // 11 DE: on only for level-1 firmware; the panel-computation mode only for level 2.
  screen.SetIdentity(0x0200, 0x1000, 0x0055);  // neither level
  EXPECT_FALSE(screen.QueueCommandDEOn());
  EXPECT_TRUE(sender.sent.empty());
  // False here does not mean that nothing was sent. The off command still goes out, and only the
  // panel-computation mode is left at 0.
  EXPECT_FALSE(screen.QueueCommandDEOff());
  EXPECT_EQ(screen.PanelComputationMode(), 0);
  screen.SetIdentity(0x0200, 0x1000, 0x0056);  // level 2
  EXPECT_TRUE(screen.QueueCommandDEOn());
  EXPECT_EQ(screen.PanelComputationMode(), 1);
  EXPECT_TRUE(screen.QueueCommandDEOff());
  EXPECT_EQ(screen.PanelComputationMode(), -1);
  // The first of the three is the off command from the frame of neither level, so the on and off
  // of the level 2 frame are found at indexes 1 and 2.
  ASSERT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.sent[1].bytes[2], 0x01);
  EXPECT_EQ(sender.sent[2].bytes[2], 0x00);
}

// A screen that was never given a sender must answer as if the handle were closed instead of using
// a null pointer.
TEST(DeviceCommands, NoSenderMeansClosed) {
  CUsbKVScreen screen;
  EXPECT_EQ(screen.SendFrameRate(90), device::kHandleNotOpen);
}
}  // namespace device_device_commands_test
