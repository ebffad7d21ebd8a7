// How the installer library reads its command lines.
//
// An option line (MyDllMain) is an option word and arguments cut at single whitespace
// characters (space, tab, line feed, vertical tab, form feed, carriage return): the
// word ends at the first whitespace character, and every piece after it, empty ones
// included, is an argument, except that a whitespace character at the very end adds
// nothing after it. A program line (Execute) is cut into words at runs of whitespace
// outside double quotes; the quotes are dropped and backslashes are kept as they are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace installer {

// The longest option line MyDllMain takes, in bytes.
inline constexpr size_t kMaxCommandLine = 1023;

bool IsCommandLineSpace(char c);

struct SplitLine {
  std::string word;
  std::vector<std::string> args;
};

// Splits an option line. False (nothing split) when `line` is null or longer than
// kMaxCommandLine bytes.
bool SplitCommandLine(const char* line, SplitLine* out);

// The words of a program line; empty when it holds none.
std::vector<std::string> SplitProgramWords(const std::string& line);

// ASCII case folding and comparison, as the option table and tool names use them.
std::string AsciiLower(std::string text);
std::string AsciiUpper(std::string text);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// `name` without a final ".exe" (any case).
std::string WithoutExeSuffix(const std::string& name);

}  // namespace installer
