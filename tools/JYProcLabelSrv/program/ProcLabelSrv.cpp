// ProcLabelSrv: the application-name service "JYGetAppName" ("-i" installs its unit,
// "-u" removes it; systemd runs it without arguments).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/JYProcLabelSrv/ProcLabelService.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = proclabel::ProcLabelMain(args, proclabel::DefaultProcLabelContext());
  if (code != 0) std::fprintf(stderr, "%s: the service could not run (exit code %d)\n", proclabel::kServiceName, code);
  return code;
}
