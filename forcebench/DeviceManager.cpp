/*
 * Keeps at most one calibration screen, for the first frame that could be opened, and tells the
 * window which screen to draw. Watcher calls are posted to the loop, so the screen and path change
 * on one thread. Arrive makes, configures and opens a screen before publishing it; Remove
 * withdraws it from the window before deleting it. Arrivals during an attachment are ignored, and
 * a removal does not look for another frame.
 */
#include "forcebench/DeviceManager.h"

#include <cwctype>

#include "device/hid/DeviceEnumeration.h"
#include "platform/Displays.h"

namespace forcebench {
namespace {

// Windows device paths are case-insensitive, so one interface may be reported in differing case.
bool SamePathIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::wstring> DeviceManager::ListFrames() {
  device::DeviceList list;
  device::EnumerateHidDevices(kVendorId, kProductId, &list, kUsagePage, kUsage);
  // Bulk devices are appended last, so the constructor, which takes the front entry, prefers a HID
  // frame.
  device::AppendBulkDevices(&list);
  std::vector<std::wstring> paths;
  for (const auto& entry : list) paths.push_back(entry.path);
  return paths;
}

DeviceManager::DeviceManager(foundation::ITrayLoop& loop, ForceBenchWindow& window, Hooks hooks)
    : loop_(loop), window_(window), hooks_(std::move(hooks)) {
  // Only empty hooks get a default. An empty make_screen stays empty and is handled in Arrive.
  if (!hooks_.list_frames) hooks_.list_frames = &DeviceManager::ListFrames;
  if (!hooks_.prime_strings) hooks_.prime_strings = &device::PrimeDeviceStrings;
  if (!hooks_.open) {
    hooks_.open = [](CalibrationScreen& screen, const std::wstring& path) {
      if (screen.OpenDevice(path) != 0) return false;
      screen.ReadProperties();
      return true;
    };
  }
  for (const std::wstring& path : device::ListTouchHidPaths()) hooks_.prime_strings(path);
  // Subscribing before listing leaves no gap: a frame plugged in between is reported, and its
  // posted arrival does nothing if the frame is already attached.
  RegisterDeviceNotifications(kVendorId, 0, this, kUsagePage, kUsage, 0);
  const std::vector<std::wstring> frames = hooks_.list_frames();
  if (!frames.empty()) Arrive(frames.front());
}

DeviceManager::~DeviceManager() {
  UnregisterDeviceNotifications();
  // The window holds a plain pointer, so it must be cleared before the screen is deleted.
  window_.SetScreen(nullptr);
  screen_.reset();
  path_.clear();
  Close();
}

void DeviceManager::OnHidDeviceArrival(const std::wstring& path) {
  loop_.Post([this, path] { Arrive(path); });
}

void DeviceManager::OnTouchDeviceArrival(const std::wstring& path) {
  loop_.Post([this, path] { TouchArrive(path); });
}

void DeviceManager::OnHidDeviceRemoval(const std::wstring& path) {
  loop_.Post([this, path] { Remove(path); });
}

void DeviceManager::Arrive(const std::wstring& path) {
  if (screen_) return;
  std::unique_ptr<CalibrationScreen> screen;
  if (hooks_.make_screen) {
    screen = hooks_.make_screen(window_);
  } else {
    const auto primary = platform::PrimaryDisplay();
    screen = std::make_unique<CalibrationScreen>(&window_, primary ? primary->width : 1920,
                                                 primary ? primary->height : 1080);
  }
  if (!screen) return;
  const GridCounts counts = window_.Counts();
  // Must precede opening, because the frame's properties trigger SetUp, which reads these counts.
  screen->SetRequestedCounts(counts.sections, counts.rows, counts.columns);
  if (!hooks_.open(*screen, path)) return;  // the screen is deleted; the plug prompt stays
  screen_ = std::move(screen);
  path_ = path;
  window_.SetScreen(screen_.get());
  window_.Repaint();
}

void DeviceManager::TouchArrive(const std::wstring& path) {
  if (screen_) return;
  hooks_.prime_strings(path);
}

void DeviceManager::Remove(const std::wstring& path) {
  if (!screen_ || !SamePathIgnoringCase(path, path_)) return;
  window_.SetScreen(nullptr);
  screen_.reset();
  path_.clear();
  window_.Repaint();
}

void DeviceManager::Replay() {
  if (path_.empty()) return;
  // The copy is needed: Remove clears path_, so passing path_ itself would reopen an empty path.
  // If reopening fails, path_ stays empty and a further Replay does nothing.
  const std::wstring path = path_;
  Remove(path);
  Arrive(path);
}

}  // namespace forcebench
