/*
 * Splits a reply at its first NUL into name and payload, then uses the first form that fits:
 * version, number, quoted text or hexadecimal. The order matters: four printable bytes read as a
 * number, not as text.
 */
#include "helper/ReplyText.h"

#include <cstdio>
#include <cstring>

#include "foundation/VersionBlock.h"

std::string ReadableReply(const uint8_t* bytes, size_t length) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(bytes, 0, length));
  const size_t name_length = nul == nullptr ? length : static_cast<size_t>(nul - bytes);
  if (name_length == 0) return "(a reply without a name)\n";
  std::string line(reinterpret_cast<const char*>(bytes), name_length);
  // Without a NUL the payload starts at the end, so its length comes to 0.
  const uint8_t* payload = nul == nullptr ? bytes + length : nul + 1;
  size_t payload_length = static_cast<size_t>(bytes + length - payload);
  VersionBlock version;
  if (line == "GetVersion" && VersionBlock::FromBytes(payload, payload_length, &version)) {
    return line + ": " + version.VersionText() + "\n";
  }
  if (payload_length == 4) {  // a status or a count
    const uint32_t u = payload[0] | (payload[1] << 8) | (payload[2] << 16) | (static_cast<uint32_t>(payload[3]) << 24);
    return line + ": " + std::to_string(static_cast<int32_t>(u)) + "\n";
  }
  // Trailing zeros go before the text test, so a NUL-terminated string still counts as text.
  size_t used = payload_length;
  while (used > 0 && payload[used - 1] == 0) --used;
  bool text = used > 0;
  for (size_t i = 0; i < used && text; ++i) text = payload[i] >= 0x20 && payload[i] < 0x7F;
  if (text) return line + ": \"" + std::string(reinterpret_cast<const char*>(payload), used) + "\"\n";
  if (used > 0) line += ":";
  char hex[4];
  for (size_t i = 0; i < used; ++i) {
    std::snprintf(hex, sizeof(hex), " %02x", payload[i]);
    line += hex;
  }
  // Eight zero bytes read "Name (8 zero bytes)", without a colon.
  if (payload_length > used) line += " (" + std::to_string(payload_length - used) + " zero bytes)";
  return line + "\n";
}
