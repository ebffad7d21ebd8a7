// KavrelTouchSvcUtil: installs ("-i") and removes ("-u") the digitizer service. It lies
// in the folder of KavrelTouchSvc, which the installed unit runs.
#include <string>
#include <vector>

#include "foundation/ProgramUsage.h"
#include "tools/KavrelTouchSvcUtil/SvcUtilMain.h"

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "KavrelTouchSvcUtil", "-i|-u|-d",
      "Installs and removes the digitizer service KavrelTouchSvc (its systemd unit\n"
      "kavrel-touchsvc.service), as root.\n"
      "  -i, -install     install the service (an older one is removed first)\n"
      "  -u, -uninstall   remove the service\n"
      "  -d, -debug       stop this process's service state (nothing else runs)\n"
      "  --help, -h       this text\n"
      "  --version        the suite's version\n"};
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  const std::vector<std::string> args(argv + 1, argv + argc);
  return svcutil::SvcUtilMain(args, svcutil::LinkedServiceCalls());
}
