// The virtual digitizers: index N (0..15) is a uhid device pair the kernel reads as
// a touch screen and a pen. Opens are counted: each Close releases one, the last one
// closes the device (which stays in the pool for a later open).
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "gestures/digitizer/DigitizerDevice.h"
#include "gestures/digitizer/DigitizerSinkOpener.h"
#include "platform/DigitizerSink.h"

namespace JY_KV_Service {

class VirtualDigitizerDevice : public DigitizerDevice {
 public:
  // `opener` defaults to the uhid back end.
  explicit VirtualDigitizerDevice(int32_t index, DigitizerSinkOpener opener = {});
  ~VirtualDigitizerDevice() override;

  // Counts another open when already open; otherwise opens the sink, writes the open
  // report and starts sending. False (logged, notified) on any failure.
  bool Open(uint16_t vendor_id, uint16_t product_id);
  // Releases one open; the last one closes the device.
  void Close() override;
  // Closes whatever the open count (the pool's shutdown).
  void CloseAll();
  int32_t OpenCount() const;

 private:
  DigitizerSinkOpener opener_;
  mutable std::mutex count_mutex_;
  int32_t open_count_ = 0;
};

// Windows Vista's single-touch form: only contact 0 is reported. It follows the
// first touch down; when that one lifts while others stay, contact 0 continues with
// the touch that went down earliest (no up in between).
class VirtualSingleTouchDigitizerDevice : public VirtualDigitizerDevice {
 public:
  using VirtualDigitizerDevice::VirtualDigitizerDevice;
  bool SendFrame(const TouchPointData& event) override;

 private:
  std::mutex single_mutex_;
  int32_t primary_id_ = -1;
  std::map<int32_t, uint32_t> down_times_;
};

}  // namespace JY_KV_Service
