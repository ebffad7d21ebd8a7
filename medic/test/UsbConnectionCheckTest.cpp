// The USB connection check: its rule as a table of counters, the checker's counting,
// the check on the simulated frame, and the reset of the touch data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "medic/DeviceJobs.h"
#include "medic/USBConnectionChecker.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace medic_usb_connection_check_test {
namespace {

using namespace JY_ANE;

// One judgement: the counters now, those at the last passing evaluation, the elapsed second and
// the expected verdict. UsbCounters lists good reads, failed reads, normal power reports and low
// power reports, in that order, and the rule works on the differences between the two sets.
struct RuleRow {
  const char* name;
  UsbCounters now;
  UsbCounters reference;
  int seconds;
  UsbRuleVerdict verdict;
};

TEST(UsbConnectionRuleTest, JudgesEachTenSecondIntervalByItsCounters) {
  // Percentages are whole numbers cut off downwards. From {100, 0} to {149, 1} there are 49 good
  // reads and 1 failed, 1 of 50 or 2 %, which reaches the limit of 2; one more good read makes it
  // 1 of 51, cut to 1 %, and passes. The power rows do the same around 4 %: 1 of 25 is 4 %, 1 of
  // 26 is cut to 3 %. The 60 s row fails 3 reads of 12 and still goes on, so so few good reads are
  // not judged by percentage.
  const RuleRow rows[] = {
      {"1 failed among 50 is 2 %", {149, 1, 0, 0}, {100, 0, 0, 0}, 20, UsbRuleVerdict::kReadsFailing},
      {"1 failed among 51 is 1 %", {150, 1, 0, 0}, {100, 0, 0, 0}, 20, UsbRuleVerdict::kGoOn},
      {"an interval without reads", {100, 0, 0, 0}, {100, 0, 0, 0}, 20, UsbRuleVerdict::kReadsFailing},
      {"9 good reads at 60 s", {9, 3, 0, 0}, {}, 60, UsbRuleVerdict::kGoOn},
      {"9 good reads at 70 s", {9, 3, 0, 0}, {}, 70, UsbRuleVerdict::kNoData},
      {"not an evaluation second", {100, 100, 0, 0}, {100, 0, 0, 0}, 25, UsbRuleVerdict::kGoOn},
      {"second 0 is one", {100, 100, 0, 0}, {}, 0, UsbRuleVerdict::kReadsFailing},
      {"1 low among 25 power reports", {200, 0, 24, 1}, {100, 0, 0, 0}, 10, UsbRuleVerdict::kPowerLow},
      {"1 low among 26 power reports", {200, 0, 25, 1}, {100, 0, 0, 0}, 10, UsbRuleVerdict::kGoOn},
      {"one power report is not judged", {200, 0, 0, 1}, {100, 0, 0, 0}, 10, UsbRuleVerdict::kGoOn},
      {"no new power report", {200, 0, 20, 5}, {100, 0, 20, 5}, 10, UsbRuleVerdict::kGoOn},
  };
  for (const RuleRow& row : rows) {
    // The last two arguments are the limits in percent, 2 for failed reads and 4 for low power
    // reports.
    const UsbRuleOutcome out = EvaluateUsbCounters(row.now, row.reference, row.seconds, 2, 4);
    EXPECT_EQ(out.verdict, row.verdict) << row.name;
    // Advice is present exactly when the check has to end, so a caller may show it without looking
    // at the kind of verdict.
    EXPECT_EQ(out.advice.empty(), row.verdict == UsbRuleVerdict::kGoOn) << row.name;
  }
}

TEST(UsbConnectionRuleTest, PassingEvaluationMovesTheReferenceAndOthersKeepIt) {
  // Moving the reference makes the next evaluation judge just the reads that come after this one.
  // At second 21 nothing is evaluated, so the interval must keep its old start; moving it there
  // would shrink the interval to a second.
  UsbRuleOutcome out = EvaluateUsbCounters({150, 1, 30, 0}, {100, 0, 10, 0}, 20, 2, 4);
  EXPECT_EQ(out.reference, (UsbCounters{150, 1, 30, 0}));
  out = EvaluateUsbCounters({150, 1, 30, 0}, {100, 0, 10, 0}, 21, 2, 4);
  EXPECT_EQ(out.reference, (UsbCounters{100, 0, 10, 0}));
}

TEST(UsbConnectionRuleTest, FailuresCarryTheAdviceAndTheCountersOfTheEvaluation) {
  // The two texts count differently. The advice gives totals since the start, 1 of 149 + 1 = 150,
  // while the report line also gives the interval, 149 - 100 = 49 good reads.
  UsbRuleOutcome out = EvaluateUsbCounters({149, 1, 0, 0}, {100, 0, 0, 0}, 20, 2, 4);
  EXPECT_EQ(out.advice,
            "USB data transfered often failed recently (1 in total 150). \n\n Please check for the "
            "USB Cable connection.\n");
  EXPECT_EQ(out.report_line,
            " usb read data count: success: 49, failed: 1, total success: 149, total failed: 1, in "
            "elapsed seconds: 20\n");
  // Just the opening words are compared here: rfind with position 0 can match nowhere but at the
  // start of the text.
  out = EvaluateUsbCounters({9, 3, 0, 0}, {}, 70, 2, 4);
  EXPECT_EQ(out.advice.rfind("No USB data transfered in 2 minutes.", 0), 0u) << out.advice;
  EXPECT_EQ(out.report_line,
            " usb read data count: total success: 9, total failed: 3, in elapsed seconds: 70\n");
  out = EvaluateUsbCounters({200, 0, 24, 1}, {100, 0, 0, 0}, 10, 2, 4);
  EXPECT_EQ(out.advice,
            "Power supply often too low recently (1 in total 25). \n\n Please check for the power "
            "supply of USB cable or AC power adapter.\n");
  EXPECT_EQ(out.report_line,
            " USB power supply: normal: 24, failed: 1, total normal: 24, total failed: 1, in elapsed "
            "seconds: 10\n");
}

TEST(USBConnectionCheckerTest, CountsReadsAndPowerReports) {
  USBConnectionChecker checker;
  checker.OnBulkReadResult(true, nullptr, 0, 0);
  checker.OnBulkReadResult(true, nullptr, 0, 0);
  checker.OnBulkReadResult(false, nullptr, 0, 31);
  // State 0 counts as normal power, 1 and 2 as low. The states 3, 7 and -1 change neither counter,
  // which is why six reports give 1 normal and 2 low.
  for (int state : {0, 1, 2, 3, 7, -1}) checker.OnDataRateState(state);
  EXPECT_EQ(checker.Counters(), (UsbCounters{2, 1, 1, 2}));
}

// A paced simulated frame (model A) installed as the back ends.
class SimFrameScope {
 public:
  // Parses the scene, builds the frame and installs its back ends for as long as the object lives.
  // It has to exist before the code under test opens a device, or the open would not reach the
  // simulated frame.
  explicit SimFrameScope(const std::string& scene_text) {
    simframe::Scene scene;
    std::string error;
    EXPECT_TRUE(simframe::ParseScene(scene_text, &scene, &error)) << error;
    simframe::SimFrameOptions options;
    frame_ = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
  }
  std::wstring Path() const { return frame_->Identity().bulk; }

 private:
  // Declared before the back ends, so it is destroyed after them and the frame is still there
  // while they are taken out.
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
};

TEST(UsbConnectionCheckRunTest, UninterruptedCheckPassesAndEndsTheJob) {
  medic_test::TempDataDir dir;
  JY_ANE::ReportLogImpl::Instance()->StartLog();
  SimFrameScope sim("warmup 0\n600000 end\n");
  MedicTuning tuning = medic_test::ShortWaits();
  // Three seconds hold no multiple of ten after the start, so the pass comes from the check
  // running to its end and not from a judged interval.
  tuning.usb_check_seconds = 3;
  medic_test::DialogFixture f(sim.Path(), "KSIMB00000001", tuning);
  EXPECT_TRUE(RunUsbConnectionCheck(f.state));
  EXPECT_EQ(f.state.AdviceText(), "USB Cable Connection is stable.\n");
  EXPECT_EQ(f.view.LogOf("image "), std::vector<std::string>{"image 1025: pass"});
  EXPECT_EQ(f.view.LogOf("range "), std::vector<std::string>{"range 1024: 0 5 1"});
  EXPECT_EQ(f.view.ProgressSteps(kIdProgress), 4);  // the open, then seconds 1 to 3
  EXPECT_EQ(f.view.GetText(kIdCheckUsb), "Check &USB Connection");
  EXPECT_FALSE(f.state.UsbCheckRunning());
  EXPECT_TRUE(f.state.CurrentJobPath().empty());
  const std::string report = medic_test::CloseAndReadReport();
  EXPECT_NE(report.find("[Check USB Connection Start]\n\n"), std::string::npos);
  EXPECT_NE(report.find("USB Cable Connection is stable.\n[Check USB Connection End]\n\n"),
            std::string::npos)
      << report;
}

TEST(UsbConnectionCheckRunTest, StopEndsTheCheckAsUnpluggedOrCancelled) {
  medic_test::TempDataDir dir;
  SimFrameScope sim("warmup 0\n600000 end\n");
  MedicTuning tuning = medic_test::ShortWaits();
  // Long enough that the check cannot end by itself before the other thread stops it.
  tuning.usb_check_seconds = 100000;
  medic_test::DialogFixture f(sim.Path(), "KSIMB00000001", tuning);
  // Waits until the check reports itself running, so that the removal meets a check in progress
  // and not one still to begin. The thread uses the fixture and the frame by reference, so it must
  // be joined before they go.
  std::thread stopper([&] {
    while (!f.state.UsbCheckRunning()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    f.state.OnDeviceRemoved(sim.Path());
  });
  // EXPECT and not ASSERT: an ASSERT that failed would leave the test before the join, and
  // destroying a thread that is still joinable ends the whole program.
  EXPECT_FALSE(RunUsbConnectionCheck(f.state));
  stopper.join();
  EXPECT_EQ(f.state.AdviceText().rfind("Device plugged out or user canceled.", 0), 0u);
  EXPECT_EQ(f.view.LogOf("image "), std::vector<std::string>{"image 1025: fail"});
}

TEST(UsbConnectionCheckRunTest, AFrameThatDoesNotOpenFailsWithItsAdvice) {
  medic_test::TempDataDir dir;
  SimFrameScope sim("warmup 0\n600000 end\n");
  // The back ends are installed but the path names no frame of theirs, so the open itself fails
  // and the check never gets to its seconds.
  medic_test::DialogFixture f(L"\\\\?\\usb#vid_7a3c&pid_0011#nosuchframe");
  EXPECT_FALSE(RunUsbConnectionCheck(f.state));
  EXPECT_EQ(f.state.AdviceText().rfind("Open Device Failed.", 0), 0u);
  EXPECT_EQ(f.view.LogOf("image "), std::vector<std::string>{"image 1025: fail"});
  EXPECT_FALSE(f.view.IsShown(kIdProgress));
}

TEST(ResetTouchScreenDataTest, AfterAFailedDataCheckAsksNothing) {
  medic_test::TempDataDir dir;
  JY_ANE::ReportLogImpl::Instance()->StartLog();
  SimFrameScope sim("warmup 0\n600000 end\n");
  medic_test::DialogFixture f(L"\\\\?\\usb#vid_7a3c&pid_0011#nosuchframe");
  // This flag is what skips the confirmation. The two tests below leave it unset and are asked
  // once.
  f.state.SetTouchDataFailed(true);
  EXPECT_FALSE(RunResetTouchScreenData(f.state));
  EXPECT_EQ(f.view.HintCount(), 0);
  ASSERT_EQ(f.view.Messages().size(), 1u);
  EXPECT_EQ(f.view.Messages()[0].caption, "FAILED");
  EXPECT_EQ(f.view.Messages()[0].text, "Open device failed.");
  EXPECT_EQ(f.view.Messages()[0].icon, platform::AlertIcon::kError);
  EXPECT_TRUE(f.state.AdviceText().empty());  // an open that fails leaves the advice alone
  EXPECT_EQ(medic_test::CloseAndReadReport(),
            "[ResetTouchScreenDataStart]\nOpen Device Failed\n[ResetTouchScreeDataEnd]\n\n");
  // The timer is started once and stopped once, so a failed open leaves none running behind the
  // dialog.
  EXPECT_EQ(f.view.LogOf("timer "), std::vector<std::string>{"timer 41: 500"});
  EXPECT_EQ(f.view.LogOf("kill timer "), std::vector<std::string>{"kill timer 41"});
}

TEST(ResetTouchScreenDataTest, RefusedConfirmationDoesNothing) {
  medic_test::TempDataDir dir;
  SimFrameScope sim("warmup 0\n600000 end\n");
  medic_test::DialogFixture f(sim.Path());
  // The view says yes unless told otherwise; the confirmed reset below relies on that.
  f.view.SetHintAnswer(false);
  EXPECT_FALSE(RunResetTouchScreenData(f.state));
  EXPECT_EQ(f.view.LogOf("hint: "), std::vector<std::string>{"hint: Reset Touchscreen Data"});
  EXPECT_TRUE(f.view.Messages().empty());
  EXPECT_TRUE(f.view.LogOf("enable ").empty());  // no job was begun
}

TEST(ResetTouchScreenDataTest, ConfirmedResetOfAFrameMeasuresAndTellsSuccess) {
  medic_test::TempDataDir dir;
  SimFrameScope sim("warmup 0\n600000 end\n");
  medic_test::DialogFixture f(sim.Path());
  EXPECT_TRUE(RunResetTouchScreenData(f.state));
  EXPECT_EQ(f.view.HintCount(), 1);
  ASSERT_EQ(f.view.Messages().size(), 1u);
  EXPECT_EQ(f.view.Messages()[0].caption, "Success");
  EXPECT_EQ(f.view.Messages()[0].text, "Reset Touchscreen Data: Success");
  // The job has to give the buttons back when it ends, whatever it disabled while it ran.
  EXPECT_TRUE(f.view.IsEnabled(kIdDiagnose));
  EXPECT_TRUE(f.view.IsEnabled(kIdSendReport));
}

}  // namespace
}  // namespace medic_usb_connection_check_test
