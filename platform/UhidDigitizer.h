// The virtual digitizer as uhid devices: the two report descriptors and the uhid
// events that create, feed and destroy them, encoded and decoded byte by byte (no
// kernel header needed, so the encoding is tested against in-memory writers).
//
// Touch screen (report id 0x11, 64 bytes): byte 1 constant; six fingers of 10 bytes
// {bit 0 Tip Switch, bit 1 In Range, bit 2 Confidence, 5 pad bits; Contact Identifier
// (8 bits); X, Y 0..32767; Width, Height (16 bits)}; byte 62 Contact Count; byte 63
// pad. Feature report 0x12: Contact Count Maximum (128).
// Pen (report id 0x11, 64 bytes): byte 1 constant; Tip Switch, Barrel Switch, Invert,
// Eraser, a pad bit, In Range (0x20), two pad bits; X, Y 0..32767; Tip Pressure
// 0..4096; padding to 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint16_t kVirtualDigitizerVendorId = 0x7A3C;
inline constexpr uint16_t kVirtualDigitizerProductId = 0x0002;
inline constexpr uint8_t kDigitizerInputReportId = 0x11;
inline constexpr uint8_t kContactCountMaximumReportId = 0x12;
inline constexpr uint8_t kContactCountMaximum = 128;
// Byte 1 of a 64-byte digitizer report: which report it is.
inline constexpr uint8_t kReportKindOpen = 0x02;
inline constexpr uint8_t kReportKindContacts = 0x03;
inline constexpr uint8_t kReportKindPen = 0x04;

const std::vector<uint8_t>& TouchScreenReportDescriptor();
const std::vector<uint8_t>& PenReportDescriptor();

// The kernel's event record: a 32-bit type, then the request (4380 bytes in all).
inline constexpr size_t kUhidEventSize = 4380;
inline constexpr size_t kUhidDataMax = 4096;
enum UhidEventType : uint32_t {
  kUhidDestroy = 1,
  kUhidStart = 2,
  kUhidStop = 3,
  kUhidOpen = 4,
  kUhidClose = 5,
  kUhidOutput = 6,
  kUhidGetReport = 9,
  kUhidGetReportReply = 10,
  kUhidCreate2 = 11,
  kUhidInput2 = 12,
  kUhidSetReport = 13,
  kUhidSetReportReply = 14,
};
inline constexpr uint16_t kBusUsb = 0x03;
inline constexpr uint8_t kUhidFeatureReport = 0;

struct UhidDeviceInfo {
  std::string name;  // at most 127 bytes are kept
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::vector<uint8_t> descriptor;  // at most 4096 bytes
};

// Each gives a whole event record (kUhidEventSize bytes, unused bytes zero).
std::vector<uint8_t> EncodeUhidCreate2(const UhidDeviceInfo& info);
std::vector<uint8_t> EncodeUhidInput2(const uint8_t* data, size_t size);
std::vector<uint8_t> EncodeUhidDestroy();
std::vector<uint8_t> EncodeUhidGetReportReply(uint32_t request_id, uint16_t error,
                                              const std::vector<uint8_t>& data);
std::vector<uint8_t> EncodeUhidSetReportReply(uint32_t request_id, uint16_t error);

// What a device answers to one event the kernel sent (`length` bytes, read within
// them): a GET_REPORT of the touch screen's feature report 0x12 gets {0x12, 128};
// every other GET_REPORT an I/O error; every SET_REPORT success. Other types, and
// events too short for their type, get no answer.
std::optional<std::vector<uint8_t>> UhidReplyFor(const uint8_t* event, size_t length, bool touch_screen);

// The reader's step for one read from a uhid device: the `length` bytes are one
// event; its answer, if any, goes to `write`. Returns the event type (0 when the
// read is too short to hold one).
using UhidWriter = void (*)(const std::vector<uint8_t>& event, void* context);
uint32_t HandleUhidRead(const uint8_t* bytes, size_t length, bool touch_screen, UhidWriter write,
                        void* context);

}  // namespace platform
