#include "foundation/DeviceReport.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/Paths.h"

namespace foundation {

std::string ReportFilePath(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return platform::JoinPath(platform::JoinPath(platform::DataDir(), "Report"), name + ".sqm");
}

ReportFile OpenDeviceReport(const std::string& name) {
  const std::string path = ReportFilePath(name);
  if (path.empty()) return nullptr;
  platform::MakeDirectories(platform::JoinPath(platform::DataDir(), "Report"));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kReportFileLimit) {
    // Keep the full file as the previous generation; rename replaces an older one.
    std::rename(path.c_str(), (path + ".1").c_str());
  }
  return ReportFile(std::fopen(path.c_str(), "a"));
}

bool AppendReportLine(const std::string& name, const std::string& line) {
  ReportFile file = OpenDeviceReport(name);
  if (!file) return false;
  const bool written = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
  return std::fflush(file.get()) == 0 && written;
}

}  // namespace foundation
