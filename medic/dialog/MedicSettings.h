// KavrelMedic's settings file, "medic.conf" in the data folder: "key = value" lines,
// '#' starts a comment line. It must be readable by its owner only; another file is
// refused without being read. Known key:
//
//   expert_code   the three-digit code of the inspection tool's expert mode; without
//                 it (no file, or no valid code) the expert mode is reached only by
//                 the right click on the expert button
#pragma once

#include <optional>
#include <string>

namespace JY_ANE {

// "<data folder>/medic.conf".
std::string MedicSettingsPath();

// The expert code of the file at `path`: exactly three decimal digits. None (logged
// when the file exists) for a missing, shared, unreadable or malformed file. At most
// the first 4096 bytes are read.
std::optional<std::string> ReadExpertCode(const std::string& path);

}  // namespace JY_ANE
