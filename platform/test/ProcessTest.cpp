/*
 * Starts real system programs and checks how their arguments, working folder, exit code and end
 * come back through the process object. A started program is waited for before its exit code is
 * read, and a refused start yields a null object and an error text.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace platform_process_test {
namespace {

TEST(ProcessTest, ArgumentsReachTheProgramUnsplitAndExitCodeIsKept) {
  // The shell here is the started program, not a way of starting it: "$1" must
  // arrive as one argument, spaces and quotes included.
  auto p = platform::Process::Start(
      {"/bin/sh", "-c", "test \"$1\" = 'a b \"c\"' && exit 3; exit 1", "sh", "a b \"c\""});
  ASSERT_TRUE(p);
  EXPECT_GT(p->Id(), 0);
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_FALSE(p->IsRunning());
  // The script exits with 3 only if the comparison held, otherwise with 1. The lone "sh" before
  // the argument fills $0.
  EXPECT_EQ(p->ExitCode(), 3);
}

TEST(ProcessTest, WaitTimesOutOnARunningProgramAndTerminateEndsIt) {
  auto p = platform::Process::Start({"/bin/sleep", "30"});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->IsRunning());
  EXPECT_FALSE(p->Wait(20));
  // A wait that timed out leaves the exit code empty.
  EXPECT_FALSE(p->ExitCode().has_value());
  EXPECT_TRUE(p->Terminate());
  EXPECT_FALSE(p->IsRunning());
  // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL is 9, giving 137.
  EXPECT_EQ(p->ExitCode(), 128 + 9);
  EXPECT_TRUE(p->Terminate());  // already ended
}

TEST(ProcessTest, StartInRunsTheProgramInTheGivenFolder) {
  auto p = platform::Process::StartIn({"/bin/sh", "-c", "test \"$(pwd -P)\" = /usr/bin && exit 4; exit 1"},
                                      "/usr/bin");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->ExitCode(), 4);
  std::string error;
  // The folder alone makes this start fail.
  EXPECT_FALSE(platform::Process::StartIn({"/bin/true"}, "/nonexistent/folder", &error));
  EXPECT_FALSE(error.empty());
}

TEST(ProcessTest, RefusesWhatIsNotAProgramPath) {
  std::string error;
  EXPECT_FALSE(platform::Process::Start({}, &error));
  EXPECT_FALSE(platform::Process::Start({"sleep", "1"}, &error));  // no search of PATH
  EXPECT_FALSE(platform::Process::Start({"/nonexistent/program"}, &error));
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
  // StartProgram takes a bare name, so anything with a slash is refused.
  for (const char* name : {"", ".", "..", "../sleep", "bin/sleep"}) {
    EXPECT_FALSE(platform::Process::StartProgram(name, {}, &error)) << name;
  }
}

}  // namespace
}  // namespace platform_process_test
