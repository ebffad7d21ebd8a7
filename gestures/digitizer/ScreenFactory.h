// The screen factory: probes for touch frames, creates and opens a screen for a
// device path, reads serial numbers, wires a screen's device-information report and
// touch data, sets its calibration, and creates, attaches and releases digitizer
// outputs.
//
// Making the screen object itself is one replaceable step (the screen maker): the
// engine plugs the frame parser screen (ParserOpenedScreen) in there. Without a maker,
// or when it gives null, every creation fails with 7.
//
// Results: 0 ok; 4 the slot already holds a screen; 5 the open failed; 7 the screen
// object cannot be made; 8 no such device. ReadDeviceSerial may return a system error
// code. Nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gestures/digitizer/DigitizerSinkOpener.h"
#include "gestures/digitizer/OpenedScreen.h"

namespace JY_KV_Service {

class VirtualDigitizerPool;

class ScreenFactory : public IScreenFactory {
 public:
  // Makes an unopened screen; null when none can be made.
  using ScreenMaker = std::function<std::unique_ptr<IOpenedScreen>()>;
  // Whether a device path names a present frame.
  using PresenceTest = std::function<bool(const std::wstring& path)>;

  // Empty `is_present`: IsDevicePresent.
  // `pool` defaults to the process's virtual digitizer pool.
  explicit ScreenFactory(ScreenMaker make_screen = {}, PresenceTest is_present = {},
                         VirtualDigitizerPool* pool = nullptr);

  // HID interfaces 0x7A3C/0x0001 with usage page 0x8C, usage 1, then the bulk devices.
  static bool IsAnyTouchDevicePresent();
  // The paths of that list, HID interfaces first.
  static std::vector<std::wstring> ListTouchDevicePaths();
  // "#cfg#" names always count as present; other paths when the touch device list
  // holds them (letter case ignored).
  static bool IsDevicePresent(const std::wstring& path);
  // The descriptor of a frame with these facts.
  static ScreenDescriptor BuildScreenDescriptor(const ScreenFacts& facts);

  int OpenScreenByPath(const std::wstring& path, const ScreenOptions& options,
                       std::unique_ptr<IOpenedScreen>& out) override;
  int OpenFirstScreen(ScreenOptions& options, std::unique_ptr<IOpenedScreen>& out) override;
  int ReadDeviceSerial(const std::wstring& path, std::wstring& serial) override;
  int BindScreenInfoHandler(IOpenedScreen& screen, ScreenInfoFn handler, void* owner) override;
  int SetScreenCalibration(const double (&matrix)[16], IOpenedScreen& screen) override;
  bool IsVistaOrLater() override;
  int BindScreenDataHandler(IOpenedScreen* screen, TouchPointFn handler, void* owner) override;
  int CreatePhysicalDigitizer(IOpenedScreen* screen, std::shared_ptr<IDigitizerDevice>& out) override;
  int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) override;
  int AttachDigitizer(IOpenedScreen& screen, const std::shared_ptr<IDigitizerDevice>& device) override;
  int ReleaseDigitizer(std::shared_ptr<IDigitizerDevice>& device) override;

  // Test hook: virtual digitizers from a pool of this factory's own, whose devices
  // get their sinks from `opener`.
  void UseOwnDigitizerPoolForTesting(DigitizerSinkOpener opener);

  // The hardware type of a frame: the high byte of its firmware word.
  static uint8_t HardwareType(const ScreenFacts& facts) { return static_cast<uint8_t>(facts.firmware_word >> 8); }

 private:
  int OpenInto(std::unique_ptr<IOpenedScreen> screen, const std::wstring& path,
               const ScreenOptions& options, std::unique_ptr<IOpenedScreen>& out);

  ScreenMaker make_screen_;
  PresenceTest is_present_;
  VirtualDigitizerPool* pool_;
  std::shared_ptr<VirtualDigitizerPool> own_pool_;
};

// The process's stop for the digitizer output: closes the virtual digitizers, then
// shuts the relay link down (every relay touch lifted).
void ShutdownDigitizerOutputs();

// Starts the screen's raw-data recording into the data folder's log/<serial>.jyg when
// its raw-data logging is on (a screen already recording keeps its recording). 4
// without a screen; 0 otherwise, also when nothing was started.
int StartRawDataRecording(IOpenedScreen* screen);

}  // namespace JY_KV_Service
