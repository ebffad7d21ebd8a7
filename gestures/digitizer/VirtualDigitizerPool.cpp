#include "gestures/digitizer/VirtualDigitizerPool.h"

#include "gestures/digitizer/WindowsVersion.h"
#include "platform/DigitizerSink.h"

namespace JY_KV_Service {

VirtualDigitizerPool& VirtualDigitizerPool::Instance() {
  static VirtualDigitizerPool pool;
  return pool;
}

VirtualDigitizerPool::~VirtualDigitizerPool() { Shutdown(); }

bool VirtualDigitizerPool::Get(int32_t index, std::shared_ptr<VirtualDigitizerDevice>& out) {
  // Refused before the list grows: an index from the settings may be anything.
  if (index < 0 || index >= platform::kVirtualDigitizerCount) return false;
  std::shared_ptr<VirtualDigitizerDevice> device;
  {
    std::lock_guard lock(pool_mutex_);
    const auto slot = static_cast<size_t>(index);
    if (slot >= devices_.size()) devices_.resize(slot + 1);
    if (!devices_[slot]) {
      if (!vista_) vista_ = IsWindowsVista();
      if (*vista_) {
        devices_[slot] = std::make_shared<VirtualSingleTouchDigitizerDevice>(index, opener_);
      } else {
        devices_[slot] = std::make_shared<VirtualDigitizerDevice>(index, opener_);
      }
    }
    device = devices_[slot];
  }
  // Opened outside the pool's lock: the open posts notifications, whose callbacks
  // must not run under it; the device's own lock orders concurrent opens.
  if (!device->Open(kVendorId, kProductId)) return false;
  out = std::move(device);
  return true;
}

void VirtualDigitizerPool::Shutdown() {
  std::vector<std::shared_ptr<VirtualDigitizerDevice>> devices;
  {
    std::lock_guard lock(pool_mutex_);
    devices.swap(devices_);
  }
  DigitizerDevice::SetPoolDestroying(true);
  for (auto& device : devices) {
    if (device) device->CloseAll();
  }
  devices.clear();
  DigitizerDevice::SetPoolDestroying(false);
}

void VirtualDigitizerPool::SetSinkOpenerForTesting(DigitizerSinkOpener opener) {
  std::lock_guard lock(pool_mutex_);
  opener_ = std::move(opener);
}

void VirtualDigitizerPool::ResetForTesting() {
  Shutdown();
  std::lock_guard lock(pool_mutex_);
  vista_.reset();
  opener_ = nullptr;
}

}  // namespace JY_KV_Service
