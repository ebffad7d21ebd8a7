// platform's device path reader (linux_devices::ParsePath) on the input as a path,
// one character per byte. A path it accepts never names a file outside its folder.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/LinuxDevices.h"

KAVREL_FUZZ_ENTRY {
  std::wstring path;
  path.reserve(size);
  for (size_t i = 0; i < size; ++i) path.push_back(static_cast<wchar_t>(data[i]));
  platform::linux_devices::ParsedPath parsed;
  if (!platform::linux_devices::ParsePath(path, &parsed)) return 0;
  for (const std::string* piece : {&parsed.node, &parsed.port}) {
    FUZZ_CHECK(piece->find('/') == std::string::npos);
    FUZZ_CHECK(*piece != "." && *piece != "..");
  }
  return 0;
}
