/*
 * Walks the raw bytes of an OSC bundle or message and reports the first structural fault found,
 * without building any values. The bundle check steps from one element's size word to the next;
 * the message check measures the address and the type-tag string, then moves one position through
 * the arguments as the tags demand. Both keep that position at or below the size, so the unsigned
 * count of bytes left cannot wrap.
 */
#include "tuio/OscPacketCheck.h"

#include <cstdint>
#include <cstring>

namespace TUIO {
namespace {

uint32_t ReadBigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

// The size of the padded OSC string at `at` (its NUL and the NULs up to the next
// multiple of 4), or 0 when it is not ended, or not padded with NULs, before `end`.
size_t PaddedStringSize(const char* data, size_t at, size_t end) {
  const void* nul = std::memchr(data + at, '\0', end - at);
  if (nul == nullptr) return 0;
  const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - (data + at));
  // Adding 4 before rounding down leaves room for at least one NUL: length 3 gives 4, length 4
  // gives 8.
  const size_t padded = (length + 4) & ~size_t{3};
  if (padded > end - at) return 0;
  for (size_t i = length; i < padded; ++i) {
    if (data[at + i] != '\0') return 0;
  }
  return padded;
}

}  // namespace

const char* CheckOscBundleFrame(const char* data, size_t size) {
  if (data == nullptr || size < 16) return "bundle shorter than its head";
  if (size % 4 != 0) return "bundle size not a multiple of four";
  if (std::memcmp(data, "#bundle", 8) != 0) return "no bundle head";
  // A bundle of exactly 16 bytes has no elements and passes.
  size_t at = 16;
  while (at < size) {
    if (size - at < 4) return "element size word cut off";
    const uint32_t element = ReadBigEndian32(data + at);
    at += 4;
    // Sizes above 0x7fffffff would be negative as signed 32-bit values; -4 arrives as 0xfffffffc.
    if (element == 0 || element > 0x7fffffffu) return "element size not above zero";
    if (element % 4 != 0) return "element size not a multiple of four";
    if (element > size - at) return "element larger than its bundle";
    at += element;
  }
  return nullptr;
}

const char* CheckOscMessage(const char* data, size_t size) {
  if (data == nullptr || size == 0) return "empty message";
  if (size % 4 != 0) return "message size not a multiple of four";
  if (data[0] != '/') return "address does not begin with '/'";
  const size_t address = PaddedStringSize(data, 0, size);
  if (address == 0) return "address not ended inside the message";
  size_t at = address;
  if (at == size || data[at] != ',') return "no type tags";
  const size_t tags_size = PaddedStringSize(data, at, size);
  if (tags_size == 0) return "type tags not ended inside the message";
  // The tag loop may run to the NUL without a bound, because PaddedStringSize has found that NUL
  // inside the message.
  const char* tag = data + at + 1;
  at += tags_size;
  int array_level = 0;
  for (; *tag != '\0'; ++tag) {
    size_t need = 0;
    switch (*tag) {
      case 'i': case 'f': case 'c': case 'r': case 'm':
        need = 4;
        break;
      case 'h': case 't': case 'd':
        need = 8;
        break;
      // These tags carry no argument bytes, so need stays 0.
      case 'T': case 'F': case 'N': case 'I':
        break;
      case '[':
        ++array_level;
        break;
      case ']':
        if (--array_level < 0) return "array end without its begin";
        break;
      case 's': case 'S':
        if (at == size) return "argument beyond the message";
        need = PaddedStringSize(data, at, size);
        if (need == 0) return "string argument not ended inside the message";
        break;
      case 'b': {
        if (size - at < 4) return "argument beyond the message";
        // Held in 64 bits so that rounding up a size near 0xffffffff cannot wrap. A 5-byte blob
        // needs 4 + 8 = 12 bytes.
        const uint64_t blob = ReadBigEndian32(data + at);
        const uint64_t padded = 4 + ((blob + 3) & ~uint64_t{3});
        if (padded > size - at) return "blob larger than the message";
        need = static_cast<size_t>(padded);
        break;
      }
      default:
        return "unknown type tag";
    }
    if (need > size - at) return "argument beyond the message";
    at += need;
  }
  if (array_level != 0) return "array begin without its end";
  return nullptr;
}

}  // namespace TUIO
