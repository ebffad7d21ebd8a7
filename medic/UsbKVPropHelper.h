// The device layer's model rules for a frame that is not open (a recorded log, the
// axis analyser): built from a DeviceProperties record, it answers what the screen
// would answer for the described frame. It holds only a device::FrameModel and the
// receiver offset table derived from the record; it opens nothing, starts no thread
// and touches no file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/protocol/FrameModel.h"
#include "medic/DeviceProperties.h"

namespace JY_ANE {

class UsbKVPropHelper {
 public:
  static constexpr int kMaxAxes = DeviceProperties::kMaxAxesInAll;

  // Takes the words (Firmware, Build), the flag byte (known when the firmware is
  // mode-capable), the feature bytes, and builds the main-axis receiver offsets from
  // the axis counts (held at 0..64 in all) and offset steps.
  explicit UsbKVPropHelper(const DeviceProperties& properties);

  const device::FrameModel& Model() const { return model_; }
  uint8_t HardwareType() const { return model_.HardwareType(); }
  bool IsModeAHwGroup() const { return model_.IsModeAHwGroup(); }
  bool IsFirmwareModeCapable() const { return model_.IsFirmwareModeCapable(); }
  bool IsNewerThanHw03Fw17() const { return model_.IsNewerThanHw03Fw17(); }
  bool GetResolutionMode(int* mode) const { return model_.GetResolutionMode(mode); }
  std::string GetModelSeriesName() const { return model_.GetModelSeriesName(); }

  // The receiver offset table: MainAxisCountX() X entries, then MainAxisCountY() Y
  // entries; 0 past them.
  const std::array<int32_t, kMaxAxes>& LedOffsets() const { return led_offsets_; }
  int MainAxisCountX() const { return main_x_; }
  int MainAxisCountY() const { return main_y_; }

 private:
  device::FrameModel model_;
  std::array<int32_t, kMaxAxes> led_offsets_{};
  int main_x_ = 0;
  int main_y_ = 0;
};

}  // namespace JY_ANE
