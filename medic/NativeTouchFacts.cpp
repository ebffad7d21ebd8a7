/*
 * Decides whether native touch can work by asking for system facts in a fixed order and noting the
 * progress as text lines. The Linux class gets the facts from service and platform helpers;
 * CheckNativeTouch knows only the interface, so it runs on any other source of facts too.
 */
#include "medic/NativeTouchFacts.h"

#include "foundation/ServiceOps.h"
#include "foundation/SystemUtilities.h"
#include "platform/ServiceControl.h"
#include "platform/TouchInputFacts.h"

namespace JY_ANE {

namespace native_touch_facts {

constexpr char kTouchServiceName[] = "KavrelTouchSvc";

class LinuxNativeTouchFacts : public INativeTouchFacts {
 public:
  // The leading :: picks the free function; without it the method would call itself endlessly.
  bool IsRelayProgramRunning() override { return ::IsRelayProgramRunning(); }
  bool IsTouchServiceRunning() override {
    int error = 0;
    std::unique_ptr<platform::ServiceControl> control =
        platform::OpenServiceControl(platform::SystemRoot(), &error);
    if (!control) return false;
    platform::ServiceStatus status;
    // A failed query counts as not running, and the error code is dropped.
    if (!QueryServiceState(kTouchServiceName, *control, &status, &error)) return false;
    return status.state == platform::ServiceState::kRunning;
  }
  bool StartTouchService() override { return DoStartSvc(kTouchServiceName); }
  bool IsUhidWritable() override { return platform::IsUhidWritable(); }
  bool HasDirectTouchDevice() override { return platform::HasDirectTouchDevice(); }
};

}  // namespace native_touch_facts

std::unique_ptr<INativeTouchFacts> MakeLinuxNativeTouchFacts() {
  return std::make_unique<native_touch_facts::LinuxNativeTouchFacts>();
}

// Stops at the first failure, so its message is the last line added: a missing touch device leaves
// two step lines and one message. `lines` must not be null and is appended to, not cleared.
bool CheckNativeTouch(INativeTouchFacts& facts, std::vector<std::string>* lines) {
  lines->push_back(kNativeTouchEditionStep);
  if (!facts.IsRelayProgramRunning()) {
    lines->push_back(kNativeTouchRelayMissing);
    return false;
  }
  if (!facts.IsUhidWritable()) {
    lines->push_back(kNativeTouchDriverMissing);
    return false;
  }
  lines->push_back(kNativeTouchSwitchStep);
  if (!facts.HasDirectTouchDevice()) {
    lines->push_back(kNativeTouchNoTouchDevice);
    return false;
  }
  return true;
}

}  // namespace JY_ANE
