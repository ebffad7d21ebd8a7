// ProcLabelSrv: the application-name service "JYGetAppName" ("-i" installs its unit,
// "-u" removes it; systemd runs it without arguments).
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ProgramUsage.h"
#include "tools/JYProcLabelSrv/ProcLabelService.h"

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "ProcLabelSrv", "[-i|-u|-d]",
      "The application-name service JYGetAppName: answers the suite's programs with the\n"
      "names of running applications. systemd runs it without arguments; started by hand\n"
      "without them it does nothing.\n"
      "  -i, -install     install its unit JYGetAppName.service (as root)\n"
      "  -u, -uninstall   remove its unit (as root)\n"
      "  -d, -debug       stop this process's service state (nothing else runs)\n"
      "  --help, -h       this text\n"
      "  --version        the suite's version\n"};
  // A code of 0 or more means a help or version request was answered and ends the program here; a
  // negative one lets it go on. It runs first, so such a request never reaches the service code.
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  // The program name is dropped, so a start by systemd without arguments gives an empty list.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = proclabel::ProcLabelMain(args, proclabel::DefaultProcLabelContext());
  // The exit code alone would not say why, so a failure such as a refused registration also leaves
  // a line on stderr.
  if (code != 0) std::fprintf(stderr, "%s: the service could not run (exit code %d)\n", proclabel::kServiceName, code);
  return code;
}
