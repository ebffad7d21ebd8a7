// The program steps on real processes: asking main programs to quit, ending the
// others, and what is remembered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/test/OtherUserProcess.h"
#include "procguard/test/GuardRig.h"

namespace procguard_program_step_test {
namespace {

using guardtest::Rig;
using JYProcGuard::Brand;

// Both calls return true for the test's own id: skipping the caller counts as success, not as a
// process that could not be ended. The path stays empty because it only reports a program that was
// handled. Without the skip the signal would reach the test runner itself.
TEST(ProgramStepTest, TheCallerIsNeverEnded) {
  Rig rig;
  auto& guard = rig.Guard();
  std::string path;
  EXPECT_TRUE(guard.TerminatePid(getpid(), path));
  EXPECT_TRUE(guard.TerminatePids({getpid()}, {}, path));
  EXPECT_TRUE(path.empty());
  // An id in the keep-set is skipped as well.
  const int pid = rig.Run(rig.Copy("KavrelHelper", rig.bin()));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(guard.TerminatePids({pid}, {pid}, path));
  EXPECT_FALSE(rig.Ended(pid));
}

// One line-up of running copies and what the guard should make of it. The expected log is built
// from these fields, so a new case needs no change to the test body.
struct MainProgramCase {
  const char* label;
  std::vector<std::pair<const char*, bool>> programs;  // name, in the other folder
  // Repeated for each program. An empty list means the copies must be left running, and the test
  // derives all its other expectations from that.
  std::vector<std::string> events;                      // per program, in process-id order
  bool other_folder_startable;
};

class MainProgramTest : public ::testing::TestWithParam<MainProgramCase> {};

// Each "/q" line comes from a second instance the guard starts at a program's path, and each
// "quit" from the running copy it signals. That second instance only reaches copies at its own
// path, so TwoHosts expects four lines: "/q", "quit", "/q", "quit".
TEST_P(MainProgramTest, EveryMainProgramQuitsAndTheLastPathIsRemembered) {
  const MainProgramCase& c = GetParam();
  Rig rig;
  std::vector<std::pair<int, std::string>> running;  // pid, path
  for (const auto& [name, other] : c.programs) {
    const std::string path = rig.Copy(name, other ? rig.other() : rig.bin());
    const int pid = rig.Run(path);
    ASSERT_GT(pid, 0);
    running.emplace_back(pid, path);
  }
  std::sort(running.begin(), running.end());
  auto settings = rig.Settings();
  // This list holds the other folder alone, yet TwoHosts also expects the copy in bin() to quit:
  // start folders add to the program folder and do not replace it.
  if (c.other_folder_startable) settings.brands[0].start_folders = {rig.other()};
  auto& guard = rig.Guard(settings);
  // Drops the "start" lines the copies wrote, leaving only what the guard causes.
  rig.log().Clear();

  EXPECT_TRUE(guard.TerminateJYPrograms());

  std::vector<std::string> expected;
  for (const auto& [pid, path] : running) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // rfind with position 0 can match only at the very beginning, so the check below is a test for
    // a name prefix.
    for (const std::string& event : c.events) {
      // Only the copies under the main programs' names are asked to quit.
      if (event == "/q" && name.rfind(Rig::Unique("KavrelHost"), 0) != 0 &&
          name.rfind(Rig::Unique("KavrelDrv"), 0) != 0) {
        continue;
      }
      expected.push_back(name + " " + event);
    }
  }
  EXPECT_EQ(rig.log().Lines(), expected);
  // A program of that name outside the suite's folders is not the brand's: left alone.
  const bool handled = !c.events.empty();
  for (const auto& [pid, path] : running) EXPECT_EQ(rig.Ended(pid), handled) << path;
  // With two hosts the later path replaces the earlier one, so just the one with the highest
  // process id can be restored.
  EXPECT_EQ(guard.RememberedPath(Brand::kJY), handled ? running.back().second : "");
  // "(no key)" differs from an empty value: it shows that nothing was ever written, not that a
  // path was written and cleared.
  EXPECT_EQ(Rig::ReadValue("restore_app_path_0"), handled ? running.back().second : "(no key)");
  EXPECT_EQ(guard.Status(), handled ? "done\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainProgramTest,
    ::testing::Values(
        MainProgramCase{"TwoHosts", {{"KavrelHost", false}, {"KavrelHost", true}}, {"/q", "quit"}, true},
        MainProgramCase{"DrvWhenNoHostRuns", {{"KavrelDrv", false}}, {"/q", "quit"}, false},
        MainProgramCase{"HostOutsideTheSuitesFolders", {{"KavrelHost", true}}, {}, false}),
    [](const auto& info) { return info.param.label; });

TEST(ProgramStepTest, AProgramIgnoringSigtermIsKilled) {
  Rig rig;
  auto settings = rig.Settings();
  // The copy never ends on SIGTERM, so the whole grace period is waited out; 100 ms keeps the test
  // short.
  settings.term_grace_ms = 100;
  auto& guard = rig.Guard(settings);
  const std::string path = rig.Copy("KavrelHelper", rig.bin());
  const int pid = rig.Run(path, {"ignore-term"});
  ASSERT_GT(pid, 0);
  std::string handled;
  EXPECT_TRUE(guard.TerminateByName(Rig::Unique("KavrelHelper"), {}, handled));
  EXPECT_TRUE(rig.Ended(pid));
  EXPECT_EQ(handled, path);
  // "ignored term" proves that SIGTERM was tried first. No line follows it, because SIGKILL cannot
  // be caught and the copy gets no chance to log its end.
  EXPECT_EQ(rig.log().Lines(),
            (std::vector<std::string>{Rig::Unique("KavrelHelper") + " start", Rig::Unique("KavrelHelper") + " ignored term"}));
  EXPECT_EQ(guard.Status(), "Done\n");
}

// Two main programs and two companions run, one of each per folder. Only the pair in the guard's
// own program folder may end, although the names are the same in both.
TEST(ProgramStepTest, TheSameFolderFormsMatchTheExactPath) {
  Rig rig;
  const int main_here = rig.Run(rig.Copy("velow", rig.bin()));
  const int main_elsewhere = rig.Run(rig.Copy("velow", rig.other()));
  const int companion_here = rig.Run(rig.Copy("veloc", rig.bin()));
  const int companion_elsewhere = rig.Run(rig.Copy("veloc", rig.other()));
  ASSERT_GT(main_here, 0);
  ASSERT_GT(main_elsewhere, 0);
  ASSERT_GT(companion_here, 0);
  ASSERT_GT(companion_elsewhere, 0);
  auto& guard = rig.Guard();
  EXPECT_TRUE(guard.TerminateRMProgramsInSameFolder());
  EXPECT_TRUE(rig.Ended(main_here));
  EXPECT_TRUE(rig.Ended(companion_here));
  EXPECT_FALSE(rig.Ended(main_elsewhere));
  EXPECT_FALSE(rig.Ended(companion_elsewhere));
  // The main program's path is remembered, not the companion's, although both were ended.
  EXPECT_EQ(guard.RememberedPath(Brand::kRM), rig.bin() + Rig::Unique("velow"));
  // The digit at the end of a registry name is the brand's: 0 for kJY, 1 for kRM and 2 for kRL.
  EXPECT_EQ(Rig::ReadValue("restore_app_path_1"), rig.bin() + Rig::Unique("velow"));

  std::vector<int> pids;
  // The companion in the other folder survived the step above, so it is the single match here.
  EXPECT_TRUE(JYProcGuard::FindProcessesByPath(rig.other() + Rig::Unique("veloc"), pids));
  EXPECT_EQ(pids, std::vector<int>{companion_elsewhere});
  // The path is compared exactly: another case names another file.
  std::string upper = rig.other() + Rig::Unique("VELOC");
  EXPECT_FALSE(JYProcGuard::FindProcessesByPath(upper, pids));
}

TEST(ProgramStepTest, AProcessThatAlreadyEndedCountsAsEnded) {
  Rig rig;
  auto& guard = rig.Guard();
  auto process = platform::Process::Start({"/bin/true"});
  ASSERT_TRUE(process);
  const int pid = process->Id();
  // The process must be gone before the guard sees its id. Linux hands out ids in rising order, so
  // the number is unlikely to belong to a new process this soon.
  ASSERT_TRUE(process->Wait(platform::kInfinite));
  process.reset();
  std::string path;
  EXPECT_TRUE(guard.TerminatePids({pid}, {}, path));
  // Neither advice nor a "done" text is left, since there was nothing to do.
  EXPECT_TRUE(guard.Status().empty());
}

// Another user's programs of the brand's names, root's own included: none is asked to
// quit, remembered or ended, and the companion's failure leaves the advice.
TEST(ProgramStepTest, AnotherUsersProcessIsNotEndedAndAdviceIsLeft) {
  Rig rig;
  std::string why;
  // Programs of nobody's under the main and companion names (as root), else process 1.
  std::vector<std::unique_ptr<platformtest::OtherUserProcess>> others;
  for (const char* name : {"KavrelHost", "KavrelHelper"}) {
    const std::string path = rig.bin() + Rig::Unique(name);
    // The copy must be reachable for the other user, so the folder and its parent are then opened
    // to everyone. As sleep with an argument of 60, it outlives the checks but ends by itself.
    std::filesystem::copy_file("/bin/sleep", path);
    ::chmod(rig.bin().c_str(), 0755);
    ::chmod((rig.bin() + "..").c_str(), 0755);
    auto other = platformtest::OtherUserProcess::Start(path, {"60"}, &why);
    // One failed start is enough to give up: the main branch needs both programs, and fewer than
    // two lead to the check against process 1.
    if (!other) break;
    others.push_back(std::move(other));
  }
  auto& guard = rig.Guard();
  if (others.size() == 2) {
    EXPECT_FALSE(guard.TerminateJYPrograms());
    EXPECT_TRUE(others[0]->Running());
    EXPECT_TRUE(others[1]->Running());
    EXPECT_EQ(guard.RememberedPath(Brand::kJY), "");
    EXPECT_EQ(Rig::ReadValue("restore_app_path_0"), "(no key)");
    // The advice names the companion's id alone. The main program is passed over without a word,
    // as the status is compared whole.
    const std::string advice = "\t[AdviceHint:\nTerminate JYKV Application with pid:[" +
                               std::to_string(others[1]->Id()) +
                               "] fail.\nTerminate it manually please and retry.\n]\n";
    EXPECT_EQ(guard.Status(), advice);
    std::vector<int> pids;
    // The path matches exactly, but a process of another user is not reported as found.
    EXPECT_FALSE(JYProcGuard::FindProcessesByPath(rig.bin() + Rig::Unique("KavrelHelper"), pids));
    std::string path;
    EXPECT_FALSE(guard.TerminatePids({others[0]->Id()}, {}, path));
    EXPECT_TRUE(others[0]->Running());
    EXPECT_EQ(path, "");
    return;
  }
  // Root is expected to manage the starts above, so arriving here as root is a failure and not a
  // reason to skip.
  ASSERT_NE(platform::CurrentUid(), 0) << why;
  const auto owner = platform::ProcessUid(1);
  if (!owner || *owner == platform::CurrentUid()) GTEST_SKIP() << "no process of another user: " << why;
  std::string path;
  // Process 1 normally belongs to root, so an ordinary user's signal to it is refused and the
  // refusal must surface as advice.
  EXPECT_FALSE(guard.TerminatePids({1}, {}, path));
  EXPECT_EQ(guard.Status(),
            "\t[AdviceHint:\nTerminate JYKV Application with pid:[1] fail.\nTerminate it manually please and retry.\n]\n");
}

}  // namespace
}  // namespace procguard_program_step_test
