#include "gestures/digitizer/VirtualDigitizerDevice.h"

#include <atomic>

#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "gestures/digitizer/DigitizerActions.h"
#include "platform/InputSender.h"
#include "platform/UhidDigitizer.h"
#include "platform/Win32Error.h"

namespace JY_KV_Service {
namespace {

// The sink of a virtual digitizer that opened for the relay alone (no uhid here): its
// touches go to the relay, and the reports it would have written are dropped.
class RelayOnlySink : public platform::DigitizerSink {
 public:
  uint32_t WriteReport(const platform::DigitizerReport&) override { return 0; }
  void Close() override {}
};

std::atomic<bool> g_relay_only_said{false};

// The system's digitizer refused because system input is off by the caller's choice
// (KAVREL_SYSTEM_INPUT=off: demonstrations, tests): a normal condition, logged but not
// as an error. A missing or closed /dev/uhid stays an error.
bool OffByChoice(uint32_t error) {
  return error == platform::kErrorAccessDenied && !platform::SystemInputAllowed();
}

}  // namespace

VirtualDigitizerDevice::VirtualDigitizerDevice(int32_t index, DigitizerSinkOpener opener)
    : DigitizerDevice(index), opener_(std::move(opener)) {
  if (!opener_) opener_ = &platform::OpenUhidDigitizerSink;
}

VirtualDigitizerDevice::~VirtualDigitizerDevice() { CloseDevice(); }

bool VirtualDigitizerDevice::Open(uint16_t vendor_id, uint16_t product_id) {
  const int32_t index = RelayId();
  bool opened = false;
  bool off_by_choice = false;
  {
    std::lock_guard lock(count_mutex_);
    if (IsOpen()) {
      ++open_count_;
      return true;
    }
    if (vendor_id == platform::kVirtualDigitizerVendorId && product_id == platform::kVirtualDigitizerProductId &&
        index >= 0 && index < platform::kVirtualDigitizerCount) {
      uint32_t error = 0;
      std::unique_ptr<platform::DigitizerSink> sink = opener_(index, &error);
      if (!sink) {
        off_by_choice = OffByChoice(error);
        if (!off_by_choice) ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write(" create file fail @: %d\n", static_cast<int>(error));
        if (RelayProgramRunning()) {
          // The relay takes this device's touches: open for it, with the reports dropped.
          if (!g_relay_only_said.exchange(true)) {
            ErrorLogImpl::Instance().Write("virtual digitizer [%d]: no system digitizer, open for the relay only "
                                           "(its reports are dropped)\n", index);
          }
          sink = std::make_unique<RelayOnlySink>();
        }
      }
      if (sink) {
        AttachSink(std::move(sink));
        opened = StartSending();
      }
    }
    if (opened) ++open_count_;
  }
  // Notifications run their callbacks with no lock of the device held.
  if (!opened) {
    NotificationCenter::Instance().PostInt(3, 1, index);
    if (!off_by_choice) ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().WriteW(L"open virtual digitizer [%d] fail\n", index);
    return false;
  }
  NotificationCenter::Instance().PostInt(3, 0, index);
  return true;
}

void VirtualDigitizerDevice::Close() {
  std::lock_guard lock(count_mutex_);
  if (open_count_ > 0) --open_count_;
  if (open_count_ == 0) CloseDevice();
}

void VirtualDigitizerDevice::CloseAll() {
  std::lock_guard lock(count_mutex_);
  open_count_ = 0;
  CloseDevice();
}

int32_t VirtualDigitizerDevice::OpenCount() const {
  std::lock_guard lock(count_mutex_);
  return open_count_;
}

bool VirtualSingleTouchDigitizerDevice::SendFrame(const TouchPointData& e) {
  if (!IsOpen() || e.point_class > 15) return false;
  TouchPointData single = e;
  single.id = 0;
  {
    std::lock_guard lock(single_mutex_);
    switch (e.kind) {
      case kActionDown: {
        const bool first = down_times_.empty();
        if (first) primary_id_ = e.id;
        down_times_.try_emplace(e.id, Clock().NowMs());
        if (!first) return true;
        break;
      }
      case kActionMove:
        if (e.id != primary_id_) return true;
        break;
      case kActionUp: {
        down_times_.erase(e.id);
        if (down_times_.empty()) {
          primary_id_ = -1;
          break;
        }
        if (e.id == primary_id_) {
          auto earliest = down_times_.begin();
          for (auto it = down_times_.begin(); it != down_times_.end(); ++it) {
            if (platform::DiffMs(it->second, earliest->second) < 0) earliest = it;
          }
          primary_id_ = earliest->first;
        }
        return true;
      }
      default:
        single = e;  // frame begin, frame end and other kinds go on unchanged
        break;
    }
  }
  return DigitizerDevice::SendFrame(single);
}

}  // namespace JY_KV_Service
