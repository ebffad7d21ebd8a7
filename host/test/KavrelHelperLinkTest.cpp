// The controller against the built KavrelHelper, on the simulated frame of both
// models: a threaded loop on a fake clock, the real pipe link, and temporary data,
// program and runtime folders. The test holds a simulated frame of its own (which it
// unplugs and plugs back); the engine it starts plays the same model in loop (same
// path and serial). The dialog's clock moves only where the controller's own timers
// carry a step: while a new engine starts (the requests sent before it connects are
// lost and asked again) and for the watchdog. The other steps wait, with the clock
// standing still, for what the controller shows of the engine's replies and the
// frame's plug events.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/KavrelServerDlg.h"
#include "host/test/HelperOnSimFrame.h"

namespace host_kavrel_helper_link_test {
namespace {

using hosttest::Ui;

struct ModelCase {
  const char* name;
  bool hid;
  std::string firmware_text;  // from the simulated frame's version constants
};

class KavrelHelperLinkTest : public hosttest::HelperOnSimFrame, public ::testing::WithParamInterface<ModelCase> {
 protected:
  void SetUp() override { SetUpFrames(GetParam().hid, "<c><device_option fps='75'/></c>"); }
};

TEST_P(KavrelHelperLinkTest, StartsFollowsTheFrameRestartsAKilledEngineAndStops) {
  StartController();

  // 1. The version, asked again every second until the engine answers.
  ASSERT_TRUE(AdvanceUntil([&] { return view_.GetText(host::kIdVersionLabel) == "Version 4.2104 (build 1fd2ad)"; }))
      << view_.GetText(host::kIdVersionLabel);

  // 2. The frame opened for the dialog.
  ASSERT_TRUE(AdvanceUntil([&] { return Connected(); })) << view_.Title();
  EXPECT_TRUE(view_.IsEnabled(host::kIdCalibratePosition));
  EXPECT_TRUE(view_.IsEnabled(host::kIdResetCalibration));
  const std::wstring path = OnLoop<std::wstring>([&] { return dlg_->OpenPath(); });
  const std::wstring serial(serial_.begin(), serial_.end());
  const auto sent = link_.Sent();
  EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), host::frames::ServiceToHandleDevice(false)));
  EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), host::frames::OpenUSB(path, serial, 0)));

  // 3. What the frame is (the model is known once the frame's description has come:
  // the engine reports the frame again then).
  ASSERT_TRUE(WaitFor([&] {
    return view_.ComboItems(host::kIdDeviceCombo) == std::vector<std::string>{serial_} &&
           view_.GetText(host::kIdDescriptionBox).rfind(' ', 0) != 0;
  })) << view_.GetText(host::kIdDescriptionBox);
  EXPECT_EQ(GetParam().firmware_text, view_.GetText(host::kIdFirmwareBox));
  const std::string description = view_.GetText(host::kIdDescriptionBox);
  ASSERT_GT(description.size(), 10u);
  EXPECT_EQ(" 20 points", description.substr(description.size() - 10));
  EXPECT_NE(' ', description[0]);
  // The tests send no input to the system, so the engine's virtual digitizer cannot
  // be opened: that status, and no other.
  std::vector<std::string> errors = OnLoop<std::vector<std::string>>([&] { return dlg_->ErrorStatuses(); });
  std::erase_if(errors, [](const std::string& e) { return e.rfind("fail: open digitizer", 0) == 0; });
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);

  // 4. Unplugged and plugged back.
  size_t mark = link_.SentCount();
  frame_->Unplug();
  ASSERT_TRUE(WaitFor([&] { return Disconnected(); })) << view_.Title();
  const auto after_unplug = link_.Sent();
  EXPECT_NE(after_unplug.end(), std::find(after_unplug.begin() + static_cast<long>(mark), after_unplug.end(),
                                          host::frames::CloseUSB(serial, 1)));
  // While the frame is out the engine is asked nothing more (read on the loop's
  // thread, after the close's handling has ended).
  EXPECT_EQ(std::vector<std::string>{"CloseUSB"},
            OnLoop<std::vector<std::string>>([&] { return SentNamesFrom(mark); }));
  frame_->Plug();
  ASSERT_TRUE(WaitFor([&] { return Connected(); })) << view_.Title();
  EXPECT_TRUE(RecordsInOrder({"[" + serial_ + "] plug out\n", "[" + serial_ + "] plug in\n"})) << Dump();

  // 5. The engine killed from outside is restarted by the watchdog.
  // (The link is read on the loop's thread, which starts and stops it.)
  const auto pid = [&] { return OnLoop<int>([&] { return link_.ProcessId(); }); };
  const int first_pid = pid();
  ASSERT_GT(first_pid, 0);
  ASSERT_EQ(0, kill(first_pid, SIGKILL));
  ASSERT_TRUE(WaitReal([&] { return !OnLoop<bool>([&] { return link_.IsProcessAlive(); }); }, 10000));
  clock_.Advance(10000);
  loop_.Wake();
  ASSERT_TRUE(AdvanceUntil([&] {
    const int now = pid();
    return now > 0 && now != first_pid && Connected();
  }));
  EXPECT_TRUE(RecordsInOrder({"**** KavrelHelper NOT response, restart it here.\n", "Platform ready quit.\n",
                              "-------- Platform run\n"}))
      << Dump();

  // 6. Stopped: the frame back to the service, closed, and quit; the engine ends.
  const auto before = std::chrono::steady_clock::now();
  loop_.RunSync([&] {
    mark = link_.SentCount();
    dlg_->StopHelper();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(6000));
  EXPECT_EQ((std::vector<std::string>{"ServiceToHandleDevice", "CloseUSB", "quit"}), SentNamesFrom(mark));
  EXPECT_EQ(host::frames::ServiceToHandleDevice(true), link_.Sent()[mark]);
  EXPECT_EQ(host::frames::CloseUSB(serial, 0), link_.Sent()[mark + 1]);
  EXPECT_EQ(std::optional<int>(0), OnLoop<std::optional<int>>([&] { return link_.ExitCode(); }));
  EXPECT_EQ("Platform ready quit.\n", Records().back());
  EXPECT_TRUE(RecordsInOrder({"-------- Platform run\n", "-------- version: 4.2104 (build 1fd2ad)\n",
                              "[" + serial_ + "] plug out\n", "[" + serial_ + "] plug in\n",
                              "**** KavrelHelper NOT response, restart it here.\n", "Platform ready quit.\n",
                              "-------- Platform run\n", "Platform ready quit.\n"}))
      << Dump();
  EXPECT_TRUE(alerts_.Alerts().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModels, KavrelHelperLinkTest,
                         ::testing::Values(ModelCase{"BulkOnly", false, "22.0005"},
                                           ModelCase{"Hid", true, "22.0007"}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace host_kavrel_helper_link_test
