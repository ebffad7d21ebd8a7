// The native-touch check of the diagnostics program and the native extension: can
// this system deliver a frame's touches as the desktop's own touch input? The facts
// below are what both ask of the system; the diagnostics dialog's step
// (medic/dialog/NativeTouchChecks.h) also asks for, and may start, the digitizer
// service. What follows is the extension's check.
//
// On this system the steps are: the edition and the desktop's multi-touch switch have
// no counterpart (written as "not applicable on this system", never counted as
// passed or failed); the relay program must run; the virtual digitizer's node
// (/dev/uhid) must be writable; a direct-touch input device must be present. The
// first step that fails gives its message and ends the check.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace JY_ANE {

class INativeTouchFacts {
 public:
  virtual ~INativeTouchFacts() = default;
  virtual bool IsRelayProgramRunning() = 0;
  // The digitizer service (unit kavrel-touchsvc) is active; false when its state
  // cannot be read.
  virtual bool IsTouchServiceRunning() = 0;
  // Starts the digitizer service and waits while it is pending; true when it runs.
  // A failure is logged by the service control.
  virtual bool StartTouchService() = 0;
  virtual bool IsUhidWritable() = 0;
  virtual bool HasDirectTouchDevice() = 0;
};

// The system's answers.
std::unique_ptr<INativeTouchFacts> MakeLinuxNativeTouchFacts();

// Preset answers, and a count of the questions asked (tests).
class FakeNativeTouchFacts : public INativeTouchFacts {
 public:
  bool relay_running = true;
  bool service_running = false;
  bool start_result = true;          // what StartTouchService answers
  bool start_runs_relay = false;     // a start makes the relay run
  int uhid_failures = 0;             // tries that answer "not writable" first
  bool uhid_writable = true;         // the answer after them
  bool direct_touch = true;

  int relay_queries = 0;
  int service_queries = 0;
  int service_starts = 0;
  int uhid_queries = 0;

  bool IsRelayProgramRunning() override {
    ++relay_queries;
    return relay_running;
  }
  bool IsTouchServiceRunning() override {
    ++service_queries;
    return service_running;
  }
  bool StartTouchService() override {
    ++service_starts;
    if (start_runs_relay) relay_running = true;
    return start_result;
  }
  bool IsUhidWritable() override {
    ++uhid_queries;
    return uhid_queries > uhid_failures && uhid_writable;
  }
  bool HasDirectTouchDevice() override { return direct_touch; }
};

// The texts of the steps.
inline constexpr const char* kNativeTouchEditionStep =
    "[Edition check] not applicable on this system\n";
inline constexpr const char* kNativeTouchSwitchStep =
    "[Multi-touch switch check] not applicable on this system\n";
inline constexpr const char* kNativeTouchRelayMissing =
    "The touch service is NOT running.\n\nNeither the digitizer service (unit kavrel-touchsvc) nor "
    "KavrelRelay runs, so the frame's touches do not reach the desktop.\nStart the service "
    "(systemctl start kavrel-touchsvc) or reinstall the suite's package, then try it again.\n";
inline constexpr const char* kNativeTouchDriverMissing =
    "The virtual digitizer is not available.\n\n/dev/uhid cannot be opened for writing: load the "
    "uhid module and check the suite's udev rules, then try it again.\n";
inline constexpr const char* kNativeTouchNoTouchDevice =
    "No direct-touch input device is present.\n\nPlease re-plug the touchscreen and do the "
    "diagnoses again.\n";

// Runs the steps; every text written goes to `lines` in order. True only when all
// applicable steps passed.
bool CheckNativeTouch(INativeTouchFacts& facts, std::vector<std::string>* lines);

}  // namespace JY_ANE
