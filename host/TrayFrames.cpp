/*
 * Turns each engine command into a byte vector and engine payloads back into values. A builder
 * starts from Named, which writes the command and its NUL, then appends its fields in wire order
 * with the Append helpers or a block's own ToBytes. The builders share no state, and each returns
 * a new vector. PayloadReader goes the other way: its offset moves past a field only once that
 * field is complete, so fields must be read in the order they were written.
 */
#include "host/TrayFrames.h"

#include <cstring>

#include "platform/Text.h"

namespace host {

namespace {

Bytes Named(const char* name) {
  Bytes b(name, name + std::strlen(name));
  b.push_back(0);
  return b;
}

void AppendUnit(Bytes& out, uint16_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

Bytes SerialOnly(const char* name, const std::wstring& serial) {
  Bytes b = Named(name);
  AppendWide(b, serial);
  return b;
}

}  // namespace

void AppendInt32(Bytes& out, int32_t value) {
  // Shifting the unsigned value keeps the sign bits plain data: -2 goes out as FE FF FF FF.
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendWide(Bytes& out, const std::wstring& text) {
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    // A character above 0xFFFF becomes a surrogate pair: 0x1F600 leaves v = 0xF600, written as
    // 0xD83D, then 0xDE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      const uint32_t v = c - 0x10000;
      AppendUnit(out, static_cast<uint16_t>(0xD800 + (v >> 10)));
      AppendUnit(out, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      // Values past 0x10FFFF become the replacement character 0xFFFD; a lone surrogate passes
      // through unchanged.
      AppendUnit(out, static_cast<uint16_t>(c > 0xFFFF ? 0xFFFD : c));
    }
  }
  AppendUnit(out, 0);
}

bool PayloadReader::ReadWide(std::wstring* out, size_t max_units) {
  std::u16string units;
  size_t at = offset_;
  for (;;) {
    // `at` never exceeds length_, so the subtraction can't wrap. A single leftover byte counts as
    // a missing terminator.
    if (length_ - at < 2) return false;
    const auto unit = static_cast<char16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    at += 2;
    if (unit == 0) break;
    // Units over the limit are dropped, but the loop runs on to the NUL so that the next read
    // starts at the next field.
    if (units.size() < max_units) units.push_back(unit);
  }
  // A pair cut in half at the limit is dropped.
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  std::wstring text;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // Joins a high and a low surrogate into one wide character; a surrogate without its partner is
    // kept as it is.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else {
      text.push_back(static_cast<wchar_t>(u));
    }
  }
  // Reached only after the NUL was found, so a failed read leaves the position where it was.
  offset_ = at;
  *out = std::move(text);
  return true;
}

bool PayloadReader::ReadInt32(int32_t* out) {
  if (length_ - offset_ < 4) return false;
  const uint8_t* p = bytes_ + offset_;
  *out = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  offset_ += 4;
  return true;
}

std::string PrintableText(const std::wstring& text) {
  std::wstring clean = text;
  for (wchar_t& c : clean) {
    // Covers both control ranges and 0x7F. It runs before the UTF-8 conversion, so whole
    // characters are tested, not the bytes of an encoded one.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = L'?';
  }
  return platform::WideToUtf8(clean);
}

namespace frames {

Bytes GetVersion() { return Named("GetVersion"); }
Bytes GetParam() { return Named("GetParam"); }

Bytes SetParam(const OptionBlock& options) {
  // The caller's size field is overwritten in a copy, so whatever it holds never reaches the wire.
  OptionBlock copy = options;
  copy.size = static_cast<int32_t>(OptionBlock::kWireSize);
  Bytes b = Named("SetParam");
  const auto block = copy.ToBytes();
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

Bytes SetTrans(const CalibrationBlock& block) {
  CalibrationBlock copy = block;
  copy.size = static_cast<int32_t>(CalibrationBlock::kWireSize);
  Bytes b = Named("SetTrans");
  const auto record = copy.ToBytes();
  b.insert(b.end(), record.begin(), record.end());
  return b;
}

Bytes SetMultiDisplayScreenTrans(const std::vector<MultiDisplayTransformEntry>& displays) {
  Bytes b = Named("SetMultiDisplayScreenTrans");
  // The count goes first, then the records back to back. Two displays give 27 + 4 + 2 * 73 = 177
  // bytes; an empty list still sends its zero count.
  AppendInt32(b, static_cast<int32_t>(displays.size()));
  for (const MultiDisplayTransformEntry& d : displays) {
    const auto record = d.ToBytes();
    b.insert(b.end(), record.begin(), record.end());
  }
  return b;
}

Bytes SetCalibrationProfile(int32_t profile) {
  Bytes b = Named("SetCalibrationProfile");
  AppendInt32(b, profile);
  return b;
}

Bytes EnableCompositeDuplicate(bool duplicate) {
  Bytes b = Named("EnableCompositeDuplicate");
  b.push_back(duplicate ? 1 : 0);
  return b;
}

Bytes DisplayChanged(int32_t bound_with_display) {
  Bytes b = Named("DisplayChanged");
  AppendInt32(b, bound_with_display);
  return b;
}

Bytes OpenUSB(const std::wstring& path, const std::wstring& serial, int32_t reason) {
  Bytes b = Named("OpenUSB");
  // Both texts vary in length, so the reason has no fixed offset and is found only by reading past
  // the two terminators.
  AppendWide(b, path);
  AppendWide(b, serial);
  AppendInt32(b, reason);
  return b;
}

Bytes CloseUSB(const std::wstring& serial, int32_t reason) {
  Bytes b = Named("CloseUSB");
  AppendWide(b, serial);
  AppendInt32(b, reason);
  return b;
}

Bytes GetHardwareProperty() { return Named("GetHardwareProperty"); }

Bytes QueryStatusHint(const std::string& status) {
  Bytes b = Named("QueryStatusHint");
  // This text is narrow: its bytes are copied unconverted and end in a single NUL byte, not a
  // 16-bit one.
  b.insert(b.end(), status.begin(), status.end());
  b.push_back(0);
  return b;
}

Bytes Rescale(const std::wstring& serial) { return SerialOnly("Rescale", serial); }
Bytes QueryDevScaled(const std::wstring& serial) { return SerialOnly("QueryDevScaled", serial); }
Bytes UpdateScaledDev(const std::wstring& serial) { return SerialOnly("UpdateScaledDev", serial); }

Bytes SetDevHeight(const std::wstring& serial, int32_t height_mm) {
  Bytes b = SerialOnly("SetDevHeight", serial);
  AppendInt32(b, height_mm);
  return b;
}

Bytes ServiceToHandleDevice(bool to_service) {
  Bytes b = Named("ServiceToHandleDevice");
  b.push_back(to_service ? 1 : 0);
  return b;
}

Bytes Quit() { return Named("quit"); }

}  // namespace frames
}  // namespace host
