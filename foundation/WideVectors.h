// Byte passes that use the processor's wider vectors where it has them, for every
// layer above this one (the light path, the touch image).
//
// A pass is written once, as an always-inlined body (over a lane type where it works
// on bytes: 16 one-byte lanes, or 32 where AVX2 runs), and compiled twice from it: a
// baseline function and one built for AVX2. ChooseWide picks one of the two; the
// caller keeps the choice in a function-local static, so it is made once, on the
// first call, and costs a predictable branch afterwards. Both functions compute the
// same bytes (integer arithmetic only): the choice changes the speed, never a result.
//
// The loader's indirect functions (target_clones) are not used: their resolvers run
// while the program is being relocated, before any sanitizer runtime is ready, and a
// program built with ThreadSanitizer crashed there before main.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAVREL_WIDE_VECTORS 1
#define KAVREL_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KAVREL_WIDE_VECTORS 0
#define KAVREL_TARGET_AVX2
#endif
#define KAVREL_PASS_BODY inline __attribute__((always_inline))

namespace foundation {

using ByteLanes16 = uint8_t __attribute__((vector_size(16)));
using ByteLanes32 = uint8_t __attribute__((vector_size(32)));

// True when the processor (and the system, which must save the wide registers) runs
// AVX2 code. Asked once per process.
inline bool ProcessorRunsAvx2() {
#if KAVREL_WIDE_VECTORS
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return runs;
#else
  return false;
#endif
}

// `wide` where the processor runs AVX2 code, otherwise `baseline`.
template <typename Function>
Function ChooseWide(Function wide, Function baseline) {
  return ProcessorRunsAvx2() ? wide : baseline;
}

}  // namespace foundation
