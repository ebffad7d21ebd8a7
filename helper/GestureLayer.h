// What the touch engine needs of the gesture layer, as interfaces.
//
// The gesture server object is gestures/server/IKVServer.h. Until the digitizer
// pool and the screen factory are built, the stand-ins below answer: the digitizer
// pool 5 and the screen factory 8.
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
#include "gestures/server/IKVServer.h"
#include "records/DigitizerDevice.h"
#include "records/ScreenOptions.h"
#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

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
