/*
 * Turns a single command-line argument into calls of the touch service library. The calls go
 * through a ServiceCalls table, which LinkedServiceCalls fills with the library's own functions.
 * Installing and removing both begin by removing the service under its old name.
 */
#include "tools/KavrelTouchSvcUtil/SvcUtilMain.h"

#include "touchsvc/ServiceEntry.h"
#include "touchsvc/ServiceInstall.h"

namespace svcutil {
namespace {

constexpr char kOldName[] = "JYKavrelTouchSvc";
constexpr char kName[] = "KavrelTouchSvc";

bool IsOneOf(const std::string& arg, const char* a, const char* b, const char* c) {
  return arg == a || arg == b || arg == c;
}

}  // namespace

ServiceCalls LinkedServiceCalls() {
  ServiceCalls calls;
  calls.install = InstallService;
  calls.uninstall = UnInstallService;
  calls.stop = StopService;
  return calls;
}

// The functions are called without a null check, so `calls` must have all three set.
int SvcUtilMain(const std::vector<std::string>& args, const ServiceCalls& calls) {
  if (args.size() != 1) return 0;
  const std::string& arg = args[0];
  if (IsOneOf(arg, "-i", "-I", "-install")) {
    (void)calls.uninstall(kOldName);
    (void)calls.install(kName);
  } else if (IsOneOf(arg, "-u", "-U", "-uninstall")) {
    (void)calls.uninstall(kOldName);
    (void)calls.uninstall(kName);
  } else if (IsOneOf(arg, "-d", "-D", "-debug")) {
    calls.stop();
  }
  return 0;
}

}  // namespace svcutil
