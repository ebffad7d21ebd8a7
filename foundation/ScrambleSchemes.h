// The scrambling schemes of the suite's shipped configuration files (".jyx").
//
// These texts are part of a file format: every program of the suite and the build's
// encoder (tools/jyxtool) use exactly these values, so changing one makes every
// existing ".jyx" file read as plain (and fail to parse). They only keep the shipped
// files from being edited by hand; they are not a secret.
//
// A scrambled file is the scheme's header, each byte exclusive-or the key byte at the
// same position, followed by the body, each byte exclusive-or the key byte at
// (body position modulo key length). Schemes are tried in table order.
#pragma once

#include <cstddef>
#include <string_view>

struct ScrambleScheme {
  std::string_view key;     // repeating exclusive-or key
  std::string_view header;  // expected plain header; its length is the header length
};

inline constexpr ScrambleScheme kScrambleSchemes[] = {
    {"Kq7#vT2m!Zp9@Lx4$Rw8%Nc6^B", "KAVREL-CFG-SCR-V1"},
    {"h3&Gd5*Jy1(Fs0)Qe8-Wu2+Mo7=", "KAVREL-CFG-SCR-V2"},
};
inline constexpr size_t kScrambleSchemeCount = sizeof(kScrambleSchemes) / sizeof(kScrambleSchemes[0]);

static_assert(kScrambleSchemeCount == 2);
static_assert(kScrambleSchemes[0].key.size() == 26);
static_assert(kScrambleSchemes[1].key.size() == 27);
static_assert(kScrambleSchemes[0].header.size() == 17);
static_assert(kScrambleSchemes[1].header.size() == 17);
