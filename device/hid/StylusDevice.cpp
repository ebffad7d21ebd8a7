/*
 * Keeps the set of open stylus receivers in step with the devices the system lists, and passes
 * their reports on. A manager thread alternates RunPass, which closes what has gone and opens what
 * is new, with WaitForPass, which sleeps on wake_event_. Each open receiver has its own reader
 * thread, whose reports go through a plain function pointer to Dispatch and from there to the
 * listeners. Watcher events and readers that end merely signal the event, so opening, closing and
 * joining stay with the manager thread while it runs.
 */
#include "device/hid/StylusDevice.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "device/hid/DeviceEnumeration.h"
#include "platform/DeviceBackends.h"
#include "platform/DeviceWatcher.h"
#include "platform/HidDevice.h"
#include "platform/Text.h"
#include "platform/Win32Error.h"

UsbStylusDevice::~UsbStylusDevice() { Close(); }

bool UsbStylusDevice::Open(const std::wstring& path) {
  auto device = std::shared_ptr<platform::HidDevice>(platform::HidBackend()->Open(
      path, platform::HidAccess::kRead, platform::HidShare::kShared, nullptr));
  if (!device) return false;
  {
    // The handle has to be in place before the reader starts, because ReaderLoop copies it once
    // and leaves straight away when it is null.
    std::lock_guard lock(mutex_);
    device_ = device;
    valid_ = true;
  }
  // A reader that ended by itself is still joinable, and without this join the test below would
  // skip starting a new one.
  if (reader_.Joinable() && !reader_.IsRunning()) reader_.Join();
  if (!reader_.Joinable()) {
    stop_flag_ = false;
    if (!reader_.Start([this] { ReaderLoop(); }, "stylus reader")) {
      Close();
      return false;
    }
  }
  std::lock_guard lock(mutex_);
  path_ = path;
  return true;
}

void UsbStylusDevice::ReaderLoop() {
  std::shared_ptr<platform::HidDevice> device;
  {
    std::lock_guard lock(mutex_);
    device = device_;
  }
  while (device && !stop_flag_) {
    uint8_t buffer[64] = {};
    uint32_t error = 0;
    const int n = device->Read(buffer, sizeof(buffer), &error);
    // A report that completes while Close is waiting for the join is dropped here.
    if (stop_flag_) break;
    if (n > 0) {
      if (auto callback = callback_.load()) callback(buffer, n, context_.load());
      continue;
    }
    // A pending read is tried again; a zero-length read or another error ends the reader.
    if (n < 0 && error == platform::kErrorIoPending) continue;
    break;
  }
  // On the way out the handle goes, so that the manager sees the receiver as gone.
  {
    std::shared_ptr<platform::HidDevice> dropped;
    std::lock_guard lock(mutex_);
    dropped = std::move(device_);
    valid_ = false;
  }
  // Close clears the flag only after the join, so a requested stop is still visible here.
  if (stop_flag_) return;
  if (auto ended = ended_callback_.load()) ended(ended_context_.load());
}

void UsbStylusDevice::Close() {
  if (reader_.Joinable()) {
    stop_flag_ = true;
    {
      std::lock_guard lock(mutex_);
      if (device_) device_->CancelRead();
    }
    // Joined without mutex_, which the reader takes on its way out; holding it here would
    // deadlock.
    reader_.Join();
    stop_flag_ = false;
  }
  std::shared_ptr<platform::HidDevice> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(device_);
    valid_ = false;
    path_.clear();
  }
  callback_ = nullptr;
  context_ = nullptr;
}

void UsbStylusDevice::SetDataCallback(DataCallback callback, void* context) {
  // Context first: the reader loads the callback before the context, so a new callback is not
  // paired with the context it replaces.
  context_ = context;
  callback_ = callback;
}

void UsbStylusDevice::SetEndedCallback(EndedCallback callback, void* context) {
  ended_context_ = context;
  ended_callback_ = callback;
}

std::wstring UsbStylusDevice::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

StylusDeviceManager::StylusDeviceManager() {
  usb_receiver_.SetEndedCallback(&StylusDeviceManager::ReaderEnded, this);
}

StylusDeviceManager::~StylusDeviceManager() { Shutdown(); }

bool StylusDeviceManager::Start() {
  if (thread_.Joinable()) return true;
  stop_flag_ = false;
  // Reset before subscribing, since a later reset could wipe out the signal of a device that has
  // just arrived.
  wake_event_.Reset();
  // Subscribed before the first pass lists, so that no arrival or removal falls
  // between the two.
  watcher_ = platform::WatcherBackend();
  subscription_ = watcher_->Subscribe(
      platform::DeviceInterfaceClass::kHid,
      [this](const platform::DeviceEvent&) {
        device_event_ = true;
        wake_event_.Set();
      },
      nullptr);
  if (!thread_.Start([this] { ThreadLoop(); }, "stylus manager")) {
    Shutdown();
    return false;
  }
  running_ = true;
  return true;
}

void StylusDeviceManager::Shutdown() {
  // The flag first: a thread woken by the event must find it set, as it may wait
  // without a time limit afterwards.
  stop_flag_ = true;
  wake_event_.Set();
  if (thread_.Joinable()) {
    thread_.Join();
  } else {
    CloseAll();
  }
  running_ = false;
  // After the join, because the manager thread reads subscription_ in WaitForPass.
  Unsubscribe();
  stop_flag_ = false;
  wake_event_.Reset();
  std::lock_guard lock(listener_mutex_);
  listeners_.clear();
}

void StylusDeviceManager::AddListener(IStylusDataListener* listener) {
  std::lock_guard lock(listener_mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void StylusDeviceManager::RemoveListener(IStylusDataListener* listener) {
  // Dispatch holds this mutex while it calls listeners, so after the return the removed listener
  // is no longer being called.
  std::lock_guard lock(listener_mutex_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  *it = listeners_.back();
  listeners_.pop_back();
}

bool StylusDeviceManager::IsOpen() const {
  std::lock_guard lock(device_mutex_);
  if (usb_receiver_.IsValid()) return true;
  return std::any_of(ble_pens_.begin(), ble_pens_.end(),
                     [](const auto& pen) { return pen.second->IsValid(); });
}

std::vector<std::wstring> StylusDeviceManager::OpenPathsForTesting() const {
  std::lock_guard lock(device_mutex_);
  std::vector<std::wstring> paths;
  if (usb_receiver_.IsValid()) paths.push_back(usb_receiver_.Path());
  for (const auto& [path, pen] : ble_pens_) {
    if (pen->IsValid()) paths.push_back(path);
  }
  return paths;
}

void StylusDeviceManager::Dispatch(const uint8_t* data, int length, void* context) {
  auto* self = static_cast<StylusDeviceManager*>(context);
  std::lock_guard lock(self->listener_mutex_);
  for (IStylusDataListener* listener : self->listeners_) listener->OnStylusData(data, length);
}

void StylusDeviceManager::ReaderEnded(void* context) {
  // Runs on the ending reader's own thread, so it only signals; a Close from here would make that
  // thread join itself.
  static_cast<StylusDeviceManager*>(context)->wake_event_.Set();
}

void StylusDeviceManager::Unsubscribe() {
  if (subscription_ != 0) watcher_->Unsubscribe(subscription_);
  subscription_ = 0;
  watcher_.reset();
}

void StylusDeviceManager::ThreadLoop() {
  do {
    device_event_ = false;  // an event during the pass wakes the next wait at once
    RunPass();
  } while (WaitForPass());
  CloseAll();
}

bool StylusDeviceManager::WaitForPass() {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(kPassIntervalMs);
  bool timed = subscription_ == 0 || retry_;
  Clock::time_point deadline = Clock::now() + interval;
  for (;;) {
    uint32_t wait = platform::kInfinite;
    if (timed) {
      // Rounded up, 0.3 ms left becomes a 1 ms wait rather than an early pass; a deadline already
      // behind is clamped to 0, as a negative count would turn into a huge unsigned wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
    }
    waiting_ms_ = timed ? kPassIntervalMs : platform::kInfinite;
    const bool woken = wait != 0 && wake_event_.Wait(wait);
    waiting_ms_ = 0;
    if (stop_flag_) return false;
    if (!woken || device_event_) return true;
    // Only a reader ended: its clean-up waits for the pass it would have had, one
    // interval on (a receiver whose reads keep failing is not reopened at once).
    if (!timed) {
      // The deadline is set once: with one reader ending at 5.0 s and another at 5.4 s, the second
      // leaves 600 ms to wait, not a fresh 1000.
      timed = true;
      deadline = Clock::now() + interval;
    }
  }
}

void StylusDeviceManager::CloseAll() {
  std::map<std::wstring, std::unique_ptr<UsbStylusDevice>> pens;
  {
    std::lock_guard lock(device_mutex_);
    pens.swap(ble_pens_);
  }
  // Only this thread opens and closes the receiver; closing joins its reader, so it
  // happens outside the device mutex.
  usb_receiver_.Close();
  pens.clear();
}

void StylusDeviceManager::RunPass() {
  passes_.fetch_add(1);
  // 1. Clean up what has gone (readers that ended dropped their handles).
  std::vector<std::unique_ptr<UsbStylusDevice>> gone;
  {
    std::lock_guard lock(device_mutex_);
    for (auto it = ble_pens_.begin(); it != ble_pens_.end();) {
      if (!it->second->IsValid()) {
        gone.push_back(std::move(it->second));
        it = ble_pens_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Close on a receiver whose reader ended joins that thread and empties the path, leaving the
  // object ready for Open.
  if (!usb_receiver_.IsValid()) usb_receiver_.Close();
  gone.clear();

  // 2. The first USB receiver listed.
  device::DeviceList receivers;
  bool missing = false;  // listed, but not open: nothing but the next pass tries again
  if (device::ListStylusHidDevices(&receivers) > 0) {
    if (!usb_receiver_.IsValid() && usb_receiver_.Open(receivers.front().path)) {
      usb_receiver_.SetDataCallback(&StylusDeviceManager::Dispatch, this);
    }
    missing = !usb_receiver_.IsValid();
  } else if (usb_receiver_.IsValid()) {
    usb_receiver_.Close();
  }

  // 3. Every Bluetooth LE pen, by lower-cased path.
  device::DeviceList pens;
  device::ListBleStylusPaths(&pens);
  std::set<std::wstring> listed;
  for (const auto& entry : pens) {
    // Only the key is cut and lower-cased, so paths differing in case count as one pen; Open gets
    // the path as listed.
    std::wstring key = entry.path.substr(0, 1023);
    for (auto& c : key) c = platform::ToLowerChar(c);
    // Recorded before the open is tried, so that pens already known also survive the sweep below.
    listed.insert(key);
    bool known;
    {
      // The answer stays good after the unlock, since pens are added and removed only by the
      // passes and CloseAll, not by the readers.
      std::lock_guard lock(device_mutex_);
      known = ble_pens_.count(key) != 0;
    }
    if (known) continue;
    auto pen = std::make_unique<UsbStylusDevice>();
    pen->SetEndedCallback(&StylusDeviceManager::ReaderEnded, this);
    if (!pen->Open(entry.path)) {
      missing = true;
      continue;
    }
    pen->SetDataCallback(&StylusDeviceManager::Dispatch, this);
    std::lock_guard lock(device_mutex_);
    ble_pens_[key] = std::move(pen);
  }
  {
    std::lock_guard lock(device_mutex_);
    for (auto it = ble_pens_.begin(); it != ble_pens_.end();) {
      if (!listed.count(it->first)) {
        gone.push_back(std::move(it->second));
        it = ble_pens_.erase(it);
      } else {
        ++it;
      }
    }
  }
  gone.clear();  // closed and joined outside the device mutex
  retry_ = missing;
}

namespace {
std::atomic<StylusDeviceManager*> g_process_manager{nullptr};
}  // namespace

StylusDeviceManager& GetStylusDevice() {
  static StylusDeviceManager manager;
  // Runs once per process, so a manager that was shut down is returned here as it is, not started
  // again.
  static const bool started = [] {
    g_process_manager = &manager;
    return manager.Start();
  }();
  (void)started;
  return manager;
}

void ShutdownStylusDevice() {
  if (StylusDeviceManager* manager = g_process_manager.load()) manager->Shutdown();
}

StylusDeviceManager* FindStylusDevice() { return g_process_manager.load(); }
