// The installer's two questions about the running system: is a device of a hardware id
// started, and ending every process of a program name.
//
// Both take their view of the system as functions, so tests give made-up devices and
// processes; the defaults are the real ones (udev, /proc and pidfds).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/PresentDevices.h"
#include "platform/ProcessHandle.h"

namespace installer {

// The hardware-id property is read into a buffer of this many bytes (every id and its
// NUL, and a closing NUL); a device whose ids do not fit is passed over.
inline constexpr size_t kHardwareIdBuffer = 260;

// 1 when a present device matches `hardware_id` and is started and not about to be
// removed, else 0. A device matches when its first hardware id equals `hardware_id`
// ignoring case, contains it, or contains its upper-cased copy (containment is exact).
// An empty id is contained in every id.
int IsHidDeviceStarted(const std::string& hardware_id,
                       const platform::PresentDeviceLister& devices = platform::PresentDevices);

// Lists the ids of the running processes whose program file name equals `name`
// (ignoring case); false when there are none or the list cannot be read.
using ProcessLister = std::function<bool(const std::string& name, std::vector<int>& pids)>;
ProcessLister DefaultProcessLister();
// Opens processes of this user only (a process of another user gives null, as a
// refused open does).
platform::ProcessOpener OwnUserProcessOpener();

// Ends (SIGKILL) every process running the program `exe_name` (a final ".exe" is
// dropped) and waits for each to end. 1 when every one ended or none matched; 0 when
// one could not be opened, had ended before it was examined, or refused the signal.
int EndProcessesByName(const std::string& exe_name, const ProcessLister& lister = DefaultProcessLister(),
                       const platform::ProcessOpener& opener = OwnUserProcessOpener());

}  // namespace installer
