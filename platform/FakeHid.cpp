/*
 * Simulates HID interfaces that a test plugs in, feeds and unplugs. The enumerator lists the
 * interfaces; Open finds one by path and returns a handle that shares its ownership, so a handle
 * stays usable after the interface leaves the list and then reports the device as gone. The
 * interface's mutex guards its own state and the queues of its handles, and its condition variable
 * wakes blocked reads. Input reports go to a queue per handle, while writes and feature reports
 * gather on the interface for the test to inspect.
 */
#include "platform/FakeHid.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "platform/Win32Error.h"

namespace platform {
namespace {

// Ignores case, as FakeDeviceTopology does for its paths.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

}  // namespace

class FakeHidHandle : public HidDevice {
 public:
  FakeHidHandle(std::shared_ptr<FakeHidInterface> iface, HidShare share)
      : iface_(std::move(iface)), share_(share) {}

  // Unlisting under the mutex keeps PushInputReport from reaching a destroyed handle. The lock is
  // released before iface_ is, so the mutex still exists at that point even if this was the last
  // owner.
  ~FakeHidHandle() override {
    std::lock_guard lock(iface_->mutex_);
    auto& h = iface_->handles_;
    h.erase(std::remove(h.begin(), h.end(), this), h.end());
    if (share_ == HidShare::kExclusive) --iface_->exclusive_;
  }

  int Read(uint8_t* buffer, size_t size, uint32_t* error) override {
    std::unique_lock lock(iface_->mutex_);
    iface_->cv_.wait(lock, [&] { return cancelled_ || iface_->unplugged_ || !queue_.empty(); });
    // Tested first, so a cancel wins over reports already queued. The flag is not cleared again:
    // later reads on this handle fail too, while other handles go on reading.
    if (cancelled_) {
      if (error) *error = kErrorOperationAborted;
      return -1;
    }
    // Tested before the unplugged case, so reports that came in before the unplug are still
    // delivered. With two queued, two reads return data and the third returns 0 with
    // kErrorDeviceNotConnected.
    if (!queue_.empty()) {
      std::vector<uint8_t> report = std::move(queue_.front());
      queue_.pop_front();
      // A longer report is cut to the buffer and the rest is lost: 64 bytes read into 8 return 8,
      // and the next read starts with the next report.
      const size_t n = std::min(size, report.size());
      std::copy_n(report.begin(), n, buffer);
      return static_cast<int>(n);
    }
    if (error) *error = kErrorDeviceNotConnected;
    return 0;
  }

  void CancelRead() override {
    std::lock_guard lock(iface_->mutex_);
    cancelled_ = true;
    iface_->cv_.notify_all();
  }

  uint32_t Write(const uint8_t* data, size_t size, uint32_t /*timeout_ms*/) override {
    FakeHidInterface::WriteHandler handler;
    std::vector<uint8_t> report(data, data + size);
    {
      std::lock_guard lock(iface_->mutex_);
      if (iface_->unplugged_) return kErrorDeviceNotConnected;
      handler = iface_->write_handler_;
    }
    // The handler runs on a copy with the mutex released, so it may call back into the interface,
    // for instance to push a reply with PushInputReport. A nonzero result becomes the result of
    // the write, and the report is then not recorded.
    if (handler) {
      const uint32_t result = handler(report);
      if (result != 0) return result;
    }
    std::lock_guard lock(iface_->mutex_);
    iface_->written_.push_back(std::move(report));
    return 0;
  }

  uint32_t SetFeature(const uint8_t* data, size_t size) override {
    std::lock_guard lock(iface_->mutex_);
    if (iface_->unplugged_) return kErrorDeviceNotConnected;
    // A scripted error leaves the report out of Features().
    if (iface_->feature_error_ != 0) return iface_->feature_error_;
    iface_->features_.emplace_back(data, data + size);
    return 0;
  }

  bool GetAttributes(HidAttributes* attributes) override {
    std::lock_guard lock(iface_->mutex_);
    if (iface_->unplugged_) return false;
    *attributes = iface_->attributes_;
    return true;
  }

  bool GetCaps(HidCaps* caps) override {
    std::lock_guard lock(iface_->mutex_);
    // Lets a test have an interface that opens and gives its attributes but whose caps cannot be
    // read.
    if (iface_->unplugged_ || !iface_->caps_readable_) return false;
    caps->usage_page = iface_->info_.usage_page;
    caps->usage = iface_->info_.usage;
    return true;
  }

  bool GetIndexedString(uint32_t index, std::wstring* text) override {
    std::lock_guard lock(iface_->mutex_);
    if (iface_->unplugged_) return false;
    auto it = iface_->strings_.find(index);
    if (it == iface_->strings_.end()) return false;
    *text = it->second;
    return true;
  }

  std::deque<std::vector<uint8_t>> queue_;  // guarded by the interface's mutex
  bool cancelled_ = false;                 // guarded by the interface's mutex

 private:
  std::shared_ptr<FakeHidInterface> iface_;
  HidShare share_;
};

// The attributes start out equal to the interface info. SetAttributes later changes only what
// handles report and leaves info_ alone, so the two can be made to disagree.
FakeHidInterface::FakeHidInterface(HidInterfaceInfo info) : info_(std::move(info)) {
  attributes_.vendor_id = info_.vendor_id;
  attributes_.product_id = info_.product_id;
  attributes_.version_number = info_.release_number;
}

void FakeHidInterface::SetAttributes(const HidAttributes& attributes) {
  std::lock_guard lock(mutex_);
  attributes_ = attributes;
}

void FakeHidInterface::SetCapsReadable(bool readable) {
  std::lock_guard lock(mutex_);
  caps_readable_ = readable;
}

void FakeHidInterface::SetString(uint32_t index, std::wstring text) {
  std::lock_guard lock(mutex_);
  strings_[index] = std::move(text);
}

void FakeHidInterface::RemoveString(uint32_t index) {
  std::lock_guard lock(mutex_);
  strings_.erase(index);
}

void FakeHidInterface::SetOpenError(uint32_t error) {
  std::lock_guard lock(mutex_);
  open_error_ = error;
}

void FakeHidInterface::PushInputReport(std::vector<uint8_t> report) {
  std::lock_guard lock(mutex_);
  // Each open handle gets its own copy, so one reader does not take reports from another. With no
  // handle open the report is dropped; a handle opened later does not see it.
  for (FakeHidHandle* h : handles_) h->queue_.push_back(report);
  cv_.notify_all();
}

std::vector<std::vector<uint8_t>> FakeHidInterface::Features() const {
  std::lock_guard lock(mutex_);
  return features_;
}

void FakeHidInterface::SetFeatureError(uint32_t error) {
  std::lock_guard lock(mutex_);
  feature_error_ = error;
}

void FakeHidInterface::SetWriteHandler(WriteHandler handler) {
  std::lock_guard lock(mutex_);
  write_handler_ = std::move(handler);
}

std::vector<std::vector<uint8_t>> FakeHidInterface::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void FakeHidInterface::ClearWritten() {
  std::lock_guard lock(mutex_);
  written_.clear();
}

// Handles stay open and listed until their owners destroy them; blocked reads wake and end. To
// plug the device in again, Add an interface with the same path, which puts a new object in its
// place.
void FakeHidInterface::Unplug() {
  std::lock_guard lock(mutex_);
  unplugged_ = true;
  cv_.notify_all();
}

bool FakeHidInterface::Unplugged() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

int FakeHidInterface::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}

// Counts successful opens over the interface's life and does not fall when handles close, unlike
// OpenHandles.
int FakeHidInterface::OpenCount() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

std::shared_ptr<FakeHidInterface> FakeHidEnumerator::Add(const HidInterfaceInfo& info) {
  auto iface = std::make_shared<FakeHidInterface>(info);
  std::lock_guard lock(mutex_);
  for (auto& existing : interfaces_) {
    if (SamePath(existing->Info().path, info.path)) {
      // The old interface is unplugged so that its handles notice the change, and the new one
      // takes over its place in the enumeration order.
      existing->Unplug();
      existing = iface;
      return iface;
    }
  }
  interfaces_.push_back(iface);
  return iface;
}

std::shared_ptr<FakeHidInterface> FakeHidEnumerator::AddUsb(uint16_t vendor_id, uint16_t product_id,
                                                            int interface_number, int collection,
                                                            uint16_t usage_page, uint16_t usage,
                                                            const std::wstring& port,
                                                            uint16_t release_number) {
  HidInterfaceInfo info;
  int node;
  {
    std::lock_guard lock(mutex_);
    // The number goes into the path, so two calls with the same ids and port still give two
    // interfaces instead of one replacing the other. The lock ends with this block because Add
    // takes it again.
    node = next_node_++;
  }
  info.path = MakeHidPath(vendor_id, product_id, interface_number, collection, port,
                          L"hidraw" + std::to_wstring(node));
  info.description = L"HID-compliant device";
  info.vendor_id = vendor_id;
  info.product_id = product_id;
  info.release_number = release_number;
  info.usage_page = usage_page;
  info.usage = usage;
  info.interface_number = interface_number;
  return Add(info);
}

void FakeHidEnumerator::Remove(const std::wstring& path) {
  std::shared_ptr<FakeHidInterface> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = interfaces_.begin(); it != interfaces_.end(); ++it) {
      if (SamePath((*it)->Info().path, path)) {
        removed = *it;
        interfaces_.erase(it);
        break;
      }
    }
  }
  // Done after the list's lock is released; by now Find and Enumerate no longer show the
  // interface.
  if (removed) removed->Unplug();
}

std::shared_ptr<FakeHidInterface> FakeHidEnumerator::Find(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& iface : interfaces_) {
    if (SamePath(iface->Info().path, path)) return iface;
  }
  return nullptr;
}

std::vector<HidInterfaceInfo> FakeHidEnumerator::Enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<HidInterfaceInfo> out;
  for (const auto& iface : interfaces_) out.push_back(iface->Info());
  return out;
}

std::unique_ptr<HidDevice> FakeHidEnumerator::Open(const std::wstring& path, HidAccess /*access*/,
                                                   HidShare share, uint32_t* error) {
  auto iface = Find(path);
  auto fail = [&](uint32_t e) -> std::unique_ptr<HidDevice> {
    if (error) *error = e;
    return nullptr;
  };
  if (!iface) return fail(kErrorFileNotFound);
  std::lock_guard lock(iface->mutex_);
  // It may have been unplugged between Find and this lock, or by the test while still listed. Both
  // look like a missing path.
  if (iface->unplugged_) return fail(kErrorFileNotFound);
  if (iface->open_error_ != 0) return fail(iface->open_error_);
  // An exclusive handle blocks every other open, and an exclusive open needs an interface without
  // handles. With one shared handle open, a second shared open succeeds and an exclusive one
  // fails.
  if (iface->exclusive_ > 0 || (share == HidShare::kExclusive && !iface->handles_.empty())) {
    return fail(kErrorSharingViolation);
  }
  auto handle = std::make_unique<FakeHidHandle>(iface, share);
  // Registered under the same lock as the checks above, so two exclusive opens at once cannot both
  // pass.
  iface->handles_.push_back(handle.get());
  if (share == HidShare::kExclusive) ++iface->exclusive_;
  ++iface->open_count_;
  if (error) *error = 0;
  return handle;
}

// For ids 0x1234 and 0x00ab, interface -1, collection 2, port "p1" and node "hidraw3" this gives
// "hid#vid_1234&pid_00ab&mi_00&col02#p1#hidraw3". A negative interface number reads the same as 0,
// and a collection of 0 or less leaves out the "&col" part.
std::wstring MakeHidPath(uint16_t vendor_id, uint16_t product_id, int interface_number,
                         int collection, const std::wstring& port, const std::wstring& node) {
  wchar_t ids[64];
  std::swprintf(ids, 64, L"hid#vid_%04x&pid_%04x&mi_%02d", vendor_id, product_id,
                interface_number < 0 ? 0 : interface_number);
  std::wstring path = ids;
  if (collection > 0) {
    wchar_t col[16];
    std::swprintf(col, 16, L"&col%02d", collection);
    path += col;
  }
  return path + L"#" + port + L"#" + node;
}

}  // namespace platform
