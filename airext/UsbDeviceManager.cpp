#include "airext/UsbDeviceManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "airext/AneReply.h"
#include "device/base/FirmwareCompatibility.h"
#include "device/base/SafeFileName.h"
#include "foundation/ErrorLogImpl.h"
#include "medic/ReportLog.h"
#include "medic/ReportPackage.h"
#include "medic/SerialPrefixes.h"
#include "platform/Alert.h"
#include "platform/Paths.h"

namespace JY_ANE {

namespace usb_device_manager {

constexpr uint32_t kMonitorPeriodMs = 1000;

// Loads `dll_name` from `folder` by absolute path; an alert "Error", "<file> not
// found" when it cannot be loaded (also for an unknown folder: nothing is searched).
std::unique_ptr<platform::DynamicLibrary> LoadHelperLibrary(const std::string& folder,
                                                            const char* dll_name) {
  const std::string file = platform::LibraryFileName(dll_name);
  std::unique_ptr<platform::DynamicLibrary> library;
  std::string error;
  if (!folder.empty()) library = platform::DynamicLibrary::Open(platform::JoinPath(folder, file), &error);
  if (!library) {
    if (!error.empty()) ReportLogPrintf("[Init] %s: %s\n", file.c_str(), error.c_str());
    platform::ShowAlert("Error", file + " not found", platform::AlertButtons::kOk);
  }
  return library;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file of `folder` whose name equals `name` without regard to case ("" when none).
std::string FindWithoutCase(const std::string& folder, const std::string& name) {
  const std::string wanted = Lower(name);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string found = it->path().filename().string();
    if (Lower(found) == wanted) return platform::JoinPath(folder, found);
  }
  return std::string();
}

bool Readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// The real path of `path` ("" when it cannot be resolved).
std::string RealPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

}  // namespace usb_device_manager

using namespace usb_device_manager;

UsbDeviceManager::UsbDeviceManager(std::unique_ptr<INativeTouchFacts> touch_facts,
                                   std::unique_ptr<IInstallInfo> install_info)
    : touch_facts_(touch_facts ? std::move(touch_facts) : MakeLinuxNativeTouchFacts()),
      install_info_(install_info ? std::move(install_info) : MakeLinuxInstallInfo()) {}

UsbDeviceManager::~UsbDeviceManager() {
  Shutdown();
  {
    std::lock_guard lock(event_mutex_);
    callback_ = nullptr;
    context_ = nullptr;
  }
  replayer_.StopReplay();
  Stop();
}

void UsbDeviceManager::Init(const std::string& library_folder) {
  guard_ = LoadHelperLibrary(library_folder, kGuardLibraryName);
  if (guard_) {
    terminate_ = guard_->Function<GuardFunction>("JYCheckAndTerminateKVApps");
    restore_ = guard_->Function<GuardFunction>("JYRestoreKVApps");
  }
  profile_library_ = LoadHelperLibrary(library_folder, kProfileLibraryName);
  if (profile_library_) {
    profile_.query_by_path = profile_library_->Function<DeviceParamHooks::QueryByPath>("QueryDeviceParamByPathW");
    profile_.open = profile_library_->Function<DeviceParamHooks::OpenByPath>("OpenDeviceByPathW");
    profile_.close = profile_library_->Function<DeviceParamHooks::CloseHandle>("CloseDevice");
    profile_.query_param = profile_library_->Function<DeviceParamHooks::QueryParam>("QueryDeviceParam");
    profile_.query_user_param =
        profile_library_->Function<DeviceParamHooks::QueryUserParam>("QueryDeviceUserParam");
  }
  mailer_ = std::make_unique<SmtpClient>();
  mailer_->SetProgressCallback(&UsbDeviceManager::OnMailProgress, this);
  if (!library_folder.empty()) {
    IsFirmwareCompatible(0, nullptr, &library_folder);
    SetConfigFolder(library_folder);
  }
  const std::string folder = ReportFolder();
  platform::MakeDirectories(folder);
  ReportLogImpl::Instance()->StartLog(platform::JoinPath(folder, kExtensionReportName));
  WriteSystemInfo();
}

void UsbDeviceManager::RegisterEventTarget(void* context, DeviceEventCallback callback) {
  if (monitor_) return;
  if (!programs_ended_ && terminate_ != nullptr) {
    terminate_();
    programs_ended_ = true;
  }
  {
    std::lock_guard lock(event_mutex_);
    callback_ = callback;
    context_ = context;
  }
  replayer_.SetEventCallback(callback, context);
  monitor_stop_.Reset();
  monitor_ = std::make_unique<platform::Thread>();
  if (!monitor_->Start([this] { DeviceMonitorThread(); }, "ane-monitor")) monitor_.reset();
  Start();
}

void UsbDeviceManager::Shutdown() {
  if (restore_ != nullptr) restore_();
  monitor_stop_.Set();
  if (monitor_) {
    monitor_->Join();
    monitor_.reset();
  }
  Stop();
}

int UsbDeviceManager::TerminateKVApps() {
  if (programs_ended_ || terminate_ == nullptr) return 1;
  terminate_();
  programs_ended_ = true;
  return 0;
}

JY_KV_Service::ExternalArray UsbDeviceManager::EnumerateDevices() { return {}; }

bool UsbDeviceManager::QueueEmailReport(const EmailReport& report) {
  if (!IsRunning()) return false;
  Push(report);
  return true;
}

void UsbDeviceManager::RaiseEvent(int32_t code, const JY_KV_Service::ExternalArray& values) {
  std::lock_guard lock(event_mutex_);
  if (callback_ != nullptr) callback_(code, values, context_);
}

void UsbDeviceManager::OnMailProgress(int code, const char* text, void* manager) {
  static_cast<UsbDeviceManager*>(manager)->RaiseEvent(
      static_cast<int32_t>(AneEventType::kSendEmail),
      {AneIntValue(code), AneStringValue(text == nullptr ? "" : text)});
}

void UsbDeviceManager::SendEmailReport(const EmailReport& report) {
  MailSettings settings;
  std::string error;
  const std::string settings_path = DefaultMailSettingsPath();
  if (LoadMailSettings(settings_path, &settings, &error) != MailSettingsResult::kLoaded ||
      settings.server.empty()) {
    ReportLogPrintf("[SendReport] no usable mail settings in %s: %s; the report is dropped\n",
                    settings_path.c_str(), error.empty() ? "no server" : error.c_str());
    OnMailProgress(SmtpClient::kProgressFailed, "Load mail settings Fail", this);
    return;
  }
  mailer_->ApplySettings(settings);
  if (mailer_->CheckConnection(settings.server) != 0) return;
  mailer_->SetSenderAddress(report.SenderAddress);
  mailer_->SetSenderName(report.SenderName);
  mailer_->SetRecipients(report.Recipient.empty() ? settings.mailbox : report.Recipient);
  mailer_->SetSubject(report.Subject + " from " + report.SenderName + " at [" + report.SenderAddress + "]");
  mailer_->SetBody(report.Body);
  mailer_->SetBoundary(SmtpClient::kReportBoundary);
  mailer_->SetAttachments(report.Attachments);
  if (mailer_->SendMail() <= 0 || report.Attachments.empty()) return;

  // After a send, the files of the first attachment's run go, but only when that
  // attachment lies directly in the report folder.
  const std::string first = RealPath(report.Attachments.front());
  const std::string folder = RealPath(ReportFolder());
  if (first.empty() || folder.empty()) return;
  const std::filesystem::path first_path(first);
  if (first_path.parent_path() != std::filesystem::path(folder)) return;
  const std::string stem = first_path.stem().string();
  for (const std::string& name : {std::string("common.sqm"), stem + ".sqm", stem + ".jyg"}) {
    std::error_code ec;
    std::filesystem::remove(platform::JoinPath(folder, name), ec);
  }
}

std::vector<std::string> UsbDeviceManager::CollectReportFiles(const std::vector<std::string>& serials) {
  const std::string folder = ReportFolder();
  std::vector<std::string> candidates;
  candidates.push_back(ReportLogImpl::Instance()->Path());
  candidates.push_back(platform::JoinPath(folder, kExtensionReportName));
  candidates.push_back(platform::JoinPath(folder, "common.sqm"));
  for (const std::string& serial : serials) {
    const std::string piece = device::SafeFileNamePiece(serial);
    if (piece.empty()) {
      ReportLogPrintf("[QueryReportFiles] a serial number that cannot name a file is left out\n");
      continue;
    }
    candidates.push_back(FindWithoutCase(folder, piece + ".sqm"));
    candidates.push_back(FindWithoutCase(folder, piece + ".jyg"));
  }
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& path : candidates) {
    if (path.empty() || !Readable(path)) continue;
    const std::string real = RealPath(path);
    if (!seen.insert(real.empty() ? path : real).second) continue;
    kept.push_back(path);
  }
  const std::string first = serials.empty() ? std::string() : device::SafeFileNamePiece(serials.front());
  const std::string package = platform::JoinPath(folder, first.empty() ? "ReportData.jyrd" : first + ".jyrd");
  platform::MakeDirectories(folder);
  PackReportDataTo(package, kept);
  return {package};
}

bool UsbDeviceManager::CheckWindowsNativeTouch() {
  std::vector<std::string> lines;
  const bool ok = CheckNativeTouch(*touch_facts_, &lines);
  for (const std::string& line : lines) ReportLogImpl::Instance()->PrintText(line);
  return ok;
}

void UsbDeviceManager::WriteSystemInfo() {
  ReportLogImpl* report = ReportLogImpl::Instance();
  const std::time_t now = std::time(nullptr);
  char when[64] = {};
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
  report->Printf("[ReportDateTime]\n%s", when);
  report->Printf("[InstallPath]\n%s\n\n", GetHostProgramFolder().c_str());
  report->Printf("[SystemInfo]\n%s\n\n", ErrorLogImpl::Instance().DescribeWindowsVersion().c_str());
  std::string path, version;
  if (install_info_->GetDriverPackageInfo("Ondrel", &path, &version)) {
    report->Printf("[JYKVDriver]\n Version:%s, Path:%s\n\n", version.c_str(), path.c_str());
  }
  if (install_info_->GetDriverPackageInfo("Kavrel", &path, &version)) {
    report->Printf("[WhiteBrand KVDriver]\n Version:%s, Path:%s\n\n", version.c_str(), path.c_str());
  }
  if (install_info_->GetTouchEngineInfo("Ondrel", &path, &version)) {
    report->Printf("[JYKavrelHost]\n Version:%s, Path:%s\n\n", version.c_str(), path.c_str());
  }
  if (install_info_->GetTouchEngineInfo("Kavrel", &path, &version)) {
    report->Printf("[WhiteBrand KavrelHost]\n Version:%s, Path:%s\n\n", version.c_str(), path.c_str());
  }
}

void UsbDeviceManager::DeviceMonitorThread() {
  ReportLogImpl::Instance()->PrintText("[CheckWindowsNativeTouch begin]\n");
  const bool ok = CheckWindowsNativeTouch();
  ReportLogImpl::Instance()->Printf("[CheckWindowsNativeTouch result: %s]\n", ok ? "Success" : "Failed");
  while (!monitor_stop_.Wait(kMonitorPeriodMs)) {
  }
}

}  // namespace JY_ANE
