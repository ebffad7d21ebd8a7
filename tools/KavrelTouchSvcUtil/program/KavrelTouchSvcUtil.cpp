// KavrelTouchSvcUtil: installs ("-i") and removes ("-u") the digitizer service. It lies
// in the folder of KavrelTouchSvc, which the installed unit runs.
#include <string>
#include <vector>

#include "tools/KavrelTouchSvcUtil/SvcUtilMain.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return svcutil::SvcUtilMain(args, svcutil::LinkedServiceCalls());
}
