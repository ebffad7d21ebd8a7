// The screen factory: probes for touch frames, creates and opens a screen for a
// device path, reads serial numbers, wires a screen's device-information report and
// sets its calibration.
//
// Making the screen object itself is one replaceable step (MakeScreen): the engine's
// frame parser screen plugs in there. Without it every creation fails with 7 and
// nothing is opened; presence tests and serial reading work either way.
//
// Results: 0 ok; 4 the slot already holds a screen; 5 the open failed; 7 the screen
// object cannot be made; 8 no such device. ReadDeviceSerial may return a system error
// code. Nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "helper/GestureLayer.h"

namespace JY_KV_Service {

class ScreenFactory : public IScreenFactory {
 public:
  // Makes an unopened screen; null when none can be made.
  using ScreenMaker = std::function<std::unique_ptr<IOpenedScreen>()>;
  // Whether a device path names a present frame.
  using PresenceTest = std::function<bool(const std::wstring& path)>;

  explicit ScreenFactory(ScreenMaker make_screen = {}, PresenceTest is_present = {});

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
  // Raw-data recording is the screen's own business; nothing is started here.
  int StartRawDataRecording(IOpenedScreen& screen, void* owner) override;

 private:
  int OpenInto(std::unique_ptr<IOpenedScreen> screen, const std::wstring& path,
               const ScreenOptions& options, std::unique_ptr<IOpenedScreen>& out);

  ScreenMaker make_screen_;
  PresenceTest is_present_;
};

}  // namespace JY_KV_Service
