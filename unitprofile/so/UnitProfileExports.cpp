// The ten functions libUnitProfile.so exports, with the types of the device layer's
// DeviceParamHooks (narrow forms take UTF-8). Each hands over to unitprofile/.
#include <cwchar>
#include <string>

#include "device/protocol/DeviceParamBlocks.h"
#include "platform/Text.h"
#include "unitprofile/UnitProfileApi.h"

// C linkage keeps the plain function names for a lookup by name, and default visibility exports
// them even when the library is built with hidden symbols.
#define UNITPROFILE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using unitprofile::CUnitProfileLoader;

// The cast checks nothing, so the handle must come from a CUnitProfileLoader pointer. A null
// handle stays null and is passed on.
CUnitProfileLoader* Loader(void* handle) { return static_cast<CUnitProfileLoader*>(handle); }

// Building a std::wstring from a null pointer is undefined, so null becomes an empty string here.
std::wstring Wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
std::wstring WideOfUtf8(const char* text) { return text ? platform::Utf8ToWide(text) : std::wstring(); }

std::u16string Serial(const std::wstring& wide) { return platform::WideToUtf16(wide); }

}  // namespace

UNITPROFILE_EXPORT void* OpenDeviceBySNW(const wchar_t* serial) {
  // A null serial ends here. Otherwise Wide would turn it into an empty string and the search
  // would run with that.
  if (!serial) return nullptr;
  return unitprofile::OpenDeviceBySerial(Serial(Wide(serial)));
}

UNITPROFILE_EXPORT void* OpenDeviceBySNA(const char* serial) {
  if (!serial) return nullptr;
  // Narrow text takes two steps, UTF-8 to wide and wide to UTF-16, and so reaches the same call as
  // the wide form.
  return unitprofile::OpenDeviceBySerial(Serial(WideOfUtf8(serial)));
}

UNITPROFILE_EXPORT void* OpenDeviceByPathW(const wchar_t* path) {
  if (!path) return nullptr;
  return unitprofile::OpenDeviceByPath(Wide(path));
}

UNITPROFILE_EXPORT void* OpenDeviceByPathA(const char* path) {
  if (!path) return nullptr;
  return unitprofile::OpenDeviceByPath(WideOfUtf8(path));
}

UNITPROFILE_EXPORT int CloseDevice(void* handle) { return unitprofile::CloseDevice(Loader(handle)); }

UNITPROFILE_EXPORT int QueryDeviceParam(void* handle, DeviceParam* param) {
  return unitprofile::QueryDeviceParam(Loader(handle), param);
}

UNITPROFILE_EXPORT int QueryDeviceParamByPathW(const wchar_t* path, DeviceParam* param) {
  // With a null path the result is 0 and param is not written.
  if (!path) return 0;
  return unitprofile::QueryDeviceParamByPath(Wide(path), param);
}

UNITPROFILE_EXPORT int QueryDeviceParamByPathA(const char* path, DeviceParam* param) {
  if (!path) return 0;
  return unitprofile::QueryDeviceParamByPath(WideOfUtf8(path), param);
}

// The handle and both buffers go on as they are, with no test here.
UNITPROFILE_EXPORT int QueryDeviceUserParam(void* handle, uint8_t* block, uint8_t* records) {
  return unitprofile::QueryDeviceUserParam(Loader(handle), block, records);
}

UNITPROFILE_EXPORT int SaveDeviceUserParam(void* handle, const uint8_t* block, const uint8_t* records) {
  return unitprofile::SaveDeviceUserParam(Loader(handle), block, records);
}
