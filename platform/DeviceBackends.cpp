/*
 * Resolves each device back end from layers kept in one mutex-guarded state: Linux defaults at the
 * bottom, then the installed set, then the scoped set. Each accessor takes the lock, merges the
 * layers into a copy and returns the part it was asked for. Linux objects are created only when a
 * request finds no other layer filling that part.
 */
#include "platform/DeviceBackends.h"

#include <mutex>

namespace platform {
namespace {

struct BackendState {
  std::mutex mutex;
  DeviceBackendSet linux_set;  // made on first use
  DeviceBackendSet installed;
  DeviceBackendSet scoped;
  BulkChannelFactory default_bulk;
};

// The state is never deleted, so threads still running at exit do not find its mutex destroyed.
BackendState& State() {
  static BackendState* state = new BackendState;  // lives for the whole process
  return *state;
}

template <typename T>
void Merge(std::shared_ptr<T>& into, const std::shared_ptr<T>& from) {
  if (from) into = from;
}

void MergeSet(DeviceBackendSet& into, const DeviceBackendSet& from) {
  Merge(into.hid, from.hid);
  Merge(into.topology, from.topology);
  Merge(into.watcher, from.watcher);
  if (from.bulk) into.bulk = from.bulk;
}

// Called with the state's mutex held.
DeviceBackendSet CurrentLocked(BackendState& s, bool hid, bool topology, bool watcher) {
  // Later merges win, so the order sets the priority: scoped over installed over default.
  DeviceBackendSet out = s.linux_set;
  out.bulk = s.default_bulk;
  MergeSet(out, s.installed);
  MergeSet(out, s.scoped);
  // Storing the new object in linux_set makes later calls share it. The makers run under the
  // mutex, so they must not call the accessors here.
  if (hid && !out.hid) out.hid = s.linux_set.hid = MakeLinuxHidEnumerator();
  if (topology && !out.topology) out.topology = s.linux_set.topology = MakeLinuxDeviceTopology();
  if (watcher && !out.watcher) out.watcher = s.linux_set.watcher = MakeLinuxDeviceWatcher();
  return out;
}

}  // namespace

std::shared_ptr<HidEnumerator> HidBackend() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return CurrentLocked(s, true, false, false).hid;
}

std::shared_ptr<DeviceTopology> TopologyBackend() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return CurrentLocked(s, false, true, false).topology;
}

std::shared_ptr<DeviceWatcher> WatcherBackend() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return CurrentLocked(s, false, false, true).watcher;
}

BulkChannelFactory BulkFactory() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return CurrentLocked(s, false, false, false).bulk;
}

DeviceBackendSet CurrentDeviceBackends() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return CurrentLocked(s, true, true, true);
}

void InstallDeviceBackends(const DeviceBackendSet& set) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  MergeSet(s.installed, set);
}

void SetDefaultBulkChannelFactory(BulkChannelFactory factory) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.default_bulk = std::move(factory);
}

void ShutdownDeviceBackends() {
  // The watchers are copied out and stopped after unlocking: Stop waits for running callbacks, and
  // one that calls an accessor would deadlock on the mutex.
  std::shared_ptr<DeviceWatcher> watchers[2];
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    watchers[0] = s.linux_set.watcher;
    watchers[1] = s.installed.watcher;
  }
  for (auto& watcher : watchers) {
    if (watcher) watcher->Stop();
  }
}

ScopedDeviceBackends::ScopedDeviceBackends(DeviceBackendSet set) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  // Saves the whole scoped layer before merging, so parts this scope leaves null still come from
  // the outer scope.
  previous_ = s.scoped;
  MergeSet(s.scoped, set);
}

ScopedDeviceBackends::~ScopedDeviceBackends() {
  DeviceBackendSet replaced;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    replaced = std::move(s.scoped);
    s.scoped = std::move(previous_);
  }
  // `replaced` releases the scope's back ends here, outside the lock.
}

}  // namespace platform
