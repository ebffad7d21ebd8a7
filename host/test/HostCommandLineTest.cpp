/*
 * Checks how an argument list becomes a HostCommandLine and how the startup flag file is read and
 * written. The parser test is a table: each row's arguments go behind a program name, through
 * ParseHostCommandLine, and the whole result is compared with an expected value built by the small
 * helpers below. The flag tests run on a temporary data folder from HostTestHome, so they create,
 * replace and remove startup.dat freely. Both halves pin the same lenient number reading: leading
 * digits count, other text gives 0, and too large a number is clamped to the int32_t limit.
 */
#include "host/HostCommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/StartupFlag.h"
#include "host/test/HostTestHome.h"

namespace host_host_command_line_test {
namespace {

using host::HostCommandLine;

// One row of the parser table. Because `args` leaves out the program name, args[0] is argv index
// 1, which is the numbering `unknown_index` uses.
struct ParseCase {
  std::vector<std::string> args;  // after the program name
  HostCommandLine expected;
};

// Starts from a default HostCommandLine, so a row states only what differs from the defaults.
HostCommandLine Line(int32_t code, int32_t value = 0) {
  HostCommandLine line;
  line.code = code;
  line.value = value;
  return line;
}

// Takes the line by value and returns the changed copy, so calls nest to set several flags and the
// shared `plain` is never altered.
HostCommandLine With(HostCommandLine line, bool HostCommandLine::*flag) {
  line.*flag = true;
  return line;
}

// `line` with the first unknown option at argv index `index`.
HostCommandLine Unknown(HostCommandLine line, size_t index) {
  line.unknown_index = index;
  return line;
}

// Brackets each argument so that an empty one still shows in a failure message: {"", "1"} prints
// as [][1].
std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "]";
  return text;
}

// Two rules are easy to miss in the table. /param looks only at the second argument, while the
// /set... switches take the word right after themselves, wherever they stand. Only the first
// unknown option is reported: for /s --bogus -x the index is 2, that of --bogus.
TEST(HostCommandLineTest, SwitchesAsTheTrayReadsThem) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const HostCommandLine plain;
  const std::vector<ParseCase> cases = {
      {{}, plain},
      {{""}, plain},
      {{"/"}, plain},                        // one character: not a switch
      {{"\\"}, plain},
      {{"-s"}, Unknown(plain, 1)},           // a hyphen does not introduce a switch: refused
      {{"s"}, plain},
      {{"/s"}, With(plain, &HostCommandLine::hidden_start)},
      {{"/S"}, With(plain, &HostCommandLine::hidden_start)},
      {{"\\s"}, With(plain, &HostCommandLine::hidden_start)},
      {{"/q"}, With(plain, &HostCommandLine::quit)},
      {{"/client"}, With(plain, &HostCommandLine::client_mode)},
      {{"/startup"}, With(plain, &HostCommandLine::start_at_logon)},
      {{"/CaLiBrAtE"}, Line(2)},
      {{"/calibratex"}, Unknown(plain, 1)},  // unknown switches set nothing and are refused
      {{"/resetcalibration"}, Line(3)},
      {{"/calibrate", "/resetcalibration"}, Line(3)},  // the last code wins
      {{"/setautoboot", "1", "/calibrate"}, Line(2)},
      {{"/calibrate", "/s"}, With(Line(2), &HostCommandLine::hidden_start)},
      {{"/param", "1"}, Line(4, 1)},
      {{"/param", "0"}, Line(4, 0)},
      {{"/param"}, Line(4, 0)},
      {{"/x", "/param", "1"}, Unknown(Line(4, 0), 1)},  // the second argument is "/param", not "1"
      {{"/param", "01"}, Line(4, 0)},        // exactly "1"
      {{"/setcalibrationprofile", "3"}, Line(5, 3)},
      {{"/setcalibrationprofile", "12abc"}, Line(5, 12)},
      {{"/setautoboot", "1"}, Line(6, 1)},
      {{"/setautoboot"}, plain},             // no value word: ignored, code 0 (show)
      {{"/setautoboot", "abc"}, Line(6, 0)},
      {{"/SETAUTOBOOT", "99999999999"}, Line(6, kMax)},
      {{"/setautoboot", "-99999999999"}, Line(6, std::numeric_limits<int32_t>::min())},
      {{"/setautoboot", "/s"}, Line(6, 0)},  // the value word is taken, even a switch
      {{"/setcompositeduplicate", "1"}, Line(7, 1)},
      {{"/setcompositeduplicate", " -2"}, Line(7, -2)},
      {{"/setautoboot", "-1"}, Line(6, -1)},  // a value word is no option
      {{"--help"}, plain},                    // answered by the program
      {{"-h", "--version"}, plain},
      {{"/s", "--bogus", "-x"}, Unknown(With(plain, &HostCommandLine::hidden_start), 2)},
      {{"/startup", "/client", "/setcalibrationprofile", "2", "/s"},
       With(With(With(Line(5, 2), &HostCommandLine::start_at_logon), &HostCommandLine::client_mode),
            &HostCommandLine::hidden_start)},
  };
  for (const ParseCase& c : cases) {
    std::vector<std::string> argv = {"KavrelHost"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const HostCommandLine got = host::ParseHostCommandLine(argv);
    EXPECT_EQ(got, c.expected) << Join(c.args) << ": got code " << got.code << " value " << got.value
                               << " quit " << got.quit << " logon " << got.start_at_logon << " hidden "
                               << got.hidden_start << " client " << got.client_mode << " unknown "
                               << got.unknown_index;
  }
  EXPECT_EQ(host::ParseHostCommandLine({}), plain);  // no program name at all
}

class StartupFlagTest : public hosttest::HostTestHome {};

// The cases cover a missing file, an empty one, binary bytes, an overflowing number and a folder
// in the file's place; none may throw.
TEST_F(StartupFlagTest, ReadsTheLeadingNumberAndZeroForAnythingElse) {
  EXPECT_EQ(host::StartupFlagPath(), Home("startup.dat"));
  EXPECT_EQ(host::ReadStartupFlag(), 0);  // missing
  const struct {
    std::string content;
    int expected;
  } cases[] = {
      {"1", 1}, {"0", 0}, {"", 0}, {"abc", 0}, {"12abc", 12}, {" 7\n", 7},
      {std::string("\0\x01\xff\x80", 4), 0}, {"99999999999", std::numeric_limits<int32_t>::max()},
  };
  // WriteText truncates, so no case sees what the one before it left behind.
  for (const auto& c : cases) {
    hosttest::WriteText(Home("startup.dat"), c.content);
    EXPECT_EQ(host::ReadStartupFlag(), c.expected) << c.content;
  }
  // The file has to go first, since a directory cannot be created under a name that a file holds.
  std::filesystem::remove(Home("startup.dat"));
  std::filesystem::create_directory(Home("startup.dat"));
  EXPECT_EQ(host::ReadStartupFlag(), 0);
  EXPECT_FALSE(host::WriteStartupFlag(1));  // a folder of that name: not written, no throw
}

// Any nonzero flag is stored as 1, so 5 and -1 both read back as 1. The text is compared exactly,
// which would catch a trailing newline.
TEST_F(StartupFlagTest, WritesOneOrZeroWithoutLineEnd) {
  for (const auto& [flag, text] : {std::pair{5, "1"}, std::pair{0, "0"}, std::pair{-1, "1"}}) {
    ASSERT_TRUE(host::WriteStartupFlag(flag));
    EXPECT_EQ(hosttest::ReadText(Home("startup.dat")), text);
    EXPECT_EQ(host::ReadStartupFlag(), flag != 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace host_host_command_line_test
