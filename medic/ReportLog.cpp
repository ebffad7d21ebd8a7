/*
 * Queues report lines and lets one worker thread write them to a text file. Starting a log opens
 * the file and then the worker; from there the print functions cut a text to the line limit and
 * push it, and the worker hands it to Handle for writing. Texts printed while the worker is
 * stopped are dropped. The stream and its path are shared under the file mutex, which closing
 * takes only after stopping the worker.
 */
#include "medic/ReportLog.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SpinLockedSingleton.h"
#include "platform/Alert.h"
#include "platform/FileAccess.h"
#include "platform/Paths.h"

namespace JY_ANE {
namespace {

JY_KV_Service::SpinLockedSingleton<ReportLogImpl>& ReportSingleton() {
  static JY_KV_Service::SpinLockedSingleton<ReportLogImpl> singleton;
  return singleton;
}

std::string FormatLine(const char* format, va_list args) {
  char buffer[ReportLogImpl::kMaxLineBytes + 1];
  // vsnprintf returns the length the whole text would have had, so it is clamped to what the
  // buffer holds: a text of 5000 bytes gives n = 5000 and a line of 4095. A formatting error gives
  // an empty line.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return {};
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), ReportLogImpl::kMaxLineBytes));
}

bool IsPlainFileName(const std::string& name) {
  // ".." is refused anywhere, so "a..b" fails too. A NUL is refused because a C string made from
  // the name would end there.
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

ReportLogImpl* ReportLogImpl::Instance() {
  return ReportSingleton().Get([] { return std::make_unique<ReportLogImpl>(); });
}

void ReportLogImpl::Destroy() {
  ReportLogImpl* report = Instance();
  report->CloseFile();
  ReportSingleton().ResetForTesting();
}

ReportLogImpl::~ReportLogImpl() {
  // Stopped here rather than left to the base class: the worker calls Handle, and file_ and
  // file_mutex_ no longer exist when the base destructor runs.
  Stop();
  std::lock_guard lock(file_mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void ReportLogImpl::StartLog() {
  std::string path;
  // Probed before the close, so a report that is already running goes on when the file cannot be
  // opened.
  std::FILE* probe = OpenReportFile("KavrelMedic.report", "w+", &path);
  if (probe == nullptr) return;
  std::fclose(probe);
  if (IsRunning()) CloseFile();
  {
    std::lock_guard lock(file_mutex_);
    if (file_ != nullptr) std::fclose(file_);
    // Opened anew after the close, which may just have written queued lines of the old report into
    // this same file; "w+" empties it again.
    file_ = platform::OpenRegularFile(path, "w+");
    path_ = path;
  }
  Start();
}

void ReportLogImpl::StartLog(const std::string& path) {
  if (IsRunning()) CloseFile();
  {
    std::lock_guard lock(file_mutex_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = platform::OpenRegularFile(path, "w+");
    path_ = path;
    if (file_ == nullptr) return;
  }
  Start();
}

void ReportLogImpl::Printf(const char* format, ...) {
  if (!IsRunning()) return;
  va_list args;
  va_start(args, format);
  std::string line = FormatLine(format, args);
  va_end(args);
  Push(line);
}

void ReportLogImpl::PrintText(const std::string& text) {
  if (!IsRunning()) return;
  Push(text.size() > kMaxLineBytes ? text.substr(0, kMaxLineBytes) : text);
}

bool ReportLogImpl::Flush() { return WaitUntilHandled(); }

void ReportLogImpl::CloseFile() {
  // Must come before the lock: Stop waits for the queued lines, and Handle needs file_mutex_ for
  // each of them, so holding it here would deadlock.
  Stop();
  std::lock_guard lock(file_mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

std::string ReportLogImpl::Path() const {
  std::lock_guard lock(file_mutex_);
  return path_;
}

void ReportLogImpl::Handle(const std::string& line) {
  std::lock_guard lock(file_mutex_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void ReportLogPrintf(const char* format, ...) {
  ReportLogImpl* report = ReportLogImpl::Instance();
  if (!report->IsRunning()) return;
  va_list args;
  va_start(args, format);
  const std::string line = FormatLine(format, args);
  va_end(args);
  report->PrintText(line);
}

std::string ReportFolder() { return platform::JoinPath(platform::DataDir(), "Report"); }

std::FILE* OpenReportFile(const std::string& name, const std::string& mode,
                          std::string* full_path) {
  if (full_path != nullptr) full_path->clear();
  if (!IsPlainFileName(name)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("report file name refused (not a plain file name): %s\n",
                                   name.c_str());
    return nullptr;
  }
  const std::string folder = ReportFolder();
  std::error_code ec;
  // Makes only the last folder level and sets no error when the folder exists; "path not found"
  // therefore means that its parent is missing.
  std::filesystem::create_directory(folder, ec);
  if (ec) {
    char text[1024];
    if (ec == std::errc::no_such_file_or_directory) {
      std::snprintf(text, sizeof text, "Fail to CreateDirectory:%s when StartLog, path not found\n",
                    folder.c_str());
    } else {
      std::snprintf(text, sizeof text,
                    "Fail to CreateDirectory:%s when StartLog.\n Error message:%s\n",
                    folder.c_str(), ec.message().c_str());
    }
    platform::ShowAlert("Warning", text);
  }
  const std::string path = platform::JoinPath(folder, name);
  if (full_path != nullptr) *full_path = path;
  return platform::OpenRegularFile(path, mode.c_str());
}

}  // namespace JY_ANE
