/*
 * Feeds a console line reader through pipes and raises real signals in the test process. The
 * reader tests cover line ends, overlong lines, end of input and waiting. The signal tests cover
 * the stop flag and the watch that runs a callback after a stop signal.
 */
#include "platform/ConsoleInput.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/Event.h"
#include "platform/Signals.h"

namespace platform_console_input_test {
namespace {

using platform::ConsoleLineReader;
using platform::ConsoleReadStatus;

struct Step {
  ConsoleReadStatus status;
  std::string line;
};

TEST(ConsoleInputTest, LinesFromAPipe) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The limit is 10, so the 20 and 25 character lines must be dropped up to their newline, leaving
  // "three" whole. The final "last" has no newline and is completed by the end of input.
  const std::string input = "one\r\ntwo\n" + std::string(20, 'x') + "\nthree\n" + std::string(5, 'y') +
                            std::string(20, 'z') + "\nlast";
  ASSERT_EQ(static_cast<ssize_t>(input.size()), write(fds[1], input.data(), input.size()));
  // Without this close the pipe would never report its end, and neither "last" nor kEnd would
  // come.
  close(fds[1]);
  ConsoleLineReader reader(10, fds[0]);
  const Step expected[] = {
      {ConsoleReadStatus::kLine, "one"},     {ConsoleReadStatus::kLine, "two"},
      {ConsoleReadStatus::kTooLong, ""},     {ConsoleReadStatus::kLine, "three"},
      {ConsoleReadStatus::kTooLong, ""},     {ConsoleReadStatus::kLine, "last"},
      {ConsoleReadStatus::kEnd, ""},         {ConsoleReadStatus::kEnd, ""},
  };
  for (const Step& step : expected) {
    std::string line;
    ConsoleReadStatus status = ConsoleReadStatus::kNoData;
    for (int i = 0; i < 100 && status == ConsoleReadStatus::kNoData; ++i) status = reader.ReadLine(line, 100);
    EXPECT_EQ(step.status, status) << step.line;
    if (status == ConsoleReadStatus::kLine) {
      EXPECT_EQ(step.line, line);
    }
  }
  close(fds[0]);
}

TEST(ConsoleInputTest, NoDataWithinTheWait) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ConsoleLineReader reader(10, fds[0]);
  std::string line;
  EXPECT_EQ(ConsoleReadStatus::kNoData, reader.ReadLine(line, 0));
  ASSERT_EQ(3, write(fds[1], "ab\n", 3));
  EXPECT_EQ(ConsoleReadStatus::kLine, reader.ReadLine(line, 1000));
  EXPECT_EQ("ab", line);
  close(fds[0]);
  close(fds[1]);
}

TEST(SignalsTest, StopSignalsSetTheFlagAndSigpipeIsIgnored) {
  std::atomic<bool> stop{false};
  ASSERT_TRUE(platform::InstallStopSignals(&stop));
  for (int s : {SIGTERM, SIGHUP, SIGINT}) {
    stop = false;
    // The handler runs in this thread before raise returns, so the flag can be checked at once.
    raise(s);
    EXPECT_TRUE(stop.load()) << s;
  }
  raise(SIGPIPE);  // ignored: the test goes on
  // The flag is a local variable, so the handlers must be removed before it goes.
  platform::RestoreStopSignals();
}

TEST(SignalsTest, AWatchIsCalledOnItsOwnThreadAfterEachStopSignal) {
  std::atomic<bool> stop{false};
  platform::Event woken;
  std::atomic<int> calls{0};
  std::atomic<bool> flag_seen{true};
  {
    platform::StopSignalWatch watch([&] {
      // Stays false once a single call finds the flag unset, so one check at the end covers both
      // signals.
      flag_seen = flag_seen && stop.load();
      ++calls;
      woken.Set();
    });
    ASSERT_TRUE(watch.Watching());
    platform::StopSignalWatch second([] {});
    EXPECT_FALSE(second.Watching());  // one watch at a time
    ASSERT_TRUE(platform::InstallStopSignals(&stop));
    for (int s : {SIGTERM, SIGHUP}) {
      stop = false;
      raise(s);
      // Waiting here keeps the next round from clearing the flag before the callback has read it.
      EXPECT_TRUE(woken.Wait(10000)) << s;
    }
    platform::RestoreStopSignals();
  }
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(flag_seen.load());
  // The watch has ended with its scope: a new one may start.
  platform::StopSignalWatch again([] {});
  EXPECT_TRUE(again.Watching());
}

}  // namespace
}  // namespace platform_console_input_test
