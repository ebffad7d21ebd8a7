// An independent reader of HID report descriptors and of the digitizer reports they
// describe, for tests: it walks the descriptor item by item into field positions and
// decodes reports through those positions only (no header of the encoder is used).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hidtest {

// Turns a HID report descriptor into a flat list of bit-positioned fields and reads reports
// through that list. ParseDescriptor has to run first; DecodeTouch and DecodePen then walk its
// fields, skip those of other reports, fetch raw bits with FieldValue and sort them by usage page
// and usage. Offsets leave out the report id byte, which FieldValue adds back. Both decoders
// select on report[0], so a report must hold at least its id byte.
struct Field {
  uint8_t report_id = 0;
  int type = 0;  // 8 input, 9 output, 11 feature
  size_t bit_offset = 0;  // after the report id byte
  size_t bit_size = 0;
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  bool constant = false;
  int32_t logical_max = 0;
  int finger = -1;  // index of the enclosing Finger collection, -1 outside one
};

struct Descriptor {
  uint16_t top_page = 0;
  uint16_t top_usage = 0;
  std::vector<Field> fields;
  // Report length in bytes (id included) per (type, id).
  std::map<std::pair<int, uint8_t>, size_t> lengths;
};

// Assembles little-endian data, lowest byte first: 34 12 gives 0x1234. A size of 0 gives 0.
inline uint32_t ItemValue(const uint8_t* p, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// Nullopt when an item runs past the end or a collection does not close.
inline std::optional<Descriptor> ParseDescriptor(const std::vector<uint8_t>& bytes) {
  Descriptor d;
  uint16_t page = 0;
  int32_t logical_max = 0;
  size_t report_size = 0, report_count = 0;
  uint8_t report_id = 0;
  std::vector<uint16_t> usages;
  std::map<std::pair<int, uint8_t>, size_t> bits;
  int depth = 0;
  int fingers = 0;
  int finger = -1;
  for (size_t at = 0; at < bytes.size();) {
    const uint8_t prefix = bytes[at];
    // The two low bits encode the data size, with 3 standing for four bytes. Prefix 0x26 therefore
    // has two data bytes, type 1 (global) and tag 2 (logical maximum).
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + 1 + size > bytes.size()) return std::nullopt;
    const uint32_t value = ItemValue(&bytes[at + 1], size);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    at += 1 + size;
    if (type == 1) {  // global
      if (tag == 0) page = static_cast<uint16_t>(value);
      // Sign-extended from the item's own width, so one byte FF is -1, while a maximum of 255
      // needs the two-byte form FF 00.
      if (tag == 2) logical_max = size == 1 ? static_cast<int8_t>(value) : size == 2 ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
      if (tag == 7) report_size = value;
      if (tag == 8) report_id = static_cast<uint8_t>(value);
      if (tag == 9) report_count = value;
      // Global values hold until replaced, so this skips the clearing of usages at the loop's end,
      // which must follow main items only.
      continue;
    }
    if (type == 2) {  // local
      if (tag == 0) usages.push_back(static_cast<uint16_t>(value));
      continue;
    }
    // main
    if (tag == 0xA) {
      if (depth == 0) {
        d.top_page = page;
        d.top_usage = usages.empty() ? 0 : usages.front();
      }
      // Fingers are numbered from 0 in descriptor order across all report ids.
      if (page == 0x0D && !usages.empty() && usages.front() == 0x22) finger = fingers++;
      ++depth;
    } else if (tag == 0xC) {
      if (depth == 0) return std::nullopt;
      --depth;
      finger = -1;
    } else if (tag == 8 || tag == 9 || tag == 0xB) {
      // Each (type, id) pair has its own running offset, starting at 0, so interleaved reports
      // don't shift one another. The reference lets the loop below advance the stored total.
      size_t& offset = bits[{tag, report_id}];
      for (size_t i = 0; i < report_count; ++i) {
        Field f;
        f.report_id = report_id;
        f.type = tag;
        f.bit_offset = offset;
        f.bit_size = report_size;
        f.usage_page = page;
        // When there are fewer usages than fields, the last one repeats: usages 0x30 and 0x31 with
        // a count of 3 give 0x30, 0x31, 0x31.
        f.usage = usages.empty() ? 0 : usages[std::min(i, usages.size() - 1)];
        // Constant fields are padding. They are still recorded and still advance the offset, or
        // the fields behind them would be misplaced.
        f.constant = (value & 1) != 0;
        f.logical_max = logical_max;
        f.finger = finger;
        d.fields.push_back(f);
        offset += report_size;
      }
    }
    // Local items apply to one main item only; without this a collection's usage would leak into
    // its first field.
    usages.clear();
  }
  if (depth != 0) return std::nullopt;
  // Bits are rounded up to whole bytes, plus the id byte: 13 bits give 1 + 20 / 8 = 3.
  for (const auto& [key, b] : bits) d.lengths[key] = 1 + (b + 7) / 8;
  return d;
}

// Reads least significant bit first: offset 10 starts at bit 18, which is bit 2 of byte 2. Bits
// past the report's end read as 0. The result is not sign-extended, and a field may be at most 32
// bits wide.
inline uint32_t FieldValue(const Field& f, const std::vector<uint8_t>& report) {
  uint32_t v = 0;
  for (size_t i = 0; i < f.bit_size; ++i) {
    const size_t bit = 8 + f.bit_offset + i;  // byte 0 is the report id
    if (bit / 8 < report.size() && (report[bit / 8] >> (bit % 8) & 1)) v |= 1u << i;
  }
  return v;
}

struct Contact {
  bool tip = false, in_range = false, confidence = false;
  uint32_t id = 0, x = 0, y = 0, width = 0, height = 0;
};

struct Touch {
  uint32_t count = 0;
  std::vector<Contact> contacts;  // the first `count` fingers
};

// The touch screen's input report through the descriptor's fields.
inline Touch DecodeTouch(const Descriptor& d, const std::vector<uint8_t>& report) {
  Touch t;
  std::map<int, Contact> fingers;
  for (const Field& f : d.fields) {
    if (f.type != 8 || f.constant || f.report_id != report[0]) continue;
    const uint32_t v = FieldValue(f, report);
    if (f.finger < 0) {
      if (f.usage_page == 0x0D && f.usage == 0x54) t.count = v;
      continue;
    }
    Contact& c = fingers[f.finger];
    if (f.usage_page == 0x0D && f.usage == 0x42) c.tip = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x32) c.in_range = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x47) c.confidence = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x51) c.id = v;
    if (f.usage_page == 0x01 && f.usage == 0x30) c.x = v;
    if (f.usage_page == 0x01 && f.usage == 0x31) c.y = v;
    if (f.usage_page == 0x0D && f.usage == 0x48) c.width = v;
    if (f.usage_page == 0x0D && f.usage == 0x49) c.height = v;
  }
  // With fingers numbered from 0, a count of 7 over five finger collections yields five contacts.
  for (uint32_t i = 0; i < t.count && i < fingers.size(); ++i) t.contacts.push_back(fingers[static_cast<int>(i)]);
  return t;
}

struct Pen {
  bool tip = false, barrel = false, invert = false, eraser = false, in_range = false;
  uint32_t x = 0, y = 0, pressure = 0;
};

// Usages missing from the descriptor leave their members false or 0, and if a usage occurs twice
// the later field wins.
inline Pen DecodePen(const Descriptor& d, const std::vector<uint8_t>& report) {
  Pen p;
  for (const Field& f : d.fields) {
    if (f.type != 8 || f.constant || f.report_id != report[0]) continue;
    const uint32_t v = FieldValue(f, report);
    if (f.usage_page == 0x0D && f.usage == 0x42) p.tip = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x44) p.barrel = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x3C) p.invert = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x45) p.eraser = v != 0;
    if (f.usage_page == 0x0D && f.usage == 0x32) p.in_range = v != 0;
    if (f.usage_page == 0x01 && f.usage == 0x30) p.x = v;
    if (f.usage_page == 0x01 && f.usage == 0x31) p.y = v;
    if (f.usage_page == 0x0D && f.usage == 0x30) p.pressure = v;
  }
  return p;
}

}  // namespace hidtest
