// The frame as the position calibration window uses it: a preparation with a
// temporary device screen (the reset of the light levels), then an in-process parser
// screen whose touch events go to the window.
//
// FrameCalibrationDevice is the real one (CUsbKVScreen and CTCvScreen on the path);
// tests give a scripted one. The window calls Prepare and Open on its worker thread
// and Release on its own thread, never two of them at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/ITool.h"
#include "records/TouchEventRecords.h"

class CTCvScreen;

namespace host {

enum class PrepareResult { kOk, kOpenFailed, kResetFailed };

// Called on the screen's processing thread for every touch event.
using CalibrationTouchSink = std::function<void(const TouchPointData& event)>;

class ICalibrationDevice {
 public:
  virtual ~ICalibrationDevice() = default;
  // Opens `path` with a temporary device screen, reads its properties, sends 11 BC 01
  // and measures the maximum light, then closes it. kOpenFailed when it does not open,
  // kResetFailed when the measurement fails.
  virtual PrepareResult Prepare(const std::wstring& path) = 0;
  // Whether the frame at `path` (its bulk channel, or a HID interface) is there.
  virtual bool IsPresent(const std::wstring& path) = 0;
  // Opens the in-process screen on `path`: applies `options` when their size is 56,
  // asks for the properties, starts the touch-data log when `options.data` asks for
  // it, and delivers every touch event to `sink`. False (nothing held) on failure, and
  // when a screen is open already.
  virtual bool Open(const std::wstring& path, const OpenReplyRecord& options, CalibrationTouchSink sink) = 0;
  // Closes and deletes the screen; after it returns `sink` is never called again.
  // Nothing when none is open.
  virtual void Release() = 0;
  virtual bool IsOpen() const = 0;
};

class FrameCalibrationDevice : public ICalibrationDevice {
 public:
  FrameCalibrationDevice();
  ~FrameCalibrationDevice() override;  // Release
  PrepareResult Prepare(const std::wstring& path) override;
  bool IsPresent(const std::wstring& path) override;
  bool Open(const std::wstring& path, const OpenReplyRecord& options, CalibrationTouchSink sink) override;
  void Release() override;
  bool IsOpen() const override { return screen_ != nullptr; }

 private:
  static void OnTouch(const TouchPointData* event, void* context);

  std::unique_ptr<CTCvScreen> screen_;
  CalibrationTouchSink sink_;
};

}  // namespace host
