// The main dialog logic headless: supervision, replies, statuses, timers, devices
// and options.
#include <filesystem>

#include "device/test/ScopedEnv.h"
#include "host/test/DialogFixture.h"

namespace host_kavrel_server_dlg_test {
namespace {

using namespace dlgtest;

// ---- Supervision and the pipe link ----

TEST_F(KavrelServerDlgTest, StartAsksUntilAnsweredAndOpensTheFirstFrame) {
  // Start brings the dialog up against the fake link with one supported frame on offer, /dev/k
  // with serial SN1, so the first OpenUSB already goes out during startup and needs no arrival
  // event.
  Start();
  ASSERT_EQ(1u, link_.Starts().size());
  EXPECT_EQ(std::vector<std::string>{Home("KavrelHelper")}, link_.Starts()[0]);
  // The complete list is compared, so the order counts too: version and options are asked for,
  // then the service is told to let go of the devices (false), and the open comes last.
  EXPECT_EQ((std::vector<std::string>{"GetVersion", "GetParam", "ServiceToHandleDevice", "OpenUSB"}),
            link_.SentNames());
  EXPECT_EQ(frames::ServiceToHandleDevice(false), link_.SentNamed("ServiceToHandleDevice")[0]);
  EXPECT_EQ(frames::OpenUSB(L"/dev/k", L"SN1", 0), link_.SentNamed("OpenUSB")[0]);
  // Timers 25 and 26 repeat the version and option requests, 31 watches the engine process and 44
  // retries the open. A successful launch arms the four together.
  for (int id : {25, 26, 31, 44}) EXPECT_TRUE(loop_.IsTimerSet(id)) << id;
  EXPECT_FALSE(dlg_->HelperStopped());
  EXPECT_EQ(Ui(5) + Ui(2), view_.Title());

  // Unanswered requests repeat every second; each reply stops its own.
  link_.ClearSent();
  // The sent log was just cleared, so a count of 1 for each name means exactly one repeat in this
  // second, and not the request sent at startup.
  loop_.Advance(1000);
  EXPECT_EQ(1u, link_.SentNamed("GetVersion").size());
  EXPECT_EQ(1u, link_.SentNamed("GetParam").size());
  Deliver(hosttest::LoadFrame("in_GetVersion"));
  EXPECT_FALSE(loop_.IsTimerSet(25));
  // The version reply must not silence the option request: each timer belongs to one request, and
  // GetParam is still unanswered here.
  EXPECT_TRUE(loop_.IsTimerSet(26));
  EXPECT_EQ("Version 4.2104 (build 1fd2ad)", view_.GetText(host::kIdVersionLabel));
  EXPECT_TRUE(Recorded("-------- version: 4.2104 (build 1fd2ad)\n"));
  EXPECT_EQ("-------- Platform run\n", Records().front());
}

// The cases share one dialog and run in order, so timers, label and list carry over from one to
// the next. The checks after the loop rely on that: they look at the state the five messages leave
// together.
TEST_F(KavrelServerDlgTest, PipeDataEdgeCases) {
  Start();
  view_.Show(host::kIdMessageList, true);
  struct Case {
    std::string what;
    Bytes message;
    std::string listed;  // "" when nothing is listed
  };
  Bytes version_longer = hosttest::LoadFrame("in_GetVersion");
  // "GetVersion" has 10 characters, so the two letters land just before the terminator. The name
  // grows to "GetVersionXY" while the data behind the terminator stays a valid version block.
  version_longer.insert(version_longer.begin() + 10, {'X', 'Y'});  // "GetVersionXY"
  const Case cases[] = {
      {"a size word of 35 stops the repeat and leaves the label", hosttest::LoadFrame("in_GetVersion_badsize"),
       "GetVersion"},
      {"the option block of the wrong size", hosttest::LoadFrame("in_GetParam_badsize"), "Error Param!"},
      {"an unknown name is only listed", hosttest::LoadFrame("in_unknown"), "NoSuchThing"},
      {"empty", Bytes{}, ""},
      {"a longer name beginning with GetVersion", version_longer, "GetVersionXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string label = view_.GetText(host::kIdVersionLabel);
    // The line count is taken before each delivery, so the checks measure what this one message
    // added: one line, or none for the empty message.
    const size_t lines = view_.ListLines(host::kIdMessageList).size();
    Deliver(c.message);
    const auto listed = view_.ListLines(host::kIdMessageList);
    if (c.listed.empty()) {
      EXPECT_EQ(lines, listed.size());
    } else {
      ASSERT_EQ(lines + 1, listed.size());
      EXPECT_EQ(c.listed, listed.back());
    }
    // The longer name is the one case allowed to change the label. It is handled as a version
    // reply because its beginning matches, and its data is read from behind the longer name, which
    // is why the right version appears after the loop.
    if (c.what.find("longer") == std::string::npos) {
      EXPECT_EQ(label, view_.GetText(host::kIdVersionLabel));
    }
  }
  EXPECT_FALSE(loop_.IsTimerSet(25));
  // The option reply of the wrong size has ended the repeat although its block was rejected.
  // Stopping timer 26 and having received options are therefore two separate facts, and
  // OptionsReceived is still false.
  EXPECT_FALSE(loop_.IsTimerSet(26));
  EXPECT_FALSE(dlg_->OptionsReceived());
  EXPECT_EQ("Version 4.2104 (build 1fd2ad)", view_.GetText(host::kIdVersionLabel));

  Deliver(hosttest::LoadFrame("in_GetParam"));
  EXPECT_TRUE(dlg_->OptionsReceived());
  EXPECT_EQ("GetParam: 1,1,1,1,1,1,0,1,1,1", view_.ListLines(host::kIdMessageList).back());
  EXPECT_EQ(1, view_.GetCheck(host::kIdTuioSupport));
  EXPECT_EQ(0, view_.GetCheck(host::kIdNightClubMode));  // auto scale on: the mode is off
  EXPECT_EQ(2, view_.GetCheck(host::kIdPassivePen));
  EXPECT_EQ(3, view_.GetSliderPos(host::kIdPressureSlider));

  // Messages after the shutting-down flag are dropped.
  dlg_->SetShuttingDown();
  // The count is taken again after the flag is set, because the good option block above has added
  // its own line. An unknown name would normally add one more, so an equal count shows the message
  // was dropped.
  const size_t lines = view_.ListLines(host::kIdMessageList).size();
  Deliver(hosttest::LoadFrame("in_unknown"));
  EXPECT_EQ(lines, view_.ListLines(host::kIdMessageList).size());
}

TEST_F(KavrelServerDlgTest, CommandsOverTheEngineLimitAreRefused) {
  Start();
  link_.ClearSent();
  // "Rescale" and its terminator take 8 bytes. A payload of 1024 - 8 + 1 = 1017 makes a message of
  // 1025 bytes, which is refused, while 1016 makes exactly 1024, which still passes.
  EXPECT_FALSE(dlg_->SendCommand(Message("Rescale", Bytes(1024 - 8 + 1, 'a'))));
  EXPECT_TRUE(dlg_->SendCommand(Message("Rescale", Bytes(1024 - 8, 'a'))));
  // One message in the link for two calls: the refused command was not sent in part or cut down to
  // the limit.
  EXPECT_EQ(1u, link_.Sent().size());
}

TEST_F(KavrelServerDlgTest, OutsideTheActiveSessionNothingStartsUntilTheSessionConnects) {
  // The session is made inactive before Start, because the decision whether to launch the engine
  // is taken during startup.
  session_.SetActive(false);
  Start();
  EXPECT_TRUE(link_.Starts().empty());
  // The watchdog is off as well. If it ran, it would find no engine process after ten seconds and
  // could launch one outside the active session.
  EXPECT_FALSE(loop_.IsTimerSet(31));
  EXPECT_TRUE(dlg_->HelperStopped());
  session_.SetActive(true);
  session_.Emit(platform::SessionEvent::kConnected);
  loop_.RunPending();
  EXPECT_EQ(1u, link_.Starts().size());
  EXPECT_TRUE(loop_.IsTimerSet(31));
}

TEST_F(KavrelServerDlgTest, AFailedLaunchIsShownAndLeavesTheEngineStopped) {
  // The result is set before Start, since the launch takes place inside it.
  link_.SetStartResult(false);
  Start();
  ASSERT_EQ(1u, alerts_.Alerts().size());
  EXPECT_NE(std::string::npos, AlertTexts()[0].find("Cannot launch application \"" + Home("KavrelHelper") + "\""));
  EXPECT_TRUE(dlg_->HelperStopped());
  // The watchdog is armed even though the launch failed, while the version request is not
  // repeated: there is no engine that could answer it.
  EXPECT_TRUE(loop_.IsTimerSet(31));
  EXPECT_FALSE(loop_.IsTimerSet(25));
}

TEST_F(KavrelServerDlgTest, WatchdogRestartsADeadEngineAndRecordsIt) {
  Start();
  // The watchdog looks every 10 s. The first look finds the process alive and does nothing.
  // EndProcess then ends it without StopHelper, so the look at 20 s finds it gone and makes the
  // second launch.
  loop_.Advance(10000);
  EXPECT_EQ(1u, link_.Starts().size());  // alive: nothing
  link_.EndProcess();
  loop_.Advance(10000);
  EXPECT_EQ(2u, link_.Starts().size());
  EXPECT_TRUE(Recorded("**** KavrelHelper NOT response, restart it here.\n"));
  EXPECT_TRUE(loop_.IsTimerSet(31));
}

// StartOpen leaves SN1 open, the property and option replies taken in and the sent log empty. That
// is why the list below can be compared as a whole and holds just the three messages of the stop.
TEST_F(KavrelServerDlgTest, StopClosesTheFrameQuitsAndRecords) {
  StartOpen();
  dlg_->StopHelper();
  // Quit has to come last. The service is told to take the devices (true) and the frame is closed
  // with reason 0 while the engine can still carry out both.
  EXPECT_EQ((std::vector<std::string>{"ServiceToHandleDevice", "CloseUSB", "quit"}), link_.SentNames());
  EXPECT_EQ(frames::ServiceToHandleDevice(true), link_.Sent()[0]);
  EXPECT_EQ(frames::CloseUSB(L"SN1", 0), link_.Sent()[1]);
  EXPECT_TRUE(dlg_->HelperStopped());
  // No CloseUSB reply is delivered in this test, so the frame counts as closed from the stop
  // itself and not from an answer of the engine.
  EXPECT_FALSE(dlg_->DeviceOpened());
  EXPECT_EQ(1, link_.StopCount());
  // A timer left running would work against the stop: 31 would see a dead process and start the
  // engine again, and 44 would go on asking for an open.
  for (int id : {25, 26, 31, 44}) EXPECT_FALSE(loop_.IsTimerSet(id)) << id;
  EXPECT_EQ("Platform ready quit.\n", Records().back());
  EXPECT_EQ(Ui(5) + Ui(2), view_.Title());
}

// ---- Replies ----

TEST_F(KavrelServerDlgTest, OpenReplyThenPropertiesShowTheFrame) {
  Start();
  Deliver(hosttest::LoadFrame("in_GetParam"));  // pressure ratio 1.0: slider position 3
  link_.ClearSent();
  Deliver(hosttest::LoadFrame("in_OpenUSB_ok"));
  EXPECT_TRUE(dlg_->DeviceOpened());
  EXPECT_EQ(Ui(5) + Ui(1), view_.Title());
  EXPECT_TRUE(view_.IsEnabled(host::kIdCalibratePosition));
  EXPECT_TRUE(view_.IsEnabled(host::kIdResetCalibration));
  // The open reply alone says nothing about the model or firmware, so the dialog asks for the
  // properties next. Until they come the status line holds the text 85, which the property reply
  // replaces with text 63.
  EXPECT_EQ(1u, link_.SentNamed("GetHardwareProperty").size());
  EXPECT_EQ(Ui(85), dlg_->LastStatus());
  EXPECT_FALSE(loop_.IsTimerSet(45));  // the open reply never arms it

  Deliver(hosttest::LoadFrame("in_GetHardwareProperty"));
  EXPECT_TRUE(dlg_->HardwarePropertyReceived());
  EXPECT_EQ(std::vector<std::string>{"SN1"}, view_.ComboItems(host::kIdDeviceCombo));
  EXPECT_EQ(0, view_.ComboSelection(host::kIdDeviceCombo));
  EXPECT_EQ("31.0042", view_.GetText(host::kIdFirmwareBox));
  const std::string description = view_.GetText(host::kIdDescriptionBox);
  // The description is the model name, a space and the number of points. For an unknown model the
  // name is empty and the text begins with the space, so another first character shows that the
  // model was found.
  EXPECT_NE(' ', description[0]);  // the model is known
  // The expected ending is 10 characters long, hence the 10. With a shorter description the
  // subtraction would wrap round and substr would throw, which also fails the test.
  EXPECT_EQ(" 85 points", description.substr(description.size() - 10));
  EXPECT_TRUE(view_.IsEnabled(host::kIdPressureSlider));  // feature byte 0 bit 0
  // The ratio of 1.0 from the option reply is slider position 3 and reads as 100% in the caption
  // of the group.
  EXPECT_EQ(Ui(43) + "100%", view_.GetText(host::kIdPressureGroup));
  EXPECT_TRUE(loop_.IsTimerSet(45));
  EXPECT_TRUE(dlg_->ErrorStatuses().empty());
  EXPECT_EQ(Ui(63), dlg_->LastStatus());
  EXPECT_TRUE(Recorded("Status: " + Ui(63) + "\n"));
}

TEST_F(KavrelServerDlgTest, MalformedAndFailedRepliesChangeOnlyWhatTheySay) {
  Start();
  const std::string title = view_.Title();
  // Neither damaged reply may count as an answer: the frame stays closed and the title, which
  // tells whether a frame is open, keeps its text.
  Deliver(hosttest::LoadFrame("in_OpenUSB_unterminated"));
  Deliver(hosttest::LoadFrame("in_OpenUSB_short"));
  EXPECT_FALSE(dlg_->DeviceOpened());
  EXPECT_EQ(title, view_.Title());

  // Start has already armed the retry timer. It is killed by hand so that finding it set
  // afterwards proves that the failed reply armed it again.
  loop_.KillTimer(44);
  Deliver(hosttest::LoadFrame("in_OpenUSB_fail"));
  EXPECT_FALSE(dlg_->DeviceOpened());
  EXPECT_TRUE(loop_.IsTimerSet(44));
  // A failed open is listed as information with the serial in front, not as an error.
  EXPECT_EQ(std::vector<std::string>{"SN1 [" + Ui(83) + "]"}, dlg_->InfoStatuses());

  Deliver(hosttest::LoadFrame("in_GetHardwareProperty_badsize"));  // only logged
  EXPECT_FALSE(dlg_->HardwarePropertyReceived());
  EXPECT_EQ(Ui(7), view_.GetText(host::kIdFirmwareBox));

  Deliver(hosttest::LoadFrame("in_StatusReport_overrun"));
  EXPECT_TRUE(dlg_->ErrorStatuses().empty());
}

// The data of a close reply is the serial, then the result, then the reason of the close. Result 0
// means closed, and the reason decides what the dialog does next, so the same success leads to a
// reopen for 1 and to a handover for 2.
TEST_F(KavrelServerDlgTest, CloseRepliesByResultAndReason) {
  StartOpen();
  Deliver(Message("CloseUSB", SerialInts(L"SN1", {1, 1})));  // failed: still open
  EXPECT_TRUE(dlg_->DeviceOpened());

  Deliver(hosttest::LoadFrame("in_CloseUSB"));  // reason 1: reopened by the dialog
  EXPECT_FALSE(dlg_->DeviceOpened());
  EXPECT_EQ(Ui(5) + Ui(2), view_.Title());
  EXPECT_FALSE(view_.IsEnabled(host::kIdCalibratePosition));
  EXPECT_TRUE(view_.ComboItems(host::kIdDeviceCombo).empty());
  // The comparison allows one OpenUSB only, and it carries reason 1 on from the close, so the
  // engine gets the same reason for both halves of the cycle.
  EXPECT_EQ(std::vector<Bytes>{frames::OpenUSB(L"/dev/k", L"SN1", 1)}, link_.SentNamed("OpenUSB"));

  ToolListener tool;
  bus_.Register(&tool);
  // The frame is opened again so that the second close starts from an open frame, and the sent log
  // is cleared afterwards so that the earlier OpenUSB can't be mistaken for a new one.
  Deliver(hosttest::LoadFrame("in_OpenUSB_ok"));
  link_.ClearSent();
  Deliver(Message("CloseUSB", SerialInts(L"SN1", {0, 2})));  // handed to a tool
  // Reopening here would take the frame back from the tool it was just released for. Instead the
  // bus tells the listeners that SN1 is closed, with mode 2.
  EXPECT_TRUE(link_.SentNamed("OpenUSB").empty());
  EXPECT_TRUE(view_.IsEnabled(host::kIdCalibratePosition));  // reason 2 keeps the buttons
  ASSERT_EQ(1u, tool.received.size());
  std::wstring frame;
  int32_t mode = 0;
  ASSERT_TRUE(ReadFrameModeMessage(tool.received[0], &frame, &mode));
  EXPECT_EQ(bus_.TopicId(kMsgDeviceClosed), tool.received[0].topic);
  EXPECT_EQ(L"SN1", frame);
  EXPECT_EQ(2, mode);
  // The bus was given a pointer to a local object, and the bus belongs to the fixture, so the
  // listener has to leave it before the test returns.
  bus_.Unregister(&tool);
}

TEST_F(KavrelServerDlgTest, HeightPlugAndSimpleReplies) {
  StartOpen();
  // A stored height is kept without asking; a missing one is asked for and sent.
  Deliver(hosttest::LoadFrame("in_QueryDevHeight"));
  EXPECT_TRUE(dialogs_.Asked().empty());
  EXPECT_EQ(420, dlg_->DeviceHeights()[L"SN1"]);
  EXPECT_TRUE(view_.IsShown(host::kIdHeightSetting));
  // The answer is prepared before the message arrives, because the question is asked while the
  // reply is being handled. The 300 of the reply goes into the question, and the 555 of the answer
  // is both sent to the engine and stored.
  dialogs_.AnswerHeight(true, 555);
  Deliver(Message("QueryDevHeight", SerialInts(L"SN2", {1, 300})));
  EXPECT_EQ(std::vector<std::string>{"height:SN2:300"}, dialogs_.Asked());
  EXPECT_EQ(std::vector<Bytes>{frames::SetDevHeight(L"SN2", 555)}, link_.SentNamed("SetDevHeight"));
  EXPECT_EQ(555, dlg_->DeviceHeights()[L"SN2"]);

  // Only a removal asks the registry to look at the path again.
  Bytes arrived;
  // The data is built by hand as the path and a number, where 0 stands for an arrival. The stored
  // frame delivered next reports a removal of the same path.
  host::AppendWide(arrived, L"/dev/k");
  host::AppendInt32(arrived, 0);
  Deliver(Message("DevicePlugInOut", arrived));
  EXPECT_TRUE(checks_.empty());
  Deliver(hosttest::LoadFrame("in_DevicePlugInOut"));
  EXPECT_EQ(std::vector<std::wstring>{L"/dev/k"}, checks_);

  // The engine asks for the status line.
  link_.ClearSent();
  Deliver(Message("QueryStatusHint"));
  EXPECT_EQ(std::vector<Bytes>{frames::QueryStatusHint(dlg_->LastStatus())}, link_.Sent());

  // Scaled frames are checked 15 s later, and a rescale runs its progress.
  Deliver(Message("QueryDevScaled", SerialInts(L"SN1", {1})));
  EXPECT_TRUE(loop_.IsTimerSet(42));
  // The box is ticked in the view only, after timer 42 was armed, and no command is raised. The
  // rescale still follows, so the mode is read when the 15 s are over and not when the reply comes
  // in.
  view_.SetCheck(host::kIdNightClubMode, 1);
  link_.ClearSent();
  loop_.Advance(15000);
  EXPECT_EQ(std::vector<Bytes>{frames::Rescale(L"SN1")}, link_.SentNamed("Rescale"));
  EXPECT_EQ(" resetting touchscreen data", dlg_->LastStatus());
  EXPECT_TRUE(Recorded("NightClubMode ON, [SN1] plugin and rescaling\n"));
  // Result 0 is a finished rescale. The engine is then told to note the frame as scaled, and the
  // progress timer 36 and the bar go away together.
  Deliver(Message("Rescale", SerialInts(L"SN1", {0})));
  EXPECT_EQ(std::vector<Bytes>{frames::UpdateScaledDev(L"SN1")}, link_.SentNamed("UpdateScaledDev"));
  EXPECT_FALSE(loop_.IsTimerSet(36));
  EXPECT_FALSE(view_.IsShown(host::kIdProgressBar));
  EXPECT_TRUE(Recorded("[SN1] rescale: OK\n"));
}

TEST_F(KavrelServerDlgTest, ReopenAfterACalibrationShowsThePreparingProgress) {
  Start();
  // The bytes are the serial "SN1" in 16-bit characters with its terminator (8 bytes), result 0
  // (4), reason 2 (4) and two more zero bytes, 18 in all. Reason 2 is the one that brings up the
  // preparing progress.
  Deliver(Message("OpenUSB", Bytes{'S', 0, 'N', 0, '1', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(" preparing for touch", dlg_->LastStatus());
  EXPECT_TRUE(view_.IsShown(host::kIdProgressBar));
  EXPECT_TRUE(loop_.IsTimerSet(37));
  loop_.Advance(1000);
  // After one second the bar stands at 20. After the next it is already finished: bar and timer 37
  // are gone and the status line moves on to another text.
  EXPECT_EQ(20, view_.ProgressPos(host::kIdProgressBar));
  loop_.Advance(1000);
  EXPECT_FALSE(view_.IsShown(host::kIdProgressBar));
  EXPECT_FALSE(loop_.IsTimerSet(37));
  EXPECT_NE(" preparing for touch", dlg_->LastStatus());
}

TEST_F(KavrelServerDlgTest, OptionRepliesByButton) {
  StartOpen();
  // The reply to SetParam doesn't say which button caused it, so the dialog remembers the button
  // itself. Number 0 is Apply, and the record takes its name from there.
  dlg_->SetUpdateButton(0);
  Deliver(Message("SetParam", {0, 0, 0, 0}));
  EXPECT_TRUE(Recorded("Options updated by button:Apply\n"));
  EXPECT_FALSE(view_.IsEnabled(host::kIdApply));
  EXPECT_TRUE(view_.IsShown(host::kIdSendLog));  // data is 1
  // The four bytes are a 32-bit flag with the low byte first: 0 above was success, 1 is failure.
  Deliver(Message("SetParam", {1, 0, 0, 0}));
  // The message names the cause: here no settings file was ever shipped.
  ASSERT_EQ(1u, AlertTexts().size());
  EXPECT_EQ("Set server parameter fail!\n\nThere is no settings file: the shipped " + Home("kvsvrset.xml") +
                " is missing. Install the suite again (see the README's install section).",
            AlertTexts()[0]);
  EXPECT_TRUE(Recorded("**** Options update Failed\n"));

  // Apply before the options came sends nothing; after, the whole block.
  link_.ClearSent();
  view_.SetCheck(host::kIdTuioSupport, 0);
  dlg_->ApplyOptions();
  const auto sent = link_.SentNamed("SetParam");
  ASSERT_EQ(1u, sent.size());
  // "SetParam" and its terminator take 9 bytes, which leaves 116 for the option block. The box for
  // TUIO is at offset 12 of the block, so byte 21 of the message shows the unticked box.
  ASSERT_EQ(125u, sent[0].size());
  EXPECT_EQ(0, sent[0][9 + 12]);  // tuio_support
}

// ---- Statuses ----

TEST_F(KavrelServerDlgTest, StatusLineFollowsTheTablesOrder) {
  StartOpen();
  // Builds a status with a text value. The category picks the entry and its place in the order,
  // the code tells whether it is raised or cleared, and the text names what it is about.
  const auto status = [](int category, int code, const char* text) {
    return NotifyMessage(category, code, NotifyValue::MakeText(text));
  };
  // Two errors: the lower category shows.
  dlg_->HandleStatus(status(257, 1, "SN1"));
  dlg_->HandleStatus(status(7, 1, "5V"));
  EXPECT_EQ(Ui(80) + " [5V]", dlg_->LastStatus());
  EXPECT_GT(view_.FlashCount(), 0);
  EXPECT_EQ(host::kIconError, view_.Icon().icon);  // error twinkle is on
  EXPECT_TRUE(loop_.IsTimerSet(49));
  // Code 3 clears as code 0 does.
  dlg_->HandleStatus(status(7, 3, "5V"));
  // With the voltage entry gone, the remaining error 257 comes up by itself. When that is cleared
  // too, the line falls back to text 63 and the icon to the normal one.
  EXPECT_EQ("SN1 [" + Ui(84) + "]", dlg_->LastStatus());
  EXPECT_TRUE(Recorded("voltage OK [5V]\n"));
  dlg_->HandleStatus(status(257, 0, "SN1"));
  EXPECT_EQ(Ui(63), dlg_->LastStatus());
  EXPECT_EQ(host::kIconApplication, view_.Icon().icon);

  // A compatibility error alone: its text, no error icon, the hint timer.
  const int flashes = view_.FlashCount();
  // The property reply in StartOpen has armed timer 45 already. Killing it makes the later check
  // prove that the compatibility error armed it.
  loop_.KillTimer(45);
  // The number holds the device type in its upper half and the firmware in its lower half: 0x3100
  // and 0x0042 are shown as 31.0042. The status line and the firmware box use the same form.
  dlg_->HandleStatus(NotifyMessage(4, 1, NotifyValue::MakeInt(0x31000042)));
  EXPECT_EQ(Ui(75) + "[31.0042]\r\n" + Ui(77), dlg_->LastStatus());
  EXPECT_EQ(flashes, view_.FlashCount());
  EXPECT_TRUE(loop_.IsTimerSet(45));
  loop_.Advance(5000);
  EXPECT_EQ(std::vector<std::string>{"update-hint"}, dialogs_.Asked());

  // The pressure entry shows over other errors, as an error.
  dlg_->HandleStatus(NotifyMessage(4, 0, NotifyValue::MakeInt(0x31000042)));
  dlg_->HandleStatus(status(259, 1, "port busy"));
  // Category 262 is higher than 259 and would lose by the lower-first rule, so this checks the
  // exception: the pressure entry is shown first, and it flashes like other errors.
  dlg_->HandleStatus(status(262, 1, "SN1"));
  EXPECT_EQ(Ui(89) + " SN1\n", dlg_->LastStatus());
  EXPECT_GT(view_.FlashCount(), flashes);
  EXPECT_TRUE(loop_.IsTimerSet(51));
  // The serial is given in lower case and still removes the entry of "SN1". The entry "port busy"
  // doesn't name the device and stays.
  dlg_->RemoveStatusesOfDevice(L"sn1");
  dlg_->UpdateStatus();
  const std::vector<std::string> left{"port busy"};
  EXPECT_EQ(left, dlg_->ErrorStatuses());

  // A property error takes the place of the pending property information.
  dlg_->HandleStatus(NotifyMessage(258, 2, NotifyValue::MakeInt(0)));
  EXPECT_EQ(std::vector<std::string>{Ui(85)}, dlg_->InfoStatuses());
  dlg_->HandleStatus(NotifyMessage(258, 1, NotifyValue::MakeInt(0)));
  EXPECT_TRUE(dlg_->InfoStatuses().empty());
  EXPECT_EQ((std::vector<std::string>{Ui(86), "port busy"}), dlg_->ErrorStatuses());  // category order
}

TEST_F(KavrelServerDlgTest, LowVoltageBoxesAreAMinuteApart) {
  StartOpen();
  const auto power = [](const char* text) { return NotifyMessage(7, 1, NotifyValue::MakeText(text)); };
  dlg_->HandleStatus(power("a"));
  // The first box appears at 0 s. The report at 30 s comes too early and shows none, the one at 61
  // s is over the minute and shows the second. The texts differ, so the limit goes by time and not
  // by repeated text.
  loop_.Advance(30000);
  dlg_->HandleStatus(power("b"));
  EXPECT_EQ(1u, alerts_.Alerts().size());
  loop_.Advance(31000);
  dlg_->HandleStatus(power("c"));
  EXPECT_EQ(2u, alerts_.Alerts().size());
  EXPECT_EQ(Ui(82), alerts_.Alerts()[1].text);
}

TEST_F(KavrelServerDlgTest, DeviceDetailsFromTheReportedWords) {
  Start();
  struct Case {
    std::wstring serial;
    uint16_t type;
    uint16_t firmware;
    uint8_t property;
    std::string firmware_text;
    std::string points_suffix;
  };
  // The firmware text is the upper byte of the type and the four hex digits of the firmware. The
  // lower byte gives the points: 85, 40 and 20 are read as written, while 00 stands for 32 and 80
  // for 128. The letters B and C depend on serial and type together: G123 gets C with type 24 but
  // none with 22.
  const Case cases[] = {
      {L"SN1", 0x3185, 0x7012, 0, "31.7012", " 85 points"},
      {L"SN1", 0x3100, 0x0001, 0, "31.0001", " 32 points"},
      {L"SN1", 0x3180, 0x0001, 0, "31.0001", " 128 points"},
      {L"f123", 0x3140, 0x0105, 0, "B31.0105", " 40 points"},
      {L"G123", 0x2420, 0x0105, 0, "C24.0105", " 20 points"},
      {L"G123", 0x2220, 0x0105, 0, "22.0105", " 20 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware_text);
    dlg_->ShowDeviceDetails(c.serial, c.type, c.firmware, c.property, nullptr, 0);
    EXPECT_EQ(c.firmware_text, view_.GetText(host::kIdFirmwareBox));
    const std::string d = view_.GetText(host::kIdDescriptionBox);
    EXPECT_EQ(c.points_suffix, d.substr(d.size() - c.points_suffix.size()));
  }
  // An unknown property byte leaves the optional boxes and gives no model.
  view_.Show(host::kIdTableMode, true);
  view_.Show(host::kIdHcMode, false);
  dlg_->ShowDeviceDetails(L"SN1", 0x3185, 0x7012, 0xFF, nullptr, 0);
  EXPECT_EQ(" 85 points", view_.GetText(host::kIdDescriptionBox));
  EXPECT_TRUE(view_.IsShown(host::kIdTableMode));
  EXPECT_FALSE(view_.IsShown(host::kIdHcMode));
  // Table mode: type 0x31, feature bit 2 and firmware 7xxx; a device file adds the
  // pressure entry.
  const uint8_t features[16] = {0x07};
  dlg_->ShowDeviceDetails(L"SN1", 0x3185, 0x7012, 0, features, 16);
  EXPECT_TRUE(view_.IsShown(host::kIdTableMode));
  EXPECT_TRUE(view_.IsShown(host::kIdHcMode));
  EXPECT_EQ(std::vector<std::string>{Ui(89) + " SN1\n"}, dlg_->ErrorStatuses());
}

// ---- Timers ----

TEST_F(KavrelServerDlgTest, OpenIsRetriedEveryFourSecondsThirtyTimes) {
  // No supported device is offered, so no attempt can succeed and the counter runs up to its
  // limit.
  supported_.clear();
  Start();
  // Thirty ticks of 4 s bring the count to 30 at 120 s with the timer still running. The tick at
  // 124 s is the one that gives up: it stops the timer, resets the count to 0 and writes the
  // record once.
  for (int i = 0; i < 30; ++i) loop_.Advance(4000);
  EXPECT_EQ(30, dlg_->OpenRetryCount());
  EXPECT_TRUE(loop_.IsTimerSet(44));
  loop_.Advance(4000);
  EXPECT_FALSE(loop_.IsTimerSet(44));
  EXPECT_EQ(0, dlg_->OpenRetryCount());
  const auto records = Records();
  EXPECT_EQ(1, std::count(records.begin(), records.end(),
                          std::string("stop trying to open, last open reason:0, try count:30.\n")));
  // Ten more periods pass to show that nothing arms the timer again after the dialog has given up.
  loop_.Advance(40000);
  EXPECT_FALSE(loop_.IsTimerSet(44));
}

TEST_F(KavrelServerDlgTest, PressureButtonBlinksTenTimes) {
  StartOpen();
  view_.Enable(host::kIdCalibratePressure, true);
  // The pressure entry starts timer 51, which changes the caption every 500 ms.
  dlg_->HandleStatus(NotifyMessage(262, 1, NotifyValue::MakeText("SN1")));
  std::vector<std::string> texts;
  for (int i = 0; i < 11; ++i) {
    loop_.Advance(500);
    texts.push_back(view_.GetText(host::kIdCalibratePressure));
  }
  // Ticks alternate between caption and blank, beginning with the caption. The blank at index 9 is
  // the tenth tick. The eleventh puts the caption back and stops the timer, so the button can't be
  // left without a text.
  EXPECT_EQ("Calibrate &Pressure", texts[0]);
  EXPECT_EQ("", texts[1]);
  EXPECT_EQ("", texts[9]);
  EXPECT_EQ("Calibrate &Pressure", texts[10]);
  EXPECT_FALSE(loop_.IsTimerSet(51));
}

// ---- Arrival, removal and arbitration ----

TEST_F(KavrelServerDlgTest, PlugInAndOutFollowOnlyTheOpenFrame) {
  StartOpen();
  dlg_->PlugIn(L"/dev/j");  // a frame is open: nothing
  dlg_->PlugOut(L"/dev/j");  // not the open one: nothing
  EXPECT_TRUE(link_.Sent().empty());
  // The path differs from the open one in case only and still counts as the same device. The close
  // goes out with reason 1, the reason after which the dialog opens a frame again.
  dlg_->PlugOut(L"/DEV/K");
  EXPECT_EQ(std::vector<Bytes>{frames::CloseUSB(L"SN1", 1)}, link_.Sent());
  EXPECT_TRUE(Recorded("[SN1] plug out\n"));
  // Only /dev/j is left when the close reply arrives, so the reopening goes to that device and its
  // serial SN2 and not to the one just pulled out.
  supported_ = {L"/dev/j"};
  Deliver(Message("CloseUSB", SerialInts(L"SN1", {0, 1})));
  EXPECT_EQ(std::vector<Bytes>{frames::OpenUSB(L"/dev/j", L"SN2", 1)}, link_.SentNamed("OpenUSB"));
  link_.ClearSent();
  // Result 1 is a failed open, so no frame is open. That is what lets the following PlugIn send a
  // new OpenUSB, where the one at the top of the test did nothing.
  Deliver(Message("OpenUSB", SerialInts(L"SN2", {1, 1})));  // failed
  dlg_->PlugIn(L"/dev/j");
  EXPECT_EQ(std::vector<Bytes>{frames::OpenUSB(L"/dev/j", L"SN2", 1)}, link_.SentNamed("OpenUSB"));
  EXPECT_TRUE(Recorded("[SN2] plug in\n"));
}

TEST_F(KavrelServerDlgTest, UnsupportedDevicesAreReportedAfterFiveAndTwentySeconds) {
  supported_.clear();
  unsupported_ = {L"/dev/odd"};
  Start();
  EXPECT_TRUE(loop_.IsTimerSet(48));
  // Timer 48 looks every 2 s, so the device is first seen at 2 s and its age counts from there. At
  // 8 s it is 6 s old and state 2 begins, at 22 s it is exactly 20 s old and nothing changes, at
  // 24 s it is 22 s old and state 1 follows.
  loop_.Advance(2000);  // first seen
  EXPECT_TRUE(Recorded("add unsupport dev: /dev/odd\n"));
  EXPECT_EQ(0, dlg_->UnsupportedState());
  loop_.Advance(6000);
  EXPECT_EQ(2, dlg_->UnsupportedState());
  EXPECT_EQ(std::vector<std::string>{Ui(87)}, dlg_->InfoStatuses());
  loop_.Advance(14000);  // 20 s present: not yet more than 20 s
  EXPECT_EQ(2, dlg_->UnsupportedState());
  loop_.Advance(2000);
  EXPECT_EQ(1, dlg_->UnsupportedState());
  EXPECT_EQ(std::vector<std::string>{Ui(88)}, dlg_->InfoStatuses());
  // Another unsupported device takes the place of the first. The one that left is recorded by its
  // path, and the state returns to 0 only when the list is empty.
  unsupported_ = {L"/dev/other"};
  loop_.Advance(2000);
  EXPECT_TRUE(Recorded("remove unsupport dev: /dev/odd\n"));
  unsupported_.clear();
  loop_.Advance(2000);
  EXPECT_EQ(0, dlg_->UnsupportedState());
  EXPECT_TRUE(dlg_->InfoStatuses().empty());
  EXPECT_TRUE(Recorded("clear unsupport device \n"));
}

TEST_F(KavrelServerDlgTest, ToolRequestForTheOpenFrameIsAnsweredAfterTheClose) {
  StartOpen();
  ToolListener tool;
  bus_.Register(&tool);
  // The request spells the serial in lower case. It is matched with the open SN1, and the close
  // carries the spelling of the request.
  bus_.Publish(MakeFrameModeMessage(&tool, bus_.TopicId(kMsgRequestOpenDevice), L"sn1", kToolRequestMode));
  loop_.RunPending();
  EXPECT_EQ(std::vector<Bytes>{frames::CloseUSB(L"sn1", 2)}, link_.Sent());
  // The tool has its answer although no CloseUSB reply was delivered. It is told that the frame is
  // being given up as soon as the close is sent, without waiting for the engine.
  ASSERT_EQ(1u, tool.received.size());
  OpenDeviceReply reply;
  ASSERT_TRUE(ReadOpenDeviceReply(tool.received[0], &reply));
  EXPECT_EQ(kOpenDeviceGivingUp, reply.answer);
  EXPECT_EQ(1, reply.data);
  EXPECT_EQ(-1, reply.fps);

  // A frame nobody holds is the tool's to open; one another tool holds is refused.
  ToolListener other;
  bus_.Register(&other);
  bus_.Publish(MakeFrameModeMessage(&tool, bus_.TopicId(kMsgRequestOpenDevice), L"SN9", 2));
  BusMessage opened(&other);
  // The second listener announces SN8 as opened. From this message the dialog knows that another
  // tool holds the frame, so it has to be published before the request for SN8.
  opened.topic = bus_.TopicId(kMsgDeviceOpened);
  opened.Add(std::wstring(L"SN8"));
  bus_.Publish(opened);
  bus_.Publish(MakeFrameModeMessage(&tool, bus_.TopicId(kMsgRequestOpenDevice), L"SN8", 2));
  loop_.RunPending();
  std::vector<BusMessage> replies;
  // Replies are picked out by topic, because a listener can receive other messages too, such as
  // the notice of a closed device.
  for (const BusMessage& m : tool.received) {
    if (m.topic == bus_.TopicId(kMsgReplyOfRequestOpenDevice)) replies.push_back(m);
  }
  // The first reply is the one checked above. The next two follow the order of the requests: SN9
  // is held by nobody and SN8 by the other tool.
  ASSERT_EQ(3u, replies.size());
  ASSERT_TRUE(ReadOpenDeviceReply(replies[1], &reply));
  EXPECT_EQ(kOpenDeviceNotHeld, reply.answer);
  ASSERT_TRUE(ReadOpenDeviceReply(replies[2], &reply));
  EXPECT_EQ(kOpenDeviceOtherTool, reply.answer);
  bus_.Unregister(&other);
  bus_.Unregister(&tool);
}

TEST_F(KavrelServerDlgTest, StopAndResumeConnectingClosesAndReopensWithReasonFive) {
  StartOpen();
  ToolListener tool;
  BusMessage stop(&tool);
  stop.topic = bus_.TopicId(kMsgStopPlatformFromConnectDevice);
  // The number in the message chooses the direction: 0 stops the connecting and 1, sent further
  // down on the same topic, resumes it.
  stop.Add(int32_t{0});
  bus_.Publish(stop);
  loop_.RunPending();
  EXPECT_EQ(std::vector<Bytes>{frames::CloseUSB(L"SN1", 5)}, link_.SentNamed("CloseUSB"));
  EXPECT_EQ("stop from connecting device", dlg_->LastStatus());
  // The engine confirms the close with reason 5. Unlike reason 1 this must not lead to a reopen,
  // since connecting has been stopped.
  Deliver(Message("CloseUSB", SerialInts(L"SN1", {0, 5})));
  link_.ClearSent();
  dlg_->PlugIn(L"/dev/k");  // while stopped nothing opens
  EXPECT_TRUE(link_.SentNamed("OpenUSB").empty());

  BusMessage resume(&tool);
  resume.topic = stop.topic;
  resume.Add(int32_t{1});
  bus_.Publish(resume);
  loop_.RunPending();
  // Resuming needs no new arrival: the dialog opens the waiting device by itself with reason 5,
  // and the entry about the stop is gone from the errors.
  EXPECT_EQ(std::vector<Bytes>{frames::OpenUSB(L"/dev/k", L"SN1", 5)}, link_.SentNamed("OpenUSB"));
  EXPECT_TRUE(dlg_->ErrorStatuses().empty());
}

TEST_F(KavrelServerDlgTest, ForeignTouchDriverIsReportedWhenNoFrameIsThere) {
  // Both lists are set before Start, because the dialog looks for the foreign driver while it
  // starts. With a supported frame present the report wouldn't be made.
  supported_.clear();
  all_hid_ = {L"/dev/hidraw0", L"HID\\VID_0EEF*upddhid#1"};
  Start();
  ASSERT_FALSE(alerts_.Alerts().empty());
  EXPECT_EQ("Invalidate Driver Installed", alerts_.Alerts()[0].caption);
}


// An engine left by an earlier tray program is ended only when its process still
// runs this program folder's engine; any other process named by the file is left.
TEST_F(KavrelServerDlgTest, StaleEngineIsEndedOnlyWhenItRunsOurProgram) {
  // The path is resolved first, as /bin can be a link on Linux. The running process is known by
  // its real path, and the second half of the test needs the two to be equal.
  const std::string sleep = std::filesystem::canonical("/bin/sleep").string();
  auto other = platform::Process::Start({sleep, "30"});
  ASSERT_NE(nullptr, other);
  Make(false, Home("KavrelHelper"));
  // The file is written before Init, which reads it at startup. It names a live process, but one
  // whose program is not the engine passed to Make.
  hosttest::WriteText(dlg_->HelperPidFile(), std::to_string(other->Id()) + "\n");
  dlg_->Init();
  EXPECT_TRUE(other->IsRunning());  // not our engine
  // The file now names the engine the fake link started.
  EXPECT_EQ(std::to_string(link_.ProcessId()) + "\n", hosttest::ReadText(dlg_->HelperPidFile()));
  dlg_->StopHelper();
  EXPECT_FALSE(std::filesystem::exists(dlg_->HelperPidFile()));
  // The first dialog is destroyed before the second is made, so the two never work on the same
  // process id file at once.
  dlg_.reset();

  Make(false, sleep);  // the "engine" is the program the process runs
  hosttest::WriteText(dlg_->HelperPidFile(), std::to_string(other->Id()) + "\n");
  dlg_->Init();
  // The process would sleep for 30 s by itself, so its end within 5 s can only come from the
  // dialog.
  EXPECT_TRUE(other->Wait(5000));
  // EXPECT_TRUE doesn't leave the test when it fails, so this line is reached either way and no
  // sleeping process is left behind.
  other->Terminate();
}


// The settings file beside the program: a multi-display frame shows its place.
TEST_F(KavrelServerDlgTest, MultiDisplayFrameFromTheSettingsFileShowsItsGrid) {
  // The file has to be there before StartOpen, as the settings are read while the dialog starts.
  // The entry for SN1 points to 'wall' by its configure_name, and the 2 and 3 shown below are the
  // totals of that entry.
  hosttest::WriteText(Home("kvsvrset.xml"),
                      "<c><multi_display_screen_manager>"
                      "<mds_configure name='wall' total_row='2' total_col='3'/>"
                      "<multi_display_screen serial_number='SN1' configure_name='wall'/>"
                      "</multi_display_screen_manager></c>");
  StartOpen();
  EXPECT_TRUE(dlg_->MultiDisplay().HasScreen(L"sn1"));
  EXPECT_EQ("Row:2,Col:3", view_.GetText(host::kIdPositionBox));
  EXPECT_EQ(Ui(18) + ":", view_.GetText(host::kIdPositionLabel));
  EXPECT_TRUE(view_.IsShown(host::kIdPositionBox));
}

// Once the engine has saved its own copy in the data folder, that copy is the one read.
TEST_F(KavrelServerDlgTest, TheEnginesSavedCopyInTheDataFolderIsReadFirst) {
  // The copy beside the program has no screens on purpose. If it were the one read, the position
  // box couldn't show a grid, so "Row:1,Col:2" can only come from the data folder.
  hosttest::WriteText(Home("kvsvrset.xml"), "<c><multi_display_screen_manager/></c>");
  std::filesystem::create_directories(Root("data"));
  hosttest::WriteText(Root("data/kvsvrset.xml"),
                      "<c><multi_display_screen_manager>"
                      "<mds_configure name='wall' total_row='1' total_col='2'/>"
                      "<multi_display_screen serial_number='SN1' configure_name='wall'/>"
                      "</multi_display_screen_manager></c>");
  // The variable must be set before StartOpen, where the folder is looked up and the settings are
  // read.
  device_test::ScopedEnv data("KAVREL_DATA_DIR", Root("data"));
  StartOpen();
  EXPECT_EQ("Row:1,Col:2", view_.GetText(host::kIdPositionBox));
}

}  // namespace
}  // namespace host_kavrel_server_dlg_test
