// The controller against the built KavrelHelper, on the simulated frame of both
// models: a threaded loop on a fake clock, the real pipe link, and temporary data,
// program and runtime folders. The test holds a simulated frame of its own (which it
// unplugs and plugs back); the engine it starts plays the same model in loop (same
// path and serial).
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/EventRecords.h"
#include "foundation/UIStringImpl.h"
#include "host/KavrelServerDlg.h"
#include "host/test/HostTestHome.h"
#include "platform/Alert.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrameSetting.h"

namespace {

using host::Bytes;

std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// The real link, with every message sent kept for the test.
class RecordingLink : public host::IHelperLink {
 public:
  void SetReceiver(Receiver receiver) override { link_.SetReceiver(std::move(receiver)); }
  bool Start(const std::vector<std::string>& command) override { return link_.Start(command); }
  void Send(const void* bytes, size_t length) override {
    {
      std::lock_guard lock(mutex_);
      const auto* b = static_cast<const uint8_t*>(bytes);
      sent_.emplace_back(b, b + length);
    }
    link_.Send(bytes, length);
  }
  void Stop() override { link_.Stop(); }
  int ProcessId() const override { return link_.ProcessId(); }
  bool IsProcessAlive() override { return link_.IsProcessAlive(); }
  bool WaitProcessEnd(uint32_t timeout_ms) override { return link_.WaitProcessEnd(timeout_ms); }
  std::optional<int> ExitCode() override { return link_.ExitCode(); }

  std::vector<Bytes> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  size_t SentCount() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  host::ConsoleHelperLink link_;
  mutable std::mutex mutex_;
  std::vector<Bytes> sent_;
};

std::string NameOf(const Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
}

struct ModelCase {
  const char* name;
  bool hid;
  std::string firmware_text;  // from the simulated frame's version constants
};

class KavrelHelperLinkTest : public hosttest::HostTestHome, public ::testing::WithParamInterface<ModelCase> {
 protected:
  void SetUp() override {
    HostTestHome::SetUp();
    // This process keeps the frame the test holds: it reads the frame setting now,
    // before the setting for the engine is made.
    device::InstallSimFrameFromEnvironment();
    data_ = Root("data");
    std::filesystem::create_directories(data_);
    chmod(Root("run").c_str(), 0700);
    setenv("KAVREL_DATA_DIR", data_.c_str(), 1);
    setenv(simframe::kSimFrameVariable, GetParam().hid ? "idle,hid,loop" : "idle,loop", 1);
    hosttest::WriteText(Home("kvsvrset.xml"), "<c><device_option fps='75'/></c>");

    simframe::SimFrameSetting setting;
    setting.scene = "idle";
    setting.hid = GetParam().hid;
    setting.loop = true;
    std::string error;
    frame_ = simframe::MakeSimFrame(setting, &error);
    ASSERT_NE(nullptr, frame_) << error;
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
    serial_ = std::string(frame_->Identity().serial.begin(), frame_->Identity().serial.end());
  }
  void TearDown() override {
    if (dlg_) {
      loop_.RunSync([&] { dlg_->Shutdown(); });
      loop_.Stop();
      dlg_.reset();
    }
    loop_.Stop();
    GetBulkDeviceRegistry().Stop();
    backends_.reset();
    frame_.reset();
    unsetenv(simframe::kSimFrameVariable);
    unsetenv("KAVREL_DATA_DIR");
    HostTestHome::TearDown();
  }

  // Real time passes for the engine; the fake clock moves the dialog's timers.
  bool WaitReal(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Moves the dialog's clock a step at a time until `done` holds.
  bool AdvanceUntil(const std::function<bool()>& done, uint32_t step_ms = 500, int steps = 120) {
    for (int i = 0; i < steps; ++i) {
      if (WaitReal(done, 300)) return true;
      clock_.Advance(step_ms);
      loop_.Wake();
    }
    return done();
  }
  template <typename T>
  T OnLoop(const std::function<T()>& read) {
    T value{};
    loop_.RunSync([&] { value = read(); });
    return value;
  }
  std::vector<std::string> Records() const {
    std::vector<std::string> texts;
    // The device layer shares the file and writes some lines without a stamp of
    // this form: they read as the end of the record before them, so only each
    // record's first line counts here.
    for (const auto& r : foundation::ParseEventRecords(hosttest::ReadText(data_ + "/Report/common.sqm"))) {
      texts.push_back(r.text.substr(0, r.text.find('\n') + 1));
    }
    return texts;
  }
  // True when `expected` appear in this order among the records (others between).
  bool RecordsInOrder(const std::vector<std::string>& expected) const {
    const auto records = Records();
    auto at = records.begin();
    for (const std::string& e : expected) {
      at = std::find(at, records.end(), e);
      if (at == records.end()) return false;
      ++at;
    }
    return true;
  }
  std::string Dump() const {
    std::string out;
    for (const std::string& r : Records()) out += "  | " + r;
    return out;
  }
  std::vector<std::string> SentNamesFrom(size_t first) const {
    std::vector<std::string> names;
    const auto sent = link_.Sent();
    for (size_t i = first; i < sent.size(); ++i) names.push_back(NameOf(sent[i]));
    return names;
  }
  bool Connected() { return view_.Title() == Ui(5) + Ui(1); }
  bool Disconnected() { return view_.Title() == Ui(5) + Ui(2); }

  std::string data_;
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
  std::string serial_;
  platform::FakeClock clock_{1000};
  host::ThreadLoop loop_{clock_};
  host::RecordingTrayView view_;
  host::RecordingTrayDialogs dialogs_;
  RecordingLink link_;
  JY_KV_Service::MessageBusImpl bus_;
  platform::RecordingAlertSink alerts_;
  platform::ScopedAlertSink alert_scope_{alerts_};
  std::unique_ptr<host::CKavrelServerDlg> dlg_;
};

TEST_P(KavrelHelperLinkTest, StartsFollowsTheFrameRestartsAKilledEngineAndStops) {
  host::HostSettings settings;
  settings.helper_program = std::string(KAVREL_BIN_DIR) + "/KavrelHelper";
  dlg_ = std::make_unique<host::CKavrelServerDlg>(
      host::TrayParts{loop_, view_, dialogs_, link_, platform::DefaultSessionWatcher(), bus_}, settings);
  ASSERT_TRUE(loop_.Start());
  loop_.RunSync([&] { dlg_->Init(); });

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
  ASSERT_TRUE(AdvanceUntil([&] {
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
  ASSERT_TRUE(AdvanceUntil([&] { return Disconnected(); })) << view_.Title();
  const auto after_unplug = link_.Sent();
  EXPECT_NE(after_unplug.end(), std::find(after_unplug.begin() + static_cast<long>(mark), after_unplug.end(),
                                          host::frames::CloseUSB(serial, 1)));
  frame_->Plug();
  ASSERT_TRUE(AdvanceUntil([&] { return Connected(); })) << view_.Title();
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
  EXPECT_TRUE(RecordsInOrder({"**** KavrelHelper.exe NOT response, restart it here.\n", "Platform ready quit.\n",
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
                              "**** KavrelHelper.exe NOT response, restart it here.\n", "Platform ready quit.\n",
                              "-------- Platform run\n", "Platform ready quit.\n"}))
      << Dump();
  EXPECT_TRUE(alerts_.Alerts().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModels, KavrelHelperLinkTest,
                         ::testing::Values(ModelCase{"BulkOnly", false, "22.0005"},
                                           ModelCase{"Hid", true, "22.0007"}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

}  // namespace
