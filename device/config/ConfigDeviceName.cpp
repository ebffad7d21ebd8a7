/*
 * Builds and splits the pseudo device paths that name configured touch sources, so that one string
 * leads back to both file and source.
 */
#include "device/config/ConfigDeviceName.h"

#include "foundation/SystemServices.h"

namespace device {

bool ParseConfigDeviceName(std::wstring_view name, std::wstring* file_part,
                           std::wstring* name_part) {
  if (name.size() < kConfigDevicePrefix.size() ||
      CompareNoCaseW(name.substr(0, kConfigDevicePrefix.size()), kConfigDevicePrefix) != 0) {
    return false;
  }
  const std::wstring_view rest = name.substr(kConfigDevicePrefix.size());
  // Searching from the end lets the path hold "#": "#cfg#/a#b/s.jyx#pad" gives "/a#b/s.jyx" and
  // "pad".
  const size_t hash = rest.rfind(L'#');
  if (hash == std::wstring_view::npos) return false;
  if (file_part != nullptr) file_part->assign(rest.substr(0, hash));
  if (name_part != nullptr) name_part->assign(rest.substr(hash + 1));
  return true;
}

bool GetConfigDeviceSerial(std::wstring_view name, std::wstring* serial) {
  if (serial == nullptr) return false;
  return ParseConfigDeviceName(name, nullptr, serial);
}

std::wstring MakeConfigDeviceName(std::wstring_view path, std::string_view source_name) {
  std::wstring name(kConfigDevicePrefix);
  name += path;
  name += L'#';
  name += AnsiToWide(source_name);
  // Lower-casing comes last so that it covers path and source name alike.
  return ToLowerW(name);
}

}  // namespace device
