#include "device/base/SafeFileName.h"

#include <gtest/gtest.h>

#include <string>

namespace device_safe_file_name_test {
using device::IsSafeFileNamePiece;
using device::SafeFileNamePiece;

TEST(SafeFileName, AcceptsLettersDigitsDashUnderscoreAndStopsAtNul) {
  EXPECT_EQ(SafeFileNamePiece(std::string_view("KV-2024_ab09")), "KV-2024_ab09");
  // A fixed 14-byte serial field: the text ends at its first NUL.
  const char field[14] = {'A', 'B', '1', '2', 0, 'x', '/', 0};
  EXPECT_EQ(SafeFileNamePiece(std::string_view(field, sizeof(field))), "AB12");
  EXPECT_EQ(SafeFileNamePiece(std::wstring_view(L"SN00123")), "SN00123");
}

TEST(SafeFileName, AnyUnsafeCharacterNamesNoFile) {
  const std::string unsafe[] = {"",       "..",     "../etc", "a/b",   "a\\b",
                                "a b",    "a.ftd",  "a:b",    "~root", "\xC3\xA9t\xC3\xA9",
                                "name\n", "$(rm)", std::string(65, 'a')};
  for (const auto& s : unsafe) {
    EXPECT_EQ(SafeFileNamePiece(std::string_view(s)), "") << s;
    EXPECT_FALSE(IsSafeFileNamePiece(s)) << s;
  }
  // Wide text: non-ASCII must not be narrowed into something that looks safe
  // (0x142F narrows to 0x2F '/', 0x0141 to 'A').
  EXPECT_EQ(SafeFileNamePiece(std::wstring_view(L"AB\x142F" L"C")), "");
  EXPECT_EQ(SafeFileNamePiece(std::wstring_view(L"\x0141" L"B")), "");
  EXPECT_TRUE(IsSafeFileNamePiece(std::string(64, 'a')));
  EXPECT_FALSE(IsSafeFileNamePiece(std::string_view("ab\0", 3)));
}
}  // namespace device_safe_file_name_test
