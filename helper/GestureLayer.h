// What the touch engine needs of the gesture layer, as interfaces.
//
// The gesture layer (gestures/) implements these later; the engine depends only on
// this header, never on gestures/. Until then the stand-ins below answer: the
// server object loads nothing and fills the option block from the settings document,
// every other call does nothing and returns its "not found" value, the digitizer pool
// answers 5 and the screen factory 8.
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

// What an open frame knows of itself, from which its ScreenDescriptor is built.
struct ScreenFacts {
  std::string serial;
  int32_t width_mm = 0;
  int32_t height_mm = 0;
  int32_t orientation = 0;  // 0..3; 1 and 3 are a quarter turn
  uint16_t hardware_type_word = 0;
  uint16_t firmware_word = 0;
  uint16_t device_string_word = 0;  // 0 for frames never seen through the bulk channel
  uint8_t resolution_byte = 0;
  bool firmware_level1 = false;
  int32_t resolution_mode = -1;  // the device's resolution class; -1 when not available
  std::array<uint8_t, 16> firmware_info{};
  std::string model_series;
};

using TouchPointFn = void (*)(const TouchPointData& event, void* context);
using DebugTextFn = void (*)(const std::string& text, void* context);
using ScreenInfoFn = void (*)(const ScreenDescriptor& descriptor, void* owner);

// An opened frame as the factory hands it out; owned by the caller (destroying it
// closes the frame). The defaults are those of a screen that never opens.
class IOpenedScreen {
 public:
  virtual ~IOpenedScreen() = default;
  virtual void Close() = 0;
  // Opens the device at `path`; false when it cannot be opened.
  virtual bool OpenDevice(const std::wstring&) { return false; }
  // Asks the device for its description; the screen reports it through the
  // screen-information handler when it arrives.
  virtual void ReadProperties() {}
  virtual void ApplyOpenOptions(const ScreenOptions&) {}
  virtual bool IsOpen() const { return false; }
  virtual std::wstring Path() const { return {}; }
  // False when no device is open.
  virtual bool ReadFacts(ScreenFacts&) const { return false; }
  virtual void SetPointCallback(TouchPointFn, void*) {}
  virtual void SetDebugTextCallback(DebugTextFn, void*) {}
  virtual void SetScreenInfoHandler(ScreenInfoFn, void*) {}
  // The 4 x 4 calibration matrix, row by row.
  virtual void SetCalibration(const double (&)[16]) {}
};

// The installed digitizer outputs. 0 ok; 4 no screen; 5 none or failure.
class IDigitizerPool {
 public:
  virtual ~IDigitizerPool() = default;
  virtual int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) = 0;
  virtual int CreatePhysicalDigitizer(IOpenedScreen* screen, std::shared_ptr<IDigitizerDevice>& out) = 0;
  virtual int AttachDigitizer(IOpenedScreen& screen, const std::shared_ptr<IDigitizerDevice>& device) = 0;
};

// Screen factory results: 0 ok; 4 already open; 5 open failed; 7 no memory; 8 no such
// device (also every answer of the stand-in).
class IScreenFactory {
 public:
  virtual ~IScreenFactory() = default;
  virtual int OpenScreenByPath(const std::wstring& path, const ScreenOptions& options,
                               std::unique_ptr<IOpenedScreen>& out) = 0;
  // Also writes the opened path (narrow) into the options' text.
  virtual int OpenFirstScreen(ScreenOptions& options, std::unique_ptr<IOpenedScreen>& out) = 0;
  virtual int ReadDeviceSerial(const std::wstring& path, std::wstring& serial) = 0;
  // Installs `handler` with `owner`; when the device is open, reports at once.
  virtual int BindScreenInfoHandler(IOpenedScreen& screen, ScreenInfoFn handler, void* owner) = 0;
  virtual int SetScreenCalibration(const double (&matrix)[16], IOpenedScreen& screen) = 0;
  virtual int StartRawDataRecording(IOpenedScreen& screen, void* owner) = 0;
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

class DigitizerPoolStandIn : public IDigitizerPool {
 public:
  static constexpr int kNotAvailable = 5;
  int GetVirtualDigitizer(int32_t, std::shared_ptr<IDigitizerDevice>&) override { return kNotAvailable; }
  int CreatePhysicalDigitizer(IOpenedScreen*, std::shared_ptr<IDigitizerDevice>&) override {
    return kNotAvailable;
  }
  int AttachDigitizer(IOpenedScreen&, const std::shared_ptr<IDigitizerDevice>&) override {
    return kNotAvailable;
  }
};

class ScreenFactoryStandIn : public IScreenFactory {
 public:
  static constexpr int kNotAvailable = 8;
  int OpenScreenByPath(const std::wstring&, const ScreenOptions&, std::unique_ptr<IOpenedScreen>&) override {
    return kNotAvailable;
  }
  int OpenFirstScreen(ScreenOptions&, std::unique_ptr<IOpenedScreen>&) override { return kNotAvailable; }
  int ReadDeviceSerial(const std::wstring&, std::wstring&) override { return kNotAvailable; }
  int BindScreenInfoHandler(IOpenedScreen&, ScreenInfoFn, void*) override { return kNotAvailable; }
  int SetScreenCalibration(const double (&)[16], IOpenedScreen&) override { return kNotAvailable; }
  int StartRawDataRecording(IOpenedScreen&, void*) override { return kNotAvailable; }
};

}  // namespace JY_KV_Service
