// Watches the maker's frames come and go for the pressure tool and owns the
// calibration screen of the attached one.
//
// The device watcher calls the CUsbHid slots on its own thread; they only post to
// the tool's loop, where the frame is opened or dropped (all state below is the
// loop thread's).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/hid/UsbHid.h"
#include "forcebench/CalibrationScreen.h"
#include "forcebench/ForceBenchWindow.h"
#include "foundation/TrayLoop.h"

namespace forcebench {

class DeviceManager : public CUsbHid {
 public:
  static constexpr uint16_t kVendorId = 0x7A3C;
  static constexpr uint16_t kProductId = 0x0001;
  static constexpr uint16_t kUsagePage = 0x8C;
  static constexpr uint16_t kUsage = 1;

  // How a new screen is made and opened; the defaults build a CalibrationScreen for
  // the window and open it with OpenDevice, then ask for the frame's description.
  struct Hooks {
    std::function<std::unique_ptr<CalibrationScreen>(ForceBenchWindow& window)> make_screen;
    std::function<bool(CalibrationScreen& screen, const std::wstring& path)> open;
    std::function<std::vector<std::wstring>()> list_frames;
    std::function<void(const std::wstring& path)> prime_strings;
  };

  // Primes the strings of the frames' HID paths, subscribes to the frames'
  // arrivals and removals and attaches the first listed frame.
  DeviceManager(foundation::ITrayLoop& loop, ForceBenchWindow& window, Hooks hooks = {});
  ~DeviceManager() override;

  // The attached frames: HID interfaces 7A3C/0001 with usage page 0x8C, usage 1,
  // then the bulk devices of the bulk device registry.
  static std::vector<std::wstring> ListFrames();

  // The watcher's slots: posted to the loop.
  void OnHidDeviceArrival(const std::wstring& path) override;
  void OnTouchDeviceArrival(const std::wstring& path) override;
  void OnHidDeviceRemoval(const std::wstring& path) override;

  // The loop thread's handling.
  void Arrive(const std::wstring& path);
  void TouchArrive(const std::wstring& path);
  void Remove(const std::wstring& path);
  // The settings dialog's Confirm: the attached frame's removal and arrival again.
  void Replay();

  CalibrationScreen* Screen() const { return screen_.get(); }
  const std::wstring& Path() const { return path_; }

 private:
  foundation::ITrayLoop& loop_;
  ForceBenchWindow& window_;
  Hooks hooks_;
  std::wstring path_;
  std::unique_ptr<CalibrationScreen> screen_;
};

}  // namespace forcebench
