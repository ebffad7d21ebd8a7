// Checks on who may read a file.
#pragma once

#include <string>

namespace platform {

// True when `path` is a regular file owned by the current user that nobody else may
// read or write (no group or other permission bits). Otherwise false, with the
// reason in *why (when given).
bool IsOwnerOnlyFile(const std::string& path, std::string* why = nullptr);

}  // namespace platform

namespace platform {

// True when this process may create files in the folder `path`. Otherwise false, with
// the reason in *why (when given).
bool IsWritableFolder(const std::string& path, std::string* why = nullptr);

}  // namespace platform
