// The console server in-process on a stepped simulated frame, found through the
// process's bulk device registry as the program finds it. The frame starts held: a
// test opens the engine, then releases the frame, so that every frame of the scene
// reaches an engine that is ready for it however slow the machine is.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandBytes.h"
#include "RecordingGestureLayer.h"
#include "TestFiles.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "device/test/ScopedEnv.h"
#include "helper/ConsoleServer.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace enginetest {

// Waits (polling) until `done` holds or `limit` passes.
template <typename F>
bool WaitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// The recording gesture server with the downs, moves and ups kept (the frame markers
// are left out).
class PointServer : public testfakes::RecordingKVServer {
 public:
  PointServer(HelperSettings& settings, testfakes::CallLog& log) : RecordingKVServer(settings, log) {}
  uint8_t OnPoint(const JY_KV_Service::PointItem& point) override {
    std::lock_guard lock(mutex_);
    if (point.kind >= 0 && point.kind <= 2) points_.push_back(point);
    return 1;
  }
  std::vector<JY_KV_Service::PointItem> Points() {
    std::lock_guard lock(mutex_);
    return points_;
  }

 private:
  std::mutex mutex_;
  std::vector<JY_KV_Service::PointItem> points_;
};

// The frame (playing `scene_text`) installed as the device back ends, the registry
// running over it, and a console server whose messages to the tray end are recorded.
class EngineOnSimFrame {
 public:
  explicit EngineOnSimFrame(const std::string& scene_text)
      : home_env_("KAVREL_HOME", home_.path()),
        data_env_("KAVREL_DATA_DIR", home_.path()),
        frame_(MakeFrame(scene_text)),
        clock_override_(clock_),
        backends_(simframe::MakeSimBackends(frame_)) {
    GetBulkDeviceRegistry().Start();
    settled_ = GetBulkDeviceRegistry().WaitUntilSettled(20000);
    server_ = std::make_unique<ConsoleServer>([this](HelperSettings& settings) {
      auto made = std::make_unique<PointServer>(settings, calls_);
      kv_ = made.get();
      return made;
    });
    server_->SetSendSinkForTesting([this](const uint8_t* bytes, size_t length) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(bytes, bytes + length);
    });
  }
  ~EngineOnSimFrame() {
    server_->Stop();
    server_.reset();
    GetBulkDeviceRegistry().Stop();
  }
  EngineOnSimFrame(const EngineOnSimFrame&) = delete;
  EngineOnSimFrame& operator=(const EngineOnSimFrame&) = delete;

  bool Settled() const { return settled_; }
  ConsoleServer& Server() { return *server_; }
  PointServer& Kv() { return *kv_; }
  simframe::SimFrame& Frame() { return *frame_; }
  const helpertest::TempFolder& Home() const { return home_; }
  const std::wstring& Path() const { return frame_->Identity().bulk; }

  void Dispatch(const helpertest::Bytes& message) {
    helpertest::Bytes buffer(4096, 0);
    std::copy(message.begin(), message.end(), buffer.begin());
    server_->Dispatch(buffer.data(), message.size());
  }
  std::vector<helpertest::Bytes> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The messages sent so far that start with `name` and its NUL.
  std::vector<helpertest::Bytes> SentNamed(const std::string& name) {
    const helpertest::Bytes prefix = helpertest::Name(name);
    std::vector<helpertest::Bytes> found;
    for (const helpertest::Bytes& b : Sent()) {
      if (b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin())) found.push_back(b);
    }
    return found;
  }

 private:
  std::shared_ptr<simframe::SimFrame> MakeFrame(const std::string& text) {
    simframe::Scene scene;
    std::string error;
    EXPECT_TRUE(simframe::ParseScene(text, &scene, &error)) << error;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    options.held = true;
    return std::make_shared<simframe::SimFrame>(std::move(scene), options);
  }

  helpertest::TempFolder home_;
  device_test::ScopedEnv home_env_;
  device_test::ScopedEnv data_env_;
  platform::FakeClock clock_;
  std::shared_ptr<simframe::SimFrame> frame_;
  platform::ScopedClockOverride clock_override_;
  platform::ScopedDeviceBackends backends_;
  bool settled_ = false;
  testfakes::CallLog calls_;
  PointServer* kv_ = nullptr;
  std::mutex mutex_;
  std::vector<helpertest::Bytes> sent_;
  // On the heap: the tests that use this object have it on their stack, where one
  // test's server would lie where another's did with its mutexes elsewhere, and the
  // thread checker, which forgets a mutex only when its memory is freed, would join
  // the two tests' lock orders into a cycle that no run can take.
  std::unique_ptr<ConsoleServer> server_;
};

}  // namespace enginetest
