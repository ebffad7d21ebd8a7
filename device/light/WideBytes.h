// Byte passes of the light path that use the processor's wider vectors where it has
// them.
//
// A pass is written once, as an always-inlined body over a lane type (16 one-byte
// lanes, or 32 where AVX2 runs), and compiled twice from it: a baseline function and
// one built for AVX2. DeviceRunsAvx2 tells which of the two to call; it asks the
// processor once per process (the answer also says that the system saves the wide
// registers). Both functions compute the same bytes: the choice changes the speed,
// never a result.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAVREL_DEVICE_WIDE 1
#define KAVREL_DEVICE_AVX2 __attribute__((target("avx2")))
#else
#define KAVREL_DEVICE_WIDE 0
#define KAVREL_DEVICE_AVX2
#endif
#define KAVREL_DEVICE_PASS_BODY inline __attribute__((always_inline))

namespace device {

using ByteLanes16 = uint8_t __attribute__((vector_size(16)));
using ByteLanes32 = uint8_t __attribute__((vector_size(32)));

inline bool DeviceRunsAvx2() {
#if KAVREL_DEVICE_WIDE
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return runs;
#else
  return false;
#endif
}

}  // namespace device
