/*
 * Locates the settings file and takes the expert code from it. ReadExpertCode opens the file,
 * checks its permissions, reads one bounded block and goes through it line by line, keeping the
 * code as text.
 */
#include "medic/dialog/MedicSettings.h"

#include <fstream>
#include <string_view>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/FileAccess.h"
#include "platform/Paths.h"

namespace JY_ANE {
namespace {

constexpr size_t kMaxSettingsBytes = 4096;

// Blank text gives an empty view. '\r' is trimmed too, so lines ending in CR LF read the same as
// lines ending in LF. The result points into the caller's text and must not outlive it.
std::string_view TrimSetting(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

void LogSettingsError(const std::string& line) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", line.c_str());
}

}  // namespace

std::string MedicSettingsPath() { return platform::JoinPath(platform::DataDir(), "medic.conf"); }

std::optional<std::string> ReadExpertCode(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string why;
  if (!platform::IsOwnerOnlyFile(path, &why)) {
    LogSettingsError("KavrelMedic: " + path + " " + why + "; it must be readable by its owner only\n");
    return std::nullopt;
  }
  std::vector<char> buffer(kMaxSettingsBytes);
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // Sized by gcount, since a short file fills just part of the buffer.
  const std::string text(buffer.data(), static_cast<size_t>(in.gcount()));
  std::optional<std::string> code;
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = TrimSetting(std::string_view(text).substr(start, end - start));
    start = end + 1;
    // Skipped lines still raise `number`, so a logged line number matches the file.
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || TrimSetting(line.substr(0, eq)) != "expert_code") continue;
    const std::string_view value = TrimSetting(line.substr(eq + 1));
    // The digits are not converted, so "042" keeps its zero; "42" and "12a" are refused. A bad
    // value ends the read at once and drops a code found earlier.
    if (value.size() != 3 || value.find_first_not_of("0123456789") != std::string_view::npos) {
      LogSettingsError("KavrelMedic: " + path + " line " + std::to_string(number) +
               ": expert_code must be three digits; no expert code\n");
      return std::nullopt;
    }
    // The loop goes on, so the last of several valid lines wins: 123 followed by 456 gives 456.
    code = std::string(value);
  }
  return code;
}

}  // namespace JY_ANE
