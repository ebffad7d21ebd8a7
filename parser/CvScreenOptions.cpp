// The owner's options and the saving of hardware data.
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr const char* kSavedLogSuffixes[] = {".data.gz", ".jyg", ".exc.gz"};

std::string HardwareLogFolder() { return platform::JoinPath(platform::DataDir(), "log"); }

void RemoveOldHardwareLogs(const std::string& folder) {
  for (const char* suffix : kSavedLogSuffixes) ErrorLogImpl::Instance().RemoveOldLogs(folder, suffix);
}

// Makes the folder of the saved hardware data (or removes its old files) and returns
// the base name of a new set of files. Folder work only: callers run it before taking
// the output mutex where they can.
std::string PrepareHardwareDataBase() {
  const std::string folder = HardwareLogFolder();
  if (platform::DirectoryExists(folder)) {
    RemoveOldHardwareLogs(folder);
  } else if (!platform::MakeDirectories(folder)) {
    const int error = errno;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(
        "Fail to CreateDirectory:%s when SaveHardwareData.\n Error message:%s\n", folder.c_str(),
        std::strerror(error));
  }
  return platform::JoinPath(folder, GetTimeStampString());
}

void RemoveOldHardwareLogsIfAny() {
  const std::string folder = HardwareLogFolder();
  if (platform::DirectoryExists(folder)) RemoveOldHardwareLogs(folder);
}

}  // namespace

void CCvScreen::SetParam(const ScreenOptions& options) {
  // 1. Saving hardware data (the output mutex, then the hardware-data mutex; the
  // folder work outside both).
  if (options.data == 0) {
    StopHardwareData();
  } else if (!saving_hardware_data_.load()) {
    const std::string base = PrepareHardwareDataBase();
    device::LockUnlessHeld output(OutputMutex());
    std::lock_guard<std::mutex> saving(hardware_data_mutex_);
    if (!saving_hardware_data_.load()) SaveHardwareDataLocked(base);
  }

  // Fields the record holds as bytes are signed values.
  const int32_t strategy = static_cast<int8_t>(options.open_kind);
  const int32_t passive_pen = static_cast<int8_t>(options.passive_pen);
  const int32_t border_touch = static_cast<int8_t>(options.border_off);
  const int32_t hf_request = static_cast<int8_t>(options.hf_table_mode);
  const int32_t hc_request = static_cast<int8_t>(options.hc_mode);

  // 2-4. The stored options; the property thread's hand-over reads them under the
  // geometry mutex.
  bool auto_scale_setting = false;
  bool average_light = false;
  int32_t default_fps = 0;
  {
    device::LockUnlessHeld lock(OutputMutex());
    auto_scale_setting = settings_.auto_scale;
    average_light = settings_.average_environment_light;
    default_fps = settings_.default_fps;
    option_enable_auto_scale_ = options.auto_scale != 0;
    option_fps_ = options.fps;
    if (strategy >= 0) {
      stage_options_.strategy_on = strategy != 0;
      stage_options_.resolve_app = options.resolve_app;
      stage_options_.resolve_app_context = options.resolve_app_context;
    }
  }
  SetModeValue(option_enable_auto_scale_ && auto_scale_setting ? 1 : 0);
  SetAveragingFlag(!option_enable_auto_scale_ || average_light);

  // 5, 6. Pressure scale (a negative ratio is 1.0), passive pen, border touch.
  SetOutputSwitches(passive_pen, border_touch, options.pressure_ratio);

  // 7. HF table mode.
  int32_t enter_hftable = -1;
  if (IsHwType31Feature4() && hf_request > 0) {
    QueueCommand40On();
    if (!filter_plugins_.IsHFTableFilterLoaded()) filter_plugins_.EnableHFTableFilter(true);
    SetHfTableMode(true);
    enter_hftable = 1;
  } else if (!IsHwType31Feature4() || hf_request == 0) {
    QueueCommand40Off();
    filter_plugins_.EnableHFTableFilter(false);
    SetHfTableMode(false);
    enter_hftable = 0;
  }

  // 8. Frame rate, once the screen runs.
  if (geometry_ready_.load()) {
    const int32_t fps = option_fps_ > 0 ? option_fps_ : (option_fps_ < 0 && default_fps > 0 ? default_fps : 0);
    if (fps > 0) {
      SendFrameRate(fps);
      device::LockUnlessHeld lock(OutputMutex());
      stage_options_.frame_period_ms = 1000.0f / static_cast<float>(fps);
    }
  }

  // 9. HC mode.
  int32_t enter_hc = -1;
  if (hc_request >= 0) {
    const bool on = hc_request != 0;
    if (on != HcMode()) {
      if (on) {
        QueueCommandDEOff();
        de_off_sent_ = true;
      } else {
        de_off_sent_ = false;
        if (firmware_level1_ && touch_mode_point_count_ > 0) QueueCommandDEOn();
      }
    }
    SetHcMode(on);
    enter_hc = on ? 1 : 0;
  }

  // 10. The strategy selector takes the switch and the screen's strategy block.
  device::LockUnlessHeld lock(OutputMutex());
  AppStrategy& fallback = settings_.strategies.default_strategy;
  if (enter_hftable >= 0) fallback.enter_hftable_mode = enter_hftable;
  if (enter_hc >= 0) fallback.enter_hc_mode = enter_hc;
  if (!initialised_.load()) return;
  ConfigureStrategySelector();
}

// Every entry point takes the output mutex before the hardware-data mutex: a property
// record reaches ContinueHardwareData with the output mutex held (see CvScreen.h).
void CCvScreen::SaveHardwareData() {
  const std::string base = PrepareHardwareDataBase();
  device::LockUnlessHeld output(OutputMutex());
  std::lock_guard<std::mutex> saving(hardware_data_mutex_);
  SaveHardwareDataLocked(base);
}

void CCvScreen::StopHardwareData() {
  {
    device::LockUnlessHeld output(OutputMutex());
    std::lock_guard<std::mutex> saving(hardware_data_mutex_);
    StopHardwareDataLocked();
  }
  RemoveOldHardwareLogsIfAny();
}

void CCvScreen::ContinueHardwareData() {
  device::LockUnlessHeld output(OutputMutex());
  std::lock_guard<std::mutex> saving(hardware_data_mutex_);
  if (saving_hardware_data_.load()) SaveHardwareDataLocked(PrepareHardwareDataBase());
}

void CCvScreen::SaveHardwareDataLocked(const std::string& base) {
  if (record_count_ == 0) {
    pending_hardware_data_ = base;
  } else {
    // A running save gets new files.
    if (saving_hardware_data_.load() && pending_hardware_data_.empty()) {
      StopUsbDataLog();
      CloseRecordFiles();
    }
    pending_hardware_data_.clear();
    StartUsbDataLog(platform::Utf8ToWide(base + ".data.gz"));
    if (config_source_path_.empty()) StartExceptionRecording(base);
  }
  saving_hardware_data_ = true;
  SetHardwareDataRecording(true);
}

void CCvScreen::StopHardwareDataLocked() {
  StopUsbDataLog();
  CloseRecordFiles();
  saving_hardware_data_ = false;
  SetHardwareDataRecording(false);
  pending_hardware_data_.clear();
}
