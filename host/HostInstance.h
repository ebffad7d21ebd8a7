// Start-up and single instance of the tray program.
//
// RunHostInstance reads the command line and decides whether this process is the
// first instance of the program in its mode (server or client):
//
//   - the first instance holds the instance lock "OndrelKVServerMutex" (client mode:
//     "OndrelKVServerMutex_Client") and listens on the request channel
//     "OndrelKavrelServer" ("OndrelKavrelServer_Client") while its dialog runs; a
//     request of a later instance reaches `on_request` on the channel's thread;
//   - a later instance hands its request to the first one and ends: "q" sends quit
//     and waits until the first instance has released its lock; "s" sends nothing;
//     any other start sends its code and value (0, 0 for a plain start: show).
//
// The lock is an flock and the channel a platform pipe, both in the user's private
// runtime folder, so only programs of the same user (or root) can drive the tray.
// Server and client instances never meet: their names differ.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/HostCommandLine.h"

namespace host {

// Names of the instance lock and the request channel for the mode.
std::string InstanceLockName(bool client_mode);
std::string InstanceChannelName(bool client_mode);
// The settings file of the mode: "kvclient.xml" or "kvsvrset.xml".
std::string HostSettingsFileName(bool client_mode);

// Process-wide values set from the command line (by RunHostInstance) before the
// dialog exists.
bool ClientMode();
bool HiddenStart();
// The window has been shown once: the hidden start is over.
void ClearHiddenStart();

// What RunHostInstance did.
enum class HostInstanceOutcome {
  kNotAtLogon,       // "startup" given and startup.dat holds 0: ended before the lock
  kRanDialog,        // first instance: the dialog ran and returned
  kNothingToQuit,    // "q" and no instance running: ended at once
  kForwarded,        // later instance: the code and value were sent
  kQuitAfterWait,    // later instance with "q": quit sent, the first one has ended
  kSentNothing,      // later instance with "s": nothing sent
  kNoChannel,        // later instance: the running one took no request within 2 s
};
const char* ToString(HostInstanceOutcome outcome);

struct HostInstanceOptions {
  // A request (code 0..7 and value) of a later instance, on the channel's thread,
  // while the dialog runs. Other codes and malformed messages never arrive here.
  std::function<void(int32_t code, int32_t value)> on_request;
  // Waits `ms` milliseconds: between the polls of a "q" wait (500 ms, no limit) and
  // between the tries to reach a running instance's channel (100 ms, for 2 s).
  // Default: platform::SleepMs.
  std::function<void(uint32_t ms)> wait;
};

// The dialog: runs modally with the parsed command line and returns when the user
// exits. The caller keeps the window texts; nothing is shown here.
using RunDialog = std::function<void(const HostCommandLine& command_line)>;

// Steps of the application object's start and exit: reads `argv` (argv[0] is the
// program), acts as described above, and finally stops the log (ErrorLogImpl). Never
// throws; failures are logged.
HostInstanceOutcome RunHostInstance(const std::vector<std::string>& argv, const RunDialog& run_dialog,
                                    const HostInstanceOptions& options = {});

// Intervals of the waits above.
inline constexpr uint32_t kQuitPollMs = 500;
inline constexpr uint32_t kChannelRetryMs = 100;
inline constexpr uint32_t kChannelRetryLimitMs = 2000;

}  // namespace host
