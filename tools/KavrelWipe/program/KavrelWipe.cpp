// KavrelWipe: clears the system calibration tool's linearity data of the maker's frames.
// Takes no arguments; the exit code is always 0.
#include <cstdio>
#include <string>

#include "device/base/SimFrameInstall.h"
#include "platform/SystemTools.h"
#include "platform/WindowMessenger.h"
#include "tools/KavrelWipe/WipeMain.h"

int main() {
  device::InstallSimFrameFromEnvironment();
  auto tools = platform::MakeSystemTools(
      [](const std::string& text) { std::fputs(("KavrelWipe: " + text).c_str(), stderr); });
  return wipe::WipeMain(wipe::DeviceWipeSystem(*tools, platform::CurrentWindowMessenger()));
}
