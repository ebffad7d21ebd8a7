// The system's pointer settings and cursors: the mouse threshold and acceleration
// triple, the mouse speed (1..20), and the system cursors (replaced by a blank one to
// hide the pointer, reloaded to show it).
//
// A Linux desktop keeps these in its own settings, out of the suite's reach: the
// Linux back end logs "not available on this platform" once and fails every call.
// Tests install a FakeSystemPointer.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class SystemPointer {
 public:
  virtual ~SystemPointer() = default;
  // False when the value cannot be read or set.
  virtual bool GetAcceleration(std::array<int, 3>& triple) = 0;
  virtual bool SetAcceleration(const std::array<int, 3>& triple, bool broadcast) = 0;
  virtual bool GetSpeed(int& speed) = 0;
  virtual bool SetSpeed(int speed, bool broadcast) = 0;
  // Replaces the system cursors with a blank one.
  virtual bool HideCursors() = 0;
  // Has the system reload its own cursors (broadcasting the change).
  virtual bool ReloadCursors() = 0;
};

SystemPointer& CurrentSystemPointer();

class ScopedSystemPointerOverride {
 public:
  explicit ScopedSystemPointerOverride(SystemPointer& pointer);
  ~ScopedSystemPointerOverride();
  ScopedSystemPointerOverride(const ScopedSystemPointerOverride&) = delete;
  ScopedSystemPointerOverride& operator=(const ScopedSystemPointerOverride&) = delete;

 private:
  SystemPointer* previous_;
};

// Settings held in memory; every call is recorded ("get_acc", "set_acc 0 0 0 b",
// "get_speed", "set_speed 10", "hide", "reload"). Reads can be made to fail.
class FakeSystemPointer : public SystemPointer {
 public:
  bool GetAcceleration(std::array<int, 3>& triple) override;
  bool SetAcceleration(const std::array<int, 3>& triple, bool broadcast) override;
  bool GetSpeed(int& speed) override;
  bool SetSpeed(int speed, bool broadcast) override;
  bool HideCursors() override;
  bool ReloadCursors() override;

  void Preset(const std::array<int, 3>& triple, int speed);
  void FailReads(bool fail);
  std::vector<std::string> Calls() const;
  void ClearCalls();
  std::array<int, 3> Acceleration() const;
  int Speed() const;

 private:
  mutable std::mutex mutex_;
  std::array<int, 3> triple_{6, 10, 1};
  int speed_ = 10;
  bool fail_reads_ = false;
  std::vector<std::string> calls_;
};

}  // namespace platform
