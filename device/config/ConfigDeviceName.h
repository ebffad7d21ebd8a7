// Names of configured (non-USB) touch sources. Such a source is known by a pseudo
// device path: "#cfg#" + the declaring file's path + "#" + the source's name, the
// whole lower-cased. The name part is everything after the last "#", so a source
// name never holds "#" while the file path may.
#pragma once

#include <string>
#include <string_view>

namespace device {

inline constexpr std::wstring_view kConfigDevicePrefix = L"#cfg#";

// Splits a configured device name. False when the name does not begin with "#cfg#"
// (letter case ignored) or the text after the prefix has no "#". Otherwise the text
// after the prefix is split at its last "#": the file part precedes it, the name
// part follows it; each given output receives its part.
bool ParseConfigDeviceName(std::wstring_view name, std::wstring* file_part,
                           std::wstring* name_part);

// The serial text of a configured source: the name part of its device name. False
// (output untouched) for a name that is not a configured device name.
bool GetConfigDeviceSerial(std::wstring_view name, std::wstring* serial);

// "#cfg#" + path + "#" + source name, lower-cased as a whole.
std::wstring MakeConfigDeviceName(std::wstring_view path, std::string_view source_name);

}  // namespace device
