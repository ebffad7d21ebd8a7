// The version file of an installed suite: "VERSION" in a folder (the program folder,
// where the build writes it, or a brand's install folder), whose first line is the
// version text, for instance "4.2104.1.13479".
#pragma once

#include <string>

namespace foundation {

inline constexpr char kVersionFileName[] = "VERSION";
// The most bytes read from the file; a longer first line is cut there.
inline constexpr size_t kVersionFileMaxBytes = 255;
// What the reports write when there is no version to read.
inline constexpr char kVersionNotFound[] = "not found";

// Reads the first line of <folder>/VERSION (at most kVersionFileMaxBytes bytes; a
// trailing '\r' and blanks at both ends dropped) into `*version`. False, `*version`
// untouched, when the file cannot be read, the line is empty, or it holds a control
// byte (a NUL, a line feed of an old Mac file, ...): the last two are logged as an
// error of the file.
bool ReadVersionFile(const std::string& folder, std::string* version);

// The version of <folder>/VERSION as above, or kVersionNotFound.
std::string VersionTextOrNotFound(const std::string& folder);

}  // namespace foundation
