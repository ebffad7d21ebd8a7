// The main dialog's window side headless: tray icon and menu, the end of the
// program, requests of later instances, sessions, power and displays, the option
// boxes and buttons, Send Log and the tools.
#include <ctime>
#include <filesystem>

#include "foundation/OptionBlock.h"
#include "host/DialogText.h"
#include "host/HostCommandLine.h"
#include "host/StartupFlag.h"
#include "host/test/DialogFixture.h"

namespace host_kavrel_server_dlg_tray_test {
namespace {

using namespace dlgtest;
using host::SysCommand;
using host::TrayNotify;

// Adds option traffic to the dialog fixture. A test usually delivers a block as the engine would,
// clears the sent log, acts on a control and reads back the blocks that went out, so each check
// sees only what its own action caused.
class TrayTest : public KavrelServerDlgTest {
 protected:
  // An options reply with `change` applied to a block the engine could send.
  void DeliverOptions(const std::function<void(OptionBlock&)>& change = {}) {
    OptionBlock o;
    // The size field has to match the wire size, since the dialog refuses an option block of the
    // wrong size.
    o.size = static_cast<int32_t>(OptionBlock::kWireSize);
    o.tuio_support = o.flash_tuio_support = 1;
    o.enable_auto_scale = 1;
    o.enable_touch = 1;
    o.enable_passive_pen = 1;
    o.enable_mouse_key_simulation = 1;
    o.pressure_ratio = 1.0f;
    o.fps = 60;
    o.udp_port = 3333;
    std::snprintf(o.tuio_host.data(), o.tuio_host.size(), "10.1.2.3");
    // The change is applied last, so a test can override any of the values above, and before
    // ToBytes, so that it reaches the wire.
    if (change) change(o);
    const auto bytes = o.ToBytes();
    Deliver(Message("GetParam", Bytes(bytes.begin(), bytes.end())));
  }
  // The option blocks sent with "SetParam", in order.
  std::vector<OptionBlock> SentOptions() const {
    std::vector<OptionBlock> blocks;
    for (const Bytes& b : link_.SentNamed("SetParam")) {
      OptionBlock o;
      // "SetParam" and its terminator are the first 9 bytes, and the block follows them. A block
      // that can't be read marks the test as failed but is still added, so the number of entries
      // equals the number of messages.
      EXPECT_TRUE(OptionBlock::FromBytes(b.data() + 9, b.size() - 9, &o));
      blocks.push_back(o);
    }
    return blocks;
  }
  // The flag is the result of the update: 0 is success, and another value makes the dialog report
  // a failure.
  void ReplySetParam(int32_t flag = 0) {
    Bytes payload;
    host::AppendInt32(payload, flag);
    Deliver(Message("SetParam", payload));
  }
  void Click(int id, int state) {
    // The new state is set before the command is raised, as with a real check box. The handler
    // finds the box already changed and has to put it back itself if the user declines.
    view_.SetCheck(id, state);
    dlg_->OnCommand(id);
    loop_.RunPending();
  }
};

// ---- Tray icon and window ----

TEST_F(TrayTest, CloseAndEscapeGoToTheTrayWithOneBalloonUntilItIsClicked) {
  Start();
  // The window is made visible first, otherwise the check that closing hides it would pass without
  // anything happening.
  view_.SetWindowVisible(true);
  dlg_->OnSysCommand(SysCommand::kClose);
  EXPECT_FALSE(view_.IsWindowVisible());
  EXPECT_TRUE(view_.Icon().show_balloon);
  EXPECT_FALSE(dlg_->Exited());
  EXPECT_FALSE(dlg_->HelperStopped());

  dlg_->OnTrayNotify(host::kIconApplication, TrayNotify::kLeftButtonUp);
  EXPECT_TRUE(view_.IsWindowVisible());
  dlg_->OnCommand(1012);  // Cancel (Escape)
  EXPECT_FALSE(view_.IsWindowVisible());
  EXPECT_FALSE(dlg_->Exited());

  // A balloon click disarms it; the window stays hidden while the tip is the title.
  dlg_->OnTrayNotify(host::kIconApplication, TrayNotify::kBalloonClick);
  EXPECT_FALSE(view_.IsWindowVisible());
  // The window is opened again so that the next hiding can be watched: it goes to the tray as
  // before, but this time without the balloon.
  dlg_->OnCommand(host::kCommandOpen);
  dlg_->OnSysCommand(SysCommand::kMinimize);
  EXPECT_FALSE(view_.Icon().show_balloon);

  dlg_->OnTrayNotify(host::kIconApplication, TrayNotify::kRightButtonUp);
  dlg_->OnTrayNotify(999, TrayNotify::kRightButtonUp);  // not our icon
  // Two right clicks and one menu: the click with the foreign icon number is ignored.
  EXPECT_EQ(1, view_.TrayMenuCount());
}

TEST_F(TrayTest, WithoutATrayCloseMinimisesTheWindow) {
  Start();
  // Without a tray nothing could bring a hidden window back, so it is minimised and stays
  // reachable.
  view_.SetTrayHost(false);
  view_.SetWindowVisible(true);
  dlg_->OnSysCommand(SysCommand::kClose);
  EXPECT_TRUE(view_.Minimized());
  EXPECT_TRUE(view_.IsWindowVisible());
}

TEST_F(TrayTest, ExitStopsTheEngineAndEndsTheDialogOnce) {
  Start();
  // The hint is put up beforehand so that the exit has an open window to close.
  dialogs_.ShowUpdateHint();
  dlg_->OnCommand(host::kCommandExit);
  EXPECT_TRUE(dlg_->Exited());
  EXPECT_TRUE(dlg_->HelperStopped());
  EXPECT_TRUE(view_.DialogEnded());
  EXPECT_FALSE(dialogs_.IsUpdateHintShowing());
  EXPECT_EQ("Platform ready quit.\n", Records().back());
  // The count is taken after the first exit. The quit request that follows finds the dialog
  // already ended and must not stop the engine a second time.
  const auto stops = link_.StopCount();
  dlg_->OnHostRequest(host::kRequestQuit, 0);
  EXPECT_EQ(stops, link_.StopCount());
}

TEST_F(TrayTest, AboutAndHomepage) {
  StartOpen();
  dlg_->OnCommand(host::kCommandAbout);
  ASSERT_FALSE(dialogs_.Asked().empty());
  EXPECT_EQ("about:SN1:" + Ui(4) + " 0.0 (build 0):31.0042", dialogs_.Asked().back());
  dlg_->OnCommand(host::kCommandHomepage);
  // The address is one of the interface texts and may be empty. In that case the command opens
  // nothing, so the expected count follows the text.
  EXPECT_EQ(Ui(12).empty() ? 0u : 1u, view_.OpenedUrls().size());
}

// ---- Requests of later instances ----

TEST_F(TrayTest, RequestsOfLaterInstances) {
  StartOpen();
  dlg_->OnHostRequest(host::kRequestShow, 0);
  EXPECT_TRUE(view_.IsWindowVisible());

  link_.ClearSent();
  dlg_->OnHostRequest(host::kRequestParam, 1);
  ASSERT_EQ(1u, SentOptions().size());
  // The single value 1 switches both logging fields on, log and data, and goes out as a whole
  // option block.
  EXPECT_EQ(1, SentOptions()[0].log);
  EXPECT_EQ(1, SentOptions()[0].data);

  dlg_->OnHostRequest(host::kRequestCalibrationProfile, 3);
  // at(0) throws when no such message was sent, so a missing message fails the test instead of
  // reading behind the end of the list.
  EXPECT_EQ(frames::SetCalibrationProfile(3), link_.SentNamed("SetCalibrationProfile").at(0));
  // 5 is passed to show that the value is taken as yes or no: the message carries true and not the
  // number.
  dlg_->OnHostRequest(host::kRequestCompositeDuplicate, 5);
  EXPECT_EQ(frames::EnableCompositeDuplicate(true), link_.SentNamed("EnableCompositeDuplicate").at(0));

  dlg_->OnHostRequest(host::kRequestAutoBoot, 1);
  EXPECT_EQ(1, host::ReadStartupFlag());
  EXPECT_EQ(1, view_.GetCheck(host::kIdLaunchAtLogon));

  const size_t sent = link_.Sent().size();
  // Numbers without a request behind them, one too high and one negative, neither send a message
  // nor end the dialog.
  dlg_->OnHostRequest(8, 0);
  dlg_->OnHostRequest(-1, 0);
  EXPECT_EQ(sent, link_.Sent().size());
  EXPECT_FALSE(dlg_->Exited());
}

// ---- Sessions, power and displays ----

TEST_F(TrayTest, LockClosesForTheServiceAndUnlockReopensWithoutARestart) {
  StartOpen();
  // The lock is handled from the loop, so the loop has to run before the messages are checked. The
  // service is told to take over first, and then the frame is closed for it.
  session_.Emit(platform::SessionEvent::kLocked);
  loop_.RunPending();
  EXPECT_EQ((std::vector<std::string>{"ServiceToHandleDevice", "CloseUSB"}), link_.SentNames());
  EXPECT_EQ(frames::ServiceToHandleDevice(true), link_.SentNamed("ServiceToHandleDevice")[0]);
  EXPECT_EQ(frames::CloseUSB(L"SN1", 0), link_.SentNamed("CloseUSB")[0]);
  Deliver(Message("CloseUSB", SerialInts(L"SN1", {0, 0})));
  link_.ClearSent();

  session_.Emit(platform::SessionEvent::kUnlocked);
  loop_.RunPending();
  EXPECT_EQ(frames::OpenUSB(L"/dev/k", L"SN1", 0), link_.SentNamed("OpenUSB").at(0));
  // Still a single launch: the engine lives through the lock and only the frame is closed and
  // opened. A disconnected session, in the next test, costs a second launch.
  EXPECT_EQ(1u, link_.Starts().size());
}

TEST_F(TrayTest, DisconnectStopsTheEngineAndReconnectStartsIt) {
  Start();
  session_.Emit(platform::SessionEvent::kDisconnected);
  loop_.RunPending();
  EXPECT_TRUE(dlg_->HelperStopped());
  EXPECT_FALSE(dlg_->SessionActive());
  session_.Emit(platform::SessionEvent::kConnected);
  loop_.RunPending();
  EXPECT_FALSE(dlg_->HelperStopped());
  EXPECT_EQ(2u, link_.Starts().size());
}

TEST_F(TrayTest, SuspendClosesWithReasonSixAndResumeReopensTwoSecondsLater) {
  StartOpen();
  session_.Emit(platform::SessionEvent::kSuspending);
  loop_.RunPending();
  EXPECT_EQ(frames::CloseUSB(L"SN1", 6), link_.SentNamed("CloseUSB").at(0));
  // The system is let go to sleep exactly once, and that happens with the close sent but its reply
  // not yet delivered.
  EXPECT_EQ(1, session_.SleepReleases());
  Deliver(Message("CloseUSB", SerialInts(L"SN1", {0, 6})));
  link_.ClearSent();

  session_.Emit(platform::SessionEvent::kResumed);
  loop_.RunPending();
  // One millisecond before the two seconds nothing may be sent, and the next one brings the open.
  // It carries reason 6 on from the suspend, and the timer is then gone, so the open happens once.
  loop_.Advance(1999);
  EXPECT_TRUE(link_.SentNamed("OpenUSB").empty());
  loop_.Advance(1);
  EXPECT_EQ(frames::OpenUSB(L"/dev/k", L"SN1", 6), link_.SentNamed("OpenUSB").at(0));
  EXPECT_FALSE(loop_.IsTimerSet(host::kTimerResumeOpen));
}

TEST_F(TrayTest, DisplayChangeSendsDisplayChangedEvenWithoutAnOrientation) {
  Start();
  DeliverOptions([](OptionBlock& o) { o.bound_with_display = 1; });
  link_.ClearSent();
  dlg_->OnDisplayChange();
  EXPECT_EQ(frames::DisplayChanged(1), link_.SentNamed("DisplayChanged").at(0));
}

TEST_F(TrayTest, EndOfSessionHandsTheFrameToTheServiceAndExits) {
  StartOpen();
  // The frame is handed over as on a lock, with the same two messages. The difference is that the
  // dialog exits right away, without a reply from the engine.
  dlg_->OnEndSession();
  EXPECT_EQ(frames::ServiceToHandleDevice(true), link_.SentNamed("ServiceToHandleDevice").at(0));
  EXPECT_EQ(frames::CloseUSB(L"SN1", 0), link_.SentNamed("CloseUSB").at(0));
  EXPECT_TRUE(dlg_->Exited());
}

// ---- Options ----

TEST_F(TrayTest, ApplyBeforeTheOptionsArrivedSendsNothing) {
  Start();
  link_.ClearSent();
  // Apply, Defaults and the request of a later instance are three ways to the same block. Before
  // the engine has sent its options there is nothing to change, so none of them may send one.
  dlg_->OnCommand(host::kIdApply);
  dlg_->OnCommand(host::kIdResetDefaults);
  dlg_->OnHostRequest(host::kRequestParam, 1);
  EXPECT_TRUE(link_.SentNamed("SetParam").empty());
}

TEST_F(TrayTest, PressureSliderShowsTheLowerStepAndSendsTheNewRatio) {
  Start();
  // Position 3 is a ratio of 1.0, so 0.9 lies between two steps and is shown at the lower one, 2.
  DeliverOptions([](OptionBlock& o) { o.pressure_ratio = 0.9f; });
  EXPECT_EQ(2, view_.GetSliderPos(host::kIdPressureSlider));
  link_.ClearSent();
  // Scrolling to the position already shown sends nothing. Otherwise touching the slider would
  // replace the 0.9 with the value of the step.
  view_.SetSliderPos(host::kIdPressureSlider, 2);
  dlg_->OnPressureSliderScroll();
  EXPECT_TRUE(link_.SentNamed("SetParam").empty());
  view_.SetSliderPos(host::kIdPressureSlider, 5);
  dlg_->OnPressureSliderScroll();
  ASSERT_EQ(1u, SentOptions().size());
  EXPECT_FLOAT_EQ(1.5f, SentOptions()[0].pressure_ratio);
}

TEST_F(TrayTest, NativeTouchAskedFirstAndPassivePenFollowsIt) {
  Start();
  DeliverOptions([](OptionBlock& o) { o.enable_passive_pen = 2; });
  link_.ClearSent();
  alerts_.SetAnswer(platform::AlertResult::kNo);
  // The user answers no, so the box goes back to 1 and no block leaves the dialog.
  Click(host::kIdWindowsNativeTouch, 0);
  EXPECT_EQ(1, view_.GetCheck(host::kIdWindowsNativeTouch));
  EXPECT_TRUE(link_.SentNamed("SetParam").empty());
  ASSERT_EQ(1u, alerts_.Alerts().size());
  EXPECT_EQ("Disable Native Touch", alerts_.Alerts()[0].caption);

  alerts_.SetAnswer(platform::AlertResult::kYes);
  Click(host::kIdWindowsNativeTouch, 0);
  EXPECT_FALSE(view_.IsEnabled(host::kIdPassivePen));
  EXPECT_EQ(0, view_.GetCheck(host::kIdPassivePen));
  ASSERT_EQ(1u, SentOptions().size());
  EXPECT_EQ(0, SentOptions()[0].enable_touch);
  // The pen box shows 0 and is disabled while native touch is off, but the block still carries 2.
  // The choice of the user is kept and not overwritten by what the box shows.
  EXPECT_EQ(2, SentOptions()[0].enable_passive_pen);
  EXPECT_TRUE(Recorded("Windows Native Touch is OFF by user\n"));
}

TEST_F(TrayTest, HcModeAskedFirstAndTheOtherBoxesApplyAtOnce) {
  Start();
  DeliverOptions();
  link_.ClearSent();
  alerts_.SetAnswer(platform::AlertResult::kNo);
  Click(host::kIdHcMode, 1);
  EXPECT_EQ(0, view_.GetCheck(host::kIdHcMode));
  EXPECT_TRUE(link_.SentNamed("SetParam").empty());
  EXPECT_EQ("Enter HC Mode (No 4K, No PassivePen)", alerts_.Alerts().at(0).caption);

  // The prepared answer is still no. If one of the following boxes asked a question its change
  // would be undone, so the three blocks show that they apply without asking.
  Click(host::kIdTableMode, 1);
  EXPECT_TRUE(Recorded("Table Mode is ON by user\n"));
  Click(host::kIdMouseKeySimulation, 0);
  EXPECT_FALSE(view_.IsEnabled(host::kIdGlobalGesture));
  Click(host::kIdTuioSupport, 0);
  const auto sent = SentOptions();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(1, sent[0].is_hf_table_mode);
  EXPECT_EQ(0, sent[1].enable_mouse_key_simulation);
  EXPECT_EQ(0, sent[2].tuio_support);
  // 0 is the number of the Apply button, so a change made by a box is treated like a click on
  // Apply.
  EXPECT_EQ(0, dlg_->LastOptionsAction());
}

TEST_F(TrayTest, NightClubModeWithoutAFrameSwitchesOnWithoutAReset) {
  Start();
  DeliverOptions();
  link_.ClearSent();
  // Night club mode is the reverse of auto scale: the delivered block has auto scale 1, so the box
  // starts unticked, and ticking it sends 0.
  Click(host::kIdNightClubMode, 1);
  EXPECT_TRUE(dialogs_.Asked().empty());
  ASSERT_EQ(1u, SentOptions().size());
  EXPECT_EQ(0, SentOptions()[0].enable_auto_scale);
  // The shortened word finds "rescaling" as well as "rescaled", so neither form of the record may
  // appear when there is no frame.
  for (const std::string& r : Records()) EXPECT_EQ(std::string::npos, r.find("rescal")) << r;
}

TEST_F(TrayTest, NightClubModeWithAFrameResetsItAfterTheWaitOrIsCancelled) {
  StartOpen();
  dialogs_.AnswerHint(false);
  Click(host::kIdNightClubMode, 1);
  EXPECT_EQ(0, view_.GetCheck(host::kIdNightClubMode));
  EXPECT_TRUE(Recorded("NightClubMode CANCELED, [SN1] NOT rescaled\n"));
  // A block is sent even though the user cancelled. It still has auto scale 1, so the engine keeps
  // its setting.
  ASSERT_EQ(1u, SentOptions().size());
  EXPECT_EQ(1, SentOptions()[0].enable_auto_scale);

  link_.ClearSent();
  dialogs_.AnswerHint(true);
  Click(host::kIdNightClubMode, 1);
  ASSERT_EQ(1u, SentOptions().size());
  EXPECT_EQ(0, SentOptions()[0].enable_auto_scale);
  EXPECT_TRUE(view_.WaitCursor());
  // The mode is sent at once, but the rescale waits one second under the wait cursor. Sending both
  // together would give the engine no time between them.
  EXPECT_TRUE(link_.SentNamed("Rescale").empty());
  loop_.Advance(1000);
  EXPECT_EQ(frames::Rescale(L"SN1"), link_.SentNamed("Rescale").at(0));
  EXPECT_FALSE(view_.WaitCursor());
  EXPECT_TRUE(Recorded("NightClubMode ON, [SN1] rescaling\n"));
}

TEST_F(TrayTest, DefaultsKeepTheTuioTargetAndSetFpsToMinusOne) {
  Start();
  DeliverOptions([](OptionBlock& o) { o.is_hc_mode = 1; });
  link_.ClearSent();
  dlg_->OnCommand(host::kIdResetDefaults);
  ASSERT_EQ(1u, SentOptions().size());
  const OptionBlock o = SentOptions()[0];
  // The delivered block had 60 here, so -1 is set by the defaults. Port and host come back as
  // delivered: they are carried over and not reset.
  EXPECT_EQ(-1, o.fps);
  EXPECT_EQ(3333, o.udp_port);
  EXPECT_STREQ("10.1.2.3", o.tuio_host.data());
  EXPECT_EQ(0, o.is_hc_mode);
  EXPECT_EQ(2, o.enable_passive_pen);
  EXPECT_EQ(1, host::ReadStartupFlag());
  ReplySetParam();
  EXPECT_TRUE(Recorded("Options updated by button:Default\n"));
  EXPECT_FALSE(view_.IsEnabled(host::kIdResetDefaults));
}

TEST_F(TrayTest, OkAppliesWritesTheLogonFlagAndTheReplyHidesTheWindow) {
  Start();
  DeliverOptions();
  view_.SetWindowVisible(true);
  link_.ClearSent();
  view_.SetCheck(host::kIdLaunchAtLogon, 1);
  dlg_->OnCommand(host::kIdOk);
  EXPECT_EQ(1u, SentOptions().size());
  // The logon flag is written at the click, before the engine has answered. Hiding the window
  // waits for the reply, so after a failed update the user still has it in front.
  EXPECT_EQ(1, host::ReadStartupFlag());
  EXPECT_TRUE(view_.IsWindowVisible());
  ReplySetParam();
  EXPECT_FALSE(view_.IsWindowVisible());
  EXPECT_TRUE(Recorded("Options updated by button:OK\n"));
}

TEST_F(TrayTest, SendLogTurnsLoggingOffMailsTheFilesAndTurnsItOnAgain) {
  Start();
  // Both logging fields start at 1, otherwise the second block of the test couldn't show that they
  // are restored.
  DeliverOptions([](OptionBlock& o) { o.data = o.log = 1; });
  // The log object is shared by the whole process. It is stopped here so that no earlier log is
  // running, and again at the end because Send Log starts it anew.
  ErrorLogImpl::Instance().StopLog();
  std::filesystem::create_directories(Home("log"));
  // Stamped an hour ago: the log started again afterwards gets another name.
  const std::time_t earlier = std::time(nullptr) - 3600;
  std::tm t{};
  localtime_r(&earlier, &t);
  // The name follows the pattern of the log files. tm_year counts from 1900 and tm_mon from 0,
  // hence the two additions.
  const std::string file = Home("log/" + host::Format("%d_%02d_%02d_%02d_%02d_%02d.log", t.tm_year + 1900,
                                                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
  hosttest::WriteText(file, "x");
  link_.ClearSent();
  // The click only asks the engine to stop logging. Collecting and mailing wait for the reply, so
  // the files aren't taken while the engine may still write to them.
  dlg_->OnCommand(host::kIdSendLog);
  ASSERT_EQ(1u, SentOptions().size());
  EXPECT_EQ(0, SentOptions()[0].data);
  EXPECT_EQ(0, SentOptions()[0].log);
  EXPECT_FALSE(view_.IsEnabled(host::kIdApply));

  // The answer is prepared before the reply, because the report is shown while the reply is
  // handled. Afterwards the second block switches both fields on again, and the mailed file has
  // been deleted.
  dialogs_.AnswerReport(true);
  ReplySetParam();
  EXPECT_TRUE(Recorded("Options updated by button:Send Log\n"));
  ASSERT_EQ(2u, SentOptions().size());
  EXPECT_EQ(1, SentOptions()[1].data);
  EXPECT_EQ(1, SentOptions()[1].log);
  const auto attached = dialogs_.Attachments();
  EXPECT_NE(attached.end(), std::find(attached.begin(), attached.end(), file));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(view_.IsEnabled(host::kIdResetDefaults));
  ErrorLogImpl::Instance().StopLog();
}

TEST_F(TrayTest, HeightSettingSaysTheScreenIsNotSingleSided) {
  StartOpen();
  dlg_->OnCommand(host::kIdHeightSetting);
  ASSERT_EQ(1u, alerts_.Alerts().size());
  EXPECT_EQ("Not Single Side Touchscreen", alerts_.Alerts()[0].caption);
  EXPECT_NE(std::string::npos, alerts_.Alerts()[0].text.find("[SN1]"));
}

// ---- Tools ----

TEST_F(TrayTest, ToolButtons) {
  StartOpen();
  dlg_->OnCommand(host::kIdCalibratePressure);  // no KavrelForceBench in the folder
  ASSERT_EQ(1u, alerts_.Alerts().size());
  EXPECT_EQ("Error", alerts_.Alerts()[0].caption);
  // A position of 0 means the text begins this way. What follows lastError is left open.
  EXPECT_EQ(0u, alerts_.Alerts()[0].text.find("Cannot start " + Home("KavrelForceBench") + ",ret:[2], lastError:"));

  dlg_->OnCommand(host::kIdDiagnose);
  // Without a selected frame the tools window still opens and gets an empty serial, which is the
  // entry "tools:" in the list below.
  view_.SelectComboItem(host::kIdDeviceCombo, -1);
  dlg_->OnCommand(host::kIdDiagnose);
  dialogs_.AnswerPadLink(true);
  dlg_->OnCommand(1114);
  EXPECT_TRUE(dlg_->PadLinkConnected());
  EXPECT_EQ("Disconnect PadLink", view_.GetText(1114));
  // The same button disconnects when a link is up, and its text changes with the state. "padlink"
  // appears once in the list, so disconnecting asks nothing.
  dlg_->OnCommand(1114);
  EXPECT_FALSE(dlg_->PadLinkConnected());
  EXPECT_EQ("Connect PadLink", view_.GetText(1114));
  EXPECT_EQ((std::vector<std::string>{"tools:SN1", "tools:", "padlink"}), dialogs_.Asked());
}

}  // namespace
}  // namespace host_kavrel_server_dlg_tray_test
