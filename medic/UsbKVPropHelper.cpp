/*
 * Turns a stored properties record into a frame model and a filled receiver offset table, all
 * within the constructor.
 */
#include "medic/UsbKVPropHelper.h"

#include <algorithm>

namespace JY_ANE {

UsbKVPropHelper::UsbKVPropHelper(const DeviceProperties& properties)
    : model_(properties.Firmware, properties.Build) {
  model_.SetFeatureBytes(properties.Feature);
  model_.SetFlagByte(properties.Flag, false);
  model_.SetFlagByte(properties.Flag, model_.IsFirmwareModeCapable());
  main_x_ = std::clamp<int32_t>(properties.XAxis, 0, kMaxAxes);
  // Y gets only what X leaves: counts of 50 and 30 become 50 and 14, so both fit the table.
  main_y_ = std::clamp<int32_t>(properties.YAxis, 0, kMaxAxes - main_x_);
  model_.MainAxisOffsets(main_x_, main_y_, properties.XOff, properties.YOff, led_offsets_);
}

}  // namespace JY_ANE
