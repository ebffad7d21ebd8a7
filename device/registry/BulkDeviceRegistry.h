// What the process knows of its bulk-only frames (vendor 7A3C, product 0011).
//
// Such frames have no HID interface: their serial and version words are learnt only
// by opening them and waiting for the device description that comes over the bulk
// channel. The registry's thread lists the bulk-only frames, opens each new one with
// a temporary screen until its description has arrived, keeps the identity it learnt
// and tells its listeners when a frame becomes known or goes away.
//
// When it lists: once at start, whenever the device watcher reports a bulk-only frame
// arriving or going, and at once after RequestCheck. Every 500 ms as well while
// something can change without a device event: a frame present is not known yet (its
// probe waits for the description, or its open failed and is tried again), the
// listing itself failed, or no watcher could be subscribed. Otherwise the thread
// sleeps. While it runs it is the device enumeration's bulk lookup
// (device::SetBulkDeviceLookup), so AppendBulkDevices and GetBulkDeviceIdentity
// answer from it.
//
// Life: the process's registry (GetBulkDeviceRegistry) is made on first use (not
// started) and runs from Start to Stop; programs stop it before they return from
// main, and it is stopped at process exit before static destruction otherwise. Stop
// joins the thread, closes every probe and empties the known frames, the requests
// and the listeners; Start may follow again.
//
// Threads and locks: the thread does all listing, probing and notification; the
// other operations may be called from any thread. The identity mutex (recursive)
// guards the known frames, the listener mutex the listeners, the request mutex the
// requests. Notifications run on the thread under the identity mutex and then the
// listener mutex, the same order AddListener takes them for its replay, so a
// listener may call GetIdentity or ListPaths from a notification but must not add
// or remove listeners there. Paths are compared without regard to case.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"

class CUsbKVScreen;
namespace platform {
class DeviceWatcher;
}

// Told when a bulk-only frame becomes known or goes away (on the registry thread, or,
// for the replay of AddListener, on its caller's thread).
class IOnlyBulkDeviceListener {
 public:
  virtual ~IOnlyBulkDeviceListener() = default;
  virtual void OnBulkDeviceArrived(const std::wstring& path) = 0;
  virtual void OnBulkDeviceRemoved(const std::wstring& path) = 0;
};

struct BulkDeviceIdentity {
  std::wstring path;
  std::string serial;  // the description's serial text, up to its first NUL
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
};

// A case-insensitive ordering of wide paths.
struct PathLessNoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class BulkDeviceRegistry {
 public:
  static constexpr uint32_t kPassIntervalMs = 500;

  BulkDeviceRegistry();
  ~BulkDeviceRegistry();  // Stop
  BulkDeviceRegistry(const BulkDeviceRegistry&) = delete;
  BulkDeviceRegistry& operator=(const BulkDeviceRegistry&) = delete;

  // Installs the registry as the bulk lookup and starts its thread; true when it
  // runs (already running counts). False when the thread cannot start.
  bool Start();
  // Stops and joins the thread, removes the lookup, destroys the probes and empties
  // the known frames, the requests and the listeners. Safe when not running.
  void Stop();
  // Stop, for tests that share the process registry.
  void ResetForTesting() { Stop(); }
  bool IsRunning() const { return running_.load(); }

  // Ignores null and listed listeners. Otherwise replays every known path as an
  // arrival, in map order, and lists the listener, all under the identity mutex.
  void AddListener(IOnlyBulkDeviceListener* listener);
  // Removes the first equal entry by moving the last one into its place.
  void RemoveListener(IOnlyBulkDeviceListener* listener);
  // The next pass forgets `path` (announcing its removal, known or not) and probes it
  // again when it is present. Wakes the thread.
  void RequestCheck(const std::wstring& path);
  // The known paths in map order (replaces `out`).
  void ListPaths(std::vector<std::wstring>* out) const;
  // True when `path` is known; copies its identity when `out` is not null.
  bool GetIdentity(const std::wstring& path, BulkDeviceIdentity* out) const;

  // Waits until a pass has ended with every bulk-only frame then present known (the
  // probes of a fresh start take a few passes), or until `timeout_ms` passed or the
  // registry stopped. A program that looks for frames right after Start calls it
  // once. True when settled.
  bool WaitUntilSettled(uint32_t timeout_ms);

  // One pass of the thread on the calling thread; for tests, not while it runs.
  void RunPassForTesting() { RunPass(); }
  // Passes run so far (by the thread or by hand).
  uint64_t PassCountForTesting() const { return passes_.load(); }
  // How long the thread waits for its next pass while it waits: kPassIntervalMs, or
  // platform::kInfinite when only a device event or a request wakes it; 0 while it
  // is not waiting.
  uint32_t WaitingMsForTesting() const { return waiting_ms_.load(); }
  // Paths being probed; for tests, not while the thread runs.
  std::vector<std::wstring> ProbePathsForTesting() const;

 private:
  using PathSet = std::set<std::wstring, PathLessNoCase>;
  void ThreadLoop();
  void RunPass();
  uint32_t NextWaitMs() const;
  void Forget(const std::vector<std::wstring>& paths);
  void Probe(const PathSet& present);
  void Collect();
  void DestroyProbes();
  void Unsubscribe();
  void NotifyLocked(const std::wstring& path, bool arrived);

  platform::Event wake_event_;
  // The watcher whose bulk-only frame events wake the thread (from Start to Stop);
  // no subscription (0) keeps the thread listing every pass interval.
  std::shared_ptr<platform::DeviceWatcher> watcher_;
  uint64_t subscription_ = 0;
  std::atomic<bool> stop_flag_{false};
  std::atomic<bool> running_{false};
  platform::Thread thread_;
  std::mutex control_mutex_;  // serialises Start and Stop
  mutable std::mutex request_mutex_;
  std::vector<std::wstring> requests_;
  mutable std::recursive_mutex identity_mutex_;
  std::map<std::wstring, BulkDeviceIdentity, PathLessNoCase> identities_;
  std::map<std::wstring, std::unique_ptr<CUsbKVScreen>, PathLessNoCase> probes_;
  mutable std::mutex listener_mutex_;
  std::vector<IOnlyBulkDeviceListener*> listeners_;
  std::mutex settle_mutex_;
  std::condition_variable settle_cv_;
  bool settled_ = false;  // the last pass knew every frame present
  // The thread's own: what the last pass left that no device event will report.
  bool unknown_present_ = false;  // a frame present but not known
  bool listing_failed_ = false;
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint32_t> waiting_ms_{0};
};

// The process's registry, made (not started) on first use and never destroyed;
// stopped at process exit (an atexit handler) when still running. Making it makes
// and starts the process's stylus manager (GetStylusDevice) first.
BulkDeviceRegistry& GetBulkDeviceRegistry();
// The process's registry when GetBulkDeviceRegistry has made it, else null; never
// makes one (and so starts no stylus manager either).
BulkDeviceRegistry* FindBulkDeviceRegistry();
