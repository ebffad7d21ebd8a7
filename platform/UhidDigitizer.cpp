/*
 * Builds HID report descriptors and uhid event records as plain byte vectors; opening and writing
 * the device is left to the caller. Builder assembles each descriptor on first request, and a
 * caller passes it in UhidDeviceInfo to the create event. The encoders start from a zeroed
 * full-size record and fill fields at fixed offsets, low byte first. In the other direction,
 * HandleUhidRead takes one event, lets UhidReplyFor choose the answer and hands that to the
 * caller's writer.
 */
#include "platform/UhidDigitizer.h"

#include <algorithm>

namespace platform {
namespace {

// Short items of the report descriptor.
constexpr uint8_t kUsagePage = 0x05;
constexpr uint8_t kUsage = 0x09;
constexpr uint8_t kCollection = 0xA1;
constexpr uint8_t kEndCollection = 0xC0;
constexpr uint8_t kReportId = 0x85;
constexpr uint8_t kReportSize = 0x75;
constexpr uint8_t kReportCount = 0x95;
constexpr uint8_t kLogicalMin = 0x15;
constexpr uint8_t kLogicalMax1 = 0x25;
// The low two bits of a short item's tag give its data length, so 0x25 takes one byte and 0x26
// two. Logical limits are signed: 0xFF in one byte would read as -1, so maxima above 127 need this
// form.
constexpr uint8_t kLogicalMax2 = 0x26;
constexpr uint8_t kInput = 0x81;
constexpr uint8_t kFeature = 0xB1;
constexpr uint8_t kDataVarAbs = 0x02;
constexpr uint8_t kConstVarAbs = 0x03;

constexpr uint8_t kPageDesktop = 0x01;
constexpr uint8_t kPageDigitizer = 0x0D;

// Appends items in call order. Usage page, logical range, report size, count and id stay in force
// until set again, while usages apply only to the next main item, so moving a call can change the
// meaning of the fields after it.
class Builder {
 public:
  Builder& Item(uint8_t tag, uint8_t value) {
    bytes_.push_back(tag);
    bytes_.push_back(value);
    return *this;
  }
  Builder& Item16(uint8_t tag, uint16_t value) {
    bytes_.push_back(tag);
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
  }
  Builder& End() {
    bytes_.push_back(kEndCollection);
    return *this;
  }
  // `count` fields of `bits` bits each.
  Builder& Fields(uint8_t bits, uint8_t count, uint8_t main_tag, uint8_t flags) {
    return Item(kReportSize, bits).Item(kReportCount, count).Item(main_tag, flags);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Byte 0 is the report id, the fingers fill bytes 2..61 and the contact count is byte 62. Any
// change to a finger's fields moves everything behind it six times over.
std::vector<uint8_t> BuildTouchScreen() {
  Builder b;
  b.Item(kUsagePage, kPageDigitizer).Item(kUsage, 0x04).Item(kCollection, 0x01);  // Touch Screen
  b.Item(kReportId, kDigitizerInputReportId);
  b.Fields(8, 1, kInput, kConstVarAbs);  // byte 1: the report kind
  for (int finger = 0; finger < 6; ++finger) {
    b.Item(kUsagePage, kPageDigitizer).Item(kUsage, 0x22).Item(kCollection, 0x02);  // Finger
    b.Item(kUsage, 0x42).Item(kUsage, 0x32).Item(kUsage, 0x47);  // Tip, In Range, Confidence
    b.Item(kLogicalMin, 0).Item(kLogicalMax1, 1).Fields(1, 3, kInput, kDataVarAbs);
    b.Fields(5, 1, kInput, kConstVarAbs);
    b.Item(kUsage, 0x51).Item16(kLogicalMax2, 0x00FF).Fields(8, 1, kInput, kDataVarAbs);  // Contact Id
    // The page stays in force, so it must go back to the digitizer page below before Width and
    // Height are named.
    b.Item(kUsagePage, kPageDesktop).Item(kUsage, 0x30).Item(kUsage, 0x31);  // X, Y
    b.Item16(kLogicalMax2, 0x7FFF).Fields(16, 2, kInput, kDataVarAbs);
    b.Item(kUsagePage, kPageDigitizer).Item(kUsage, 0x48).Item(kUsage, 0x49);  // Width, Height
    b.Item16(kLogicalMax2, 0x7FFF).Fields(16, 2, kInput, kDataVarAbs);
    b.End();
  }
  b.Item(kUsagePage, kPageDigitizer).Item(kUsage, 0x54);  // Contact Count
  b.Item(kLogicalMax1, 0x7F).Fields(8, 1, kInput, kDataVarAbs);
  b.Fields(8, 1, kInput, kConstVarAbs);  // byte 63
  // Fields from here on belong to report 0x12. Its maximum of 128 needs the two-byte form, because
  // 0x80 alone means -128.
  b.Item(kReportId, kContactCountMaximumReportId).Item(kUsage, 0x55);  // Contact Count Maximum
  b.Item16(kLogicalMax2, kContactCountMaximum).Fields(8, 1, kFeature, kDataVarAbs);
  b.End();
  return b.Take();
}

std::vector<uint8_t> BuildPen() {
  Builder b;
  b.Item(kUsagePage, kPageDigitizer).Item(kUsage, 0x02).Item(kCollection, 0x01);  // Pen
  b.Item(kReportId, kDigitizerInputReportId);
  b.Fields(8, 1, kInput, kConstVarAbs);  // byte 1: the report kind
  b.Item(kUsage, 0x20).Item(kCollection, 0x00);  // Stylus, physical
  b.Item(kUsage, 0x42).Item(kUsage, 0x44).Item(kUsage, 0x3C).Item(kUsage, 0x45);  // Tip, Barrel, Invert, Eraser
  b.Item(kLogicalMin, 0).Item(kLogicalMax1, 1).Fields(1, 4, kInput, kDataVarAbs);
  b.Fields(1, 1, kInput, kConstVarAbs);
  b.Item(kUsage, 0x32).Fields(1, 1, kInput, kDataVarAbs);  // In Range, bit 5
  b.Fields(1, 2, kInput, kConstVarAbs);
  b.Item(kUsagePage, kPageDesktop).Item(kUsage, 0x30).Item(kUsage, 0x31);
  b.Item16(kLogicalMax2, 0x7FFF).Fields(16, 2, kInput, kDataVarAbs);
  b.Item(kUsagePage, kPageDigitizer).Item(kUsage, 0x30);  // Tip Pressure
  b.Item16(kLogicalMax2, 4096).Fields(16, 1, kInput, kDataVarAbs);
  b.Fields(8, 55, kInput, kConstVarAbs);  // bytes 9..63
  b.End().End();
  return b.Take();
}

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened before it is shifted, so a high top byte does not shift into the sign bit
// of an int.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The zero fill matters: the encoders write only the fields they set and leave the rest.
std::vector<uint8_t> NewEvent(uint32_t type) {
  std::vector<uint8_t> out(kUhidEventSize, 0);
  Put32(out, 0, type);
  return out;
}

// Field offsets within the event record.
constexpr size_t kCreateName = 4, kCreateNameMax = 128, kCreateRdSize = 260, kCreateBus = 262,
                 kCreateVendor = 264, kCreateProduct = 268, kCreateRdData = 280;
constexpr size_t kInputSize = 4, kInputData = 6;
constexpr size_t kReqId = 4, kReqNumber = 8, kReqType = 9;
constexpr size_t kReplyError = 8, kReplySize = 10, kReplyData = 12;
constexpr uint16_t kErrorIo = 5;  // EIO

}  // namespace

const std::vector<uint8_t>& TouchScreenReportDescriptor() {
  static const std::vector<uint8_t> descriptor = BuildTouchScreen();
  return descriptor;
}

const std::vector<uint8_t>& PenReportDescriptor() {
  static const std::vector<uint8_t> descriptor = BuildPen();
  return descriptor;
}

std::vector<uint8_t> EncodeUhidCreate2(const UhidDeviceInfo& info) {
  std::vector<uint8_t> out = NewEvent(kUhidCreate2);
  // One byte of the name field is held back so that a zero always ends the name.
  const size_t name = std::min(info.name.size(), kCreateNameMax - 1);
  std::copy_n(info.name.begin(), name, out.begin() + kCreateName);
  const size_t rd = std::min(info.descriptor.size(), kUhidDataMax);
  Put16(out, kCreateRdSize, static_cast<uint16_t>(rd));
  Put16(out, kCreateBus, kBusUsb);
  Put32(out, kCreateVendor, info.vendor_id);
  Put32(out, kCreateProduct, info.product_id);
  std::copy_n(info.descriptor.begin(), rd, out.begin() + kCreateRdData);
  return out;
}

std::vector<uint8_t> EncodeUhidInput2(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = NewEvent(kUhidInput2);
  const size_t n = std::min(size, kUhidDataMax);
  Put16(out, kInputSize, static_cast<uint16_t>(n));
  // With nothing to copy, `data` is not touched and may be null.
  if (n > 0) std::copy_n(data, n, out.begin() + kInputData);
  return out;
}

std::vector<uint8_t> EncodeUhidDestroy() { return NewEvent(kUhidDestroy); }

std::vector<uint8_t> EncodeUhidGetReportReply(uint32_t request_id, uint16_t error,
                                              const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = NewEvent(kUhidGetReportReply);
  Put32(out, kReqId, request_id);
  Put16(out, kReplyError, error);
  const size_t n = std::min(data.size(), kUhidDataMax);
  Put16(out, kReplySize, static_cast<uint16_t>(n));
  std::copy_n(data.begin(), n, out.begin() + kReplyData);
  return out;
}

std::vector<uint8_t> EncodeUhidSetReportReply(uint32_t request_id, uint16_t error) {
  std::vector<uint8_t> out = NewEvent(kUhidSetReportReply);
  Put32(out, kReqId, request_id);
  Put16(out, kReplyError, error);
  return out;
}

std::optional<std::vector<uint8_t>> UhidReplyFor(const uint8_t* event, size_t length, bool touch_screen) {
  if (event == nullptr || length < 4) return std::nullopt;
  const uint32_t type = Get32(event);
  if (type != kUhidGetReport && type != kUhidSetReport) return std::nullopt;
  // The last field read below is the report type at offset 9, so a request needs at least ten
  // bytes.
  if (length < kReqType + 1) return std::nullopt;
  const uint32_t id = Get32(event + kReqId);
  // A set request is acknowledged without looking at its report number or its data.
  if (type == kUhidSetReport) return EncodeUhidSetReportReply(id, 0);
  const uint8_t number = event[kReqNumber];
  const uint8_t report_type = event[kReqType];
  // The data repeats the report id ahead of the value, so this reply carries size 2 and error 0.
  if (touch_screen && report_type == kUhidFeatureReport && number == kContactCountMaximumReportId) {
    return EncodeUhidGetReportReply(id, 0, {kContactCountMaximumReportId, kContactCountMaximum});
  }
  return EncodeUhidGetReportReply(id, kErrorIo, {});
}

uint32_t HandleUhidRead(const uint8_t* bytes, size_t length, bool touch_screen, UhidWriter write,
                        void* context) {
  if (bytes == nullptr || length < 4) return 0;
  std::optional<std::vector<uint8_t>> reply = UhidReplyFor(bytes, length, touch_screen);
  if (reply && write != nullptr) write(*reply, context);
  // The type is returned even when no answer was due or no writer was given, so the caller can
  // still follow events such as open and close.
  return Get32(bytes);
}

}  // namespace platform
