/*
 * Turns the program's arguments into flags and checks the serial that a diagnose request carries.
 * ParseMedicCommandLine fills a MedicCommandLine and passes over words it does not know.
 * DiagnoseRequestSerial then works on that result, refusing a serial that is too long and
 * returning an accepted one in upper case.
 */
#include "medic/dialog/MedicCommandLine.h"

#include <string_view>

#include "medic/ReportLog.h"

namespace JY_ANE {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the whole of `a` (any bytes) with the lower-case word `b`.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != b[i]) return false;
  }
  return true;
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
size_t CharacterCount(const std::string& text) {
  size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx and are not counted: "é1" is the three bytes C3 A9
    // 31 and counts as 2.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

MedicCommandLine ParseMedicCommandLine(const std::vector<std::string>& argv) {
  MedicCommandLine line;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A switch needs a slash or backslash and at least one character after it.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '\\')) continue;
    const std::string_view word = std::string_view(arg).substr(1);
    if (EqualNoCase(word, "s")) {
      line.silent = true;
    } else if (EqualNoCase(word, "q")) {
      line.quit = true;
    } else if (EqualNoCase(word, "resettouchscreendata")) {
      line.reset_touch_screen_data = true;
    } else if (EqualNoCase(word, "diagnoseonly")) {
      line.diagnose_only = true;
    }
  }
  // Recognised only as the first argument, with a slash and a serial behind it.
  if (argv.size() >= 3 && EqualNoCase(argv[1], "/diagnose")) {
    line.diagnose = true;
    line.diagnose_serial = argv[2];
  }
  return line;
}

// Empty both when nothing was requested and when the serial was refused; the diagnose flag tells
// the two apart.
std::optional<std::string> DiagnoseRequestSerial(const MedicCommandLine& line) {
  if (!line.diagnose) return std::nullopt;
  const size_t length = CharacterCount(line.diagnose_serial);
  if (length > kMaxDiagnoseSerialChars) {
    ReportLogPrintf("[DiagnoseSerial refused: %zu characters, at most %zu]\n", length,
                    kMaxDiagnoseSerialChars);
    return std::nullopt;
  }
  std::string serial = line.diagnose_serial;
  for (char& c : serial) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return serial;
}

}  // namespace JY_ANE
