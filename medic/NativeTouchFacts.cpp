#include "medic/NativeTouchFacts.h"

#include "foundation/SystemUtilities.h"
#include "platform/TouchInputFacts.h"

namespace JY_ANE {

namespace native_touch_facts {

class LinuxNativeTouchFacts : public INativeTouchFacts {
 public:
  bool IsRelayProgramRunning() override { return ::IsRelayProgramRunning(); }
  bool IsUhidWritable() override { return platform::IsUhidWritable(); }
  bool HasDirectTouchDevice() override { return platform::HasDirectTouchDevice(); }
};

}  // namespace native_touch_facts

std::unique_ptr<INativeTouchFacts> MakeLinuxNativeTouchFacts() {
  return std::make_unique<native_touch_facts::LinuxNativeTouchFacts>();
}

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
