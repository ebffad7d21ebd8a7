// Recording fakes of the gesture layer's interfaces: every call is counted by name.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "gestures/config/HelperSettings.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/GestureLayer.h"

namespace testfakes {

// A gesture server object that loads nothing: options come from the settings
// document, every other call does nothing and answers "not found"; points are left to
// system touch.
class FakeKVServer : public JY_KV_Service::IKVServer {
 public:
  // Keeps only a reference, so the settings object must outlive the server.
  explicit FakeKVServer(HelperSettings& settings) : settings_(settings) {}
  HelperSettings& Settings() override { return settings_; }
  int InitKVServer(const std::string&, const std::string&) override { return 0; }
  void GetOptionBlock(OptionBlock& block) override { settings_.ReadOptionBlock(block); }
  bool SetOptionBlock(const OptionBlock&) override { return false; }
  void SetApplicationCallback(JY_KV_Service::ApplicationFn, void*) override {}
  void SetUiCommandCallback(JY_KV_Service::UiCommandFn, void*) override {}
  void SetGestureObserver(JY_KV_Service::GestureObserverFn, void*) override {}
  uint8_t OnPoint(const JY_KV_Service::PointItem&) override { return 1; }
  void ReplyToUi(int, int32_t, const std::vector<JY_KV_Service::ExternalValue>&) override {}
  void NotifyUi(int32_t, const std::vector<JY_KV_Service::ExternalValue>&) override {}
  void OnScreenInfo(JY_KV_Service::ScreenInfo&) override {}
  void UseCompositePhysicalSize(int&, int&) override {}
  void SetDisplayMode(int, int) override {}
  bool SaveCompositeScreen(const device::CompositeScreen&) override { return false; }
  bool SavePhysicalScreen(const device::PhysicalScreenConfig&) override { return false; }
  bool GetCalibrationExpectedPoints(int32_t (&)[8]) override { return false; }
  bool IsDeviceScaled(const std::wstring&) override { return false; }
  void SetDeviceScaled(const std::wstring&) override {}
  void ClearScreenInfos() override {}
  std::string GetAppAtPoint(int32_t, int32_t) override { return {}; }
  void SetNativeTouchUnavailable(bool) override {}
  void SetGlobalGestureEnabled(bool) override {}
  bool TouchEnabled() const override { return touch_enabled_; }
  // The touch switch really holds its state, unlike the mouse key, whose setter does nothing and
  // whose getter stays false until a subclass overrides it. It is atomic so that a test may flip
  // it while another thread reads it.
  void SetTouchEnabled(bool enabled) override { touch_enabled_ = enabled; }
  bool MouseKeyEnabled() const override { return false; }
  void SetMouseKeyEnabled(bool) override {}
  JY_KV_Service::DigitizerOptionSet DigitizerOptionsFor(const std::string& app_name) override {
    return settings_.DigitizerOptionsFor(app_name);
  }
  void ReleaseHeldInputs() override {}
  void Shutdown() override {}

 private:
  HelperSettings& settings_;
  std::atomic<bool> touch_enabled_{true};
};

// Counts calls under the names passed to Note. Both methods lock, so one thread can note calls
// while the test asks for a count.
class CallLog {
 public:
  void Note(const std::string& call) {
    std::lock_guard lock(mutex_);
    ++counts_[call];
  }
  int Count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    // Looks the name up with find, because operator[] would insert an entry and cannot be used in
    // a const method. A name that was never noted counts as 0.
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// The stand-in server with the calls the engine makes recorded, and a chosen
// InitKVServer result.
class RecordingKVServer : public FakeKVServer {
 public:
  // The log is held by reference and has to outlive the server. Only the methods overridden here
  // are counted: a count for another call, such as NotifyUi, stays 0 however often it is made.
  RecordingKVServer(HelperSettings& settings, CallLog& log, int init_result = 0)
      : FakeKVServer(settings), log_(log), init_result_(init_result) {}
  int InitKVServer(const std::string&, const std::string&) override {
    log_.Note("InitKVServer");
    return init_result_;
  }
  void GetOptionBlock(OptionBlock& block) override {
    log_.Note("GetOptionBlock");
    // Still runs the base version, so the caller gets a block filled from the settings as well as
    // a count.
    FakeKVServer::GetOptionBlock(block);
  }
  // The function pointer is dropped, so the callback is never invoked through this server; a test
  // can check only that it was registered.
  void SetApplicationCallback(JY_KV_Service::ApplicationFn, void*) override {
    log_.Note("SetApplicationCallback");
  }
  void SetUiCommandCallback(JY_KV_Service::UiCommandFn, void*) override { log_.Note("SetUiCommandCallback"); }
  std::string GetAppAtPoint(int32_t, int32_t) override {
    log_.Note("GetAppAtPoint");
    // A fixed name in place of the base's empty string, so code that looks up the application at a
    // point has something to work with.
    return "notepad";
  }
  void Shutdown() override { log_.Note("Shutdown"); }

 private:
  CallLog& log_;
  int init_result_;
};

// A factory that finds no frame and opens no digitizer (the virtual digitizers' sinks
// fail like a missing device node).
class RecordingScreenFactory : public JY_KV_Service::ScreenFactory {
 public:
  explicit RecordingScreenFactory(CallLog& log)
      : ScreenFactory({}, [](const std::wstring&) { return false; }), log_(log) {
    // Replaces the way sinks are made: each attempt sets error 2 and returns null. The factory's
    // own code still runs, but it meets a failure at this step.
    UseOwnDigitizerPoolForTesting([](int, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      *error = 2;
      return nullptr;
    });
  }
  int OpenFirstScreen(ScreenOptions& options, std::unique_ptr<JY_KV_Service::IOpenedScreen>& out) override {
    log_.Note("OpenFirstScreen");
    // Copied before the base call, because `options` is a non-const reference that the base could
    // change. last_options therefore shows what the caller passed in. It has no lock, so read it
    // when no thread is opening a screen.
    last_options = options;
    return ScreenFactory::OpenFirstScreen(options, out);
  }
  int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) override {
    log_.Note("GetVirtualDigitizer");
    // The call is noted first and then goes through the real lookup, so the count includes failed
    // requests.
    return ScreenFactory::GetVirtualDigitizer(index, out);
  }
  ScreenOptions last_options;

 private:
  CallLog& log_;
};

}  // namespace testfakes
