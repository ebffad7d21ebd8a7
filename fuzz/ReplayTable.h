// The fuzz targets linked into the test build's replay program (fuzz/ReplayMain.cpp),
// by name. The build generates the table (cmake/KavrelFuzzReplay.cmake).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct ReplayTarget {
  const char* name;                         // nullptr ends the table
  int (*run)(const uint8_t* data, size_t size);
};

extern const ReplayTarget kReplayTargets[];

}  // namespace fuzz
