/*
 * Checks how error lines are echoed to the user's stream: their format for a terminal or the
 * journal, how the stream's kind is recognised, and how a flood is limited. The first two tests
 * call plain functions with fixed inputs. The others use the EchoCapture fixture, which gives the
 * ErrorEcho singleton a collecting sink and a fake clock, then reach it through the logger or
 * directly.
 */
#include "foundation/ErrorEcho.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"
#include "platform/StandardStreams.h"

namespace foundation_error_echo_test {
namespace {

using platform::StreamKind;

// Outer white space is dropped and an inner line break becomes a space, so one message stays one
// line. A terminal line carries the program name, plus a word for errors and warnings; a journal
// line carries a syslog priority instead, <3> for error and <6> for info. Other streams and blank
// texts give an empty string, meaning nothing to print.
TEST(ErrorEchoTest, LinesForATerminalAndTheJournal) {
  struct Case {
    StreamKind kind;
    EchoPriority priority;
    const char* text;
    const char* expected;
  } cases[] = {
      {StreamKind::kTerminal, EchoPriority::kError, " save config error:/d/k.xml (disk full)\n",
       "KavrelHelper: error: save config error:/d/k.xml (disk full)\n"},
      {StreamKind::kTerminal, EchoPriority::kWarning, "peer refused", "KavrelHelper: warning: peer refused\n"},
      {StreamKind::kTerminal, EchoPriority::kInfo, "claimed", "KavrelHelper: claimed\n"},
      {StreamKind::kJournal, EchoPriority::kError, " two\nlines\n", "<3>two lines\n"},
      {StreamKind::kJournal, EchoPriority::kInfo, "claimed", "<6>claimed\n"},
      {StreamKind::kOther, EchoPriority::kError, "not shown", ""},
      {StreamKind::kTerminal, EchoPriority::kError, " \n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, FormatEchoLine(c.kind, c.priority, "KavrelHelper", c.text)) << c.text;
  }
}

TEST(ErrorEchoTest, StreamKindFromTheTerminalAndJournalStream) {
  // The string holds device and inode as systemd sets them in JOURNAL_STREAM; the two numbers are
  // those of the stream itself. A terminal wins even when they match.
  EXPECT_EQ(StreamKind::kTerminal, platform::ClassifyStream(true, "8:9", 8, 9));
  EXPECT_EQ(StreamKind::kJournal, platform::ClassifyStream(false, "8:9", 8, 9));
  // The variable was inherited but the stream was redirected elsewhere.
  EXPECT_EQ(StreamKind::kOther, platform::ClassifyStream(false, "8:9", 8, 10));
  // Trailing characters make the value invalid, although the numbers before them match.
  EXPECT_EQ(StreamKind::kOther, platform::ClassifyStream(false, "8:9x", 8, 9));
  EXPECT_EQ(StreamKind::kOther, platform::ClassifyStream(false, nullptr, 8, 9));
}

class EchoCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorEcho::Instance().SetForTesting(StreamKind::kTerminal, [this](const std::string& l) { lines_.push_back(l); },
                                        &clock_);
  }
  // The singleton outlives the fixture and holds a callback into lines_ and a pointer to clock_,
  // so it must let go of both before they are destroyed.
  void TearDown() override { ErrorEcho::Instance().ResetForTesting(); }
  platform::FakeClock clock_;
  std::vector<std::string> lines_;
};

// The logger's error lines reach the user whether or not a log file is open; its other
// lines do not.
TEST_F(EchoCapture, ErrorLinesOfTheLoggerAreEchoedWithoutALogFile) {
  ASSERT_FALSE(ErrorLogImpl::Instance().IsOpen());
  ErrorLogImpl& log = ErrorLogImpl::Instance();
  // A bare tag echoes nothing itself; it marks the next write as an error. The mark is used up by
  // that write, so the ordinary line after it stays silent.
  log.Write("[ERROR]:");
  log.Write(" save config error:%s\n", "/d/k.xml");
  log.Write("an ordinary line\n");
  log.Write("[ERROR]: inline %d\n", 7);
  log.Write("[ERROR]:");
  log.WriteW(L"wide %s\n", L"text");
  EXPECT_EQ((std::vector<std::string>{"Prog: error: save config error:/d/k.xml\n", "Prog: error: inline 7\n",
                                      "Prog: error: wide text\n"}),
            lines_);
}

TEST_F(EchoCapture, AFloodIsCutAndCountedPerWindow) {
  // The clock stands still during the loop, so all these calls fall into one window and the last
  // five are dropped.
  for (int i = 0; i < kEchoBurst + 5; ++i) ErrorEcho::Instance().Echo(EchoPriority::kError, "again");
  EXPECT_EQ(static_cast<size_t>(kEchoBurst), lines_.size());
  clock_.Advance(kEchoWindowMs);
  ErrorEcho::Instance().Echo(EchoPriority::kError, "later");
  // The notice about the dropped lines comes with the first line of the next window, in the same
  // sink call, so the count grows by one and not two.
  ASSERT_EQ(static_cast<size_t>(kEchoBurst) + 1, lines_.size());
  EXPECT_EQ("Prog: 5 more error lines not shown (see the log)\nProg: error: later\n", lines_.back());
}

}  // namespace
}  // namespace foundation_error_echo_test
