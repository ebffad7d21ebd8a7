// Shared pieces of the diagnostics core's tests: a temporary data folder (where the
// Report folder goes) and the report log's text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "device/test/ScopedEnv.h"
#include "medic/ReportLog.h"

namespace medic_test {

// A fresh folder named by KAVREL_DATA_DIR for the test's life (the variable gets its
// previous value back afterwards); the report log is destroyed at both ends so that
// each test starts with a closed one.
class TempDataDir {
 public:
  TempDataDir() {
    char pattern[] = "/tmp/medic-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
    data_env_.emplace("KAVREL_DATA_DIR", path_);
    JY_ANE::ReportLogImpl::Destroy();
  }
  ~TempDataDir() {
    JY_ANE::ReportLogImpl::Destroy();
    data_env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Report(const std::string& name) const { return path_ + "/Report/" + name; }

 private:
  std::string path_;
  std::optional<device_test::ScopedEnv> data_env_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Closes the report (writing what is queued) and returns its text.
inline std::string CloseAndReadReport() {
  JY_ANE::ReportLogImpl* report = JY_ANE::ReportLogImpl::Instance();
  const std::string path = report->Path();
  report->CloseFile();
  return ReadFile(path);
}

}  // namespace medic_test
