/*
 * Settles which of two roles a process plays and carries that role out. RunHostInstance parses the
 * arguments, publishes the mode and hidden-start flags, and tries the instance lock; a busy lock
 * leads to RunLaterInstance, a free or faulty one to RunFirstInstance. The first instance opens
 * its request channel, runs the dialog and then gives up channel and lock in that order, while a
 * later one talks to that channel through SendRequest. Lock and channel names come from the same
 * mode flag, so both sides must derive them alike.
 */
#include "host/HostInstance.h"

#include <atomic>
#include <memory>

#include "foundation/ErrorLogImpl.h"
#include "host/StartupFlag.h"
#include "platform/Clock.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceLock.h"

namespace host {
namespace {

std::atomic<bool> g_client_mode{false};
std::atomic<bool> g_hidden_start{false};

void LogError(const std::string& line) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  // The text is passed as an argument to "%s", so a percent sign in a path or system message is
  // not read as a format directive.
  ErrorLogImpl::Instance().Write("%s", line.c_str());
}

// Sends one request to the running instance, trying for kChannelRetryLimitMs: the
// first instance takes its lock a moment before its channel listens.
bool SendRequest(const std::string& channel, int32_t code, int32_t value,
                 const std::function<void(uint32_t)>& wait) {
  std::string error;
  // Tries at 0, 100, ... 2000 ms make 21 sends with 20 waits between them. Time spent inside Send
  // is not counted.
  for (uint32_t waited = 0;; waited += kChannelRetryMs) {
    if (platform::InstanceChannel::Send(channel, {code, value}, &error)) return true;
    if (waited >= kChannelRetryLimitMs) break;
    wait(kChannelRetryMs);
  }
  LogError("KavrelHost: the running instance takes no request (" + error + "); code " +
           std::to_string(code) + " not sent\n");
  return false;
}

HostInstanceOutcome RunFirstInstance(const HostCommandLine& line, platform::InstanceLock& lock,
                                     const RunDialog& run_dialog, const HostInstanceOptions& options) {
  // No running instance was found, so a quit has no receiver; the dialog is not started just to be
  // closed.
  if (line.quit) {
    lock.Release();
    return HostInstanceOutcome::kNothingToQuit;
  }
  std::string error;
  // The channel's callback gets its own copy of the function and does not refer back to `options`.
  auto on_request = options.on_request;
  std::unique_ptr<platform::InstanceChannel> channel = platform::InstanceChannel::Listen(
      InstanceChannelName(line.client_mode), kHighestRequestCode,
      [on_request](const platform::InstanceMessage& m) {
        if (on_request) on_request(m.code, m.value);
      },
      [](const std::string& text) { LogError("KavrelHost " + text); }, &error);
  // The dialog still runs without a channel; later starts then use up their tries and end with
  // kNoChannel.
  if (!channel) LogError("KavrelHost: no request channel, later starts cannot reach this one: " + error + "\n");
  if (run_dialog) run_dialog(line);
  // The channel goes before the lock: a new first instance must find the name free.
  channel.reset();
  lock.Release();
  return HostInstanceOutcome::kRanDialog;
}

HostInstanceOutcome RunLaterInstance(const HostCommandLine& line, platform::InstanceLock& lock,
                                     const std::function<void(uint32_t)>& wait) {
  const std::string channel = InstanceChannelName(line.client_mode);
  // Tested before quit: a command line with both flags set sends nothing.
  if (line.hidden_start) return HostInstanceOutcome::kSentNothing;
  if (line.quit) {
    if (!SendRequest(channel, kRequestQuit, 0, wait)) return HostInstanceOutcome::kNoChannel;
    // Until the running instance has ended, however long that takes.
    for (;;) {
      wait(kQuitPollMs);
      // A lock error ends the loop as well as success, so a lock that cannot be checked does not
      // keep this process polling forever. If the first instance ends after 1200 ms, the poll at
      // 1500 ms sees it.
      if (lock.TryAcquire() != platform::InstanceLockStatus::kBusy) break;
    }
    // The lock was taken just to learn that the other instance ended; it is given back so that the
    // next start can be the first instance.
    lock.Release();
    return HostInstanceOutcome::kQuitAfterWait;
  }
  if (!SendRequest(channel, line.code, line.value, wait)) return HostInstanceOutcome::kNoChannel;
  return HostInstanceOutcome::kForwarded;
}

}  // namespace

std::string InstanceLockName(bool client_mode) {
  return client_mode ? "OndrelKVServerMutex_Client" : "OndrelKVServerMutex";
}

std::string InstanceChannelName(bool client_mode) {
  return client_mode ? "OndrelKavrelServer_Client" : "OndrelKavrelServer";
}

std::string HostSettingsFileName(bool client_mode) {
  return client_mode ? "kvclient.xml" : "kvsvrset.xml";
}

bool ClientMode() { return g_client_mode.load(); }
bool HiddenStart() { return g_hidden_start.load(); }
void ClearHiddenStart() { g_hidden_start = false; }

const char* ToString(HostInstanceOutcome outcome) {
  switch (outcome) {
    case HostInstanceOutcome::kNotAtLogon: return "not at logon";
    case HostInstanceOutcome::kRanDialog: return "ran the dialog";
    case HostInstanceOutcome::kNothingToQuit: return "nothing to quit";
    case HostInstanceOutcome::kForwarded: return "forwarded";
    case HostInstanceOutcome::kQuitAfterWait: return "quit after wait";
    case HostInstanceOutcome::kSentNothing: return "sent nothing";
    case HostInstanceOutcome::kNoChannel: return "no channel";
  }
  // Reached for a value outside the enum. The switch has no default, which lets compilers warn
  // about an outcome without a text.
  return "?";
}

HostInstanceOutcome RunHostInstance(const std::vector<std::string>& argv, const RunDialog& run_dialog,
                                    const HostInstanceOptions& options) {
  const std::function<void(uint32_t)> wait =
      options.wait ? options.wait : [](uint32_t ms) { platform::SleepMs(ms); };
  const HostCommandLine line = ParseHostCommandLine(argv);
  g_hidden_start = line.hidden_start;
  g_client_mode = line.client_mode;

  HostInstanceOutcome outcome;
  if (line.start_at_logon && ReadStartupFlag() == 0) {
    outcome = HostInstanceOutcome::kNotAtLogon;
  } else {
    // Scoped to this branch, so the lock object is destroyed before the log is stopped below.
    platform::InstanceLock lock(InstanceLockName(line.client_mode));
    std::string error;
    const platform::InstanceLockStatus status = lock.TryAcquire(&error);
    if (status == platform::InstanceLockStatus::kError)
      LogError("KavrelHost: instance lock not available (" + error + "); running as the first instance\n");
    // kError counts as free: a start is not refused because the lock could not be checked.
    outcome = status == platform::InstanceLockStatus::kBusy
                  ? RunLaterInstance(line, lock, wait)
                  : RunFirstInstance(line, lock, run_dialog, options);
  }
  // The exit step of the application object.
  ErrorLogImpl::Instance().StopLog();
  return outcome;
}

}  // namespace host
