// The environment every test program and test script starts from, whatever the
// caller exported: a private root folder of its own (KAVREL_TEST_ROOT) under which
// the runtime, system runtime, registry and data folders lie (platform/Paths.h), and
// nothing of the caller's machine, user or earlier runs.
//
// A clean start:
//   - removes every KAVREL_* variable but KAVREL_SYSTEM_INPUT (whether tests may send
//     input to the desktop is the caller's choice; "off" when the caller set none)
//     and KAVREL_UPDATE_GOLDEN (a
//     developer's request to rewrite golden files): the folder settings (data,
//     registry, runtime, system runtime, home) so that the root's folders stand, and
//     the settings that pick a frame, displays or a system version;
//   - sets KAVREL_SYSTEM_ROOT to an empty folder under the root (no test reaches the
//     machine's service manager or its files), KAVREL_COMPANION_TOOLS empty (the
//     engine ends none of the user's programs), HOME and the XDG base folders to
//     folders under the root, and removes every other XDG_* variable (the caller's
//     desktop session);
//   - marks the root as made here, so that a test program that a test starts (itself
//     again, a helper program, a script's program) keeps the environment the test
//     gave it, including the settings the test made for it, and only takes a fresh
//     root of its own.
//
// The root is mode 0700 under $TMPDIR (default /tmp) and named kavrel-test-XXXXXX.
#pragma once

#include <string>

namespace testenv {

// True when KAVREL_TEST_ROOT names a root that a clean start made (a private folder
// of this user holding the mark): the process was started by a test.
bool StartedByTest();

// Makes a fresh root, sets KAVREL_TEST_ROOT to it and, unless `keep_environment`,
// cleans the environment as above. Returns the root ("" and `*error` on failure, with
// the environment untouched). Call it before any thread starts.
std::string StartCleanEnvironment(bool keep_environment, std::string* error);

// Removes a root made by StartCleanEnvironment.
void RemoveRoot(const std::string& root);

// The machine's load for a failure message: "machine load 6.72 2.64 0.97 6/209 (8
// processors)", the text of /proc/loadavg ("machine load unknown" without it). A test
// that waits on a real clock, a frame or another program fails on a busy machine
// first; the load tells a reader whether it was starved. Every test program adds it
// to each failure, and kavrel_test_env to a failed command.
std::string MachineLoad();

}  // namespace testenv
