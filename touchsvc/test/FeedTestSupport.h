// Test parts for the frame feed: a digitizer that records what it is sent, a screen
// factory that hands it out and records what the feed asks of it, and the simulated
// HID frame playing a scene with a stepped clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/registry/BulkDeviceRegistry.h"
#include "gestures/digitizer/ParserOpenedScreen.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"
#include "records/DigitizerDevice.h"

namespace feedtest {

class RecordingDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const JY_KV_Service::DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return false; }
  bool SendFrame(const TouchPointData& event) override {
    std::lock_guard lock(mutex_);
    TouchPointData copy = event;
    copy.digitizer.reset();  // no cycle through the recorded events
    events_.push_back(std::move(copy));
    return true;
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    ++closes_;
  }
  std::vector<TouchPointData> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int Closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TouchPointData> events_;
  int closes_ = 0;
};

// The parser screen factory with a recording virtual digitizer (unless `virtual_ok` is
// false), a serial that may be set, and a record of the calibration it was given and
// of the touch events the screen delivered.
class RecordingFactory : public JY_KV_Service::ScreenFactory {
 public:
  RecordingFactory()
      : ScreenFactory([] { return std::make_unique<JY_KV_Service::ParserOpenedScreen>(); }),
        digitizer(std::make_shared<RecordingDigitizer>()) {}

  int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) override {
    if (!virtual_ok || index != 0) return 5;
    out = digitizer;
    return 0;
  }
  int SetScreenCalibration(const double (&matrix)[16], JY_KV_Service::IOpenedScreen& screen) override {
    {
      std::lock_guard lock(mutex_);
      calibrations.emplace_back(matrix, matrix + 16);
    }
    return ScreenFactory::SetScreenCalibration(matrix, screen);
  }
  int ReadDeviceSerial(const std::wstring& path, std::wstring& serial) override {
    if (!serial_override.empty()) {
      serial = serial_override;
      return 0;
    }
    return ScreenFactory::ReadDeviceSerial(path, serial);
  }
  int OpenFirstScreen(ScreenOptions& options, std::unique_ptr<JY_KV_Service::IOpenedScreen>& out) override {
    ++opens;
    return ScreenFactory::OpenFirstScreen(options, out);
  }
  int BindScreenDataHandler(JY_KV_Service::IOpenedScreen* screen, JY_KV_Service::TouchPointFn handler,
                            void* owner) override {
    handler_ = handler;
    owner_ = owner;
    return ScreenFactory::BindScreenDataHandler(screen, &RecordingFactory::Forward, this);
  }
  // The events the screen delivered to the feed.
  std::vector<TouchPointData> Input() const {
    std::lock_guard lock(mutex_);
    return input_;
  }

  std::shared_ptr<RecordingDigitizer> digitizer;
  bool virtual_ok = true;
  std::wstring serial_override;
  int opens = 0;
  std::vector<std::vector<double>> calibrations;

 private:
  static void Forward(const TouchPointData& event, void* context) {
    auto* self = static_cast<RecordingFactory*>(context);
    {
      std::lock_guard lock(self->mutex_);
      TouchPointData copy = event;
      copy.digitizer.reset();
      self->input_.push_back(std::move(copy));
    }
    self->handler_(event, self->owner_);
  }

  mutable std::mutex mutex_;
  std::vector<TouchPointData> input_;
  JY_KV_Service::TouchPointFn handler_ = nullptr;
  void* owner_ = nullptr;
};

// The simulated HID frame (999 x 561 mm) playing `scene_text` (after "model hid"),
// stepped on its own fake clock, installed as the process's device back ends.
class SimulatedFrame {
 public:
  explicit SimulatedFrame(const std::string& scene_text, bool loop = false) {
    simframe::Scene scene;
    std::string error;
    EXPECT_TRUE(simframe::ParseScene("model hid\n" + scene_text, &scene, &error)) << error;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    options.loop = loop;
    frame_ = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
    GetBulkDeviceRegistry().Start();
    EXPECT_TRUE(GetBulkDeviceRegistry().WaitUntilSettled(20000));
  }
  ~SimulatedFrame() { GetBulkDeviceRegistry().Stop(); }
  SimulatedFrame(const SimulatedFrame&) = delete;
  SimulatedFrame& operator=(const SimulatedFrame&) = delete;

  simframe::SimFrame& Frame() { return *frame_; }

 private:
  platform::FakeClock clock_;
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
};

// Waits (bounded) for the frame's own threads to reach `done`.
template <typename F>
bool WaitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace feedtest
