// The relay's command line as one forwarded message, and the pipe message the running
// relay acts on.
#include "relay/RelayCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relay_command_line_test {
namespace {

using relay::BuildForwardBuffer;
using relay::ParseRelayPipeCommand;
using relay::RelayPipeCommand;
using Bytes = std::vector<uint8_t>;

// The name's bytes and a closing NUL, the form a command has in a message; an empty name gives the
// single byte 0.
Bytes Name(const std::string& name) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  return b;
}
// Appends v as four bytes, lowest first: 1 becomes 1, 0, 0, 0 and -3 becomes FD, FF, FF, FF. The
// unsigned copy keeps the shifts free of the sign.
Bytes Value(Bytes b, int32_t v) {
  const uint32_t bits = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return b;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Switches match in either case and after a slash or a backslash. /s sets the silent flag and adds
// no bytes, so alone it leaves the buffer empty, while no arguments at all give display.
TEST(RelayCommandLineTest, ForwardBufferHoldsTheSwitchesInArgumentOrder) {
  struct Case {
    std::vector<std::string> args;
    Bytes bytes;
    bool silent;
    bool quit;
  };
  // A value switch takes its number from the next argument, but that argument is then read as a
  // switch too: /setdisplay /q gives setdisplay with 0 and also quit. 2x counts as 2, and
  // 99999999999 stops at 2147483647. A negative number is kept for setsingledisplay but leaves
  // setdisplay and notifyscreentype without a value.
  const std::vector<Case> cases = {
      {{}, Name("display"), false, false},
      {{"/s"}, {}, true, false},
      {{"/S"}, {}, true, false},
      {{"/q"}, Name("quit"), false, true},
      {{"\\Q"}, Name("quit"), false, true},
      {{"/setdisplay", "-1"}, Name("setdisplay"), false, false},  // no value for a negative mode
      {{"/setdisplay", "1", "/setautoset", "0"},
       Cat(Value(Name("setdisplay"), 1), Value(Name("setautoset"), 0)), false, false},
      {{"/setsingledisplay", "-3"}, Value(Name("setsingledisplay"), -3), false, false},
      {{"/notifyscreentype", "2x"}, Value(Name("notifyscreentype"), 2), false, false},
      {{"/notifyscreentype", "-2"}, Name("notifyscreentype"), false, false},
      {{"/setautoset", "on"}, Value(Name("setautoset"), 0), false, false},  // no number: 0
      {{"/setdisplay"}, {}, false, false},                                    // no argument follows
      {{"/setdisplay", "/q"}, Cat(Value(Name("setdisplay"), 0), Name("quit")), false, true},
      {{"/setdisplay", "99999999999"}, Value(Name("setdisplay"), 2147483647), false, false},
      {{"hello", "/", "-x", "/unknown"}, {}, false, false},  // no switch of the table
      {{"/s", "/setdisplay", "2"}, Value(Name("setdisplay"), 2), true, false},
  };
  for (const Case& c : cases) {
    const relay::ForwardBuffer buffer = BuildForwardBuffer(c.args);
    const auto view = buffer.View();
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(Bytes(view.begin(), view.end()), c.bytes) << label;
    EXPECT_EQ(buffer.silent, c.silent) << label;
    EXPECT_EQ(buffer.quit, c.quit) << label;
    EXPECT_FALSE(buffer.refused) << label;
  }
}

TEST(RelayCommandLineTest, ACommandLineOverOneMessageIsRefusedWhole) {
  std::vector<std::string> args;
  // 78 commands of 15 bytes fill 1170 bytes: more than one message holds.
  for (int i = 0; i < 78; ++i) args.insert(args.end(), {"/setautoset", "1"});
  const relay::ForwardBuffer buffer = BuildForwardBuffer(args);
  EXPECT_TRUE(buffer.refused);
  EXPECT_TRUE(buffer.View().empty());
  // Each command is two arguments and takes 10 letters, a NUL and 4 value bytes, so 68 of them
  // make 68 * 15 = 1020 bytes.
  args.resize(2 * 68);  // 1020 bytes still fit
  EXPECT_FALSE(BuildForwardBuffer(args).refused);
  EXPECT_EQ(BuildForwardBuffer(args).View().size(), 1020u);
}

TEST(RelayCommandLineTest, PipeMessagesGiveTheirFirstCommandWithTheValueAfterTheNul) {
  struct Case {
    Bytes message;
    std::optional<RelayPipeCommand> expected;
  };
  // The pair is the command's number and its value. A short value counts as if filled up with zero
  // bytes: 1, 1 gives 1 + 256 = 257. The name must match whole, so displays is not taken for
  // display.
  const std::vector<Case> cases = {
      {Name("display"), RelayPipeCommand{0, 0}},
      {Bytes{'D', 'I', 'S', 'P', 'L', 'A', 'Y'}, RelayPipeCommand{0, 0}},  // no NUL, any case
      {Value(Name("quit"), 7), RelayPipeCommand{1, 0}},                    // quit takes no value
      {Value(Name("setdisplay"), 2), RelayPipeCommand{2, 2}},
      {Value(Name("setsingledisplay"), -1), RelayPipeCommand{3, -1}},
      {Value(Name("setautoset"), 1), RelayPipeCommand{4, 1}},
      {Value(Name("NotifyScreenType"), 2), RelayPipeCommand{5, 2}},
      {Name("setdisplay"), RelayPipeCommand{2, 0}},                          // value missing: 0
      {Cat(Name("setdisplay"), Bytes{1, 1}), RelayPipeCommand{2, 0x0101}},   // short value
      {Cat(Value(Name("setdisplay"), 1), Value(Name("setautoset"), 0)), RelayPipeCommand{2, 1}},
      {Name("displays"), std::nullopt},
      {Name(""), std::nullopt},
      {Bytes(3000, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    // The label is cut to 20 bytes, so a failure on the 3000-byte message stays readable.
    EXPECT_EQ(ParseRelayPipeCommand(c.message), c.expected)
        << std::string(c.message.begin(), c.message.begin() + std::min<size_t>(c.message.size(), 20));
  }
}

}  // namespace
}  // namespace relay_command_line_test
