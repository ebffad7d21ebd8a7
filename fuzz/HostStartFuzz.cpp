// The tray's start-up input: a command line (the data split at NUL bytes into
// arguments) through ParseHostCommandLine, and the same bytes as startup.dat through
// ReadStartupFlag. The parsed request always is one the running instance takes
// (code 0..7; codes 2 and 3 with value 0; code 4 with 0 or 1), and the flag file reads
// as its leading number.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "host/HostCommandLine.h"
#include "host/StartupFlag.h"

KAVREL_FUZZ_ENTRY {
  fuzz::UseTempHome();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv = {"KavrelHost"};
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      argv.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const host::HostCommandLine line = host::ParseHostCommandLine(argv);
  FUZZ_CHECK(line.code >= 0 && line.code <= host::kHighestRequestCode);
  if (line.code == host::kRequestCalibrate || line.code == host::kRequestResetCalibration ||
      line.code == host::kRequestShow)
    FUZZ_CHECK(line.value == 0);
  if (line.code == host::kRequestParam) FUZZ_CHECK(line.value == 0 || line.value == 1);

  {
    std::ofstream out(host::StartupFlagPath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const int flag = host::ReadStartupFlag();
  FUZZ_CHECK(flag == host::ParseValueWord(std::string_view(text).substr(0, 64)));
  return 0;
}
