/*
 * Checks serial text and copies it to a narrow string through one template, so narrow and wide
 * serials obey the same rules.
 */
#include "device/base/SafeFileName.h"

namespace device {
namespace {

bool IsSafeChar(unsigned c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

template <typename Char>
std::string MakePiece(std::basic_string_view<Char> serial) {
  const size_t end = serial.find(Char(0));
  if (end != std::basic_string_view<Char>::npos) serial = serial.substr(0, end);
  if (serial.empty() || serial.size() > kMaxSafeFileNameLength) return {};
  std::string out;
  out.reserve(serial.size());
  for (Char c : serial) {
    // A plain char may be negative; the unsigned type turns it into a code from 128 to 255, which
    // IsSafeChar refuses.
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    if (!IsSafeChar(code)) return {};
    out.push_back(static_cast<char>(code));
  }
  return out;
}

}  // namespace

std::string SafeFileNamePiece(std::string_view serial) { return MakePiece(serial); }

std::string SafeFileNamePiece(std::wstring_view serial) { return MakePiece(serial); }

bool IsSafeFileNamePiece(std::string_view piece) {
  // MakePiece cuts at a NUL, so such a piece comes back shorter and the sizes differ. Empty needs
  // its own test because 0 would equal 0.
  return !piece.empty() && MakePiece(piece).size() == piece.size();
}

}  // namespace device
