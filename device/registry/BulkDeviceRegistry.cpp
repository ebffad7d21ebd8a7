/*
 * Learns the identities of bulk-only frames in repeated passes on one thread and answers lookups
 * from the result. A pass drops requested and vanished paths, opens a temporary screen for each
 * present path not yet known, and moves those whose description has arrived from probes_ to
 * identities_, telling the listeners. Start must have set up the subscription before the thread
 * runs, and Stop joins the thread before it touches the probes, because probes_ and the pass flags
 * have no mutex of their own. Device events and RequestCheck only wake the thread; the work is
 * done in the pass.
 */
#include "device/registry/BulkDeviceRegistry.h"

#include <chrono>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "device/hid/DeviceEnumeration.h"
#include "device/hid/StylusDevice.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/DeviceBackends.h"
#include "platform/DeviceWatcher.h"

namespace {

// The registry as the device enumeration's lookup. Holds the registry by pointer:
// installed by Start and removed by Stop, which the registry's destructor calls.
class RegistryLookup : public device::BulkDeviceLookup {
 public:
  explicit RegistryLookup(BulkDeviceRegistry* registry) : registry_(registry) {}
  std::vector<std::wstring> ListPaths() override {
    std::vector<std::wstring> paths;
    registry_->ListPaths(&paths);
    return paths;
  }
  // Each output may be null. When the path is not known, none of them is written.
  bool GetIdentity(const std::wstring& path, std::wstring* serial, uint16_t* firmware_word,
                   uint16_t* build_word) override {
    BulkDeviceIdentity identity;
    if (!registry_->GetIdentity(path, &identity)) return false;
    if (serial) *serial = device::WideFromNarrow(identity.serial);
    if (firmware_word) *firmware_word = identity.firmware_word;
    if (build_word) *build_word = identity.build_word;
    return true;
  }
  void RequestCheck(const std::wstring& path) override { registry_->RequestCheck(path); }

 private:
  BulkDeviceRegistry* registry_;
};

// Lets FindBulkDeviceRegistry look without creating anything, and gives the exit handler, which
// can capture nothing, a way to reach the registry.
std::atomic<BulkDeviceRegistry*> g_process_registry{nullptr};

}  // namespace

// Two paths are the same key when neither sorts before the other, so "USB1" and "usb1" share one
// entry in the maps and sets built on this.
bool PathLessNoCase::operator()(const std::wstring& a, const std::wstring& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t x, wchar_t y) {
                                        return std::towlower(static_cast<wint_t>(x)) <
                                               std::towlower(static_cast<wint_t>(y));
                                      });
}

BulkDeviceRegistry::BulkDeviceRegistry() = default;

BulkDeviceRegistry::~BulkDeviceRegistry() { Stop(); }

bool BulkDeviceRegistry::Start() {
  std::lock_guard control(control_mutex_);
  if (running_.load()) return true;
  stop_flag_.store(false);
  wake_event_.Reset();
  {
    std::lock_guard lock(settle_mutex_);
    settled_ = false;
  }
  // Set before the thread starts, because WaitUntilSettled takes a false value to mean that the
  // registry has stopped. A failed thread start sets it back.
  running_.store(true);
  // Subscribed before the first pass lists, so that no arrival or removal falls
  // between the two.
  watcher_ = platform::WatcherBackend();
  subscription_ = watcher_->Subscribe(
      platform::DeviceInterfaceClass::kBulkDevice,
      [this](const platform::DeviceEvent&) { wake_event_.Set(); }, nullptr);
  if (!thread_.Start([this] { ThreadLoop(); }, "bulk registry")) {
    running_.store(false);
    Unsubscribe();
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("create bulk device registry thread fail\n");
    return false;
  }
  device::SetBulkDeviceLookup(std::make_shared<RegistryLookup>(this));
  return true;
}

// The flag is set before the wake, so the woken thread sees it and leaves its loop. Unsubscribing
// waits for the join because NextWaitMs reads subscription_ on the thread without a lock. Known
// frames are cleared without removal notices, and the listeners are dropped too, so they must be
// added again after the next Start.
void BulkDeviceRegistry::Stop() {
  std::lock_guard control(control_mutex_);
  stop_flag_.store(true);
  wake_event_.Set();
  if (thread_.Joinable()) thread_.Join();
  Unsubscribe();
  if (running_.exchange(false)) device::SetBulkDeviceLookup(nullptr);
  settle_cv_.notify_all();
  DestroyProbes();
  {
    std::lock_guard lock(identity_mutex_);
    identities_.clear();
  }
  {
    std::lock_guard lock(request_mutex_);
    requests_.clear();
  }
  {
    std::lock_guard lock(listener_mutex_);
    listeners_.clear();
  }
  stop_flag_.store(false);
  wake_event_.Reset();
}

void BulkDeviceRegistry::AddListener(IOnlyBulkDeviceListener* listener) {
  if (listener == nullptr) return;
  // Held from the replay until the listener is listed. Collect and Forget need the same mutex to
  // change the known frames, so the listener neither misses a change in between nor hears of one
  // arrival twice.
  std::lock_guard identity(identity_mutex_);
  {
    std::lock_guard lock(listener_mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  }
  for (const auto& [path, known] : identities_) listener->OnBulkDeviceArrived(path);
  std::lock_guard lock(listener_mutex_);
  listeners_.push_back(listener);
}

// Waits for a running notification round to end, since NotifyLocked holds the same mutex while it
// uses the raw pointers. The order of listeners can change: removing A from A, B, C leaves C, B.
void BulkDeviceRegistry::RemoveListener(IOnlyBulkDeviceListener* listener) {
  std::lock_guard lock(listener_mutex_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  *it = listeners_.back();
  listeners_.pop_back();
}

void BulkDeviceRegistry::RequestCheck(const std::wstring& path) {
  {
    std::lock_guard lock(request_mutex_);
    requests_.push_back(path);
  }
  wake_event_.Set();
}

void BulkDeviceRegistry::ListPaths(std::vector<std::wstring>* out) const {
  out->clear();
  std::lock_guard lock(identity_mutex_);
  for (const auto& [path, known] : identities_) out->push_back(path);
}

bool BulkDeviceRegistry::GetIdentity(const std::wstring& path, BulkDeviceIdentity* out) const {
  std::lock_guard lock(identity_mutex_);
  auto it = identities_.find(path);
  if (it == identities_.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

std::vector<std::wstring> BulkDeviceRegistry::ProbePathsForTesting() const {
  std::vector<std::wstring> paths;
  for (const auto& [path, screen] : probes_) paths.push_back(path);
  return paths;
}

// ---- The thread ----

void BulkDeviceRegistry::Unsubscribe() {
  // A registry that was not started has subscription 0 and no watcher, so this test also keeps
  // Stop from using a null watcher_.
  if (subscription_ != 0) watcher_->Unsubscribe(subscription_);
  subscription_ = 0;
  watcher_.reset();
}

void BulkDeviceRegistry::ThreadLoop() {
  while (!stop_flag_.load()) {
    RunPass();
    // Checked again so that a stop requested during a pass does not lead into another wait.
    if (stop_flag_.load()) break;
    const uint32_t wait = NextWaitMs();
    waiting_ms_.store(wait);
    wake_event_.Wait(wait);
    waiting_ms_.store(0);
  }
  DestroyProbes();
}

// A probe is polled for its description rather than reporting it, so the thread may sleep without
// limit only when no present frame is still unknown.
uint32_t BulkDeviceRegistry::NextWaitMs() const {
  if (subscription_ == 0 || unknown_present_ || listing_failed_) return kPassIntervalMs;
  return platform::kInfinite;
}

void BulkDeviceRegistry::RunPass() {
  std::vector<std::wstring> requested;
  {
    std::lock_guard lock(request_mutex_);
    requested.swap(requests_);
  }
  // Done before the listing, so a requested frame that is still present is probed again in this
  // same pass.
  if (!requested.empty()) Forget(requested);

  passes_.fetch_add(1);
  device::DeviceList listed;
  bool listing_worked = true;
  device::ListBulkDeviceInterfaces(&listed, &listing_worked);
  listing_failed_ = !listing_worked;
  PathSet present;
  for (const auto& entry : listed) present.insert(entry.path);

  // Gathered first because Forget erases from identities_, which would invalidate the iterator of
  // a loop still running over it.
  std::vector<std::wstring> vanished;
  {
    std::lock_guard lock(identity_mutex_);
    for (const auto& [path, known] : identities_) {
      if (!present.count(path)) vanished.push_back(path);
    }
  }
  if (!vanished.empty()) Forget(vanished);

  // Probe comes first: it closes the probes of frames that have gone, so Collect cannot announce a
  // frame missing from this listing.
  Probe(present);
  Collect();

  // Stays true when no frame is present, so an empty listing counts as settled.
  bool all_known = true;
  {
    std::lock_guard lock(identity_mutex_);
    for (const auto& path : present) all_known = all_known && identities_.count(path) != 0;
  }
  unknown_present_ = !all_known;
  {
    std::lock_guard lock(settle_mutex_);
    settled_ = all_known;
  }
  settle_cv_.notify_all();
}

bool BulkDeviceRegistry::WaitUntilSettled(uint32_t timeout_ms) {
  std::unique_lock lock(settle_mutex_);
  // The wait also ends when the registry stops, so settled_ is tested once more to give the
  // result.
  return settle_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return settled_ || !running_.load(); }) &&
         settled_;
}

// The caller holds identity_mutex_, which keeps the announced change and the map in step for a
// listener that queries the registry from its callback.
void BulkDeviceRegistry::NotifyLocked(const std::wstring& path, bool arrived) {
  std::lock_guard lock(listener_mutex_);
  for (IOnlyBulkDeviceListener* listener : listeners_) {
    if (arrived) {
      listener->OnBulkDeviceArrived(path);
    } else {
      listener->OnBulkDeviceRemoved(path);
    }
  }
}

void BulkDeviceRegistry::Forget(const std::vector<std::wstring>& paths) {
  std::lock_guard identity(identity_mutex_);
  for (const auto& path : paths) identities_.erase(path);
  // A second loop, so that all the paths are gone from the map before the first notice. A path
  // requested twice is announced twice.
  for (const auto& path : paths) NotifyLocked(path, false);
}

void BulkDeviceRegistry::Probe(const PathSet& present) {
  for (auto it = probes_.begin(); it != probes_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    it->second->Close();
    it = probes_.erase(it);
  }
  for (const auto& path : present) {
    {
      std::lock_guard lock(identity_mutex_);
      // The lock ends with this block, so lookups from other threads are not held up while a
      // screen opens below.
      if (identities_.count(path)) continue;
    }
    auto probe = probes_.find(path);
    if (probe == probes_.end()) {
      auto screen = std::make_unique<CUsbKVScreen>();
      // The open of a bulk-only path asks for the description itself.
      if (screen->Open(path) != 0) continue;  // tried again next pass
      probes_.emplace(path, std::move(screen));
    } else if (!probe->second->ChannelRunning()) {
      // A probe whose channel has stopped can receive no description. It is only dropped here; the
      // frame stays unknown, so the next pass, at most 500 ms after this one ends, opens a new
      // one.
      probe->second->Close();
      probes_.erase(probe);
    }
  }
}

void BulkDeviceRegistry::Collect() {
  std::vector<BulkDeviceIdentity> found;
  for (auto it = probes_.begin(); it != probes_.end();) {
    CUsbKVScreen& screen = *it->second;
    // Both are required: a screen lacking either one stays in probes_ and is looked at again in
    // the next pass.
    if (!screen.PropertiesValid() || !screen.DescriptionReceived()) {
      ++it;
      continue;
    }
    // Read before the close, which forgets the version words, and under the output
    // mutex, under which a description writes them.
    {
      std::lock_guard output(screen.OutputMutex());
      found.push_back({it->first, screen.Properties().SerialText(), screen.FirmwareWord(),
                       screen.BuildWord()});
    }
    // Closed before the listeners hear of the frame, so the probe no longer holds it open when
    // they do.
    screen.Close();
    it = probes_.erase(it);
  }
  for (const auto& identity : found) {
    // Storing and announcing share one lock. Otherwise AddListener could replay the new path in
    // between and the listener would then get the same arrival again.
    std::lock_guard lock(identity_mutex_);
    identities_[identity.path] = identity;
    NotifyLocked(identity.path, true);
  }
}

// Runs at the end of the thread and again in Stop after the join, where it also clears probes left
// by passes run by hand.
void BulkDeviceRegistry::DestroyProbes() {
  for (auto& [path, screen] : probes_) screen->Close();
  probes_.clear();
}

// ---- The process's registry ----

BulkDeviceRegistry& GetBulkDeviceRegistry() {
  static BulkDeviceRegistry* const registry = [] {
    // What the stop at exit uses (the enumeration's lookup slot, the stylus manager
    // that probe screens leave) is made first, so that it is destroyed only after
    // the stop has run. The registry itself is never destroyed.
    device::GetBulkDeviceIdentity(L"", nullptr, nullptr, nullptr);
    GetStylusDevice();
    auto* made = new BulkDeviceRegistry();
    g_process_registry.store(made);
    // Exit handlers and static destructors run in reverse order of registration, so this one,
    // registered last, runs before the objects made above are destroyed.
    std::atexit([] { g_process_registry.load()->Stop(); });
    return made;
  }();
  return *registry;
}

BulkDeviceRegistry* FindBulkDeviceRegistry() { return g_process_registry.load(); }
