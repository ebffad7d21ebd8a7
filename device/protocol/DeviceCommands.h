// The frame's command vocabulary as exact byte strings.
//
// A command is a run of bytes (class byte 0x11 or 0x10, the command code, then
// little-endian arguments) with the length the sender states (9, 11, 16 or 64 bytes;
// bytes past the arguments are zero) and the route it takes to the frame:
//   kDirect  written at once on the HID side, then the sender sleeps `pause_ms`;
//            only the 11 E0 answers let the next command go out without waiting
//            for the frame's next report (`sets_gap_event`).
//   kRing    pushed into the screen's command ring and written by the bulk reader
//            once the device description has arrived (at most 64 bytes).
//   kBulk    one plain write on the bulk pipe, exactly `length` bytes.
// The builders below make every command the device layer sends; they never fail
// except where noted (a result that would not fit 64 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace device {

enum class CommandRoute { kDirect, kRing, kBulk };

}  // namespace device

struct UsbCommandReport {
  std::array<uint8_t, 64> bytes{};
  uint8_t length = 0;
  device::CommandRoute route = device::CommandRoute::kDirect;
  uint32_t pause_ms = 0;
  bool sets_gap_event = false;

  std::span<const uint8_t> Bytes() const { return {bytes.data(), length}; }
};

namespace device {

// Where commands go. The screen checks IsHidOpen (IsBulkOpen for the bulk route)
// before it delivers anything; a closed side makes every sender a no-op.
class ICommandSender {
 public:
  virtual ~ICommandSender() = default;
  virtual bool IsHidOpen() const = 0;
  virtual bool IsBulkOpen() const = 0;
  // Writes or queues one command by its route. Returns 0 on success, else the
  // write's error (a time-out is an error). The command is copied.
  virtual int Deliver(const UsbCommandReport& command) = 0;
};

// What a sender returns when the handle its route needs is not open.
inline constexpr int kHandleNotOpen = -1;

UsbCommandReport MakeCommandBC();                 // 11 BC 01       9 direct, 20 ms
UsbCommandReport MakeCommandBCAtOpen();           // 11 BC 00      16 direct, 20 ms
UsbCommandReport MakeCommand40(bool on);          // 11 40 01/00   64 ring
UsbCommandReport MakeIdleCommand();               // 11 3E         64 ring
UsbCommandReport MakeCommand10(bool on);          // 10 01 01/00   16 direct, 100 ms
UsbCommandReport MakeCommandDE(bool on);          // 11 DE 01/00   64 ring
UsbCommandReport MakeCommandEA(uint32_t value);   // 11 EA v(32)   16 direct
UsbCommandReport MakeCommandEAQueued();           // 11 EA 01      64 ring
UsbCommandReport MakeCommandDB(uint32_t value);   // 11 DB 02 v    16 ring (low byte of v)
UsbCommandReport MakeCommandE9();                 // 11 E9 01      16 ring
// 11 D3 n, 16 direct: n = (fps - 60) / 10 above 60 fps, else 0; n is capped at 255.
UsbCommandReport MakeFrameRateCommand(int fps);
UsbCommandReport MakeDescriptionRequest();        // 11 ED 05 x7    9 direct
UsbCommandReport MakeBulkDescriptionRequest();    // 10 02 05 FF   11 bulk
UsbCommandReport MakeConfigurationAnswer();       // 10 09 05 FF   11 bulk
UsbCommandReport MakeMaxLightStart();             // 11 BD 05 x7   16 ring
UsbCommandReport MakeMaxLightRequest();           // 11 BE 05 x7    9 direct
UsbCommandReport MakeMaxLightTaken();             // 11 CF 05 x7    9 direct
UsbCommandReport MakeSignalProcessorReset();      // 11 FE         64 ring
// 11 E8 followed by at most 62 gain bytes (more are cut), 64 ring.
UsbCommandReport MakeGainTableWrite(std::span<const uint8_t> gains);
UsbCommandReport MakeRawAxisStart();              // 11 CB 00 AA AA 02  9 direct
// 11 E0 s, 16 direct, setting the gap event.
UsbCommandReport MakePanelStatusAnswer(uint8_t status);
// 11 E0 followed by `body`; 16 bytes or 2 + body bytes when longer, direct, setting
// the gap event. Empty when 2 + body exceeds 64 bytes.
std::optional<UsbCommandReport> MakePanelAnswer(std::span<const uint8_t> body);
// 10 02 02 n a(32), 16 ring: read n (cut to 60) bytes of stored device data at a.
UsbCommandReport MakeDeviceDataRead(uint8_t count, uint32_t address);
// 10 03 00 00, a(32), 48(32), CRC(32), 48 data bytes (the chunk zero-padded; more
// than 48 bytes are cut), 64 direct.
UsbCommandReport MakeDeviceDataChunk(uint32_t address, std::span<const uint8_t> chunk);
UsbCommandReport MakeDeviceDataUploadStart();     // 10 04 00 00 080A0000 48  64 ring
UsbCommandReport MakeDeviceDataUploadEnd();       // 10 07 00 00 080A0000 48  64 direct

// The check value of one upload chunk: CRC-32 with polynomial 0x04C11DB7, initial
// value 0xFFFFFFFF, no reflection and no final XOR, over the twelve little-endian
// 32-bit words of the 48 bytes, each word most significant bit first.
uint32_t DeviceDataChunkCrc(const uint8_t* data48);

inline constexpr uint32_t kDeviceDataBase = 0x080A0000;

}  // namespace device
