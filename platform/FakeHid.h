// The HID back end for tests: interfaces are added and removed by hand, input
// reports are pushed into them, written reports are recorded, and opens follow the
// sharing rules of HidShare with a real count of the handles held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HidEnumerator.h"

namespace platform {

// One fake interface, shared by the enumerator and every handle open on it.
class FakeHidInterface {
 public:
  explicit FakeHidInterface(HidInterfaceInfo info);

  const HidInterfaceInfo& Info() const { return info_; }
  // Attributes default to the info's ids and release number.
  void SetAttributes(const HidAttributes& attributes);
  // False makes GetCaps fail (an unparsable report descriptor).
  void SetCapsReadable(bool readable);
  void SetString(uint32_t index, std::wstring text);
  void RemoveString(uint32_t index);
  // Every later Open fails with `error` (0 ends that).
  void SetOpenError(uint32_t error);

  // Queues an input report for the handles' Read (every open handle reads it).
  void PushInputReport(std::vector<uint8_t> report);
  // Called for every Write, outside the interface's lock, before the report is
  // recorded; its result is what Write returns (0 records the report). It may push
  // input reports (a reply).
  using WriteHandler = std::function<uint32_t(const std::vector<uint8_t>& report)>;
  void SetWriteHandler(WriteHandler handler);
  // The reports written so far, in order.
  std::vector<std::vector<uint8_t>> Written() const;
  void ClearWritten();
  // The feature reports set so far (SetFeature), in order.
  std::vector<std::vector<uint8_t>> Features() const;
  // Every later SetFeature fails with `error` and records nothing (0 ends that).
  void SetFeatureError(uint32_t error);

  // The device has gone: pending and later reads end with 0, writes fail with
  // kErrorDeviceNotConnected.
  void Unplug();
  bool Unplugged() const;
  // Handles held now, and how many of them are exclusive.
  int OpenHandles() const;
  int OpenCount() const;  // opens that succeeded over the interface's life

 private:
  friend class FakeHidEnumerator;
  friend class FakeHidHandle;
  HidInterfaceInfo info_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  HidAttributes attributes_;
  bool caps_readable_ = true;
  std::map<uint32_t, std::wstring> strings_;
  uint32_t open_error_ = 0;
  std::vector<class FakeHidHandle*> handles_;
  int exclusive_ = 0;
  int open_count_ = 0;
  WriteHandler write_handler_;
  std::vector<std::vector<uint8_t>> written_;
  std::vector<std::vector<uint8_t>> features_;
  uint32_t feature_error_ = 0;
  bool unplugged_ = false;
};

class FakeHidEnumerator : public HidEnumerator {
 public:
  // Adds an interface (replacing one of the same path) and returns it.
  std::shared_ptr<FakeHidInterface> Add(const HidInterfaceInfo& info);
  // Shorthand for a USB interface of the suite's path form.
  std::shared_ptr<FakeHidInterface> AddUsb(uint16_t vendor_id, uint16_t product_id,
                                           int interface_number, int collection,
                                           uint16_t usage_page, uint16_t usage,
                                           const std::wstring& port = L"1-1",
                                           uint16_t release_number = 0x0200);
  // Removes the interface from the list and unplugs it. Unknown paths are ignored.
  void Remove(const std::wstring& path);
  std::shared_ptr<FakeHidInterface> Find(const std::wstring& path) const;

  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<HidDevice> Open(const std::wstring& path, HidAccess access, HidShare share,
                                  uint32_t* error) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeHidInterface>> interfaces_;
  int next_node_ = 0;
};

// The path of a USB HID interface in the suite's form; `collection` 0 leaves out
// "&colNN". `node` names the hidraw node.
std::wstring MakeHidPath(uint16_t vendor_id, uint16_t product_id, int interface_number,
                         int collection, const std::wstring& port, const std::wstring& node);

}  // namespace platform
