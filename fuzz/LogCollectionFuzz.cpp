// The Send Log collection over a log folder of fuzzed file names (up to eight,
// regular files and folders) and a fuzzed "now": every listed path is a regular file
// of the folder ending in the extension, none is listed twice, and deleting them
// removes exactly those files.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "host/LogFileCollection.h"

KAVREL_FUZZ_ENTRY {
  fuzz::UseTempHome();
  FuzzedDataProvider in(data, size);
  const std::string folder = host::LogFolder();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    std::string name = in.ConsumeRandomLengthString(40);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      continue;
    if (in.ConsumeBool()) {
      std::filesystem::create_directory(folder + "/" + name, ec);
    } else {
      std::ofstream(folder + "/" + name) << "x";
    }
  }
  std::tm now{};
  now.tm_year = in.ConsumeIntegralInRange(0, 9999) - 1900;
  now.tm_mon = in.ConsumeIntegralInRange(0, 11);
  now.tm_mday = in.ConsumeIntegralInRange(1, 31);
  now.tm_hour = in.ConsumeIntegralInRange(0, 23);

  const std::vector<std::string> list = host::CollectReportFiles(now);
  std::set<std::string> unique(list.begin(), list.end());
  FUZZ_CHECK(unique.size() == list.size());
  for (const std::string& path : list) {
    FUZZ_CHECK(path.rfind(folder + "/", 0) == 0);
    FUZZ_CHECK(std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)));
    bool known = false;
    for (const std::string& extension : host::ReportFileExtensions())
      known = known || (path.size() >= extension.size() &&
                        path.compare(path.size() - extension.size(), extension.size(), extension) == 0);
    FUZZ_CHECK(known);
  }
  FUZZ_CHECK(host::DeleteCollectedFiles(list) == list.size());
  for (const std::string& path : list) FUZZ_CHECK(!std::filesystem::exists(path, ec));
  return 0;
}
