// DrvSetup: the bulk devices' and driver packages' setup utility, which the installer
// runs. This system has no driver store, so removals and installs change nothing here.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/DriverStore.h"
#include "platform/Paths.h"
#include "tools/JYDrvSetup/DrvSetupMain.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto store = platform::MakeSystemDriverStore(
      [](const std::string& text) { std::fputs(("DrvSetup: " + text).c_str(), stderr); });
  return drvsetup::DrvSetupMain(args, *store, platform::ProgramDir(), std::cout, std::cin);
}
