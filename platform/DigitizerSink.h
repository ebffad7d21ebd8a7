// Where a digitizer device writes its 64-byte reports.
//
// A report goes to the sink unchanged, one at a time. Three back ends:
// - the virtual digitizer: a pair of uhid devices (touch screen and pen) that the
//   kernel's HID multitouch driver reads like a real digitizer (OpenUhidDigitizerSink);
// - a frame's own digitizer interface: each report is a HID feature report
//   (MakeHidFeatureSink);
// - a recording fake for tests (RecordingDigitizerSink).
//
// Error contract: WriteReport returns 0 or a number of platform/Win32Error.h; a sink
// never throws. Close is idempotent; a closed sink fails every write with
// kErrorInvalidHandle. A sink may be written from one thread while another closes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/HidDevice.h"

namespace platform {

inline constexpr size_t kDigitizerReportSize = 64;
using DigitizerReport = std::array<uint8_t, kDigitizerReportSize>;

class DigitizerSink {
 public:
  virtual ~DigitizerSink() = default;
  virtual uint32_t WriteReport(const DigitizerReport& report) = 0;
  virtual void Close() = 0;
};

// The virtual digitizer `index` (0..15) as two uhid devices, "Kavrel Virtual
// Digitizer N" and "Kavrel Virtual Digitizer N Pen". Null with `*error` set when the
// index is out of range (kErrorFileNotFound), /dev/uhid is missing or not writable,
// or KAVREL_SYSTEM_INPUT is "off"; the reason is logged once per process.
inline constexpr int kVirtualDigitizerCount = 16;
std::unique_ptr<DigitizerSink> OpenUhidDigitizerSink(int index, uint32_t* error);

// Each report becomes one SetFeature on `device`. Owns the device.
std::unique_ptr<DigitizerSink> MakeHidFeatureSink(std::unique_ptr<HidDevice> device);

// Keeps every report written, in order. Thread-safe.
class RecordingDigitizerSink : public DigitizerSink {
 public:
  uint32_t WriteReport(const DigitizerReport& report) override;
  void Close() override;

  std::vector<DigitizerReport> Reports() const;
  void Clear();
  bool Closed() const;
  // Every later write fails with `error` and records nothing (0 ends that).
  void SetWriteError(uint32_t error);

 private:
  mutable std::mutex mutex_;
  std::vector<DigitizerReport> reports_;
  bool closed_ = false;
  uint32_t write_error_ = 0;
};

}  // namespace platform
