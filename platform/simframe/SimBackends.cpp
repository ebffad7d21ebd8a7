#include "platform/simframe/SimBackends.h"

#include <algorithm>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>

#include "platform/BulkChannel.h"
#include "platform/Thread.h"
#include "platform/Win32Error.h"
#include "platform/Text.h"

namespace simframe {
namespace {

using platform::DeviceInterfaceClass;

bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::ToLowerChar(a[i]) != platform::ToLowerChar(b[i])) return false;
  return true;
}

// ---- HID --------------------------------------------------------------------

struct ShareCounts {
  std::mutex mutex;
  int held[2] = {0, 0};
  int exclusive[2] = {0, 0};
};

class SimHidDevice : public platform::HidDevice {
 public:
  SimHidDevice(std::shared_ptr<SimFrame> frame, std::shared_ptr<SimHandle> handle,
               std::shared_ptr<ShareCounts> counts, int collection, bool exclusive)
      : frame_(std::move(frame)),
        handle_(std::move(handle)),
        counts_(std::move(counts)),
        collection_(collection),
        exclusive_(exclusive) {}

  ~SimHidDevice() override {
    frame_->Close(*handle_);
    std::lock_guard lock(counts_->mutex);
    --counts_->held[collection_];
    if (exclusive_) --counts_->exclusive[collection_];
  }

  int Read(uint8_t* buffer, size_t size, uint32_t* error) override {
    uint32_t e = 0;
    const int n = frame_->HidRead(*handle_, buffer, size, &e);
    if (n <= 0 && error) *error = n == 0 ? platform::kErrorDeviceNotConnected : e;
    return n;
  }

  void CancelRead() override { frame_->CancelHid(*handle_); }

  uint32_t Write(const uint8_t* data, size_t size, uint32_t /*timeout_ms*/) override {
    const int r = frame_->HidWrite(*handle_, {data, size});
    return r == 0 ? 0 : static_cast<uint32_t>(r);
  }

  // The simulated frame has no digitizer interface to take feature reports.
  uint32_t SetFeature(const uint8_t*, size_t) override {
    return frame_->IsPlugged() ? platform::kErrorNotSupported : platform::kErrorDeviceNotConnected;
  }

  bool GetAttributes(platform::HidAttributes* attributes) override {
    if (!frame_->IsPlugged()) return false;
    const SimFrameIdentity& id = frame_->Identity();
    *attributes = {id.vendor_id, id.product_id, id.hardware_word};
    return true;
  }

  bool GetCaps(platform::HidCaps* caps) override {
    if (!frame_->IsPlugged()) return false;
    *caps = collection_ == 0 ? platform::HidCaps{0x0D, 0x04} : platform::HidCaps{0x8C, 0x01};
    return true;
  }

  bool GetIndexedString(uint32_t index, std::wstring* text) override {
    if (!frame_->IsPlugged()) return false;
    return frame_->HidString(index, text);
  }

 private:
  std::shared_ptr<SimFrame> frame_;
  std::shared_ptr<SimHandle> handle_;
  std::shared_ptr<ShareCounts> counts_;
  int collection_;
  bool exclusive_;
};

class SimHidEnumerator : public platform::HidEnumerator {
 public:
  explicit SimHidEnumerator(std::shared_ptr<SimFrame> frame)
      : frame_(std::move(frame)), counts_(std::make_shared<ShareCounts>()) {}

  std::vector<platform::HidInterfaceInfo> Enumerate() override {
    const SimFrameIdentity& id = frame_->Identity();
    if (id.model != Model::kHid || !frame_->IsPlugged()) return {};
    platform::HidInterfaceInfo touch{id.hid_touch, L"KSIM touch", id.vendor_id, id.product_id,
                                     id.hardware_word, 0x0D, 0x04, 0};
    platform::HidInterfaceInfo command = touch;
    command.path = id.hid_command;
    command.usage_page = 0x8C;
    command.usage = 0x01;
    return {touch, command};
  }

  std::unique_ptr<platform::HidDevice> Open(const std::wstring& path, platform::HidAccess /*access*/,
                                            platform::HidShare share, uint32_t* error) override {
    const SimFrameIdentity& id = frame_->Identity();
    int collection = -1;
    if (SamePath(path, id.hid_touch)) collection = 0;
    else if (SamePath(path, id.hid_command)) collection = 1;
    const auto fail = [error](uint32_t e) -> std::unique_ptr<platform::HidDevice> {
      if (error) *error = e;
      return nullptr;
    };
    if (collection < 0) return fail(platform::kErrorFileNotFound);
    const bool exclusive = share == platform::HidShare::kExclusive;
    std::lock_guard lock(counts_->mutex);
    if (counts_->exclusive[collection] > 0 || (exclusive && counts_->held[collection] > 0))
      return fail(platform::kErrorSharingViolation);
    int e = 0;
    auto handle = frame_->Open(SimHandle::Kind::kHid, &e, collection == 1);
    if (!handle) return fail(platform::kErrorFileNotFound);
    ++counts_->held[collection];
    if (exclusive) ++counts_->exclusive[collection];
    if (error) *error = 0;
    return std::make_unique<SimHidDevice>(frame_, std::move(handle), counts_, collection, exclusive);
  }

 private:
  std::shared_ptr<SimFrame> frame_;
  std::shared_ptr<ShareCounts> counts_;
};

// ---- Device tree --------------------------------------------------------------

// Every interface path of the frame with its class and node.
struct InterfaceEntry {
  DeviceInterfaceClass cls;
  std::wstring path;
  uint32_t node;
};

std::vector<InterfaceEntry> Interfaces(const SimFrameIdentity& id) {
  if (id.model == Model::kBulk)
    return {{DeviceInterfaceClass::kBulkDevice, id.bulk, kNodeUsbDevice},
            {DeviceInterfaceClass::kUsbDevice, id.usb_device, kNodeUsbDevice}};
  return {{DeviceInterfaceClass::kHid, id.hid_touch, kNodeHidInterface},
          {DeviceInterfaceClass::kHid, id.hid_command, kNodeHidInterface},
          {DeviceInterfaceClass::kBulkDriver, id.bulk, kNodeBulkInterface},
          {DeviceInterfaceClass::kUsbDevice, id.usb_device, kNodeUsbDevice}};
}

class SimTopology : public platform::DeviceTopology {
 public:
  explicit SimTopology(std::shared_ptr<SimFrame> frame) : frame_(std::move(frame)) {}

  uint32_t ParentNodeOfPath(const std::wstring& path) override {
    if (!frame_->IsPlugged()) return 0;
    for (const InterfaceEntry& e : Interfaces(frame_->Identity()))
      if (SamePath(platform::StripBulkDeviceSuffix(path), e.path))
        return e.cls == DeviceInterfaceClass::kBulkDriver ? 0 : e.node;
    return 0;
  }

  uint32_t NextSibling(uint32_t node, uint32_t* error) override {
    if (frame_->IsPlugged() && frame_->Identity().model == Model::kHid &&
        node == kNodeHidInterface)
      return kNodeBulkInterface;
    if (error) *error = platform::kNodeErrorNoSuchDevNode;
    return 0;
  }

  bool NodeProblem(uint32_t node, uint32_t* problem) override {
    if (!frame_->IsPlugged() || !Present(node)) return false;
    *problem = 0;
    return true;
  }

  // The hub above the frame's USB device, the device above its interfaces.
  uint32_t ParentNode(uint32_t node, uint32_t* error) override {
    if (frame_->IsPlugged() && Present(node))
      return node == kNodeRootHub ? Fail(error) : node == kNodeUsbDevice ? kNodeRootHub : kNodeUsbDevice;
    return Fail(error);
  }

  bool NodeDescription(uint32_t node, std::wstring* text) override {
    if (!frame_->IsPlugged() || !Present(node)) return false;
    *text = node == kNodeRootHub ? kSimHubProduct : kSimFrameProduct;
    return true;
  }

  // "USB\VID_7A3C&PID_0011\9-1" and the like; the hub is "usb<bus>" of the frame's port.
  bool NodeDeviceId(uint32_t node, std::wstring* id) override {
    if (!frame_->IsPlugged() || !Present(node)) return false;
    const SimFrameIdentity& ident = frame_->Identity();
    const std::wstring port = ident.usb_port;
    wchar_t buffer[64];
    if (node == kNodeRootHub) {
      std::swprintf(buffer, 64, L"USB\\VID_%04X&PID_%04X\\usb", unsigned{kSimHubVendorId},
                    unsigned{kSimHubProductId});
      *id = buffer + port.substr(0, port.find(L'-'));
    } else if (node == kNodeUsbDevice) {
      std::swprintf(buffer, 64, L"USB\\VID_%04X&PID_%04X\\", unsigned{ident.vendor_id},
                    unsigned{ident.product_id});
      *id = buffer + port;
    } else {
      const unsigned interface = node == kNodeHidInterface ? 0 : 1;
      std::swprintf(buffer, 64, L"USB\\VID_%04X&PID_%04X&MI_%02X\\", unsigned{ident.vendor_id},
                    unsigned{ident.product_id}, interface);
      *id = buffer + port + L":1." + std::to_wstring(interface);
    }
    return true;
  }

  std::vector<std::wstring> InterfacesOfNode(DeviceInterfaceClass cls, uint32_t node) override {
    std::vector<std::wstring> out;
    for (const auto& [path, n] : ListInterfaces(cls))
      if (n == node) out.push_back(path);
    return out;
  }

  std::vector<std::pair<std::wstring, uint32_t>> ListInterfaces(DeviceInterfaceClass cls) override {
    std::vector<std::pair<std::wstring, uint32_t>> out;
    if (!frame_->IsPlugged()) return out;
    for (const InterfaceEntry& e : Interfaces(frame_->Identity()))
      if (e.cls == cls) out.emplace_back(e.path, e.node);
    return out;
  }

  bool ListUsbDevices(std::vector<platform::UsbDeviceInfo>* devices) override {
    devices->clear();
    if (!frame_->IsPlugged()) return true;
    const SimFrameIdentity& id = frame_->Identity();
    platform::UsbDeviceInfo info;
    info.instance_id = std::wstring(L"usb\\vid_7a3c&pid_") +
                       (id.model == Model::kBulk ? L"0011" : L"0001") + L"\\" + id.usb_port;
    if (id.model == Model::kBulk) info.interfaces.push_back(id.bulk);
    devices->push_back(std::move(info));
    return true;
  }

  bool ReadUsbString(const std::wstring& path, uint8_t index, std::wstring* text) override {
    if (!frame_->IsPlugged()) return false;
    const std::wstring bare = platform::StripBulkDeviceSuffix(path);
    const auto entries = Interfaces(frame_->Identity());
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const InterfaceEntry& e) { return SamePath(bare, e.path); }))
      return false;
    if (index == 3) {
      *text = frame_->Identity().serial;
      return true;
    }
    return frame_->HidString(index, text);
  }

  int ListComPorts(std::vector<platform::ComPortInfo>* ports) override {
    ports->clear();
    return 0;
  }

  platform::PublishedPathStatus ReadPublishedPath(const std::string&, std::string*) override {
    return platform::PublishedPathStatus::kNone;
  }

 private:
  bool Present(uint32_t node) const {
    if (node == kNodeRootHub || node == kNodeUsbDevice) return true;
    return frame_->Identity().model == Model::kHid &&
           (node == kNodeHidInterface || node == kNodeBulkInterface);
  }

  static uint32_t Fail(uint32_t* error) {
    if (error) *error = platform::kNodeErrorNoSuchDevNode;
    return 0;
  }

  std::shared_ptr<SimFrame> frame_;
};

// ---- Watcher ------------------------------------------------------------------

class SimWatcher : public platform::DeviceWatcher {
 public:
  explicit SimWatcher(std::shared_ptr<SimFrame> frame) : frame_(std::move(frame)) {
    listener_ = frame_->AddPlugListener([this](bool plugged) { OnPlug(plugged); });
  }

  ~SimWatcher() override {
    frame_->RemovePlugListener(listener_);
    Stop();
  }

  bool Start(uint32_t* error) override {
    std::lock_guard lock(mutex_);
    if (error) *error = 0;
    if (thread_.IsRunning()) return true;
    thread_.Join();
    stop_ = false;
    if (!thread_.Start([this] { Run(); }, "simwatch")) {
      if (error) *error = platform::kErrorGenFailure;
      return false;
    }
    return true;
  }

  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.Join();
  }

  bool IsRunning() const override { return thread_.IsRunning(); }

  uint64_t Subscribe(DeviceInterfaceClass cls, Callback callback, uint32_t* error) override {
    if (!Start(error)) return 0;
    std::lock_guard lock(mutex_);
    subscribers_[next_id_] = {cls, std::move(callback)};
    return next_id_++;
  }

  void Unsubscribe(uint64_t id) override {
    std::lock_guard delivering(delivery_mutex_);
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
  }

 private:
  void OnPlug(bool plugged) {
    {
      std::lock_guard lock(mutex_);
      for (const InterfaceEntry& e : Interfaces(frame_->Identity()))
        events_.push_back({plugged ? platform::DeviceEventKind::kArrival
                                   : platform::DeviceEventKind::kRemoval,
                           e.cls, e.path});
    }
    cv_.notify_all();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (events_.empty()) {
        cv_.wait(lock);
        continue;
      }
      platform::DeviceEvent event = std::move(events_.front());
      events_.pop_front();
      lock.unlock();
      {
        std::lock_guard delivering(delivery_mutex_);
        std::vector<Callback> callbacks;
        {
          std::lock_guard again(mutex_);
          for (auto& [id, sub] : subscribers_)
            if (sub.first == event.interface_class) callbacks.push_back(sub.second);
        }
        for (auto& cb : callbacks) cb(event);
      }
      lock.lock();
    }
  }

  std::shared_ptr<SimFrame> frame_;
  uint64_t listener_ = 0;
  std::mutex delivery_mutex_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<platform::DeviceEvent> events_;
  std::map<uint64_t, std::pair<DeviceInterfaceClass, Callback>> subscribers_;
  uint64_t next_id_ = 1;
  bool stop_ = false;
  platform::Thread thread_;
};

// ---- Bulk ---------------------------------------------------------------------

class SimBulkChannel : public platform::BulkChannel {
 public:
  explicit SimBulkChannel(std::shared_ptr<SimFrame> frame) : frame_(std::move(frame)) {}
  ~SimBulkChannel() override { Close(); }

  int Open(const std::wstring& path) override {
    Close();
    if (!SamePath(platform::StripBulkDeviceSuffix(path), frame_->Identity().bulk))
      return platform::kBulkErrorFileNotFound;
    int error = 0;
    auto handle = frame_->Open(SimHandle::Kind::kBulk, &error);
    if (!handle) return platform::kBulkErrorFileNotFound;
    std::lock_guard lock(mutex_);
    handle_ = std::move(handle);
    return 0;
  }

  void Close() override {
    std::shared_ptr<SimHandle> handle;
    {
      std::lock_guard lock(mutex_);
      handle = std::move(handle_);
    }
    if (handle) frame_->Close(*handle);
  }

  bool IsOpen() const override {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
  }

  int Read(std::span<uint8_t> buffer, size_t* transferred) override {
    *transferred = 0;
    auto handle = Handle();
    if (!handle) return platform::kBulkErrorInvalidHandle;
    return frame_->BulkRead(*handle, buffer, transferred);
  }

  int Write(std::span<const uint8_t> data, size_t* written) override {
    if (written) *written = 0;
    auto handle = Handle();
    if (!handle) return platform::kBulkErrorInvalidHandle;
    const int r = frame_->BulkWrite(*handle, data);
    if (r == 0 && written) *written = data.size();
    return r;
  }

  int ResetPipe() override { return Usable(); }

  int GetSerial(std::wstring* serial) override {
    const int r = Usable();
    if (r == 0) *serial = frame_->Identity().serial;
    return r;
  }

  int GetDriverVariant(uint32_t* variant) override {
    if (!Handle()) return platform::kBulkErrorInvalidHandle;
    *variant = kDriverVariant;
    return 0;
  }

  void CancelAll() override {
    if (auto handle = Handle()) frame_->CancelBulk(*handle);
  }

 private:
  std::shared_ptr<SimHandle> Handle() const {
    std::lock_guard lock(mutex_);
    return handle_;
  }
  int Usable() const {
    if (!Handle()) return platform::kBulkErrorInvalidHandle;
    return frame_->IsPlugged() ? 0 : platform::kBulkErrorDeviceNotConnected;
  }

  std::shared_ptr<SimFrame> frame_;
  mutable std::mutex mutex_;
  std::shared_ptr<SimHandle> handle_;
};

}  // namespace

platform::DeviceBackendSet MakeSimBackends(std::shared_ptr<SimFrame> frame) {
  platform::DeviceBackendSet set;
  set.hid = std::make_shared<SimHidEnumerator>(frame);
  set.topology = std::make_shared<SimTopology>(frame);
  set.watcher = std::make_shared<SimWatcher>(frame);
  set.bulk = [frame](const std::wstring& path, uint32_t* error) -> std::shared_ptr<platform::BulkChannel> {
    auto channel = std::make_shared<SimBulkChannel>(frame);
    const int r = channel->Open(path);
    if (error) *error = static_cast<uint32_t>(r);
    if (r != 0) return nullptr;
    return channel;
  };
  return set;
}

}  // namespace simframe
