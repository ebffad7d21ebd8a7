// What the touch engine needs of the gesture layer, as interfaces.
//
// The gesture layer (gestures/) implements these later; the engine depends only on
// this header, never on gestures/. Until then the stand-ins below answer: the
// server object loads nothing and fills the option block from the settings document,
// every other call does nothing and returns its "not found" value. The screen
// factory and its interfaces live in gestures/digitizer/.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/OptionBlock.h"
#include "foundation/ScreenDescriptor.h"
#include "gestures/base/ExternalValue.h"
#include "gestures/digitizer/OpenedScreen.h"
#include "records/DigitizerDevice.h"
#include "records/ScreenOptions.h"
#include "records/TouchEventRecords.h"

class HelperSettings;

namespace JY_KV_Service {


// A point as the gesture layer takes it (desktop units 0..32767).
struct GesturePoint {
  int32_t id = 0;
  int32_t kind = 0;  // 0 down, 1 move, 2 up
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

using ApplicationChangedFn = void (*)(void* context, const std::string& app_name);
using UiCommandFn = void (*)(void* context, int32_t command, const std::vector<ExternalValue>& args);

// The gesture server object.
class IKVServer {
 public:
  virtual ~IKVServer() = default;

  // The settings document the server keeps (loaded by the engine at start).
  virtual HelperSettings& Settings() = 0;

  // Loads the gesture configuration from `gesture_file` and the settings file. 0 ok, -1 failure.
  virtual int InitKVServer(const std::string& gesture_file, const std::string& settings_file) = 0;
  // Fills a zeroed block from the settings document.
  virtual void GetOptionBlock(OptionBlock& block) = 0;
  // Writes the block into the settings and saves them; true when saved and reloaded.
  virtual bool SetOptionBlock(const OptionBlock& block) = 0;

  virtual void SetApplicationChangedCallback(ApplicationChangedFn callback, void* context) = 0;
  virtual void SetUiCommandCallback(UiCommandFn callback, void* context) = 0;
  // Hands one point to the gestures; true when it is to be passed on as touch input.
  virtual bool OnPoint(const GesturePoint& point) = 0;
  virtual void NotifyUi(int32_t code, const std::vector<ExternalValue>& values) = 0;
  virtual void ReplyToUi(int32_t code, const std::vector<ExternalValue>& values) = 0;
  virtual void OnScreenInfo(const std::wstring& serial, const std::vector<uint8_t>& descriptor) = 0;
  virtual bool UseCompositePhysicalSize() const = 0;
  virtual void SetDisplayMode(const std::wstring& serial, int32_t mode) = 0;
  virtual bool IsDeviceScaled(const std::wstring& serial) const = 0;
  virtual void SetDeviceScaled(const std::wstring& serial, bool scaled) = 0;
  virtual bool SavePhysicalScreen(const std::wstring& serial, const std::vector<uint8_t>& config) = 0;
  virtual bool SaveCompositeScreen() = 0;
  virtual void ClearScreenInfos() = 0;
  // The application at a desktop point; false when none.
  virtual bool GetAppAtPoint(int32_t x, int32_t y, std::string& app_name) = 0;

  virtual bool NoNativeTouch() const = 0;
  virtual void SetNoNativeTouch(bool) {}
  virtual bool TouchEnabled() const = 0;
  virtual bool GlobalGestureEnabled() const = 0;
  virtual bool MouseKeyEnabled() const = 0;
  virtual DigitizerOptionSet GlobalDigitizerOptions() const = 0;
  virtual DigitizerOptionSet DigitizerOptionsFor(const std::string& app_name) const = 0;
  virtual void ReleaseHeldInputs() = 0;
  // Releases the gesture layer; the engine calls it once, at its shutdown.
  virtual void Shutdown() = 0;
};

// ---- stand-ins until the gesture layer is built ----

class KVServerStandIn : public IKVServer {
 public:
  explicit KVServerStandIn(HelperSettings& settings) : settings_(settings) {}
  HelperSettings& Settings() override { return settings_; }
  int InitKVServer(const std::string&, const std::string&) override { return 0; }
  // Fills the block from the settings document (see ReadOptionBlock).
  void GetOptionBlock(OptionBlock& block) override;
  bool SetOptionBlock(const OptionBlock&) override { return false; }
  void SetApplicationChangedCallback(ApplicationChangedFn, void*) override {}
  void SetUiCommandCallback(UiCommandFn, void*) override {}
  bool OnPoint(const GesturePoint&) override { return true; }
  void NotifyUi(int32_t, const std::vector<ExternalValue>&) override {}
  void ReplyToUi(int32_t, const std::vector<ExternalValue>&) override {}
  void OnScreenInfo(const std::wstring&, const std::vector<uint8_t>&) override {}
  bool UseCompositePhysicalSize() const override { return false; }
  void SetDisplayMode(const std::wstring&, int32_t) override {}
  bool IsDeviceScaled(const std::wstring&) const override { return false; }
  void SetDeviceScaled(const std::wstring&, bool) override {}
  bool SavePhysicalScreen(const std::wstring&, const std::vector<uint8_t>&) override { return false; }
  bool SaveCompositeScreen() override { return false; }
  void ClearScreenInfos() override {}
  bool GetAppAtPoint(int32_t, int32_t, std::string&) override { return false; }
  bool NoNativeTouch() const override { return false; }
  bool TouchEnabled() const override { return false; }
  bool GlobalGestureEnabled() const override { return false; }
  bool MouseKeyEnabled() const override { return false; }
  // From the settings document's digitizer options.
  DigitizerOptionSet GlobalDigitizerOptions() const override;
  DigitizerOptionSet DigitizerOptionsFor(const std::string& app_name) const override;
  void ReleaseHeldInputs() override {}
  void Shutdown() override {}

 private:
  HelperSettings& settings_;
};

}  // namespace JY_KV_Service
