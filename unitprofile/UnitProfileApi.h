// The library's functions behind its C exports (so/UnitProfileExports.cpp): finding
// a frame's command interface, opening it by path or serial, and the queries.
//
// Handles are CUnitProfileLoader objects the open functions allocate; CloseDevice
// cancels, joins and frees them. The queries run their device work on the loader's
// worker (one operation at a time across the library).
//
// Error contract: the open functions return null on failure; the others 1 or 0, a
// null handle giving 0 without touching the outputs. A failed query writes nothing
// beyond DeviceParam offsets 2064-2069.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/protocol/DeviceParamBlocks.h"
#include "unitprofile/UnitProfileLoader.h"

namespace unitprofile {

struct HidCandidate {
  std::wstring path;
  std::wstring description;
};

// The mapped path of (vendor, product) when the platform has one published and it
// names a present HID interface of those ids; appended with "USB File Map".
bool AddMappedDevicePath(uint16_t vendor_id, uint16_t product_id, std::vector<HidCandidate>* list);
// True when `path` opens read/write and its collection has usage page 0x8C (and
// `usage`, when not 0).
bool IsCommandInterface(const std::wstring& path, uint16_t usage);
// The mapped path first, then the qualifying interfaces in walk order.
std::vector<HidCandidate> EnumerateHidDevices(uint16_t vendor_id, uint16_t product_id, uint16_t usage);

CUnitProfileLoader* OpenDeviceByPath(const std::wstring& path);
// Serials compare exactly (case-sensitive, at most 12 units).
CUnitProfileLoader* OpenDeviceBySerial(const std::u16string& serial);
int CloseDevice(CUnitProfileLoader* loader);
int QueryDeviceParam(CUnitProfileLoader* loader, DeviceParam* param);
int QueryDeviceParamByPath(const std::wstring& path, DeviceParam* param);
// `records` takes at most 64 entries of 12 bytes (768 bytes); more gives 0.
int QueryDeviceUserParam(CUnitProfileLoader* loader, uint8_t* block, uint8_t* records);
// Writes the 144-byte `block` and its X count + Y count 12-byte `records` with the
// writer of the frame's hardware type (ParamWriters.h). 1 only when every write
// succeeded (read back equal, or answered by the frame); 0 for a null handle, a
// block whose counts or entry address the writer refuses (nothing is sent), or any
// failed step (what went out before it stays written).
int SaveDeviceUserParam(CUnitProfileLoader* loader, const uint8_t* block, const uint8_t* records);

// Prepares every new loader (the key from the setting, default time limits).
// Tests replace it; an empty function restores the default.
using LoaderSetup = std::function<void(CUnitProfileLoader&)>;
void SetLoaderSetupForTesting(LoaderSetup setup);

}  // namespace unitprofile
