// ReadDeviceProperties, and the round trip of what it accepts through
// WriteDeviceProperties.
#include "device/protocol/DeviceProperties.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  DeviceProperties properties{};
  if (!ReadDeviceProperties(data, size, &properties)) return 0;
  uint8_t written[kDevicePropertiesSize] = {};
  WriteDeviceProperties(properties, written);
  DeviceProperties back{};
  FUZZ_CHECK(ReadDeviceProperties(written, sizeof written, &back));
  FUZZ_CHECK(IsSameDeviceProperties(properties, back));
  return 0;
}
