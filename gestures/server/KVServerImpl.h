// The one server object of the touch engine: it owns the gesture window server and the
// gesture recogniser with its event queue, and works on the engine's settings document
// (screen information and physical size, display mode, option block, composite and
// physical screen records, auto-scaled frames, calibration targets, replies to SDK
// user-interface clients).
//
// Points: OnPoint -> the recogniser (FeedGesturePoint), whose point hook is the window
// server's OnTouchPoint with the same whole point item. Gestures: the queue's sink is the
// window server's OnGestureEvent.
//
// Locks: the recogniser's feed mutex, the queue lock and the window server's locks (see
// GestureWindowServer.h) in that order; the settings mutex guards the document and
// comes after them (the application callback of a new sequence reads the digitizer
// options under it); nothing is taken while it is held, so the configuration reload
// after SetOptionBlock runs once it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "gestures/recognizer/TouchAction.h"
#include "gestures/recognizer/TouchManager.h"
#include "gestures/server/GestureWindowServer.h"
#include "gestures/server/IKVServer.h"
#include "gestures/server/SystemPorts.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class KVServerImpl final : public IKVServer {
 public:
  struct Options {
    TranslatorFactory* factory = nullptr;      // required; outlives the server
    InputExecutorControl* executor = nullptr;  // null: no input executor
    WindowLocator* windows = nullptr;          // null: the platform's
    ProcessQueries* processes = nullptr;       // null: the platform's
    SystemInfoPort* system = nullptr;          // null: the platform's
    const platform::Clock* clock = nullptr;    // the recogniser's clock; null: CurrentClock()
    TouchAction::Driver driver = TouchAction::Driver::kWorker;
  };

  KVServerImpl(HelperSettings& settings, Options options);
  ~KVServerImpl() override;
  KVServerImpl(const KVServerImpl&) = delete;
  KVServerImpl& operator=(const KVServerImpl&) = delete;

  HelperSettings& Settings() override { return settings_; }
  int InitKVServer(const std::string& gestureFile, const std::string& settingsFile) override;
  void GetOptionBlock(OptionBlock& block) override;
  bool SetOptionBlock(const OptionBlock& block) override;
  void SetApplicationCallback(ApplicationFn callback, void* context) override;
  void SetUiCommandCallback(UiCommandFn callback, void* context) override;
  void SetGestureObserver(GestureObserverFn observer, void* context) override;
  uint8_t OnPoint(const PointItem& item) override;
  void ReplyToUi(int socket, int32_t code, const std::vector<ExternalValue>& values) override;
  void NotifyUi(int32_t code, const std::vector<ExternalValue>& values) override;
  void OnScreenInfo(ScreenInfo& info) override;
  void UseCompositePhysicalSize(int& width, int& height) override;
  void SetDisplayMode(int mode, int primaryOnly) override;
  bool SaveCompositeScreen(const device::CompositeScreen& record) override;
  bool SavePhysicalScreen(const device::PhysicalScreenConfig& record) override;
  bool RemoveCompositeScreen(int group_id) override;
  bool GetCalibrationExpectedPoints(int32_t (&points)[8]) override;
  bool IsDeviceScaled(const std::wstring& serial) override;
  void SetDeviceScaled(const std::wstring& serial) override;
  void ClearScreenInfos() override { window_server_.ClearScreenInfos(); }
  std::string GetAppAtPoint(int32_t x, int32_t y) override { return window_server_.GetAppAtPoint(x, y); }
  void SetNativeTouchUnavailable(bool unavailable) override {
    window_server_.SetNativeTouchUnavailable(unavailable);
  }
  void SetGlobalGestureEnabled(bool enabled) override { window_server_.SetGlobalGestureEnabled(enabled); }
  bool TouchEnabled() const override { return touch_enabled_.load(); }
  void SetTouchEnabled(bool enabled) override { touch_enabled_.store(enabled); }
  bool MouseKeyEnabled() const override;
  void SetMouseKeyEnabled(bool enabled) override;
  DigitizerOptionSet DigitizerOptionsFor(const std::string& app_name) override;
  void ReleaseHeldInputs() override { window_server_.ReleaseHeldInputs(); }
  void Shutdown() override;

  // The parts, for the engine's tests and the benchmark.
  GestureWindowServer& WindowServer() { return window_server_; }
  // The recogniser's queue and manager; null before InitKVServer and after Shutdown.
  TouchAction* Action() { return action_.get(); }
  TouchManager* Manager() { return manager_.get(); }
  const std::string& GestureConfigFile() const { return gesture_file_; }
  // Whether the system is Windows 8 or later, by the last successful version query.
  bool Windows8OrLater() const { return windows8_.load(); }

 private:
  // Sets the physical size and the gesture scale and converts the thresholds again.
  static void SetPhysicalSize(int32_t width, int32_t height);
  // The size table lookup of OnScreenInfo and UseCompositePhysicalSize.
  static void SettleSize(const std::string& name, int& width, int& height);
  // Sends "reply_to_ui" to the clients of the listed sockets.
  void SendUiReply(const std::vector<int>& sockets, int32_t code, const std::vector<ExternalValue>& values);
  // The recogniser's point hook: the window server's point path with the whole point
  // item being fed; its answer is the recogniser's.
  uint8_t ForwardTouchPoint(const GesturePoint* point);
  // The queue's gesture sink: the observer, then the window server.
  void ForwardGestureEvent(const GestureEvent* event);
  void ObserveGesture(const GestureEvent& event);
  // Steps 1 to 10 of SetOptionBlock under the settings mutex: false when the save
  // failed; else the file to reload in `reload`.
  bool WriteOptionBlock(const OptionBlock& block, std::string& reload);

  HelperSettings& settings_;
  Options options_;
  SystemInfoPort& system_;
  GestureWindowServer window_server_;
  std::string gesture_file_;
  std::recursive_mutex settings_mutex_;

  std::shared_mutex recogniser_mutex_;  // exclusive only to make or release the pair below
  std::unique_ptr<TouchAction> action_;
  std::unique_ptr<TouchManager> manager_;
  bool sink_installed_ = false;

  std::mutex callback_mutex_;
  ApplicationFn app_callback_ = nullptr;
  void* app_context_ = nullptr;
  UiCommandFn ui_callback_ = nullptr;
  void* ui_context_ = nullptr;
  std::atomic<GestureObserverFn> observer_{nullptr};
  std::atomic<void*> observer_context_{nullptr};

  std::atomic<bool> touch_enabled_{true};
  std::atomic<bool> windows8_{false};
  std::atomic<bool> mouse_key_fallback_{true};  // the enabled flag when there is no executor
};

}  // namespace JY_KV_Service
