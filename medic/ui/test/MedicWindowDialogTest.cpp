// KavrelMedic's window driven by its dialog logic on Qt's loop, as the program wires
// them, with a scripted frame and steps: Diagnose shows the five pass images and
// then the inspection dialog from the diagnose thread; a close while that dialog is
// open ends it, joins the thread and restores the suite.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "medic/HardwareDiagnosis.h"
#include "medic/MedicView.h"
#include "medic/dialog/InspectionLauncher.h"
#include "medic/dialog/KavrelMedicDlg.h"
#include "medic/dialog/MedicInstance.h"
#include "medic/dialog/MedicProcGuard.h"
#include "medic/test/MedicTestSupport.h"
#include "medic/ui/BVKDialogWindow.h"
#include "medic/ui/MedicWindow.h"
#include "ui/QtTrayLoop.h"
#include "ui/test/QtTestApp.h"

namespace medic_window_dialog_test {
namespace {

using namespace JY_ANE;

constexpr int kDiagnoseImages[] = {kIdCompatibilityImage, kIdOpenBulkImage, kIdPowerImage, kIdTouchDataImage,
                                   kIdAmbientLightImage};

// A member of this type creates the application at its place in the fixture's declaration order,
// ahead of the loop and the window; a QWidget cannot be built without a QApplication.
struct AppFirst {
  AppFirst() { uitest::App(); }
};

class MedicWindowDialogTest : public ::testing::Test {
 protected:
  // Builds the dialog logic on scripted steps and queries, then connects it to the window and the
  // loop. Nothing runs until StartAndDiagnose posts OnInitDialog.
  MedicWindowDialogTest() {
    MedicDialogOptions options;
    options.watch_devices = false;
    options.waits = {1, 1, 1, 1, 1};
    options.mailbox = "help@example.test";
    MedicSteps steps = MedicSteps::Default();
    steps.check_compatibility = [](MedicDialogState&, const DeviceRecord&) { return true; };
    steps.try_open_bulk = [](const std::wstring&, int32_t*) { return true; };
    // The hardware steps' images, from the diagnose thread as the real diagnosis sets them.
    steps.diagnose_hardware = [](MedicDialogState& state, const std::wstring&, const std::string&) {
      // Only three of the five images are set here; the tests expect the other two from the
      // compatibility and bulk steps scripted above.
      for (int id : {kIdPowerImage, kIdTouchDataImage, kIdAmbientLightImage}) {
        state.SetStepImage(id, StepImage::kPass);
      }
      return kDiagnosePassed;
    };
    steps.pack_report = [](const std::vector<std::string>&) { return std::string("/nowhere/report.jyrd"); };
    MedicDeviceQueries queries;
    queries.list_supported = [] { return std::vector<std::wstring>{L"/dev/frame"}; };
    queries.list_touch_hid = [] { return std::vector<std::wstring>(); };
    queries.prime_strings = [](const std::wstring&) {};
    // The serial given here is the one the first test expects to reach the inspection dialog.
    queries.read_identity = [](const std::wstring& path, DeviceRecord* out) {
      out->path = path;
      out->serial = L"KSIMB00000001";
      out->hardware_word = 0x3105;
      out->firmware_word = 0x0027;
      return true;
    };
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, window_.View(), guard_, tool_}, options, steps,
                                             queries);
    // The program's wiring.
    CKavrelMedicDlg* d = dlg_.get();
    window_.View().SetInspectionParts(&d->State(), &tool_, std::string("357"));
    loop_.SetTimerHandler([d](int id) { d->OnTimer(id); });
    // Commands and closes are posted, so a click returns before the logic acts on it. The combo
    // and tray handlers stay empty because these tests use neither.
    window_.SetHandlers({[this, d](int id) { loop_.Post([d, id] { d->OnCommand(id); }); },
                         {},
                         {},
                         [this, d] { loop_.Post([d] { d->OnClose(); }); }});
    window_.View().SetOnEnd([this] { ended_ = true; });
  }
  // A test that failed halfway may leave the logic open, so it is closed first. The handlers hold
  // a raw pointer to it, so it is destroyed after the loop is stopped and while the window still
  // exists.
  ~MedicWindowDialogTest() override {
    if (!dlg_->Closed()) dlg_->OnClose();
    loop_.Stop();
    dlg_.reset();
  }

  void StartAndDiagnose() {
    loop_.Post([this] { dlg_->OnInitDialog(); });
    // Polls with a zero wait while events are pumped. A blocking wait on this thread would keep
    // the loop from answering a worker's questions, and both would hang.
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg_->WaitPrepared(0); }));
    // A click on a disabled button does nothing, so the test has to wait for this.
    ASSERT_TRUE(uitest::PumpUntil([&] { return window_.View().IsEnabled(kIdDiagnose); }));
    qobject_cast<QPushButton*>(window_.View().Widget(kIdDiagnose))->click();
  }

  // Declaration order matters: home_env_ uses data_'s path, app_ must come before the window, and
  // the dialog logic is built on the loop, window, guard and tool declared before it.
  medic_test::TempDataDir data_;
  device_test::ScopedEnv home_env_{"KAVREL_HOME", data_.path()};
  AppFirst app_;
  ui::QtTrayLoop loop_;
  medicui::MedicWindow window_;
  RecordingProcGuard guard_;
  RecordingStartTool tool_;
  std::unique_ptr<CKavrelMedicDlg> dlg_;
  bool ended_ = false;
};

TEST_F(MedicWindowDialogTest, DiagnoseShowsFivePassImagesThenTheInspectionDialog) {
  std::vector<std::string> images_at_inspection;
  // For the inspection dialog the hook's second argument is the frame's serial.
  window_.View().SetOnShow([&](const std::string&, const std::string& serial) {
    // The hook runs before the dialog's exec; the zero timer puts the checks inside its nested
    // loop, where it is the active modal widget and its button can be clicked.
    QTimer::singleShot(0, &window_, [&, serial] {
      for (int id : kDiagnoseImages) {
        const auto image = window_.View().StepImageOf(id);
        // The image must be the pass image and its control must be shown; either one missing gives
        // "-".
        images_at_inspection.push_back(image == StepImage::kPass && window_.View().IsShown(id) ? "pass" : "-");
      }
      auto* dialog = qobject_cast<medicui::BVKDialogWindow*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(serial, "KSIMB00000001");
      qobject_cast<QPushButton*>(dialog->View().Widget(kIdBvkOk))->click();
    });
  });
  StartAndDiagnose();
  ASSERT_TRUE(uitest::PumpUntil([&] { return images_at_inspection.size() == 5; }));
  EXPECT_EQ(images_at_inspection, std::vector<std::string>(5, "pass"));
  // The click ended the dialog on the GUI thread; the diagnose thread still has to wake up and
  // finish its job.
  ASSERT_TRUE(uitest::PumpUntil([&] { return dlg_->WaitDiagnoseIdle(0); }));
  EXPECT_TRUE(tool_.Calls().empty());  // OK starts nothing
  // The job is over: the Close command is enabled again, and closing restores.
  ASSERT_TRUE(uitest::PumpUntil([&] { return window_.CloseEnabled(); }));
  // True only while the Close command is enabled, hence the wait before it.
  EXPECT_TRUE(window_.RequestClose());
  ASSERT_TRUE(uitest::PumpUntil([&] { return ended_; }));
  // The whole list is compared, so a second terminate or restore would fail the test as well as a
  // missing one.
  EXPECT_EQ(guard_.Calls(), (std::vector<std::string>{"terminate", "restore"}));
}

TEST_F(MedicWindowDialogTest, CloseWhileTheInspectionDialogIsOpenEndsItAndJoins) {
  // The close comes from outside (a later instance's "/q", a signal) while the
  // diagnose thread waits for the dialog.
  window_.View().SetOnShow([&](const std::string&, const std::string&) {
    QTimer::singleShot(0, &window_, [&] {
      // BeginClosing comes first: it ends the dialog and releases the diagnose thread from its
      // wait, so the close request that follows can join that thread. The other way round, the
      // join could wait for a thread that is itself waiting for this one.
      window_.View().BeginClosing();
      dlg_->OnInstanceRequest(kMedicRequestClose);
    });
  });
  StartAndDiagnose();
  ASSERT_TRUE(uitest::PumpUntil([&] { return ended_; }));
  EXPECT_TRUE(dlg_->Closed());
  // A zero wait succeeds only if the thread is already finished by the time the window has ended.
  EXPECT_TRUE(dlg_->WaitDiagnoseIdle(0));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(guard_.Calls(), (std::vector<std::string>{"terminate", "restore"}));
}

}  // namespace
}  // namespace medic_window_dialog_test
