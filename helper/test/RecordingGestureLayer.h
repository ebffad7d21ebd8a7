// Recording fakes of the gesture layer's interfaces: every call is counted by name.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "gestures/config/HelperSettings.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/GestureLayer.h"

namespace testfakes {

class CallLog {
 public:
  void Note(const std::string& call) {
    std::lock_guard lock(mutex_);
    ++counts_[call];
  }
  int Count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// The stand-in server with the calls the engine makes recorded, and a chosen
// InitKVServer result.
class RecordingKVServer : public JY_KV_Service::KVServerStandIn {
 public:
  RecordingKVServer(HelperSettings& settings, CallLog& log, int init_result = 0)
      : KVServerStandIn(settings), log_(log), init_result_(init_result) {}
  int InitKVServer(const std::string&, const std::string&) override {
    log_.Note("InitKVServer");
    return init_result_;
  }
  void GetOptionBlock(OptionBlock& block) override {
    log_.Note("GetOptionBlock");
    KVServerStandIn::GetOptionBlock(block);
  }
  void SetApplicationChangedCallback(JY_KV_Service::ApplicationChangedFn, void*) override {
    log_.Note("SetApplicationChangedCallback");
  }
  void SetUiCommandCallback(JY_KV_Service::UiCommandFn, void*) override { log_.Note("SetUiCommandCallback"); }
  bool GetAppAtPoint(int32_t, int32_t, std::string& name) override {
    log_.Note("GetAppAtPoint");
    name = "notepad";
    return true;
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
    UseOwnDigitizerPoolForTesting([](int, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      *error = 2;
      return nullptr;
    });
  }
  int OpenFirstScreen(ScreenOptions& options, std::unique_ptr<JY_KV_Service::IOpenedScreen>& out) override {
    log_.Note("OpenFirstScreen");
    last_options = options;
    return ScreenFactory::OpenFirstScreen(options, out);
  }
  int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) override {
    log_.Note("GetVirtualDigitizer");
    return ScreenFactory::GetVirtualDigitizer(index, out);
  }
  ScreenOptions last_options;

 private:
  CallLog& log_;
};

}  // namespace testfakes
