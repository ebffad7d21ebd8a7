// The touch environment check over preset system facts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "foundation/SystemServices.h"
#include "foundation/UIStringImpl.h"
#include "medic/MedicView.h"
#include "medic/NativeTouchFacts.h"
#include "medic/ReportLog.h"
#include "medic/SystemChecks.h"
#include "medic/dialog/NativeTouchChecks.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/test/MedicTestSupport.h"

namespace native_touch_checks_test {
namespace {

using namespace JY_ANE;

std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// The leading tab and the final newline are part of the match, so several of these joined together
// match only rows that stand directly one after the other in the report.
std::string NotApplicable(const std::string& row) {
  return "\t[" + row + "] not applicable on this system\n";
}

// A running report, a system of the version `version` (KAVREL_OS_VERSION), and an
// advice already shown so that "no new advice" can be seen.
class NativeTouchTest : public ::testing::Test {
 protected:
  // Version 10.0 is the default; a test about another version calls UseVersion again in its body,
  // which repeats the whole preparation.
  void SetUp() override { UseVersion("10.0"); }
  void TearDown() override { ForgetVersion(); }
  // The variable is set before the cached answers are dropped, so the next question about the
  // version reads the new value and not the one of the setup before it.
  void UseVersion(const char* version) {
    device_test::SetEnvWhileQuiet("KAVREL_OS_VERSION", version);
    ForgetVersion();
    ReportLogImpl::Instance()->StartLog();
    dialog_.state.ShowAdvice("earlier advice");
  }
  // Runs before and after each test, since the version, the check results and the flag are kept
  // outside the fixture and would otherwise reach the next test.
  static void ForgetVersion() {
    ResetOsVersionForTesting();
    ResetSystemChecksForTesting();
    ResetWindows7FlagForTesting();
  }
  // Notes the requested milliseconds instead of waiting, so the retry rows cost no time. The
  // function holds `this` and must not outlive the fixture.
  NativeTouchSleep Recorder() {
    return [this](uint32_t ms) { sleeps_.push_back(ms); };
  }

  // Gives KAVREL_OS_VERSION back the value it had before the test.
  device_test::ScopedEnv version_env_{"KAVREL_OS_VERSION", std::nullopt};
  // Members are destroyed in reverse order, so the data directory is still there while the dialog
  // goes.
  medic_test::TempDataDir data_;
  medic_test::DialogFixture dialog_{L"/dev/frame"};
  FakeNativeTouchFacts facts_;
  std::vector<uint32_t> sleeps_;
};

TEST_F(NativeTouchTest, FirstFailingRowGivesItsAdvice) {
  struct Case {
    const char* name;
    bool relay, service, start_runs_relay;
    // How many tries at the node fail before it answers: 3 means success on the fourth try, with
    // three sleeps of 100 ms. It matters only where `uhid` is true.
    int uhid_failures;
    bool uhid, touch;
    bool passed;
    std::string advice;
    int starts;
    std::vector<uint32_t> sleeps;
  };
  // One sleep follows each failed try, and a node that never opens is given up after nine of them.
  const std::vector<uint32_t> nine(9, 100);
  // A running relay or a running service is enough for the first row. With neither, the service is
  // started once and given one sleep of 100 ms; the third and fourth cases differ only in whether
  // the relay then runs.
  const Case cases[] = {
      {"all there", true, false, false, 0, true, true, true, Ui(157), 0, {}},
      {"service without relay", false, true, false, 0, true, true, true, Ui(157), 0, {}},
      {"started relay", false, false, true, 0, true, true, true, Ui(157), 1, {100}},
      {"nothing runs", false, false, false, 0, true, true, false, kNativeTouchRelayMissing, 1, {100}},
      {"uhid on the fourth try", true, false, false, 3, true, true, true, Ui(157), 0, {100, 100, 100}},
      {"uhid never", true, false, false, 0, false, true, false, kNativeTouchDriverMissing, 0, nine},
      {"no touch screen", true, false, false, 0, true, false, false, kNativeTouchNoTouchDevice, 0, {}},
      // The service row fails first: the node is never asked (one sleep only).
      {"nothing at all", false, false, false, 0, false, false, false, kNativeTouchRelayMissing, 1, {100}},
  };
  for (const Case& c : cases) {
    // Fresh facts for each case, so that `service_starts` counts from zero.
    FakeNativeTouchFacts facts;
    facts.relay_running = c.relay;
    facts.service_running = c.service;
    facts.start_runs_relay = c.start_runs_relay;
    facts.uhid_failures = c.uhid_failures;
    facts.uhid_writable = c.uhid;
    facts.direct_touch = c.touch;
    sleeps_.clear();
    // Without this the success text of the case before would still stand, and a check that shows
    // no advice would pass.
    dialog_.state.ShowAdvice("earlier advice");
    EXPECT_EQ(CheckNativeTouch(dialog_.state, facts, Recorder()), c.passed) << c.name;
    EXPECT_EQ(dialog_.state.AdviceText(), c.advice) << c.name;
    // This system's advice: nothing of another system's services, drivers or reboots.
    for (const char* foreign : {"Windows", "reboot", "driver"}) {
      EXPECT_EQ(dialog_.state.AdviceText().find(foreign), std::string::npos) << c.name << ": " << foreign;
    }
    EXPECT_EQ(facts.service_starts, c.starts) << c.name;
    EXPECT_EQ(sleeps_, c.sleeps) << c.name;
  }
}

TEST_F(NativeTouchTest, RowsWithoutMeaningHereAreWrittenAsNotApplicable) {
  ASSERT_TRUE(CheckNativeTouch(dialog_.state, facts_, Recorder()));
  // Both runs write into the same report, the passing one first; the log is closed only after the
  // second.
  facts_.direct_touch = false;
  ASSERT_FALSE(CheckNativeTouch(dialog_.state, facts_, Recorder()));
  const std::string report = medic_test::CloseAndReadReport();
  // A pass on version 10: the switch row is not asked there.
  const std::string pass = NotApplicable("Edition check") + NotApplicable("Tablet PC Input Service check") +
                           NotApplicable("Tablet PC Components check") +
                           NotApplicable("Pen and touch settings check") + "\t[AdviceHint:\n" + Ui(157);
  EXPECT_NE(report.find(pass), std::string::npos) << report;
  // No touch screen: this system's advice, and no later row.
  const std::string fail =
      NotApplicable("Edition check") + "\t[AdviceHint:\n" + std::string(kNativeTouchNoTouchDevice);
  EXPECT_NE(report.find(fail), std::string::npos) << report;
  // The search starts at the failing run, because the passing run has already written this row
  // further up.
  EXPECT_EQ(report.find("Tablet PC Input Service check", report.find(fail)), std::string::npos) << report;
  EXPECT_EQ(report.find("Multi-touch switch"), std::string::npos);
}

TEST_F(NativeTouchTest, Version61SkipsTheServiceRowAndNamesTheSwitchRow) {
  UseVersion("6.1");
  // With no relay and no service, version 10.0 fails here; the pass shows that the row was left
  // out.
  facts_.relay_running = false;
  EXPECT_TRUE(CheckNativeTouch(dialog_.state, facts_, Recorder()));
  // These are counts, so a sum of 0 means that none of the three calls was made.
  EXPECT_EQ(facts_.relay_queries + facts_.service_queries + facts_.service_starts, 0);
  EXPECT_NE(medic_test::CloseAndReadReport().find(NotApplicable("Multi-touch switch check")), std::string::npos);
}

TEST_F(NativeTouchTest, StepDrawsTheOutcome) {
  struct Case {
    bool uhid;
    const char* line;
    const char* image;
    bool retry_shown;
  };
  const Case cases[] = {{true, "[CheckWindows7NativeTouch SUCCESS]\n", "image 1023: pass", false},
                        {false, "[CheckWindows7NativeTouch FAIL]\n", "image 1023: fail", true}};
  for (const Case& c : cases) {
    // Each case gets its own directory, log and dialog, so that the report read at the end holds
    // this step alone.
    medic_test::TempDataDir data;
    ReportLogImpl::Instance()->StartLog();
    medic_test::DialogFixture dialog(L"/dev/frame");
    // The button starts in the opposite state, so the step has to change it for the test to pass.
    dialog.view.Show(kIdNativeTouchRetry, !c.retry_shown);
    facts_.uhid_writable = c.uhid;
    CheckNativeTouchStep(dialog.state, facts_, Recorder());
    EXPECT_TRUE(dialog.view.IsEnabled(kIdNativeTouchLabel));
    // Comparing the whole list also shows that the image is drawn exactly once.
    EXPECT_EQ(dialog.view.LogOf("image"), std::vector<std::string>{c.image});
    EXPECT_EQ(dialog.view.IsShown(kIdNativeTouchRetry), c.retry_shown);
    const std::string report = medic_test::CloseAndReadReport();
    // Searching backwards from position 0 can match only at the very start of the report.
    EXPECT_EQ(report.rfind("[CheckWindows7NativeTouch]\n", 0), 0u) << report;
    EXPECT_NE(report.find(c.line), std::string::npos) << report;
  }
}

TEST_F(NativeTouchTest, BeforeVersion61TheStepWritesOnlyItsFirstLine) {
  UseVersion("6.0");
  // Disabled beforehand, so that a step which enables the label would be noticed.
  dialog_.view.Enable(kIdNativeTouchLabel, false);
  CheckNativeTouchStep(dialog_.state, facts_, Recorder());
  EXPECT_FALSE(Windows7Flag());
  EXPECT_FALSE(dialog_.view.IsEnabled(kIdNativeTouchLabel));
  EXPECT_TRUE(dialog_.view.LogOf("image").empty());
  EXPECT_EQ(facts_.uhid_queries, 0);
  const std::string report = medic_test::CloseAndReadReport();
  // The text from the header to the end of the report is compared, so any line written after the
  // header fails the test.
  EXPECT_EQ(report.substr(report.find("[CheckWindows7NativeTouch]")), "[CheckWindows7NativeTouch]\n");

  // A version that cannot be read keeps the last answer.
  device_test::SetEnvWhileQuiet("KAVREL_OS_VERSION", "7.1");
  ResetOsVersionForTesting();
  EXPECT_TRUE(UpdateWindows7Flag());
  device_test::SetEnvWhileQuiet("KAVREL_OS_VERSION", "seven");
  // Only the cached version is dropped here. ForgetVersion would also reset the flag, and with it
  // the answer that has to survive.
  ResetOsVersionForTesting();
  EXPECT_TRUE(UpdateWindows7Flag());
}

// The dialog's sleep keeps its spacing after a cancelled USB check (the stop event
// set) and ends at once when the dialog closes (the cancel event set).
TEST_F(NativeTouchTest, DialogSleepEndsOnlyWhenTheDialogCloses) {
  // The real sleep of the dialog, not the recorder: this test does wait, about 40 ms.
  const NativeTouchSleep sleep = SleepUntilDialogCloses(dialog_.state);
  dialog_.state.StopEvent().Set();
  const auto start = std::chrono::steady_clock::now();
  sleep(40);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  dialog_.state.CancelEvent().Set();
  const auto closed = std::chrono::steady_clock::now();
  // Asks for a minute but must return within 30 seconds, which leaves a slow machine ample room
  // and still tells an early end from a full wait.
  sleep(60000);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(30));
}

// The row is only written to the report; no message box is shown for it.
TEST_F(NativeTouchTest, OtherPointerDriverIsNotApplicable) {
  CheckOtherPointerDriver(dialog_.state);
  EXPECT_TRUE(dialog_.view.Messages().empty());
  EXPECT_NE(medic_test::CloseAndReadReport().find(NotApplicable("Other pointer driver check")), std::string::npos);
}

}  // namespace
}  // namespace native_touch_checks_test
