// Opening, stage creation, release and the notice set of the parser screen.
#include <algorithm>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/config/ConfigDeviceRegistry.h"
#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"
#include "platform/DeviceBackends.h"
#include "platform/HidEnumerator.h"
#include "platform/Paths.h"
#include "platform/Win32Error.h"

namespace {

// Kept in lower case: the check below folds only the path's characters, so an upper-case letter
// here would never match.
constexpr wchar_t kConfigPrefix[] = L"#cfg#";
constexpr size_t kConfigPrefixLength = 5;

// Compares character by character with case ignored, so "#CFG#a" matches; a path shorter than five
// characters is rejected before any indexing.
bool IsConfiguredSourcePath(const std::wstring& path) {
  if (path.size() < kConfigPrefixLength) return false;
  for (size_t i = 0; i < kConfigPrefixLength; ++i) {
    if (std::towlower(static_cast<wint_t>(path[i])) != static_cast<wint_t>(kConfigPrefix[i])) return false;
  }
  return true;
}

std::wstring LowerText(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// A function-local static is built on first use, with no dependence on static initialisation order
// across files.
std::mutex& DefaultPluginFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DefaultPluginFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

// Takes effect at a screen's next InitParser, and only if that screen's own plugin_folder_ is
// empty; plug-ins already loaded stay as they are.
void CCvScreen::SetDefaultPluginFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(DefaultPluginFolderMutex());
  DefaultPluginFolder() = folder;
}

// A configured path counts as present without being opened. Any other path is probed by opening
// it, and the handle goes when the function returns.
bool IsDevicePresent(const std::wstring& path) {
  device::GetConfigDeviceRegistry();
  if (IsConfiguredSourcePath(path)) return true;
  uint32_t error = 0;
  std::unique_ptr<platform::HidDevice> device = platform::HidBackend()->Open(
      path, platform::HidAccess::kReadWrite, platform::HidShare::kShared, &error);
  if (device) return true;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" create file fail when check the device exist:%d\n",
                                 static_cast<int>(error));
  // Only "file not found" means absent. A device that exists but refuses to open, for example with
  // access denied, still gives true.
  return error != platform::kErrorFileNotFound;
}

// The parser is set up first, so the tracker and the point sink exist before a source can deliver
// frames.
int CCvScreen::OpenDevice(const std::wstring& path) {
  InitParser();
  device::ConfigDeviceRegistry& registry = device::GetConfigDeviceRegistry();
  if (IsConfiguredSourcePath(path)) {
    config_source_path_ = path;
    return registry.OpenDevice(path, this);
  }
  // An empty path makes ReleaseParser close the USB device instead of looking up a configured
  // source, and lets a hardware-data save record exceptions too.
  config_source_path_.clear();
  return UsbKVScreenWithLog::OpenDevice(path);
}

// Does its work once until ReleaseParser clears initialised_; the next open then builds everything
// again.
void CCvScreen::InitParser() {
  if (initialised_.load()) return;
  {
    device::LockUnlessHeld lock(OutputMutex());
    // An existing tracker is kept, so this screen is not added to its listeners twice and no touch
    // event arrives double.
    if (!tracker_) {
      tracker_ = std::make_unique<touchlib::CBlobTracker>();
      tracker_->listeners.push_back(this);
    }
  }
  // Plug-ins: a failure is reported once, with the first name.
  std::string folder = plugin_folder_;
  // Folder order: the screen's own, the shared default, then "filters" under the program
  // directory.
  if (folder.empty()) {
    std::lock_guard<std::mutex> lock(DefaultPluginFolderMutex());
    folder = DefaultPluginFolder();
  }
  if (folder.empty()) folder = platform::JoinPath(platform::ProgramDir(), "filters");
  std::vector<std::string> failed;
  filter_plugins_.LoadFromFolder(folder, &failed);
  if (!failed.empty()) {
    QueueNoticeText(4, 1, failed.front());
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("load plugin failed:%s\n", failed.front().c_str());
  }
  SetStrategyApply([this](const AppStrategy& entry, const AppStrategy& defaults) {
    ApplyAppStrategy(entry, defaults);
  });
  device::LockUnlessHeld lock(OutputMutex());
  ResetPointSink();
  x_segments_.clear();
  y_segments_.clear();
  SelectImageHooks(settings_.frog_capture, settings_.parse_with_main_axis);
  // Set last, under the output mutex: until then SetParam stores its options but leaves the
  // strategy selector unconfigured.
  initialised_.store(true);
}

void CCvScreen::ReleaseParser() {
  // 1. The frame path stops parsing before anything goes.
  geometry_ready_.store(false);
  // 2. The source stops delivering.
  if (!config_source_path_.empty()) {
    // The shared pointer keeps the source alive through Stop even if the registry lets go of it
    // meanwhile. A source no longer registered is skipped.
    if (std::shared_ptr<device::IDeviceFromConfig> source =
            device::GetConfigDeviceRegistry().FindDevice(LowerText(config_source_path_))) {
      source->Stop();
    }
  } else {
    Close();
  }
  // 3. The idle thread.
  StopIdleThread();
  // 4. Every tracked touch ends; the tracker goes.
  {
    device::LockUnlessHeld output(OutputMutex());
    // Needs the tracker still alive, since it runs a match without light to end the touches and
    // then sends the frame end.
    FlushTracker();
  }
  {
    device::LockUnlessHeld lock(OutputMutex());
    // The idle thread uses tracker_ without this mutex, so it must have been joined before the
    // reset.
    tracker_.reset();
    // The geometry is off (step 1): an open after this release applies its first
    // property record in full, even one equal to the last, with the new tracker.
    has_applied_ = false;
  }
  // 5. The plug-ins.
  filter_plugins_.UnloadAll();
  // 6. The digitizer.
  {
    std::lock_guard<std::mutex> lock(digitizer_mutex_);
    digitizer_.store(nullptr);
  }
  // 7.
  initialised_.store(false);
  // 8. The saved hardware data: the output mutex, then the hardware-data mutex.
  {
    // Same order as in SetParam and the save methods; taking the two the other way round could
    // deadlock with them.
    device::LockUnlessHeld output(OutputMutex());
    std::lock_guard<std::mutex> saving(hardware_data_mutex_);
    StopUsbDataLog();
    CloseRecordFiles();
    saving_hardware_data_.store(false);
    pending_hardware_data_.clear();
  }
  // 9. The notices are withdrawn.
  FlushNotices();
}

void CCvScreen::QueueNoticeValue(int32_t category, int32_t code, int32_t value) {
  if (notification_center_ == nullptr) return;
  KeepNotice(notification_center_->PostInt(category, code, value));
}

void CCvScreen::OnRecordCompleted(const std::string& serial) { CompleteRecording(serial); }

// Returns the callback's result, or the new touch mode point count when no callback is set. The
// lock scope ends before the callback runs.
int CCvScreen::CompleteRecording(const std::string& serial) {
  int32_t count = 0;
  {
    device::LockUnlessHeld lock(OutputMutex());
    touch_mode_point_count_ = settings_.lower_point_count_of_touch_mode;
    count = touch_mode_point_count_;
  }
  if (record_completed_ == nullptr) return count;
  return record_completed_({serial, record_file_name_}, record_completed_context_);
}
