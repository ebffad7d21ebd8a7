// Placeholder Linux back ends: no devices, no events.
#include <mutex>

#include "platform/DeviceBackends.h"
#include "platform/Win32Error.h"

namespace platform {
namespace {

class NoHid : public HidEnumerator {
 public:
  std::vector<HidInterfaceInfo> Enumerate() override { return {}; }
  std::unique_ptr<HidDevice> Open(const std::wstring&, HidAccess, HidShare, uint32_t* error) override {
    // Every path is answered as one that does not exist, so callers take their ordinary
    // device-missing route.
    if (error) *error = kErrorFileNotFound;
    return nullptr;
  }
};

// Each query gives its not-present answer: node 0, false or an empty list.
class NoTopology : public DeviceTopology {
 public:
  uint32_t ParentNodeOfPath(const std::wstring&) override { return 0; }
  uint32_t NextSibling(uint32_t, uint32_t* error) override {
    if (error) *error = kNodeErrorNoSuchDevNode;
    return 0;
  }
  bool NodeProblem(uint32_t, uint32_t*) override { return false; }
  std::vector<std::wstring> InterfacesOfNode(DeviceInterfaceClass, uint32_t) override { return {}; }
  std::vector<std::pair<std::wstring, uint32_t>> ListInterfaces(DeviceInterfaceClass) override { return {}; }
  // True with an empty list means the system was asked and has no devices; false would report a
  // failed query.
  bool ListUsbDevices(std::vector<UsbDeviceInfo>* d) override { d->clear(); return true; }
  bool ReadUsbString(const std::wstring&, uint8_t, std::wstring*) override { return false; }
  int ListComPorts(std::vector<ComPortInfo>* p) override { p->clear(); return 0; }
  PublishedPathStatus ReadPublishedPath(const std::string&, std::string*) override {
    return PublishedPathStatus::kNone;
  }
};

// Keeps only a running flag and an id counter, with no thread behind them, so Stop has nothing to
// join.
class NoWatcher : public DeviceWatcher {
 public:
  bool Start(uint32_t*) override { std::lock_guard l(m_); running_ = true; return true; }
  void Stop() override { std::lock_guard l(m_); running_ = false; }
  bool IsRunning() const override { std::lock_guard l(m_); return running_; }
  uint64_t Subscribe(DeviceInterfaceClass, Callback, uint32_t* error) override {
    // Start takes m_ itself, so it must run before the lock below; the mutex is not recursive.
    Start(error);
    std::lock_guard l(m_);
    // Ids count up from 1 because 0 would tell the caller that subscribing failed. The callback is
    // not kept, which is why Unsubscribe has nothing to remove.
    return next_++;
  }
  void Unsubscribe(uint64_t) override {}
 private:
  mutable std::mutex m_;
  bool running_ = false;
  uint64_t next_ = 1;
};

}  // namespace

std::shared_ptr<HidEnumerator> MakeLinuxHidEnumerator() { return std::make_shared<NoHid>(); }
std::shared_ptr<DeviceTopology> MakeLinuxDeviceTopology() { return std::make_shared<NoTopology>(); }
std::shared_ptr<DeviceWatcher> MakeLinuxDeviceWatcher() { return std::make_shared<NoWatcher>(); }

}  // namespace platform
