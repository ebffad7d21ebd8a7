// KavrelTouchSvcUtil's command line: registers and removes the digitizer service
// through the service library's exported functions.
//
// Exactly one argument, compared exactly:
//   "-i", "-I", "-install"    UnInstallService("JYKavrelTouchSvc"), InstallService("KavrelTouchSvc")
//   "-u", "-U", "-uninstall"  UnInstallService("JYKavrelTouchSvc"), UnInstallService("KavrelTouchSvc")
//   "-d", "-D", "-debug"      StopService() (only this process's state: no worker runs here)
// Anything else, no argument or more than one: nothing. The results are not looked at;
// the exit code is always 0.
#pragma once

#include <string>
#include <vector>

namespace svcutil {

// The service library's functions (tests record the calls).
struct ServiceCalls {
  int (*install)(const char* name) = nullptr;
  int (*uninstall)(const char* name) = nullptr;
  void (*stop)() = nullptr;
};

// The service library's own exports.
ServiceCalls LinkedServiceCalls();

// `args` without the program name.
int SvcUtilMain(const std::vector<std::string>& args, const ServiceCalls& calls);

}  // namespace svcutil
