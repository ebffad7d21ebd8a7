/*
 * Builds a device record from the identity read at a path; the caller's record stays untouched
 * when the read fails.
 */
#include "medic/dialog/DeviceIdentity.h"

#include <array>
#include <cstdint>

#include "device/hid/DeviceEnumeration.h"
#include "medic/MedicDialogState.h"

namespace JY_ANE {

bool ReadDeviceRecordByPath(const std::wstring& path, DeviceRecord* out) {
  DeviceRecord record;
  record.path = path;
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
  if (!device::ReadDeviceIdentityByPath(path, &record.serial, &firmware_word, &build_word,
                                        &record.feature_block)) {
    return false;
  }
  // The names shift here: the reader's firmware word becomes the hardware word, its build word the
  // firmware word.
  record.hardware_word = firmware_word;
  record.firmware_word = build_word;
  *out = std::move(record);
  return true;
}

}  // namespace JY_ANE
