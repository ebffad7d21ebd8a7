#include "foundation/DeviceReport.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "platform/LockedAppend.h"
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
  const std::string path = ReportFilePath(name);
  if (path.empty()) return false;
  // One writer at a time in this process, and the flock of the file orders the
  // other processes that share it (the tray program and the touch engine both
  // append to the common report).
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  platform::MakeDirectories(platform::JoinPath(platform::DataDir(), "Report"));
  return platform::AppendLocked(path, line, kReportFileLimit, path + ".1");
}

}  // namespace foundation
