// The controller against the built KavrelHelper on the simulated frame: a threaded
// loop on a fake clock, the real pipe link (recording what goes each way), and
// temporary data, program and runtime folders. The test holds a simulated frame of
// its own (the device queries of this process see it, and a test may unplug and plug
// it back); the engine it starts plays the same model in loop (same path and serial).
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "device/test/ScopedEnv.h"
#include "foundation/EventRecords.h"
#include "foundation/UIStringImpl.h"
#include "host/KavrelServerDlg.h"
#include "host/test/HostTestHome.h"
#include "platform/Alert.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrameSetting.h"

namespace hosttest {

inline std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// The message's name: the text before its first NUL.
inline std::string NameOf(const host::Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The real link, with every message sent and received kept for the test.
class RecordingLink : public host::IHelperLink {
 public:
  void SetReceiver(Receiver receiver) override {
    if (!receiver) {
      link_.SetReceiver(nullptr);
      return;
    }
    // Kept once the receiver has taken it (the controller has queued it then).
    link_.SetReceiver([this, receiver = std::move(receiver)](const uint8_t* bytes, size_t length) {
      receiver(bytes, length);
      std::lock_guard lock(mutex_);
      received_.emplace_back(bytes, bytes + length);
    });
  }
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

  std::vector<host::Bytes> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  size_t SentCount() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  std::vector<host::Bytes> SentNamed(const std::string& name) const { return Named(Sent(), name); }
  std::vector<host::Bytes> ReceivedNamed(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return Named(received_, name);
  }

 private:
  static std::vector<host::Bytes> Named(const std::vector<host::Bytes>& all, const std::string& name) {
    std::vector<host::Bytes> found;
    for (const host::Bytes& b : all) {
      if (NameOf(b) == name) found.push_back(b);
    }
    return found;
  }

  host::ConsoleHelperLink link_;
  mutable std::mutex mutex_;
  std::vector<host::Bytes> sent_;
  std::vector<host::Bytes> received_;
};

class HelperOnSimFrame : public HostTestHome {
 protected:
  // The folders, the engine's frame setting ("idle" in loop, `hid` for model B) and
  // the test's own frame of the same model. `settings` is the shipped settings file
  // of the program folder.
  void SetUpFrames(bool hid, const std::string& settings) {
    HostTestHome::SetUp();
    // This process keeps the frame the test holds: it reads the frame setting now,
    // before the setting for the engine is made.
    device::InstallSimFrameFromEnvironment();
    data_ = Root("data");
    std::filesystem::create_directories(data_);
    chmod(Root("run").c_str(), 0700);
    data_env_.emplace("KAVREL_DATA_DIR", data_);
    frame_env_.emplace(simframe::kSimFrameVariable, hid ? "idle,hid,loop" : "idle,loop");
    WriteText(Home("kvsvrset.xml"), settings);

    // The test's frame idles longer than any test runs, so that it is plugged in or
    // out only when the test says. (A looped scene plugs a frame back in whenever it
    // starts again: with the one-second idle scene a test's unplug would last under
    // two seconds, which the bulk-only registry's half-second look at the device list
    // can miss on a busy machine.)
    const std::string scene = Root("idle.scene");
    WriteText(scene, "3600000 end\n");
    simframe::SimFrameSetting setting;
    setting.scene = scene;
    setting.hid = hid;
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
    frame_env_.reset();
    data_env_.reset();
    HostTestHome::TearDown();
  }

  // The controller on the built engine, initialised on its loop.
  void StartController(host::ICalibrationRunner* runner = nullptr) {
    host::HostSettings settings;
    settings.helper_program = std::string(KAVREL_BIN_DIR) + "/KavrelHelper";
    dlg_ = std::make_unique<host::CKavrelServerDlg>(
        host::TrayParts{loop_, view_, dialogs_, link_, platform::DefaultSessionWatcher(), bus_}, settings);
    if (runner != nullptr) dlg_->SetCalibrationRunner(runner);
    ASSERT_TRUE(loop_.Start());
    loop_.RunSync([&] { dlg_->Init(); });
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
  // Waits until `done` holds while the dialog's clock stands still: for steps that the
  // engine's replies and the frame's plug events move on, however slowly the engine
  // runs. A whole minute, for a loaded machine and instrumented programs.
  bool WaitFor(const std::function<bool()>& done) { return WaitReal(done, 60000); }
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
    for (const auto& r : foundation::ParseEventRecords(ReadText(data_ + "/Report/common.sqm"))) {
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
  // KAVREL_DATA_DIR and the engine's frame setting, given back their previous values
  // on tear-down.
  std::optional<device_test::ScopedEnv> data_env_;
  std::optional<device_test::ScopedEnv> frame_env_;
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

}  // namespace hosttest
