/*
 * Converts texts between UTF-8, wide strings and UTF-16 and compares the results with units
 * written out by hand. Well-formed text has to survive the way there and back, by the direct
 * routes as well as through the wide form. Malformed input has to yield U+FFFD instead of an
 * error. The wide form holds one code point per element.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace platform_text_test {
namespace {

TEST(TextTest, RoundTripsAcrossPlanesAndSurrogatePairs) {
  const std::string utf8 = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // A é 中 😀
  const std::wstring wide = platform::Utf8ToWide(utf8);
  EXPECT_EQ(wide, (std::wstring{L'A', 0xE9, 0x4E2D, 0x1F600}));
  EXPECT_EQ(platform::WideToUtf8(wide), utf8);
  const std::u16string u16 = platform::WideToUtf16(wide);
  // The last character needs two units: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give
  // 0xD800 + 0x3D and lower ten bits 0xDC00 + 0x200.
  EXPECT_EQ(u16, (std::u16string{u'A', 0xE9, 0x4E2D, 0xD83D, 0xDE00}));
  EXPECT_EQ(platform::Utf16ToWide(u16), wide);
  EXPECT_EQ(platform::Utf8ToUtf16(utf8), u16);
  EXPECT_EQ(platform::Utf16ToUtf8(u16), utf8);
}

TEST(TextTest, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  // A malformed sequence of several bytes yields a single U+FFFD, and a valid byte after a cut one
  // is kept.
  const Case cases[] = {
      {"a\xFF" "b", {L'a', 0xFFFD, L'b'}},           // not a lead byte
      {"\xC3", {0xFFFD}},                             // cut sequence at the end
      {"\xC3" "a", {0xFFFD, L'a'}},                   // lead byte without continuation
      {"\xC0\xAF", {0xFFFD}},                         // overlong
      {"\xED\xA0\x80", {0xFFFD}},                     // encoded surrogate
      {"\xF4\x90\x80\x80", {0xFFFD}},                 // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide);
  // Lone surrogates in UTF-16 and out-of-range wide values.
  EXPECT_EQ(platform::Utf16ToWide(std::u16string{0xD800, u'x'}), (std::wstring{0xFFFD, L'x'}));
  EXPECT_EQ(platform::Utf16ToWide(std::u16string{0xDC00}), std::wstring{0xFFFD});
  EXPECT_EQ(platform::WideToUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), "\xEF\xBF\xBD");
}

TEST(TextTest, LongTextsConvertWhole) {
  std::string utf8;
  for (int i = 0; i < 5000; ++i) utf8 += "\xE4\xB8\xAD";  // 5000 × 中, 15000 bytes
  const std::wstring wide = platform::Utf8ToWide(utf8);
  EXPECT_EQ(wide, std::wstring(5000, static_cast<wchar_t>(0x4E2D)));
  EXPECT_EQ(platform::WideToUtf8(wide), utf8);
}

TEST(TextTest, Utf16LeBytesAreLittleEndian) {
  std::vector<uint8_t> bytes;
  platform::AppendUtf16Le(bytes, u"A\u4E2D");
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0x00, 0x2D, 0x4E}));
  // The count is in 16-bit units, so 2 covers all four bytes.
  EXPECT_EQ(platform::ReadUtf16Le(bytes.data(), 2), u"A\u4E2D");
}

}  // namespace
}  // namespace platform_text_test
