#include "host/CalibrationDevice.h"

#include "device/base/SimFrameInstall.h"
#include "device/screen/UsbKVScreen.h"
#include "parser/TCvScreen.h"
#include "records/ScreenOptions.h"

namespace host {

FrameCalibrationDevice::FrameCalibrationDevice() = default;

FrameCalibrationDevice::~FrameCalibrationDevice() { Release(); }

PrepareResult FrameCalibrationDevice::Prepare(const std::wstring& path) {
  CUsbKVScreen screen;
  if (screen.Open(path) != 0) return PrepareResult::kOpenFailed;
  screen.ReadProperties();
  screen.SendCommandBC();
  const bool measured = screen.MeasureMaxLight();
  screen.Close();
  return measured ? PrepareResult::kOk : PrepareResult::kResetFailed;
}

bool FrameCalibrationDevice::IsPresent(const std::wstring& path) {
  // A bulk-only frame is named by its bulk channel's path, which the HID check does not
  // know: the frame is there when that channel opens (dropping it closes it again).
  uint32_t error = 0;
  if (device::OpenBulkChannel(path, &error) != nullptr) return true;
  return IsDevicePresent(path);
}

bool FrameCalibrationDevice::Open(const std::wstring& path, const OpenReplyRecord& options,
                                  CalibrationTouchSink sink) {
  if (screen_ != nullptr) return false;
  auto screen = std::make_unique<CTCvScreen>();
  // The callback is in place before the screen's threads start.
  sink_ = std::move(sink);
  screen->SetOutputCallback(&FrameCalibrationDevice::OnTouch, this);
  if (screen->OpenDevice(path) != 0) {
    screen.reset();
    sink_ = nullptr;
    return false;
  }
  if (options.size == 56) {
    // The fields the reply does not carry stay zero.
    ScreenOptions o;
    o.size = 56;
    o.data = static_cast<uint8_t>(options.data);
    o.auto_scale = static_cast<uint8_t>(options.enable_auto_scale);
    o.fps = static_cast<int16_t>(options.fps);
    o.open_kind = 0;
    o.pressure_ratio = 0.0f;
    o.hf_table_mode = options.is_hf_table_mode;
    o.hc_mode = options.is_hc_mode;
    screen->SetParam(o);
  }
  screen->ReadProperties();
  if (options.data != 0) screen->SaveHardwareData();
  screen_ = std::move(screen);
  return true;
}

void FrameCalibrationDevice::Release() {
  if (screen_ == nullptr) return;
  screen_->ReleaseParser();  // its threads end here
  screen_.reset();
  sink_ = nullptr;
}

void FrameCalibrationDevice::OnTouch(const TouchPointData* event, void* context) {
  auto* self = static_cast<FrameCalibrationDevice*>(context);
  if (event != nullptr && self->sink_) self->sink_(*event);
}

}  // namespace host
