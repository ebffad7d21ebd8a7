// Small operations that wrap the system: the inbound reply pipe, the relay program's
// presence and command pipe, process and file information, the display list and the
// window class of a window.
//
// They keep no state of their own. Failures are reported by the result and leave the
// outputs unchanged or empty; only OpenProcessWithDebugPrivilege logs. Facilities the
// platform lacks (version resources, the system's digitizer calibration tool) log once
// that they are not available on this platform and give the failure value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Pipe.h"
#include "platform/WindowQuery.h"

// The relay program's command pipe and its instance lock (a file the relay holds with
// flock while it runs, see RelayLockPaths).
inline constexpr char kRelayPipeName[] = "JYKavrelRelay";
inline constexpr char kRelayLockName[] = "JYKavrelRelayMutex";
// The digitizer service's note pipe (system scope) and the note a relay writes there
// when the user logs off (with its NUL, 13 bytes).
inline constexpr char kRelayNotePipeName[] = "jykavrelforkavrelrelay";
inline constexpr char kRelayLogoffNote[] = "notifylogoff";  // 12 bytes compared
// The longest command SendToRelayPipe sends (the message is at most 1024 bytes).
inline constexpr size_t kRelayCommandMax = 1019;

// Creates the server end of the inbound message pipe `name` (message mode, peers of
// the same user or root only) in the runtime folder of `scope`. nullptr when it cannot
// be created; the caller owns the result.
std::shared_ptr<platform::PipeServer> CreateInboundMessagePipe(
    const std::string& name, platform::PipeScope scope = platform::PipeScope::kUser);

// The relay's lock files, the one the relay takes first: "JYKavrelRelayMutex.lock" in
// the system runtime folder when that folder is usable (machine-wide, so that the
// root service and every user see a user's relay), then the same name in the user's
// runtime folder. Empty when neither folder is usable.
std::vector<std::string> RelayLockPaths();

// True when the relay program runs: one of its lock files is held by another process,
// or exists but may not be opened (a relay of another user). A lock file nobody holds
// is left over and means "not running".
bool IsRelayProgramRunning();

// Sends `command`, its NUL and `value` (int32, little-endian) to the relay's pipe. False
// at once when the command is longer than kRelayCommandMax or no relay listens; a full
// pipe is waited for in 100 ms steps (at most 51); at most 5 attempts in all.
bool SendToRelayPipe(const std::string& command, int32_t value);

// The file name of the program process `pid` runs, in `name`. False only when the
// process list cannot be read; a process that does not exist leaves `name` empty.
bool GetProcessExeName(int pid, std::string& name);

// Every running process whose program file name equals `exe_name` without regard to
// case, in `pids` (ascending). True when at least one was found. Entries that vanish
// while they are read are skipped.
bool FindProcessIdsByName(const std::string& exe_name, std::vector<int>& pids);

// Opens process `pid` for `access` (kept for the callers; only processes of this user
// can be reached). True with `handle` set to the id when the process exists and its
// real user is this process's effective user, root included: root reaches only root's
// processes. Another user's process is refused and logged; no privilege is ever
// raised. The id may be reused once the check is made: a caller that acts on the
// process opens a pidfd first and confirms it still runs after this check.
bool OpenProcessWithDebugPrivilege(int pid, uint32_t access, int& handle);

// The full path of the program process `pid` runs. False when it cannot be read.
bool GetProcessImagePath(int pid, std::string& path);

// Version resources have no counterpart here: both log once and return false.
bool GetProcessFileDescription(int pid, std::string& description);
bool GetFileVersionString(const std::string& path, std::string& version);

// The part of `path` after its last separator ('/' or '\'); the whole text when it has none.
std::string GetFileNameFromPath(const std::string& path);
// The index of the last separator ('/' or '\') of `text`; -1 when there is none.
int32_t FindLastBackslash(const std::string& text);

// The indices (at most 64, ascending) of the process's displays. True when any.
bool ListDisplayIndices(std::vector<int>& indices);

// The system's digitizer calibration tool has no counterpart here: logs once, false.
bool IsDigitizerCalibrationToolRunning();

// The window's real class name; "" for no window or one that no longer exists.
std::string GetWindowClassName(platform::WindowHandle window);
