// KavrelWipe: clears the system calibration tool's linearity data of the maker's frames.
// Takes no arguments; the exit code is always 0.
#include <cstdio>
#include <string>

#include "device/base/SimFrameInstall.h"
#include "foundation/ProgramUsage.h"
#include "platform/SystemTools.h"
#include "platform/WindowMessenger.h"
#include "tools/KavrelWipe/WipeMain.h"

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "KavrelWipe", "",
      "Removes the linearity data that the system's touch calibration keeps for the\n"
      "suite's frames, so that it does not add to the suite's own calibration. Takes no\n"
      "arguments; the exit status is 0.\n"
      "  --help, -h   this text\n"
      "  --version    the suite's version\n"};
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  device::InstallSimFrameFromEnvironment();
  auto tools = platform::MakeSystemTools(
      [](const std::string& text) { std::fputs(("KavrelWipe: " + text).c_str(), stderr); });
  return wipe::WipeMain(wipe::DeviceWipeSystem(*tools, platform::CurrentWindowMessenger()));
}
