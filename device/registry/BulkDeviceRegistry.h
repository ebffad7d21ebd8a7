// What the process knows of its bulk-only frames (vendor 7A3C, product 0011).
//
// Such frames have no HID interface: their serial and version words are learnt only
// by opening them and waiting for the device description that comes over the bulk
// channel. The registry's thread lists the bulk-only frames every 500 ms, opens
// each new one with a temporary screen until its description has arrived, keeps the
// identity it learnt and tells its listeners when a frame becomes known or goes
// away. While it runs it is the device enumeration's bulk lookup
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
  // Paths being probed; for tests, not while the thread runs.
  std::vector<std::wstring> ProbePathsForTesting() const;

 private:
  using PathSet = std::set<std::wstring, PathLessNoCase>;
  void ThreadLoop();
  void RunPass();
  void Forget(const std::vector<std::wstring>& paths);
  void Probe(const PathSet& present);
  void Collect();
  void DestroyProbes();
  void NotifyLocked(const std::wstring& path, bool arrived);

  platform::Event wake_event_;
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
};

// The process's registry, made (not started) on first use and never destroyed;
// stopped at process exit (an atexit handler) when still running.
BulkDeviceRegistry& GetBulkDeviceRegistry();
