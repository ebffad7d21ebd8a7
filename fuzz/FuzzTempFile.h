// A file of the fuzzing process's own, rewritten with each input, for readers that
// take a path. Removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"

namespace fuzz {

inline const std::string& TempFilePath(const char* suffix) {
  static const std::string path = [suffix] {
    std::string pattern = std::string("/tmp/kavrel-fuzz-XXXXXX") + suffix;
    const int fd = mkstemps(pattern.data(), static_cast<int>(std::string(suffix).size()));
    FUZZ_CHECK(fd >= 0);
    close(fd);
    static std::string removed_at_exit = pattern;
    std::atexit([] { std::remove(removed_at_exit.c_str()); });
    return pattern;
  }();
  return path;
}

// Writes `size` bytes to the process's temporary file and returns its path.
inline const std::string& WriteTempFile(const uint8_t* data, size_t size, const char* suffix) {
  const std::string& path = TempFilePath(suffix);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  return path;
}

}  // namespace fuzz
