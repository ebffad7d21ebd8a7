// Which sanitizers the including source is compiled with, the same under both
// compilers: clang tells through __has_feature, gcc through __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__ (clang 14 defines neither of those, gcc 12 has no
// __has_feature). Every source that behaves differently under a sanitizer, and every
// test that skips or loosens a check under one, asks here and nowhere else.
//
//   #include "platform/Sanitizers.h"
//   #if KAVREL_THREAD_SANITIZER ... #endif       (always defined, 0 or 1: use #if)
//   if constexpr (platform::kThreadSanitizer) ...
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVREL_THREAD_SANITIZER 1
#endif
#if __has_feature(address_sanitizer)
#define KAVREL_ADDRESS_SANITIZER 1
#endif
#endif

#if !defined(KAVREL_THREAD_SANITIZER) && defined(__SANITIZE_THREAD__)
#define KAVREL_THREAD_SANITIZER 1
#endif
#if !defined(KAVREL_ADDRESS_SANITIZER) && defined(__SANITIZE_ADDRESS__)
#define KAVREL_ADDRESS_SANITIZER 1
#endif

#ifndef KAVREL_THREAD_SANITIZER
#define KAVREL_THREAD_SANITIZER 0
#endif
#ifndef KAVREL_ADDRESS_SANITIZER
#define KAVREL_ADDRESS_SANITIZER 0
#endif

namespace platform {

inline constexpr bool kThreadSanitizer = KAVREL_THREAD_SANITIZER != 0;
inline constexpr bool kAddressSanitizer = KAVREL_ADDRESS_SANITIZER != 0;

}  // namespace platform
