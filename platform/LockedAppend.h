// Appending to a file that several threads and processes share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends `data` to the file `path` (created with mode 0644 when missing) under an
// exclusive flock of the file, so that writers in this and other processes never
// interleave. When the file already holds `rotate_at` bytes or more (0: never), it is
// first renamed to `rotated_path` (replacing an older one) and a new file is started;
// the size test, the rename and the append all happen under the lock, so one full
// file is rotated exactly once. Each call opens the file anew, so calls on threads
// of one process exclude each other through the flock as well.
// False when the file could not be opened, locked or fully written; nothing throws.
bool AppendLocked(const std::string& path, std::string_view data, uint64_t rotate_at,
                  const std::string& rotated_path);

}  // namespace platform
