// A frame's own digitizer interface: every report is one HID feature report.
#include "platform/DigitizerSink.h"
#include "platform/Win32Error.h"

namespace platform {
namespace {

// Sends each report to the HID device as one SetFeature call and returns its result; the mutex
// keeps Close from freeing the device during a write.
class HidFeatureSink : public DigitizerSink {
 public:
  explicit HidFeatureSink(std::unique_ptr<HidDevice> device) : device_(std::move(device)) {}

  uint32_t WriteReport(const DigitizerReport& report) override {
    std::lock_guard lock(mutex_);
    if (!device_) return kErrorInvalidHandle;
    return device_->SetFeature(report.data(), report.size());
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    // From here on device_ is null, which WriteReport answers with kErrorInvalidHandle.
    device_.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<HidDevice> device_;
};

}  // namespace

std::unique_ptr<DigitizerSink> MakeHidFeatureSink(std::unique_ptr<HidDevice> device) {
  // Without a device there is no sink.
  if (!device) return nullptr;
  return std::make_unique<HidFeatureSink>(std::move(device));
}

}  // namespace platform
