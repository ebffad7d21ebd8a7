/*
 * Reads the arguments in one pass: plain switches set flags, request switches overwrite code and
 * value together, and value switches also consume the next word through ParseValueWord. Nothing is
 * rejected here; the first unrecognised option is only noted by its index for the caller.
 */
#include "host/HostCommandLine.h"

#include <cstdint>
#include <limits>

#include "foundation/XmlAttributeReaders.h"

namespace host {

int32_t ParseValueWord(std::string_view word) {
  size_t at = 0;
  while (at < word.size() && (word[at] == ' ' || (word[at] >= '\t' && word[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < word.size() && (word[at] == '-' || word[at] == '+')) negative = word[at++] == '-';
  int64_t v = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; ++at) {
    v = v * 10 + (word[at] - '0');
    // The cap is 2147483648, one above the int32 maximum, so "-2147483648" converts exactly while
    // the same digits without a sign end at 2147483647.
    if (v > kLimit) v = kLimit;  // stays far from int64 overflow
  }
  if (negative) return static_cast<int32_t>(-v);  // -2^31 at most
  return static_cast<int32_t>(v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : v);
}

HostCommandLine ParseHostCommandLine(const std::vector<std::string>& argv) {
  HostCommandLine line;
  const size_t count = argv.size();
  for (size_t i = 1; i < count; ++i) {
    const std::string& arg = argv[i];
    if (arg.size() >= 2 && arg[0] == '-') {
      if (arg != "--help" && arg != "-h" && arg != "--version" && line.unknown_index == 0) line.unknown_index = i;
      continue;
    }
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '\\')) continue;
    const std::string_view name = std::string_view(arg).substr(1);
    if (EqualsNoCase(name, "s")) {
      line.hidden_start = true;
    } else if (EqualsNoCase(name, "q")) {
      line.quit = true;
    } else if (EqualsNoCase(name, "calibrate")) {
      line.code = kRequestCalibrate;
      line.value = 0;
    } else if (EqualsNoCase(name, "resetcalibration")) {
      line.code = kRequestResetCalibration;
      line.value = 0;
    } else if (EqualsNoCase(name, "param")) {
      line.code = kRequestParam;
      // Reads the fixed position argv[2], not the word after the switch: "/param 1" gives 1, but
      // "/s /param 1" gives 0.
      line.value = count >= 3 && argv[2] == "1" ? 1 : 0;
    } else if (EqualsNoCase(name, "startup")) {
      line.start_at_logon = true;
    } else if (EqualsNoCase(name, "client")) {
      line.client_mode = true;
    } else {
      int32_t code = -1;
      if (EqualsNoCase(name, "setcalibrationprofile")) code = kRequestCalibrationProfile;
      else if (EqualsNoCase(name, "setautoboot")) code = kRequestAutoBoot;
      else if (EqualsNoCase(name, "setcompositeduplicate")) code = kRequestCompositeDuplicate;
      if (code < 0 && line.unknown_index == 0) line.unknown_index = i;
      if (code < 0 || i + 1 >= count) continue;  // unknown, or a value switch with no value word
      line.code = code;
      // The word is consumed whatever it looks like: "/setautoboot /q" sets value 0 and does not
      // set quit.
      line.value = ParseValueWord(argv[++i]);
    }
  }
  return line;
}

}  // namespace host
