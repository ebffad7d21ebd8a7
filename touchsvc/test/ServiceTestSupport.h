// Test parts for the service: a recording frame feed, a recording relay keeper and a
// temporary folder for the registry, the runtime folder and the system root.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Registry.h"
#include "touchsvc/ServiceParts.h"

namespace svctest {

// Records every frame operation; OpenServiceScreen answers `open_result` (0 by
// default) and signals `opened`; CloseServiceScreen signals `closed`.
class RecordingFeed : public IServiceFeed {
 public:
  int OpenServiceScreen() override {
    // The lock is shared with the test's own calls, so the feed may be driven on another thread
    // while the test reads its records.
    std::lock_guard lock(mutex_);
    ops_.push_back("open");
    // With any other result, such as kScreenNoDevice, "open" is still recorded and opened_ still
    // signalled, but IsScreenOpen answers false.
    open_ = open_result_ == kScreenOpened;
    opened_.Set();
    return open_result_;
  }
  void CloseServiceScreen() override {
    std::lock_guard lock(mutex_);
    ops_.push_back("close");
    open_ = false;
    // A close uses up the reopen request, so ReopenRequested stays false until the next
    // RequestReopen.
    reopen_ = false;
    closed_.Set();
  }
  bool IsScreenOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  bool ReopenRequested() const override {
    std::lock_guard lock(mutex_);
    return reopen_;
  }
  size_t ListServiceTouchDevices() override {
    std::lock_guard lock(mutex_);
    ops_.push_back("list");
    return listed_;
  }
  void PrimeTouchInterfaces() override {
    std::lock_guard lock(mutex_);
    ops_.push_back("prime");
  }
  void RunHidPass() override {
    std::lock_guard lock(mutex_);
    ops_.push_back("hidpass");
  }
  // Takes no lock because it touches no member; event types other than these two get no answer.
  std::optional<int32_t> FilterDeviceEvent(uint32_t event_type, const platform::ServiceDeviceEvent*) override {
    if (event_type == platform::kDeviceEventArrival) return 0;
    if (event_type == platform::kDeviceEventRemoveComplete) return 1;
    return std::nullopt;
  }
  void AddBulkReadCallback() override {}
  void RemoveBulkReadCallback() override {}

  void SetOpenResult(int result) {
    std::lock_guard lock(mutex_);
    open_result_ = result;
  }
  void SetListed(size_t n) {
    std::lock_guard lock(mutex_);
    listed_ = n;
  }
  void RequestReopen() {
    std::lock_guard lock(mutex_);
    reopen_ = true;
  }
  // The operations since the last call.
  std::vector<std::string> TakeOps() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Swapping under the lock empties the record in one step, so an operation from another thread
    // lands in this batch or the next and is not lost.
    out.swap(ops_);
    return out;
  }
  // Auto-reset: a wait that succeeds clears the event, so the next wait needs a further open.
  platform::Event opened_{platform::Event::Mode::kAutoReset};
  platform::Event closed_{platform::Event::Mode::kAutoReset};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
  int open_result_ = kScreenOpened;
  size_t listed_ = 0;
  bool open_ = false;
  bool reopen_ = false;
};

// Counts the calls and does nothing else; the counters are atomic so that a test can read them
// while another thread makes the calls.
class RecordingKeeper : public IRelayKeeper {
 public:
  void CreateNotePipe() override { ++note_pipes; }
  void KeepRelayRunning() override { ++keeps; }
  void StopRelayProgram() override { ++stops; }
  void ClearLogoffFlag() override { ++clears; }
  std::atomic<int> note_pipes{0}, keeps{0}, stops{0}, clears{0};
};

// A fresh folder under /tmp for each test, with the registry in it.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so path_ is taken from the buffer after
    // the call.
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    platform::SetRegistryFolderForTesting(path_ + "/registry/");
  }
  ~TempFolder() {
    // The registry is pointed elsewhere before its folder is deleted.
    platform::SetRegistryFolderForTesting("");
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the first object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// The length is passed because a constructor given the pointer alone would stop at the first NUL.
inline std::string Text(const char* text_with_nuls, size_t length) { return std::string(text_with_nuls, length); }

}  // namespace svctest
