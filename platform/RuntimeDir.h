// The per-user runtime folder that holds the suite's pipe sockets.
//
// Chosen as: $KAVREL_RUNTIME_DIR when set; else run/ under the test root
// (platform/Paths.h) when there is one; else $XDG_RUNTIME_DIR/kavrel when
// XDG_RUNTIME_DIR is set; else /tmp/kavrel-<user name>. The folder is created with
// mode 0700 when missing. An existing folder is used only when it is a real folder
// (not a symbolic link), owned by the effective user and closed to group and others;
// anything else is refused, since another user could then plant or reach sockets.
#pragma once

#include <string>

namespace platform {

// The runtime folder, ending with '/'. On failure returns "" and, when `error` is
// given, a text that names the folder and the reason.
std::string RuntimeDir(std::string* error = nullptr);

// Checks (and creates when missing) `path` as described above. True when usable.
bool PreparePrivateDir(const std::string& path, std::string* error = nullptr);

// The system runtime folder shared by the digitizer service and the suite's programs:
// $KAVREL_SYSTEM_RUNTIME_DIR when set, else system/ under the test root (made private
// when missing), else /run/kavrel (made by the service unit for
// the suite's group, mode 3770: set-group-id and sticky, so a member removes or
// replaces only its own sockets). It is never created here. It is used only when it is
// a real folder (not a symbolic link), owned by root or the effective user, and closed
// to others (group access is allowed). Ends with '/'; "" on failure, with the reason
// in `error` when given.
std::string SystemRuntimeDir(std::string* error = nullptr);

}  // namespace platform
