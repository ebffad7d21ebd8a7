/*
 * Supplies a member screen that has no device behind it, and the factory function that hands it
 * out through the common interface. Its Open fails, so its frame stays empty, its mappings return
 * points unchanged and the calls that would act on a device do nothing or report failure. The
 * monitor number from Configure is its one piece of state.
 */
#include "helper/SingleScreenMember.h"

#include "foundation/ErrorLogImpl.h"
#include "platform/Text.h"

namespace JY_KV_Service {
namespace {

// Stands in for the single screen until it is built: configuring works, opening a
// frame logs and fails.
class UnavailableSingleScreen : public SingleScreenMember {
 public:
  void Configure(const device::PhysicalScreenConfig& config, int, int, const ScreenRect&) override {
    monitor_ = config.monitor_number;
  }
  // Neither path nor serial is stored, so Serial and Path stay empty after an attempt.
  bool Open(const std::wstring& path, const std::wstring& serial, const ScreenOptions&) override {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("single screen not available: cannot open %s (%s)\n",
                                   platform::WideToUtf8(serial).c_str(),
                                   platform::WideToUtf8(path).c_str());
    return false;
  }
  void Close() override {}
  // A default frame has point count 0 and id -1 in each slot, which readers take as no touches.
  MemberFrame GetFrame() const override { return MemberFrame{}; }
  MappedItem MapToDesktop(const MemberPointItem& item) const override {
    return {item.id, item.x, item.y, item.width, item.height};
  }
  MappedItem MapToCompositeArea(const MemberPointItem& item) const override {
    return {item.id, item.x, item.y, item.width, item.height};
  }
  void SetCalibration(const double (&)[16]) override {}
  bool ReportScreenDescriptor(void*) override {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("read device info fail:%d\n", -1);
    return false;
  }
  void Relayout(const ScreenRect&) override {}
  void RebindDigitizer() override {}
  // The owner can be ignored because this class produces no frame ends to report.
  void SetOwner(ScreenScanner*) override {}
  std::wstring Serial() const override { return {}; }
  std::wstring Path() const override { return {}; }
  bool IsClosed() const override { return true; }
  bool IsRawMode() const override { return false; }
  int MonitorNumber() const override { return monitor_; }
  int VirtualDigitizerId() const override { return 0; }
  std::array<double, 4> MonitorBounds() const override { return {-1, -1, -1, -1}; }
  std::shared_ptr<IDigitizerDevice> Digitizer() const override { return nullptr; }

 private:
  int monitor_ = -1;
};

}  // namespace

// The caller owns the result and sees just the interface, so the concrete class can stay private
// to this source.
std::unique_ptr<SingleScreenMember> MakeSingleScreenMember() {
  return std::make_unique<UnavailableSingleScreen>();
}

}  // namespace JY_KV_Service
