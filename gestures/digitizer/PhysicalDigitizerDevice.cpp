/*
 * Finds the frame's digitizer interface by comparing serials, hands the opened HID device to the
 * base class as its report sink, and starts sending. Open makes one search on the caller's thread;
 * when that fails, a background thread repeats the same search until it succeeds or is told to
 * stop. Both ways go through OpenBySerial, and the outcome is posted as notification 2 with 0 for
 * opened, 1 for timed out and 2 for not opened at first. The reopen thread must be stopped before
 * the device is closed or opened again.
 */
#include "gestures/digitizer/PhysicalDigitizerDevice.h"

#include <algorithm>
#include <cwctype>

#include "device/base/SimFrameInstall.h"
#include "device/hid/DeviceEnumeration.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "gestures/base/ErrorLine.h"
#include "platform/DigitizerSink.h"

namespace JY_KV_Service {
namespace {

constexpr int32_t kPhysicalRelayBase = 128;
constexpr size_t kSerialCompareLength = 15;

// The first 15 characters (up to a NUL), lower-cased.
std::wstring SerialKey(const std::wstring& text) {
  std::wstring key;
  for (wchar_t c : text) {
    // The limit holds for both sides of the comparison, so a 20-character serial matches on its
    // first 15 characters alone.
    if (c == L'\0' || key.size() == kSerialCompareLength) break;
    key.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  }
  return key;
}

}  // namespace

PhysicalDigitizerDevice::PhysicalDigitizerDevice() = default;

// The reopen thread works on this object, so it has to be joined before the members are destroyed.
PhysicalDigitizerDevice::~PhysicalDigitizerDevice() { Close(); }

bool PhysicalDigitizerDevice::OpenBySerial(const std::wstring& serial) {
  // An empty serial would give an empty key, which equals the key of an interface whose string
  // reads as empty.
  if (serial.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" fail to find digitizer device\n");
    return false;
  }
  device::DeviceList list;
  device::EnumerateHidDevices(kDigitizerVendorId, kPhysicalDigitizerProductId, &list, kDigitizerUsagePage,
                              kDigitizerUsage);
  // Sorted so that a frame keeps its relay key while others come and go.
  std::sort(list.begin(), list.end(),
            [](const device::DeviceListEntry& a, const device::DeviceListEntry& b) { return a.path < b.path; });
  // A repeated entry would take up a position and shift the relay key of the interfaces after it.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  const std::wstring wanted = SerialKey(serial);
  std::unique_ptr<platform::HidDevice> found;
  for (size_t i = 0; i < list.size(); ++i) {
    uint32_t error = 0;
    std::unique_ptr<platform::HidDevice> hid = device::HidBackend()->Open(
        list[i].path, platform::HidAccess::kReadWrite, platform::HidShare::kShared, &error);
    if (!hid) {
      LogError(" create file fail @: %d\n", static_cast<int>(error));
      continue;
    }
    std::wstring text;
    if (hid->GetIndexedString(3, &text) && SerialKey(text) == wanted) {
      // The position counts interfaces that failed to open or did not match: a match at index 2
      // gets 130 even when the two before it were skipped.
      SetRelayId(kPhysicalRelayBase + static_cast<int32_t>(i));
      found = std::move(hid);
      break;
    }
  }
  if (!found) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" fail to find digitizer device\n");
    return false;
  }
  AttachSink(platform::MakeHidFeatureSink(std::move(found)));
  return StartSending();
}

bool PhysicalDigitizerDevice::Open(const std::wstring& serial) {
  if (IsOpen()) Close();
  // Close has done this for an open device; here it ends the thread left by an earlier Open that
  // found nothing.
  StopReopening();
  if (OpenBySerial(serial)) {
    NotificationCenter::Instance().PostWideText(2, 0, serial.c_str());
    ErrorLogImpl::Instance().WriteW(L"open physical digitizer ok:%s\n", serial.c_str());
    return true;
  }
  NotificationCenter::Instance().PostWideText(2, 2, serial.c_str());  // no lock held
  std::lock_guard lock(reopen_mutex_);
  serial_ = serial;
  // The event must exist before the thread starts, because ReopenLoop dereferences it at once.
  reopen_event_ = std::make_unique<platform::Event>(platform::Event::Mode::kAutoReset);
  if (reopen_thread_.Start([this, serial] { ReopenLoop(serial); }, "digitizer reopen")) return true;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" create send data thread fail\n");
  reopen_event_.reset();
  return false;
}

void PhysicalDigitizerDevice::ReopenLoop(std::wstring serial) {
  platform::Event& event = *reopen_event_;
  int attempts = 0;
  for (;;) {
    // The wait comes before the search because Open has just made one.
    const bool stop = reopen_wait_ ? reopen_wait_(event, kReopenIntervalMs) : event.Wait(kReopenIntervalMs);
    if (stop) return;
    if (OpenBySerial(serial)) {
      NotificationCenter::Instance().PostWideText(2, 0, serial.c_str());
      ErrorLogImpl::Instance().WriteW(L"open physical digitizer ok:%s\n", serial.c_str());
      return;
    }
    // The count runs on past the limit, so testing for equality posts the time-out a single time.
    if (++attempts == kReopenTimeoutAttempts) {
      NotificationCenter::Instance().PostWideText(2, 1, serial.c_str());
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().WriteW(L"open physical digitizer time out:%s\n", serial.c_str());
    }
  }
}

void PhysicalDigitizerDevice::StopReopening() {
  std::lock_guard lock(reopen_mutex_);
  if (reopen_event_) reopen_event_->Set();
  // Joining under the mutex cannot deadlock on it, since ReopenLoop never takes it. The event is
  // freed only after the join because the loop holds a reference to it.
  reopen_thread_.Join();
  reopen_event_.reset();
}

void PhysicalDigitizerDevice::Close() {
  // In the other order, the thread could open the device again just after it was closed.
  StopReopening();
  CloseDevice();
}

}  // namespace JY_KV_Service
