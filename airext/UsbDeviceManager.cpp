/*
 * Tracks the connected touch frames and carries out the calls made on them by serial number. A
 * scan opens each new path into paths_; once a device is opening or working and its serial is
 * known, it is also filed in working_, where the calls find it. paths_ has no lock: it belongs to
 * the monitor thread, and to the caller's thread before that thread starts and after it is joined.
 * working_ is shared under working_mutex_. Init must run before RegisterEventTarget, because
 * scanned devices receive the hooks it loads.
 */
#include "airext/UsbDeviceManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "airext/AneReply.h"
#include "device/base/FirmwareCompatibility.h"
#include "device/base/SafeFileName.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/protocol/DeviceCommands.h"
#include "foundation/ErrorLogImpl.h"
#include "medic/ReportLog.h"
#include "medic/ReportPackage.h"
#include "medic/SerialPrefixes.h"
#include "platform/Alert.h"
#include "platform/Paths.h"

namespace JY_ANE {

namespace usb_device_manager {

// The pause between two monitor passes, so a plugged or unplugged device is noticed after about a
// second.
constexpr uint32_t kMonitorPeriodMs = 1000;
constexpr uint16_t kMakerVendorId = 0x7A3C;
constexpr uint16_t kDriverLessProductId = 0x1027;
// Paths of this product are taken out of the listing again in ListDevicePaths.
constexpr uint16_t kNeverListedProductId = 0x0FE0;
constexpr uint16_t kFrameUsagePage = 0x8C;
constexpr uint16_t kFrameUsage = 1;

// Loads `dll_name` from `folder` by absolute path; an alert "Error", "<file> not
// found" when it cannot be loaded (also for an unknown folder: nothing is searched).
std::unique_ptr<platform::DynamicLibrary> LoadHelperLibrary(const std::string& folder,
                                                            const char* dll_name) {
  const std::string file = platform::LibraryFileName(dll_name);
  std::unique_ptr<platform::DynamicLibrary> library;
  std::string error;
  if (!folder.empty()) library = platform::DynamicLibrary::Open(platform::JoinPath(folder, file), &error);
  if (!library) {
    // For an unknown folder no load was tried, so error is empty and only the alert appears.
    if (!error.empty()) ReportLogPrintf("[Init] %s: %s\n", file.c_str(), error.c_str());
    platform::ShowAlert("Error", file + " not found", platform::AlertButtons::kOk);
  }
  return library;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file of `folder` whose name equals `name` without regard to case ("" when none).
std::string FindWithoutCase(const std::string& folder, const std::string& name) {
  const std::string wanted = Lower(name);
  std::error_code ec;
  // Both the constructor and increment report through ec instead of throwing, so a missing or
  // unreadable folder simply ends the loop and gives "". When two names differ only in case, the
  // one the directory lists first wins.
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
  // canonical resolves symbolic links and ".." and fails for a path that does not exist, so a
  // result also means that the file was there.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

}  // namespace usb_device_manager

using namespace usb_device_manager;

// A null argument selects the Linux implementation. Both members are later used without a null
// test, so a replacement passed in must be complete.
UsbDeviceManager::UsbDeviceManager(std::unique_ptr<INativeTouchFacts> touch_facts,
                                   std::unique_ptr<IInstallInfo> install_info)
    : touch_facts_(touch_facts ? std::move(touch_facts) : MakeLinuxNativeTouchFacts()),
      install_info_(install_info ? std::move(install_info) : MakeLinuxInstallInfo()) {}

// Shutdown ends the monitor first, so no scan can hand out the callback while it is being cleared.
// Clearing callback_ does not silence the replayer, which got its own copy in RegisterEventTarget;
// StopReplay ends its thread instead.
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
  // Without the library both functions stay null, and the places that call them test for that, so
  // the manager still runs.
  if (guard_) {
    terminate_ = guard_->Function<GuardFunction>("JYCheckAndTerminateKVApps");
    restore_ = guard_->Function<GuardFunction>("JYRestoreKVApps");
  }
  profile_library_ = LoadHelperLibrary(library_folder, kProfileLibraryName);
  if (profile_library_) {
    // The hooks are copied into each device before it is opened, so they have to be filled in
    // before the first scan.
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
  // The log is started before WriteSystemInfo, whose blocks are printed to it, and the folder is
  // made before the log.
  ReportLogImpl::Instance()->StartLog(platform::JoinPath(folder, kExtensionReportName));
  WriteSystemInfo();
}

void UsbDeviceManager::RegisterEventTarget(void* context, DeviceEventCallback callback) {
  // While a monitor exists, a second call changes nothing and its callback is not taken. After
  // Shutdown a new target can be registered.
  if (monitor_) return;
  if (!programs_ended_ && terminate_ != nullptr) {
    terminate_();
    programs_ended_ = true;
  }
  {
    // Stored before the scan below, because ScanDevices passes callback_ and context_ on to every
    // device it opens.
    std::lock_guard lock(event_mutex_);
    callback_ = callback;
    context_ = context;
  }
  replayer_.SetEventCallback(callback, context);
  // The first scan runs on the caller's thread before the monitor exists, so paths_ needs no lock,
  // and devices that are ready are already listed when this method returns.
  ScanDevices();
  // Shutdown leaves the event set; without the reset a new monitor thread would leave at its first
  // wait.
  monitor_stop_.Reset();
  monitor_ = std::make_unique<platform::Thread>();
  // When the thread cannot start, monitor_ goes back to null so that a later call can try again.
  if (!monitor_->Start([this] { DeviceMonitorThread(); }, "ane-monitor")) monitor_.reset();
  Start();
}

void UsbDeviceManager::Shutdown() {
  if (restore_ != nullptr) restore_();
  monitor_stop_.Set();
  if (monitor_) {
    // The join has to come before CloseAllDevices: the monitor thread walks and changes paths_
    // without a lock.
    monitor_->Join();
    monitor_.reset();
  }
  Stop();
  CloseAllDevices();
}

void UsbDeviceManager::CloseAllDevices() {
  // A working frame is normally in both maps and is then told twice, so OnDeviceDisconnected has
  // to bear a second call.
  for (auto& [path, frame] : paths_) frame->device->OnDeviceDisconnected();
  paths_.clear();
  FrameMap working;
  {
    std::lock_guard lock(working_mutex_);
    // Swapping empties the shared map under the lock, and the devices are then closed without it,
    // so lookups on other threads find nothing and do not wait for the closing.
    working.swap(working_);
  }
  for (auto& [serial, frame] : working) frame->device->OnDeviceDisconnected();
}

// Orders names by their lower-case forms. "AB12" and "ab12" are then equivalent keys, as neither
// is less than the other.
bool UsbDeviceManager::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Fills in the serial once per frame object, at the first poll that finds the device opening or
// working. An empty serial is asked for again at the next poll, and until then AddWorkingDevice
// leaves the frame out.
void UsbDeviceManager::KeepSerial(Frame& frame, int32_t state) {
  if (!frame.serial.empty() || (state != kDeviceOpenning && state != kDeviceWorking)) return;
  frame.serial = Lower(device::NarrowFromWide(frame.device->SerialText()));
  // The connection ordinal counts the frame objects opened with this serial.
  if (!frame.serial.empty()) frame.ordinal = ++ordinals_[frame.serial];
}

void UsbDeviceManager::PrimeDevices() {
  device::DeviceList list;
  device::ListTouchHidDevices(&list);
  for (const auto& entry : list) device::PrimeDeviceStrings(entry.path);
  if (driver_less_) {
    device::EnumerateHidDevicesByInterface(kMakerVendorId, kDriverLessProductId, &list);
    for (const auto& entry : list) device::PrimeDeviceStrings(entry.path);
  }
}

// Collects HID paths of the maker with the frame usage and the bulk interfaces, then removes those
// of the product that is never listed. The frames hold only a path here; ScanDevices gives them a
// device when the path is new.
UsbDeviceManager::FrameMap UsbDeviceManager::ListDevicePaths() {
  FrameMap found;
  device::DeviceList list;
  device::EnumerateHidDevices(kMakerVendorId, 0, &list, kFrameUsagePage, kFrameUsage);
  device::DeviceList bulk;
  device::ListBulkDeviceInterfaces(&bulk);
  list.insert(list.end(), bulk.begin(), bulk.end());
  for (const auto& entry : list) {
    auto frame = std::make_shared<Frame>();
    frame->path = entry.path;
    found.emplace(device::NarrowFromWide(entry.path), frame);
  }
  device::EnumerateHidDevices(kMakerVendorId, kNeverListedProductId, &list, kFrameUsagePage, kFrameUsage);
  for (const auto& entry : list) found.erase(device::NarrowFromWide(entry.path));
  return found;
}

void UsbDeviceManager::ScanDevices() {
  PrimeDevices();
  for (auto& [key, frame] : ListDevicePaths()) {
    // A path already open keeps its frame and device; the fresh frame from the listing is dropped.
    if (paths_.count(key) != 0) continue;
    frame->device = std::make_shared<UsbDevice>();
    frame->device->SetDeviceParamHooks(profile_);
    if (frame->device->Open(frame->path) != 0) continue;  // tried again at the next scan
    const int32_t state = frame->device->PollState();
    KeepSerial(*frame, state);
    {
      std::lock_guard lock(event_mutex_);
      frame->device->SetEventCallback(callback_, context_);
    }
    // Filed whatever the state is, so that a device which is not ready yet is polled by
    // ProcessPendingDevices instead of being opened again.
    paths_.emplace(key, frame);
    if (state == kDeviceOpenning || state == kDeviceWorking) AddWorkingDevice(frame);
  }
}

void UsbDeviceManager::AddWorkingDevice(const std::shared_ptr<Frame>& frame) {
  if (frame->serial.empty()) return;
  std::lock_guard lock(working_mutex_);
  working_.emplace(frame->serial, frame);  // the frame filed first keeps the entry
}

void UsbDeviceManager::ProcessPendingDevices() {
  for (auto it = paths_.begin(); it != paths_.end();) {
    Frame& frame = *it->second;
    const int32_t state = frame.device->PollState();
    KeepSerial(frame, state);
    if (state == kDeviceOpenning || state == kDeviceWorking) {
      // Repeated on every pass: a newer object of the same serial cannot enter while the older one
      // holds the entry, and gets in here once that one is gone.
      AddWorkingDevice(it->second);
      ++it;
      continue;
    }
    if (state != kDevicePlugout && state != kDeviceClosed) {
      ++it;
      continue;
    }
    {
      // Only this object leaves the working map: a newer object of the same serial
      // (a replug) stays listed.
      std::lock_guard lock(working_mutex_);
      const auto w = working_.find(frame.serial);
      if (w != working_.end() && w->second == it->second) working_.erase(w);
    }
    frame.device->OnDeviceDisconnected();
    // With the path gone from the map, the next scan can open the device again if it is listed.
    // The reference frame must not be used after this.
    it = paths_.erase(it);
  }
}

// Returns a shared pointer, so the device stays alive for the caller even if the monitor drops it
// from both maps right after the lock is released.
std::shared_ptr<UsbDeviceManager::Frame> UsbDeviceManager::FindDevice(const std::string& id) {
  std::lock_guard lock(working_mutex_);
  const auto it = working_.find(id);
  return it == working_.end() ? nullptr : it->second;
}

// The calls by id share one pattern: kUnknownId when the serial is not in working_, kNotWorking
// when the device refuses to start, kDone otherwise. Cancelling for a known id gives kDone whether
// or not anything was running.
int UsbDeviceManager::SampleDeviceRawFrame(const std::string& id, int32_t frames) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  return frame->device->StartFrameSampling(frames) ? kDone : kNotWorking;
}

int UsbDeviceManager::CancelSampleDeviceRawFrame(const std::string& id) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  frame->device->CancelFrameSampling();
  return kDone;
}

int UsbDeviceManager::ShowRawFrame(const std::string& id) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  return frame->device->StartLiveSampling() ? kDone : kNotWorking;
}

int UsbDeviceManager::CancelShowRawFrame(const std::string& id) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  frame->device->StopLiveSampling();
  return kDone;
}

int UsbDeviceManager::StartLog(const std::string& id, int32_t frames) {
  // Checked before the lookup, so a bad count gives kBadArgument even for an unknown id.
  if (frames < 1 || frames > kMaxLogFrames) {
    ReportLogPrintf("[ERROR]recording of %d frames refused (1 to %d)\n", frames, kMaxLogFrames);
    return kBadArgument;
  }
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  UsbDevice& device = *frame->device;
  // The recording is named after the serial as the device layer read it, and only
  // when that serial can name a file.
  const std::string piece = device::SafeFileNamePiece(device.SerialText());
  // Both conditions are tested before any command goes out, so a refused recording leaves the
  // device untouched.
  if (device.PollState() != kDeviceWorking || piece.empty()) return kNotWorking;
  if (device.IsRepowerType()) {
    device.SendCommand10On();
    // Keeps the first command in force for 100 ms before it is taken back. The calling thread is
    // blocked for that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device.SendCommand10Off();
  }
  device.SendCommandBC();
  const std::string folder = ReportFolder();
  platform::MakeDirectories(folder);
  // At most 100030: the sum is made wide and fits the recorder's count.
  const int64_t total = int64_t{frames} + UsbKVScreenWithLog::kSkipFrames;
  device.StartRecording(platform::JoinPath(folder, piece + ".jyg"), static_cast<int>(total));
  return kDone;
}

int UsbDeviceManager::StopLog(const std::string& id) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  frame->device->StopRecording();
  return kDone;
}

int UsbDeviceManager::ReportUsbState(const std::string& id, bool on) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  if (!on) {
    frame->device->StopUsbStateReport();
    return kDone;
  }
  return frame->device->StartUsbStateReport() ? kDone : kNotWorking;
}

bool UsbDeviceManager::SampleAxis(const std::string& id, bool all_axes) {
  const auto frame = FindDevice(id);
  // The command goes by the direct route, so it is tried only while the HID handle is open. An
  // unknown id and a closed handle both give false.
  if (!frame || !frame->device->IsHidHandleOpen()) return false;
  UsbCommandReport command;
  command.bytes[0] = 0x11;
  command.bytes[1] = all_axes ? 0xE6 : 0xE7;
  command.length = 64;
  command.route = device::CommandRoute::kDirect;
  return frame->device->SendCommand(command) == 0;
}

int UsbDeviceManager::GetDeviceProperty(const std::string& id, DeviceProperties* properties) {
  const auto frame = FindDevice(id);
  if (!frame) return kUnknownId;
  // The caller's properties are written only on kDone; both other results leave them as they were.
  if (frame->device->PollState() != kDeviceWorking) return kNotWorking;
  *properties = frame->device->CurrentProperties();
  return kDone;
}

int UsbDeviceManager::TerminateKVApps() {
  // Shares programs_ended_ with RegisterEventTarget, so the library function runs once for this
  // manager, whichever of the two comes first. A result of 1 means that nothing was done by this
  // call.
  if (programs_ended_ || terminate_ == nullptr) return 1;
  terminate_();
  programs_ended_ = true;
  return 0;
}

JY_KV_Service::ExternalArray UsbDeviceManager::EnumerateDevices() {
  JY_KV_Service::ExternalArray devices;
  std::lock_guard lock(working_mutex_);
  for (const auto& [serial, frame] : working_) {
    // Each device becomes an array of serial, current check step and connection ordinal. The lock
    // is held for the whole walk, so the monitor cannot remove an entry meanwhile.
    devices.push_back(AneArrayValue({AneStringValue(serial), AneIntValue(frame->device->CurrentCheckStep()),
                                     AneIntValue(frame->ordinal)}));
  }
  return devices;
}

bool UsbDeviceManager::QueueEmailReport(const EmailReport& report) {
  // The queue's worker is started by RegisterEventTarget and stopped by Shutdown; outside that
  // span a report is refused instead of being left waiting.
  if (!IsRunning()) return false;
  Push(report);
  return true;
}

void UsbDeviceManager::RaiseEvent(int32_t code, const JY_KV_Service::ExternalArray& values) {
  // The lock is held during the callback, so once the destructor has cleared callback_, no call
  // from here is still running and none can begin.
  std::lock_guard lock(event_mutex_);
  if (callback_ != nullptr) callback_(code, values, context_);
}

void UsbDeviceManager::OnMailProgress(int code, const char* text, void* manager) {
  // The mailer passes back the pointer given to it in Init, which leads this static function to
  // its manager.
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
    // Reported through the same path as the mailer's own progress, so the extension learns of the
    // failure although the mailer was never used.
    OnMailProgress(SmtpClient::kProgressFailed, "Load mail settings Fail", this);
    return;
  }
  mailer_->ApplySettings(settings);
  if (mailer_->CheckConnection(settings.server) != 0) return;
  mailer_->SetSenderAddress(report.SenderAddress);
  mailer_->SetSenderName(report.SenderName);
  // A report that names no recipient goes to the mailbox from the settings.
  mailer_->SetRecipients(report.Recipient.empty() ? settings.mailbox : report.Recipient);
  mailer_->SetSubject(report.Subject + " from " + report.SenderName + " at [" + report.SenderAddress + "]");
  mailer_->SetBody(report.Body);
  mailer_->SetBoundary(SmtpClient::kReportBoundary);
  mailer_->SetAttachments(report.Attachments);
  // The files stay on disk when the send failed, so the report can be sent again.
  if (mailer_->SendMail() <= 0 || report.Attachments.empty()) return;

  // After a send, the files of the first attachment's run go, but only when that
  // attachment lies directly in the report folder.
  const std::string first = RealPath(report.Attachments.front());
  const std::string folder = RealPath(ReportFolder());
  if (first.empty() || folder.empty()) return;
  const std::filesystem::path first_path(first);
  // Both paths are already resolved, so a symbolic link or ".." cannot make a file from elsewhere
  // look like one of the report folder.
  if (first_path.parent_path() != std::filesystem::path(folder)) return;
  const std::string stem = first_path.stem().string();
  // For an attachment "ab12.jyrd" these are "common.sqm", "ab12.sqm" and "ab12.jyg"; the package
  // itself stays. A file that does not exist is no error, since remove reports through ec.
  for (const std::string& name : {std::string("common.sqm"), stem + ".sqm", stem + ".jyg"}) {
    std::error_code ec;
    std::filesystem::remove(platform::JoinPath(folder, name), ec);
  }
}

std::vector<std::string> UsbDeviceManager::CollectReportFiles(const std::vector<std::string>& serials) {
  for (const std::string& serial : serials) {
    // Done before any file is gathered, so that what the devices log now can still be part of the
    // package.
    if (const auto frame = FindDevice(serial)) frame->device->LogCurrentState();
  }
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
    // Serials in working_ are lower case, while StartLog names a recording after the serial as the
    // device gave it. On a file system that tells case apart, "ab12" finds "AB12.jyg" only through
    // this search.
    candidates.push_back(FindWithoutCase(folder, piece + ".sqm"));
    candidates.push_back(FindWithoutCase(folder, piece + ".jyg"));
  }
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& path : candidates) {
    if (path.empty() || !Readable(path)) continue;
    const std::string real = RealPath(path);
    // The running log is usually also the extension report in the folder, so the same file can be
    // a candidate twice. Comparing real paths keeps it once, and the first mention wins.
    if (!seen.insert(real.empty() ? path : real).second) continue;
    kept.push_back(path);
  }
  const std::string first = serials.empty() ? std::string() : device::SafeFileNamePiece(serials.front());
  // Only the first serial names the package: "AB12" and "CD34" together give "AB12.jyrd". Without
  // a usable first serial it is "ReportData.jyrd".
  const std::string package = platform::JoinPath(folder, first.empty() ? "ReportData.jyrd" : first + ".jyrd");
  platform::MakeDirectories(folder);
  // The log's worker writes queued lines when it gets to run, so a package made right
  // after lines were queued (the system block of Init, the collector's own lines) would
  // hold the log without them, or leave an empty log out. The flush waits for them
  // (after the collector's own lines, before the log is read); the worker goes on, so
  // no line another thread prints meanwhile is lost. A log not running is left alone.
  ReportLogImpl::Instance()->Flush();
  PackReportDataTo(package, kept);
  return {package};
}

bool UsbDeviceManager::CheckWindowsNativeTouch() {
  std::vector<std::string> lines;
  const bool ok = CheckNativeTouch(*touch_facts_, &lines);
  for (const std::string& line : lines) ReportLogImpl::Instance()->PrintText(line);
  return ok;
}

// Writes the head blocks of the report. path and version are reused by the four queries, and a
// block is printed only when its query succeeds, so values from an earlier query are not shown
// under a later heading.
void UsbDeviceManager::WriteSystemInfo() {
  ReportLogImpl* report = ReportLogImpl::Instance();
  const std::time_t now = std::time(nullptr);
  char when[64] = {};
  std::tm local{};
  // The variant with a caller's buffer is used because the plain localtime shares one static
  // result among all threads.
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

// Runs the native touch check once and then repeats three steps: drop working devices that are
// gone, update paths_, and scan for new ones. Removal comes before the scan, so a device that was
// replugged can be opened again in the same pass.
void UsbDeviceManager::DeviceMonitorThread() {
  ReportLogImpl::Instance()->PrintText("[CheckWindowsNativeTouch begin]\n");
  const bool ok = CheckWindowsNativeTouch();
  ReportLogImpl::Instance()->Printf("[CheckWindowsNativeTouch result: %s]\n", ok ? "Success" : "Failed");
  if (monitor_stop_.Wait(kMonitorPeriodMs)) return;
  while (true) {
    // The frames are gathered under the lock and told after it is released, so a slow disconnect
    // does not hold up calls that look up other devices.
    std::vector<std::shared_ptr<Frame>> gone;
    {
      std::lock_guard lock(working_mutex_);
      for (auto it = working_.begin(); it != working_.end();) {
        const int32_t state = it->second->device->PollState();
        if (state == kDevicePlugout || state == kDeviceClosed) {
          gone.push_back(it->second);
          it = working_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& frame : gone) frame->device->OnDeviceDisconnected();
    // The stop event is tested between the steps, so Shutdown, which waits in Join, does not have
    // to sit through the rest of a pass.
    if (monitor_stop_.IsSet()) return;
    ProcessPendingDevices();
    if (monitor_stop_.IsSet()) return;
    ScanDevices();
    if (monitor_stop_.Wait(kMonitorPeriodMs)) return;
  }
}

}  // namespace JY_ANE
