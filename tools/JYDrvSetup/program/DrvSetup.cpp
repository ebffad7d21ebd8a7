// DrvSetup: the bulk devices' and driver packages' setup utility, which the installer
// runs. This system has no driver store, so removals and installs change nothing here.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/ProgramUsage.h"
#include "platform/DriverStore.h"
#include "platform/Paths.h"
#include "tools/JYDrvSetup/DrvSetupMain.h"

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "DrvSetup", "-r|-i [-s] [PACKAGE [SECTION]]...",
      "The bulk devices' and driver packages' setup utility the installer runs. This\n"
      "system has no driver store: the frames are served through libusb and udev, so\n"
      "removing and installing change nothing here.\n"
      "  -r           remove the bulk devices, then each named driver package\n"
      "  -i           install each driver package with its section (given in pairs)\n"
      "  -s           show the details and wait for a key at the end\n"
      "  --help, -h   this text\n"
      "  --version    the suite's version\n"};
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto store = platform::MakeSystemDriverStore(
      [](const std::string& text) { std::fputs(("DrvSetup: " + text).c_str(), stderr); });
  return drvsetup::DrvSetupMain(args, *store, platform::ProgramDir(), std::cout, std::cin);
}
