// The version record the touch engine sends in its "GetVersion" reply, shared with
// the tray program. Wire form (36 bytes, little-endian, no gaps): size (int32, 36),
// major, minor, revision, build (int32 each), tag (16 bytes of text, NUL-padded;
// the last byte is always NUL).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct VersionBlock {
  static constexpr size_t kWireSize = 36;
  static constexpr size_t kTagSize = 16;

  int32_t size = static_cast<int32_t>(kWireSize);
  int32_t major = 0;
  int32_t minor = 0;
  int32_t revision = 0;
  int32_t build = 0;
  std::array<char, kTagSize> tag{};

  // The engine's own version: 4.2104.1.13479, tag "fd2ad".
  static VersionBlock Current();
  // "major.minor.revision.build", as the console banner prints it.
  std::string VersionText() const;

  std::array<uint8_t, kWireSize> ToBytes() const;
  // False when fewer than kWireSize bytes are given or the size word is not 36.
  static bool FromBytes(const uint8_t* bytes, size_t length, VersionBlock* out);
};
