// Files of a systemd service under a system root (platform::SystemRoot(): "/" unless
// KAVREL_SYSTEM_ROOT names another folder), shared by the suite's service installers:
//   etc/systemd/system/<unit>                          the unit
//   etc/systemd/system/multi-user.target.wants/<unit>  its enable link
//   etc/tmpfiles.d/kavrel.conf                         the system runtime folder
//   etc/sysusers.d/kavrel.conf                         the suite's group
// systemd-sysusers and systemd-tmpfiles run only under "/".
//
// Errors are return values (false); the reason is errno where the call says so.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr char kTmpfilesLine[] = "d /run/kavrel 3770 root kavrel\n";
inline constexpr char kSysusersLine[] = "g kavrel\n";

// Writes `text` to `path` through a temporary file beside it and a rename, with `mode`;
// makes the missing folders (0755). False (errno set) when any step fails; the old file
// then stays as it was.
bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode = 0644);

// The enable link of `unit` (multi-user.target) under `root`, and where it points.
std::string UnitWantsLink(const std::string& root, const std::string& unit);
std::string UnitLinkTarget(const std::string& unit);
// Makes the enable link (replacing one that is there). False (errno set) on failure.
bool MakeUnitWantsLink(const std::string& root, const std::string& unit);
// True when the enable link is there and points at the unit.
bool UnitWantsLinkPointsAtUnit(const std::string& root, const std::string& unit);

// A path for ExecStart: plain, or quoted with its specials escaped.
std::string UnitExecPath(const std::string& path);

// Writes the shared group and runtime-folder files under `root` and, under "/", runs
// systemd-sysusers and systemd-tmpfiles on them. False when a file could not be written;
// a tool that fails adds its reason to `tool_errors` (when given).
bool WriteSharedServiceFiles(const std::string& root, std::vector<std::string>* tool_errors = nullptr);

// Runs a system tool (absolute path) to its end. False (logged by the caller's choice)
// when it cannot be started or ends with a code other than 0; the reason in `error`.
bool RunSystemTool(const std::vector<std::string>& argv, std::string* error = nullptr);
