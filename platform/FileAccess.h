// Checks on who may read a file, and the safe open of a regular file.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// True when `path` is a regular file owned by the current user that nobody else may
// read or write (no group or other permission bits). Otherwise false, with the
// reason in *why (when given).
bool IsOwnerOnlyFile(const std::string& path, std::string* why = nullptr);


// True when this process may create files in the folder `path`. Otherwise false, with
// the reason in *why (when given).
bool IsWritableFolder(const std::string& path, std::string* why = nullptr);


// Opens `path` as a regular file only, for the files a program keeps in its data and
// program folders. A link as the last component is not followed (O_NOFOLLOW: fails
// with ELOOP), and the open never waits (O_NONBLOCK, cleared once the file is known to
// be regular), so a FIFO, socket or device in the file's place is refused at once
// (EINVAL, nothing read or written; a FIFO opened for writing fails with ENXIO).
// `mode` is fopen's ("r", "rb", "r+", "r+b", "w", "wb", "w+", "w+b", "a", "ab");
// created files get 0666 less the umask, and a write mode empties the file only once
// it is known to be regular. Returns the stream (the caller closes it), or null with
// errno set.
std::FILE* OpenRegularFile(const std::string& path, const char* mode);

}  // namespace platform
