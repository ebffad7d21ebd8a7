// What the touch engine needs of an opened frame and of the screen factory, as
// interfaces: the engine's console server and its multi-display screen use these,
// the factory (ScreenFactory) and the parser screen (ParserOpenedScreen) implement them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ScreenDescriptor.h"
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
  uint16_t firmware_word = 0;  // descriptor bytes 26-27; the high byte is the hardware type
  uint16_t build_word = 0;     // descriptor bytes 24-25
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
  // Makes `device` the screen's digitizer output, handing it the screen's transform,
  // injection mode and physical size (null detaches).
  virtual void SetDigitizer(std::shared_ptr<IDigitizerDevice>) {}
  // Stores `device` as the screen's digitizer output without those steps.
  virtual void StoreDigitizer(std::shared_ptr<IDigitizerDevice>) {}
  virtual std::shared_ptr<IDigitizerDevice> Digitizer() const { return nullptr; }
  // The raw-data logging switch, and starting the raw-data recording into
  // "<base>.jyg".
  virtual bool RawDataLoggingOn() const { return false; }
  virtual void StartRawDataRecording(const std::string&) {}
  // Ends the raw-data recordings of the screen, saving what they kept.
  virtual void StopRawDataRecording() {}
  // Measures the frame's maximum light per receiver again and waits for the end; true
  // when it completed, false without a frame or when it failed.
  virtual bool MeasureMaxLight() { return false; }
  // How often the frame's processing thread has woken so far (a seam for tests that
  // count wake-ups); 0 for a screen without one.
  virtual uint64_t FrameProcessingWakeCount() const { return 0; }
};

// The digitizer outputs a screen can be given. 0 ok; 4 no screen; 5 none or failure.
class IDigitizerPool {
 public:
  virtual ~IDigitizerPool() = default;
  // Virtual digitizer `index` of the pool. 5 on an older system or a failed open.
  virtual int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) = 0;
  // The frame's own digitizer (hardware types 0x04..0x07), stored as the screen's
  // output. 4 without a screen; 5 on an older system, another type or a failed open.
  virtual int CreatePhysicalDigitizer(IOpenedScreen* screen, std::shared_ptr<IDigitizerDevice>& out) = 0;
  // Makes `device` the screen's output (IOpenedScreen::SetDigitizer). 0.
  virtual int AttachDigitizer(IOpenedScreen& screen, const std::shared_ptr<IDigitizerDevice>& device) = 0;
};

// Screen factory results: 0 ok; 4 already open (open functions) or no screen given
// (all others); 5 failed; 7 no screen object; 8 no such device. ReadDeviceSerial may
// return a system error code. The factory is also the digitizer pool's face.
class IScreenFactory : public IDigitizerPool {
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

  // True when the system's major version is above 5 (kept once read).
  virtual bool IsVistaOrLater() = 0;
  // Installs the touch-data callback; with the screen's raw-data logging on, starts
  // recording into the data folder's log/<serial>.jyg. 4 without a screen.
  virtual int BindScreenDataHandler(IOpenedScreen* screen, TouchPointFn handler, void* owner) = 0;
  // Closes the device (one release) and drops the reference. 0.
  virtual int ReleaseDigitizer(std::shared_ptr<IDigitizerDevice>& device) = 0;
};

}  // namespace JY_KV_Service
