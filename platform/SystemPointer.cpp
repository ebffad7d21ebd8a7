/*
 * Hands out the pointer back end through CurrentSystemPointer: the override when one is installed,
 * else a single fallback that fails every call. Overrides form a stack kept in the guards
 * themselves, each remembering the pointer it displaced, so they must end in reverse order of
 * their creation. The fake keeps its settings, failure switch and call list under one mutex, so a
 * test may inspect it while another thread uses it.
 */
#include "platform/SystemPointer.h"

#include <atomic>

#include "platform/InputSender.h"

namespace platform {
namespace {

std::atomic<SystemPointer*> g_pointer_override{nullptr};

// No desktop-wide pointer settings or cursors can be changed from here.
class UnavailableSystemPointer : public SystemPointer {
 public:
  bool GetAcceleration(std::array<int, 3>&) override { return Unavailable(); }
  bool SetAcceleration(const std::array<int, 3>&, bool) override { return Unavailable(); }
  bool GetSpeed(int&) override { return Unavailable(); }
  bool SetSpeed(int, bool) override { return Unavailable(); }
  bool HideCursors() override { return Unavailable(); }
  bool ReloadCursors() override { return Unavailable(); }

 private:
  bool Unavailable() {
    // exchange returns the old value, so just one call sees false and logs, even when several
    // threads arrive together.
    if (!logged_.exchange(true)) {
      LogInputFault("mouse acceleration, speed and system cursors: not available on this platform\n");
    }
    return false;
  }
  std::atomic<bool> logged_{false};
};

}  // namespace

SystemPointer& CurrentSystemPointer() {
  if (SystemPointer* p = g_pointer_override.load()) return *p;
  static UnavailableSystemPointer pointer;
  return pointer;
}

// The override is not owned: pointer must outlive this object and any use of the reference
// CurrentSystemPointer returned.
ScopedSystemPointerOverride::ScopedSystemPointerOverride(SystemPointer& pointer)
    : previous_(g_pointer_override.exchange(&pointer)) {}
ScopedSystemPointerOverride::~ScopedSystemPointerOverride() { g_pointer_override.store(previous_); }

bool FakeSystemPointer::GetAcceleration(std::array<int, 3>& triple) {
  std::lock_guard lock(mutex_);
  calls_.push_back("get_acc");
  // The call is recorded before this check, and a failed read leaves triple untouched.
  if (fail_reads_) return false;
  triple = triple_;
  return true;
}

bool FakeSystemPointer::SetAcceleration(const std::array<int, 3>& triple, bool broadcast) {
  std::lock_guard lock(mutex_);
  calls_.push_back("set_acc " + std::to_string(triple[0]) + " " + std::to_string(triple[1]) + " " +
                   std::to_string(triple[2]) + (broadcast ? " b" : ""));
  // FailReads does not affect the setters: the value is stored unchecked and success returned.
  triple_ = triple;
  return true;
}

bool FakeSystemPointer::GetSpeed(int& speed) {
  std::lock_guard lock(mutex_);
  calls_.push_back("get_speed");
  if (fail_reads_) return false;
  speed = speed_;
  return true;
}

bool FakeSystemPointer::SetSpeed(int speed, bool broadcast) {
  std::lock_guard lock(mutex_);
  calls_.push_back("set_speed " + std::to_string(speed) + (broadcast ? " b" : ""));
  speed_ = speed;
  return true;
}

bool FakeSystemPointer::HideCursors() {
  std::lock_guard lock(mutex_);
  calls_.push_back("hide");
  return true;
}

bool FakeSystemPointer::ReloadCursors() {
  std::lock_guard lock(mutex_);
  calls_.push_back("reload");
  return true;
}

// Sets the starting values without adding to the call list; Acceleration and Speed likewise read
// them back unrecorded.
void FakeSystemPointer::Preset(const std::array<int, 3>& triple, int speed) {
  std::lock_guard lock(mutex_);
  triple_ = triple;
  speed_ = speed;
}

void FakeSystemPointer::FailReads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_reads_ = fail;
}

std::vector<std::string> FakeSystemPointer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeSystemPointer::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::array<int, 3> FakeSystemPointer::Acceleration() const {
  std::lock_guard lock(mutex_);
  return triple_;
}

int FakeSystemPointer::Speed() const {
  std::lock_guard lock(mutex_);
  return speed_;
}

}  // namespace platform
