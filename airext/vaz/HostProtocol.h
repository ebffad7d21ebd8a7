// The line protocol of AirExtHost, which drives a loaded extension from standard input.
//
// Input lines, fields separated by tabs:
//   NAME<TAB>ARG...          calls the extension's function NAME; each ARG is
//                            s:TEXT (String), i:N (int32), b:0|1 (Boolean),
//                            a:T1,T2,... (Array of String; "a:" is empty), n: (null)
//   wait<TAB>CODE<TAB>MS     prints the events that arrive as event<TAB>CODE<TAB>LEVEL,
//                            up to and including the first with code CODE; "timeout"
//                            when none came within MS milliseconds; MS is a decimal
//                            count of 0 to 3600000 (one hour), anything else is refused
// Answers: NAME<TAB>KIND:VALUE, KIND as above (an array prints its length).
// Texts (arguments, answers, event codes and levels) escape "\" as "\\", a tab as "\t"
// and a line feed as "\n"; an array element may hold "\," for a comma.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "airext/vaz/VazRuntime.h"

namespace vaz {

std::string EscapeText(std::string_view text);
// False for a "\" followed by anything but "\", "t", "n" (or "," when `in_array`),
// or a "\" at the end.
bool UnescapeText(std::string_view text, std::string* out, bool in_array = false);

// One argument field made into a runtime object; false (with `error`) when malformed.
bool MakeArgument(std::string_view field, FREObject* object, std::string* error);

// The answer text of a result object: "b:1", "i:-1", "s:TEXT", "n:", "a:LENGTH";
// "?:" for a handle that names no object.
std::string FormatResult(FREObject object);

// The longest wait a "wait" line may ask for, in milliseconds.
inline constexpr uint32_t kMaxWaitMs = 3600000;
// The MS field of a "wait" line: decimal digits only (no sign) and at most kMaxWaitMs.
// False for anything else (negative, too large, empty, trailing characters).
bool ParseWaitMs(std::string_view field, uint32_t* ms);

// Splits a line at tabs.
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace vaz
