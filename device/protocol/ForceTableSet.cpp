/*
 * Converts a force table between its stored block and ForceTableSet. The block is a 4-byte header
 * (format, section count, rows, columns), then per section a basic float and rows * cols values,
 * all little-endian. Both directions check the dimensions before they move a value, and the parser
 * fills a local set, so a refused block leaves the caller's table unchanged.
 */
#include "device/protocol/ForceTableSet.h"

#include <bit>

#include "device/base/ByteReader.h"

namespace {

// Reinterprets the 32 bits without a numeric conversion: bytes 00 00 80 3F give 0x3F800000, which
// is 1.0f.
float LeFloat(const uint8_t* p) { return std::bit_cast<float>(device::Le32(p)); }

}  // namespace

bool ParseForceTableBlock(const uint8_t* data, size_t length, ForceTableSet* out) {
  if (data == nullptr || out == nullptr || length < 4) {
    device::LogDeviceError("force table block of %zu bytes refused\n", length);
    return false;
  }
  const unsigned format = data[0], n = data[1], rows = data[2], cols = data[3];
  if (format != 3 || n == 0 || rows == 0 || cols == 0) {
    device::LogDeviceError("force table block refused: format %u, %u sections of %u x %u\n",
                           format, n, rows, cols);
    return false;
  }
  const size_t section_bytes = 4 + 4 * static_cast<size_t>(rows) * cols;
  // Two sections of 3 x 4 need 2 * (4 + 48) + 4 = 108 bytes. Bytes beyond the need are ignored.
  if (length < section_bytes * n + 4) {
    device::LogDeviceError("force table block of %zu bytes too short for %u sections of %u x %u\n",
                           length, n, rows, cols);
    return false;
  }
  ForceTableSet set;
  set.section_count = static_cast<uint8_t>(n);
  set.sections.resize(n);
  const uint8_t* p = data + 4;
  for (auto& section : set.sections) {
    section.rows = static_cast<uint8_t>(rows);
    section.cols = static_cast<uint8_t>(cols);
    section.basic = LeFloat(p);
    p += 4;
    section.values.resize(static_cast<size_t>(rows) * cols);
    for (float& v : section.values) {
      v = LeFloat(p);
      p += 4;
    }
  }
  *out = std::move(set);
  return true;
}

bool SerializeForceTable(const ForceTableSet& table, uint8_t* out, size_t* size) {
  if (size == nullptr) return false;
  const size_t n = table.sections.size();
  if (n == 0 || n > 255) {
    device::LogDeviceError("force table of %zu sections cannot be stored\n", n);
    return false;
  }
  const ForceTableSection& first = table.sections.front();
  const size_t rows = first.rows, cols = first.cols;
  if (rows == 0 || cols == 0) {
    device::LogDeviceError("force table of %zu x %zu cannot be stored\n", rows, cols);
    return false;
  }
  for (const ForceTableSection& section : table.sections) {
    // The header holds one rows and cols pair for all sections, so a section of another size could
    // not be read back.
    if (section.rows != rows || section.cols != cols || section.values.size() != rows * cols) {
      device::LogDeviceError("force table sections differ in size; not stored\n");
      return false;
    }
  }
  const size_t total = ForceTableBlob::TotalSize(n, rows, cols);
  // A null out asks for the size. With a buffer, *size is its capacity and is left as it is; too
  // small a capacity returns false before a byte is written.
  if (out == nullptr) {
    *size = total;
    return true;
  }
  if (*size < total) return false;
  out[0] = ForceTableBlob::kFormat;
  out[1] = static_cast<uint8_t>(n);
  out[2] = static_cast<uint8_t>(rows);
  out[3] = static_cast<uint8_t>(cols);
  uint8_t* p = out + ForceTableBlob::kHeaderSize;
  for (const ForceTableSection& section : table.sections) {
    device::PutLe32(p, std::bit_cast<uint32_t>(section.basic));
    p += 4;
    for (float v : section.values) {
      device::PutLe32(p, std::bit_cast<uint32_t>(v));
      p += 4;
    }
  }
  return true;
}
