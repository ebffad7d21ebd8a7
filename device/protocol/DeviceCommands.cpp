/*
 * Builds each device command as a zero-filled 64-byte buffer with a stated length, route and
 * pause. Every builder goes through Make for the leading bytes; those with wider arguments then
 * write them at fixed offsets behind the head. Nothing is sent here: the result is a value for an
 * ICommandSender to deliver. DeviceDataChunkCrc supplies the check value that MakeDeviceDataChunk
 * stores in its packet.
 */
#include "device/protocol/DeviceCommands.h"

#include <algorithm>
#include <initializer_list>

#include "device/base/ByteReader.h"

namespace device {
namespace {

// The length is independent of the head: MakeIdleCommand gives 2 head bytes and length 64, so 62
// zero bytes belong to the command. The head must fit the 64-byte buffer, as std::copy checks no
// bound.
UsbCommandReport Make(std::initializer_list<uint8_t> head, uint8_t length, CommandRoute route,
                      uint32_t pause_ms = 0) {
  UsbCommandReport r;
  std::copy(head.begin(), head.end(), r.bytes.begin());
  r.length = length;
  r.route = route;
  r.pause_ms = pause_ms;
  return r;
}

constexpr uint8_t k5 = 0x05;

}  // namespace

UsbCommandReport MakeCommandBC() { return Make({0x11, 0xBC, 0x01}, 9, CommandRoute::kDirect, 20); }
UsbCommandReport MakeCommandBCAtOpen() {
  return Make({0x11, 0xBC, 0x00}, 16, CommandRoute::kDirect, 20);
}
UsbCommandReport MakeCommand40(bool on) {
  return Make({0x11, 0x40, static_cast<uint8_t>(on ? 1 : 0)}, 64, CommandRoute::kRing);
}
UsbCommandReport MakeIdleCommand() { return Make({0x11, 0x3E}, 64, CommandRoute::kRing); }
UsbCommandReport MakeCommand10(bool on) {
  return Make({0x10, 0x01, static_cast<uint8_t>(on ? 1 : 0)}, 16, CommandRoute::kDirect, 100);
}
UsbCommandReport MakeCommandDE(bool on) {
  return Make({0x11, 0xDE, static_cast<uint8_t>(on ? 1 : 0)}, 64, CommandRoute::kRing);
}
UsbCommandReport MakeCommandEA(uint32_t value) {
  UsbCommandReport r = Make({0x11, 0xEA}, 16, CommandRoute::kDirect);
  // Bytes 2 to 5 take the value low byte first: 0x12345678 becomes 78 56 34 12.
  PutLe32(&r.bytes[2], value);
  return r;
}
UsbCommandReport MakeCommandEAQueued() { return Make({0x11, 0xEA, 0x01}, 64, CommandRoute::kRing); }
UsbCommandReport MakeCommandDB(uint32_t value) {
  return Make({0x11, 0xDB, 0x02, static_cast<uint8_t>(value & 0xFF)}, 16, CommandRoute::kRing);
}
UsbCommandReport MakeCommandE9() { return Make({0x11, 0xE9, 0x01}, 16, CommandRoute::kRing); }
UsbCommandReport MakeFrameRateCommand(int fps) {
  // Integer division drops the remainder: 144 fps gives 84 / 10 = 8, and 65 gives 0. The cap,
  // reached at 2610 fps, keeps n from wrapping in its single byte.
  const int n = fps > 60 ? std::min((fps - 60) / 10, 255) : 0;
  return Make({0x11, 0xD3, static_cast<uint8_t>(n)}, 16, CommandRoute::kDirect);
}
UsbCommandReport MakeDescriptionRequest() {
  return Make({0x11, 0xED, k5, k5, k5, k5, k5, k5, k5}, 9, CommandRoute::kDirect);
}
UsbCommandReport MakeBulkDescriptionRequest() {
  return Make({0x10, 0x02, 0x05, 0xFF}, 11, CommandRoute::kBulk);
}
UsbCommandReport MakeConfigurationAnswer() {
  return Make({0x10, 0x09, 0x05, 0xFF}, 11, CommandRoute::kBulk);
}
UsbCommandReport MakeMaxLightStart() {
  return Make({0x11, 0xBD, k5, k5, k5, k5, k5, k5, k5}, 16, CommandRoute::kRing);
}
UsbCommandReport MakeMaxLightRequest() {
  return Make({0x11, 0xBE, k5, k5, k5, k5, k5, k5, k5}, 9, CommandRoute::kDirect);
}
UsbCommandReport MakeMaxLightTaken() {
  return Make({0x11, 0xCF, k5, k5, k5, k5, k5, k5, k5}, 9, CommandRoute::kDirect);
}
UsbCommandReport MakeSignalProcessorReset() { return Make({0x11, 0xFE}, 64, CommandRoute::kRing); }
UsbCommandReport MakeGainTableWrite(std::span<const uint8_t> gains) {
  UsbCommandReport r = Make({0x11, 0xE8}, 64, CommandRoute::kRing);
  // The 2 head bytes plus 62 gains fill the buffer exactly; a shorter table leaves zeros behind
  // it.
  std::copy_n(gains.begin(), std::min<size_t>(gains.size(), 62), r.bytes.begin() + 2);
  return r;
}
UsbCommandReport MakeRawAxisStart() {
  return Make({0x11, 0xCB, 0x00, 0xAA, 0xAA, 0x02}, 9, CommandRoute::kDirect);
}
UsbCommandReport MakePanelStatusAnswer(uint8_t status) {
  UsbCommandReport r = Make({0x11, 0xE0, status}, 16, CommandRoute::kDirect);
  r.sets_gap_event = true;
  return r;
}
std::optional<UsbCommandReport> MakePanelAnswer(std::span<const uint8_t> body) {
  if (body.size() > 62) return std::nullopt;
  // A 5-byte body gives 7 and is raised to 16, while a 20-byte body gives 22. The check above
  // limits the sum to 64, so it fits both the buffer and the 8-bit length.
  UsbCommandReport r = Make({0x11, 0xE0}, static_cast<uint8_t>(std::max<size_t>(16, 2 + body.size())),
                            CommandRoute::kDirect);
  std::copy(body.begin(), body.end(), r.bytes.begin() + 2);
  r.sets_gap_event = true;
  return r;
}
UsbCommandReport MakeDeviceDataRead(uint8_t count, uint32_t address) {
  UsbCommandReport r =
      Make({0x10, 0x02, 0x02, std::min<uint8_t>(count, 60)}, 16, CommandRoute::kRing);
  PutLe32(&r.bytes[4], address);
  return r;
}
UsbCommandReport MakeDeviceDataChunk(uint32_t address, std::span<const uint8_t> chunk) {
  UsbCommandReport r = Make({0x10, 0x03, 0x00, 0x00}, 64, CommandRoute::kDirect);
  PutLe32(&r.bytes[4], address);
  PutLe32(&r.bytes[8], 48);
  std::copy_n(chunk.begin(), std::min<size_t>(chunk.size(), 48), r.bytes.begin() + 16);
  // Must follow the copy: the check value covers all 48 bytes from offset 16, including the zeros
  // that pad a short chunk.
  PutLe32(&r.bytes[12], DeviceDataChunkCrc(&r.bytes[16]));
  return r;
}
UsbCommandReport MakeDeviceDataUploadStart() {
  UsbCommandReport r = Make({0x10, 0x04, 0x00, 0x00}, 64, CommandRoute::kRing);
  PutLe32(&r.bytes[4], kDeviceDataBase);
  PutLe32(&r.bytes[8], 48);
  return r;
}
UsbCommandReport MakeDeviceDataUploadEnd() {
  UsbCommandReport r = Make({0x10, 0x07, 0x00, 0x00}, 64, CommandRoute::kDirect);
  PutLe32(&r.bytes[4], kDeviceDataBase);
  PutLe32(&r.bytes[8], 48);
  return r;
}

// XORs a whole word into the register, then shifts it through in 32 steps. With a first word of
// 0xFFFFFFFF the XOR gives 0, and the register stays 0 until a nonzero word comes. data48 must
// point to 48 readable bytes.
uint32_t DeviceDataChunkCrc(const uint8_t* data48) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int w = 0; w < 12; ++w) {
    crc ^= Le32(data48 + 4 * w);
    for (int bit = 0; bit < 32; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
  }
  return crc;
}

}  // namespace device
