// Splitting option lines and program lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/installer/InstallerCommandLine.h"

namespace installer_command_line_test {
namespace {

using installer::SplitCommandLine;
using installer::SplitLine;
using installer::SplitProgramWords;

// One option line with the word and the arguments expected from it.
struct SplitCase {
  std::string line;
  std::string word;
  std::vector<std::string> args;
};

// Each whitespace character cuts, and one empty piece at the very end is dropped. "-w a" with two
// blanks after it falls into "-w", "a", "" and "", of which the last goes, leaving the arguments
// "a" and "".
TEST(SplitCommandLineTest, CutsAtEverySingleWhitespaceCharacter) {
  const SplitCase cases[] = {
      {"-post", "-post", {}},
      {"", "", {}},
      {"-w a", "-w", {"a"}},
      {"-w a ", "-w", {"a"}},             // one trailing whitespace adds nothing
      {"-w a  ", "-w", {"a", ""}},        // two add one empty argument
      {"-w ", "-w", {}},
      {"-w  ", "-w", {""}},
      {"-ishiddeviceexist  USB\\VID_7A3C", "-ishiddeviceexist", {"", "USB\\VID_7A3C"}},
      {" sleep", "", {"sleep"}},          // leading whitespace: an empty word
      {"-x\ta\nb\vc\fd\re", "-x", {"a", "b", "c", "d", "e"}},
      {"-x \"a b\"", "-x", {"\"a", "b\""}},  // quotes mean nothing here
  };
  for (const SplitCase& c : cases) {
    // A new result for each case, so nothing left from an earlier line can satisfy the checks.
    SplitLine split;
    ASSERT_TRUE(SplitCommandLine(c.line.c_str(), &split)) << c.line;
    EXPECT_EQ(split.word, c.word) << c.line;
    EXPECT_EQ(split.args, c.args) << c.line;
  }
}

TEST(SplitCommandLineTest, RefusesNullAndLinesOver1023Bytes) {
  SplitLine split;
  EXPECT_FALSE(SplitCommandLine(nullptr, &split));
  // 3 + 1020 = 1023 bytes, the longest line accepted; one more byte is refused below.
  const std::string longest = "-x " + std::string(1020, 'a');
  ASSERT_EQ(longest.size(), 1023u);
  ASSERT_TRUE(SplitCommandLine(longest.c_str(), &split));
  EXPECT_EQ(split.args, std::vector<std::string>{std::string(1020, 'a')});
  EXPECT_FALSE(SplitCommandLine((longest + "a").c_str(), &split));
}

// Unlike option lines, a run of whitespace counts as one cut here. Quotes are removed and may open
// inside a word, so x"y z"w becomes "xy zw"; a pair with nothing in it still makes an empty word,
// and an open quote runs to the end.
TEST(SplitProgramWordsTest, QuotesGroupWordsAndBackslashesStay) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"devcon.exe rescan", {"devcon.exe", "rescan"}},
      {R"(devcon.exe remove "ROOT\JYVHID")", {"devcon.exe", "remove", R"(ROOT\JYVHID)"}},
      {R"(p "a b"  c\d "")", {"p", "a b", R"(c\d)", ""}},
      {R"(p x"y z"w)", {"p", "xy zw"}},
      {R"(p "open to the end)", {"p", "open to the end"}},
      {"  lead\ttab\nline  ", {"lead", "tab", "line"}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(SplitProgramWords(line), words) << line;
}

}  // namespace
}  // namespace installer_command_line_test
