// A stand-in of libUnitProfile.so for the extension's tests and demo: its five
// parameter functions open nothing and read nothing (the frames are then read
// without their parameter blocks).
#include <cstdint>

#include "device/protocol/DeviceParamBlocks.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int QueryDeviceParamByPathW(const wchar_t* path, DeviceParam* block) {
  (void)path;
  (void)block;
  return 0;
}
FAKE_EXPORT void* OpenDeviceByPathW(const wchar_t* path) {
  (void)path;
  return nullptr;
}
FAKE_EXPORT int CloseDevice(void* handle) {
  (void)handle;
  return 0;
}
FAKE_EXPORT int QueryDeviceParam(void* handle, DeviceParam* block) {
  (void)handle;
  (void)block;
  return 0;
}
FAKE_EXPORT int QueryDeviceUserParam(void* handle, uint8_t* user_block, uint8_t* board_records) {
  (void)handle;
  (void)user_block;
  (void)board_records;
  return 0;
}
