// The dialog state the worker routines share: device jobs, removal of the job's
// frame, advice and step images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "medic/MedicDialogState.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_dialog_state_test {
namespace {

using namespace JY_ANE;

// BeginDeviceJob copies out the record that the port finds for the selected serial and makes its
// path the current job path. EndDeviceJob has to undo all of that.
TEST(MedicDialogStateTest, DeviceJobTakesTheSelectedFrameAndEndingItGivesTheButtonsBack) {
  medic_test::DialogFixture f(L"/dev/frame-a", "KSIMA");
  // A cancel left over from earlier is planted here, so the checks below prove that beginning a
  // job clears both the flag and the event.
  f.state.Cancel();
  DeviceRecord record;
  ASSERT_TRUE(f.state.BeginDeviceJob(&record));
  EXPECT_EQ(record.path, L"/dev/frame-a");
  EXPECT_FALSE(f.state.Cancelled());
  EXPECT_FALSE(f.state.CancelEvent().IsSet());
  EXPECT_EQ(f.state.CurrentJobPath(), L"/dev/frame-a");
  for (int id : {kIdSendReport, kIdSerialCombo, kIdResetTouchData, kIdDiagnose, kIdCheckUsb}) {
    EXPECT_FALSE(f.view.IsEnabled(id)) << id;
  }
  // The whole log is compared, so the close command is switched off exactly once.
  EXPECT_EQ(f.view.LogOf("close command"), std::vector<std::string>{"close command: 0"});

  f.state.SetUsbCheckRunning(true);
  // The caption is changed by hand, as it would read during a running check, so that EndDeviceJob
  // has something to restore.
  f.view.SetText(kIdCheckUsb, "&Cancel");
  f.state.EndDeviceJob();
  EXPECT_TRUE(f.state.CurrentJobPath().empty());
  EXPECT_FALSE(f.state.UsbCheckRunning());
  EXPECT_EQ(f.view.GetText(kIdCheckUsb), "Check &USB Connection");
  for (int id : {kIdSendReport, kIdSerialCombo, kIdResetTouchData, kIdDiagnose, kIdCheckUsb}) {
    EXPECT_TRUE(f.view.IsEnabled(id)) << id;
  }
  EXPECT_EQ(f.view.LogOf("close command").back(), "close command: 1");
}

TEST(MedicDialogStateTest, NoSelectionOrAnUnknownSerialBeginsNoJob) {
  medic_test::DialogFixture f(L"/dev/frame-a", "KSIMA");
  // The new item can be selected, but the port only knows KSIMA, so the lookup by serial fails.
  f.view.SelectComboItem(kIdSerialCombo, f.view.AddComboItem(kIdSerialCombo, "KSIMZ"));
  EXPECT_FALSE(f.state.BeginDeviceJob(nullptr));
  f.view.SelectComboItem(kIdSerialCombo, -1);
  EXPECT_FALSE(f.state.BeginDeviceJob(nullptr));
  // A refused job must leave the controls alone, since no EndDeviceJob would follow to enable them
  // again.
  EXPECT_TRUE(f.view.LogOf("enable ").empty());
}

TEST(MedicDialogStateTest, RemovingTheJobsFrameCancelsItAndAnotherFrameDoesNot) {
  medic_test::DialogFixture f(L"/dev/Frame-A", "KSIMA");
  EXPECT_FALSE(f.state.OnDeviceRemoved(L"/dev/frame-a"));  // no job runs
  ASSERT_TRUE(f.state.BeginDeviceJob(nullptr));
  EXPECT_FALSE(f.state.OnDeviceRemoved(L"/dev/frame-b"));
  EXPECT_FALSE(f.state.Cancelled());
  EXPECT_FALSE(f.state.StopEvent().IsSet());
  // Paths are compared without regard to case: the job holds /dev/Frame-A and still matches here.
  EXPECT_TRUE(f.state.OnDeviceRemoved(L"/DEV/FRAME-A"));
  EXPECT_TRUE(f.state.Cancelled());
  EXPECT_TRUE(f.state.CancelEvent().IsSet());
  EXPECT_TRUE(f.state.StopEvent().IsSet());
}

TEST(MedicDialogStateTest, AdviceIsKeptShownAndReportedAndImagesAreShown) {
  medic_test::TempDataDir dir;
  ReportLogImpl::Instance()->StartLog();
  medic_test::DialogFixture f(L"/dev/frame-a", "KSIMA");
  f.state.ShowAdvice("Open file: %s failed:%s\n", "x.jyg", "No such file");
  EXPECT_EQ(f.state.AdviceText(), "Open file: x.jyg failed:No such file\n");
  EXPECT_EQ(f.view.GetText(kIdNotes), f.state.AdviceText());
  // Advice is cut to 1023 characters, so 2000 letters do not survive whole.
  f.state.ShowAdvice("%s", std::string(2000, 'a').c_str());
  EXPECT_EQ(f.state.AdviceText().size(), 1023u);
  f.state.SetStepImage(kIdPowerImage, StepImage::kFail);
  EXPECT_EQ(f.view.LogOf("show 1022"), std::vector<std::string>{"show 1022: 1"});
  EXPECT_EQ(f.view.LogOf("image 1022"), std::vector<std::string>{"image 1022: fail"});
  const std::string report = medic_test::CloseAndReadReport();
  // Searching backwards from position 0 makes this a test of the report's beginning. Each advice
  // is wrapped in its own AdviceHint brackets, in the order shown.
  EXPECT_EQ(report.rfind("\t[AdviceHint:\nOpen file: x.jyg failed:No such file\n]\n\t[AdviceHint:\naaa", 0), 0u)
      << report.substr(0, 80);
}

TEST(MedicDialogStateTest, DumpFilesHoldEachPathOnce) {
  medic_test::DialogFixture f(L"/dev/frame-a", "KSIMA");
  f.state.AddDumpFile("/r/A.jyg");
  f.state.AddDumpFile("/r/B.jyg");
  // The repeated path is dropped and the first one keeps its place, so the order of adding is
  // preserved.
  f.state.AddDumpFile("/r/A.jyg");
  EXPECT_EQ(f.state.DumpFiles(), (std::vector<std::string>{"/r/A.jyg", "/r/B.jyg"}));
}

}  // namespace
}  // namespace medic_dialog_state_test
