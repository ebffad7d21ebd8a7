/*
 * Finds the key file, checks who may use it and turns its text into a key. LoadDeviceKey takes the
 * path from the environment or the default, tests the file's type, mode bits and owner before
 * reading, and leaves the text to ParseDeviceKey. A failed step ends the load with a reason that
 * names the path but not the content.
 */
#include "unitprofile/UnitProfileSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace unitprofile {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseDeviceKey(const std::string& text, DeviceKey* key) {
  size_t b = 0, e = text.size();
  while (b < e && Space(text[b])) ++b;
  while (e > b && Space(text[e - 1])) --e;
  if (e - b != 2 * kDeviceKeyBytes) return false;
  // Filled apart from *key, so that a bad digit halfway leaves the caller's key as it was.
  DeviceKey parsed{};
  for (size_t i = 0; i < kDeviceKeyBytes; ++i) {
    const int hi = HexDigit(text[b + 2 * i]);
    const int lo = HexDigit(text[b + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 0xA5.
    parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *key = parsed;
  return true;
}

std::string DeviceKeyPath() {
  const char* value = std::getenv(kKeyFileVariable);
  // A variable that is set but empty counts as unset.
  return value && *value ? value : kDefaultKeyFile;
}

std::optional<DeviceKey> LoadDeviceKey(std::string* why) {
  const std::string path = DeviceKeyPath();
  const auto fail = [&](const std::string& reason) -> std::optional<DeviceKey> {
    if (why) *why = "device key file " + path + ": " + reason;
    return std::nullopt;
  };
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail("not found");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_mode & (S_IROTH | S_IWOTH | S_IXOTH | S_IWGRP))
    return fail("gives access to others (chmod 600 or 640 it)");
  if (st.st_uid != 0 && st.st_uid != geteuid()) return fail("belongs to another user");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  // At most 256 bytes are read, so the digits and the white space before them must lie within that
  // length.
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  DeviceKey key{};
  if (!ParseDeviceKey(text, &key)) return fail("does not hold 64 hexadecimal digits");
  return key;
}

}  // namespace unitprofile
