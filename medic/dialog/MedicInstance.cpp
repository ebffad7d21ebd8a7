/*
 * Makes a process either the one that runs the dialog or one that passes a request to it and ends.
 * RunMedicInstance stores the parsed switches first, then tries the instance lock: taken leads to
 * RunFirstInstance, busy to RunLaterInstance, and an error ends the run with nothing started. The
 * first instance listens on the channel while its dialog runs; a later one reaches it through
 * SendRequest. Whichever path was taken, the error log is stopped last.
 */
#include "medic/dialog/MedicInstance.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/ErrorLogImpl.h"
#include "medic/ReportLog.h"
#include "platform/Clock.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceLock.h"

namespace JY_ANE {
namespace {

// Separate atomics, so a thread can read a switch without LineMutex; the full line holds a string
// and needs the mutex.
std::atomic<bool> g_silent{false};
std::atomic<bool> g_diagnose_only{false};
std::atomic<bool> g_reset_touch_screen_data{false};

std::mutex& LineMutex() {
  static std::mutex mutex;
  return mutex;
}
MedicCommandLine& StoredLine() {
  static MedicCommandLine line;
  return line;
}

// The text goes through "%s" because it can hold system error text, in which a percent sign must
// not be read as a format.
void LogError(const std::string& line) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", line.c_str());
}

void Tell(const MedicInstanceOptions& options, const std::string& line) {
  LogError(line);
  if (options.tell) options.tell(line);
}

// Tries first and waits after, and counts only the waits, not the time spent in Send. A limit of 0
// gives one try and no wait; 2000 in steps of 100 gives tries at waited = 0, 100 and so on up to
// 2000, so 21 tries and 20 waits.
bool SendRequest(int32_t code, uint32_t retry_limit_ms, const std::function<void(uint32_t)>& wait,
                 const MedicInstanceOptions& options) {
  std::string error;
  for (uint32_t waited = 0;; waited += kMedicChannelRetryMs) {
    if (platform::InstanceChannel::Send(kMedicChannelName, {code, 0}, &error)) return true;
    if (waited >= retry_limit_ms) break;
    wait(kMedicChannelRetryMs);
  }
  Tell(options, std::string("KavrelMedic: the running instance takes no request (") + error + "); " +
                    (code == kMedicRequestClose ? "it was not asked to close" : "it was not asked to show itself") +
                    "\n");
  return false;
}

MedicInstanceOutcome RunFirstInstance(const MedicCommandLine& line, platform::InstanceLock& lock,
                                      const RunMedicDialog& run_dialog,
                                      const MedicInstanceOptions& options) {
  // The lock was free, so there is no other instance to close; the dialog is not run and no
  // channel is opened.
  if (line.quit) {
    lock.Release();
    return MedicInstanceOutcome::kNothingToQuit;
  }
  std::string error;
  // The listener captures its own copy of the callback, so it does not depend on the options
  // object.
  auto on_request = options.on_request;
  std::unique_ptr<platform::InstanceChannel> channel = platform::InstanceChannel::Listen(
      kMedicChannelName, kMedicRequestClose,
      [on_request](const platform::InstanceMessage& m) {
        if (on_request) on_request(m.code);
      },
      [](const std::string& text) { LogError("KavrelMedic " + text); }, &error);
  // Not fatal: the dialog still runs, and the lock still keeps a second one from starting.
  if (!channel) LogError("KavrelMedic: no request channel, later starts cannot reach this one: " + error + "\n");
  if (run_dialog) run_dialog(line);
  // The channel goes before the lock: a new first instance must find the name free.
  channel.reset();
  lock.Release();
  // Comes after run_dialog has returned, because the dialog's threads may write to the report log
  // until then.
  ReportLogImpl::Destroy();
  return MedicInstanceOutcome::kRanDialog;
}

MedicInstanceOutcome RunLaterInstance(const MedicCommandLine& line, platform::InstanceLock& lock,
                                      const std::function<void(uint32_t)>& wait,
                                      const MedicInstanceOptions& options) {
  if (!line.quit) {
    return SendRequest(kMedicRequestShow, 0, wait, options) ? MedicInstanceOutcome::kShowSent
                                                            : MedicInstanceOutcome::kNoChannel;
  }
  if (!SendRequest(kMedicRequestClose, kMedicChannelRetryLimitMs, wait, options))
    return MedicInstanceOutcome::kNoChannel;
  for (;;) {
    // Waits before it asks, so even a first instance that ends at once costs one 500 ms poll. The
    // lock, not the delivery of the request, shows that the other process is done.
    wait(kMedicQuitPollMs);
    if (lock.TryAcquire() != platform::InstanceLockStatus::kBusy) break;
  }
  // The lock was taken just as a test; giving it back lets the next start become the first
  // instance.
  lock.Release();
  return MedicInstanceOutcome::kQuitAfterWait;
}

}  // namespace

bool Silent() { return g_silent.load(); }
bool DiagnoseOnly() { return g_diagnose_only.load(); }
bool ResetTouchScreenData() { return g_reset_touch_screen_data.load(); }

MedicCommandLine CurrentMedicCommandLine() {
  std::lock_guard lock(LineMutex());
  return StoredLine();
}

const char* ToString(MedicInstanceOutcome outcome) {
  switch (outcome) {
    case MedicInstanceOutcome::kRanDialog: return "ran the dialog";
    case MedicInstanceOutcome::kNothingToQuit: return "nothing to quit";
    case MedicInstanceOutcome::kShowSent: return "show sent";
    case MedicInstanceOutcome::kQuitAfterWait: return "quit after wait";
    case MedicInstanceOutcome::kNoChannel: return "no channel";
    case MedicInstanceOutcome::kLockFailed: return "lock failed";
  }
  return "?";
}

int ExitStatusOf(MedicInstanceOutcome outcome) {
  switch (outcome) {
    case MedicInstanceOutcome::kRanDialog:
    case MedicInstanceOutcome::kNothingToQuit:
    case MedicInstanceOutcome::kShowSent:
    case MedicInstanceOutcome::kQuitAfterWait: return 0;
    case MedicInstanceOutcome::kNoChannel:
    case MedicInstanceOutcome::kLockFailed: return 1;
  }
  // A value outside the enum counts as a failure.
  return 1;
}

MedicInstanceOutcome RunMedicInstance(const std::vector<std::string>& argv,
                                      const RunMedicDialog& run_dialog,
                                      const MedicInstanceOptions& options) {
  // An empty options.wait falls back to a real sleep; a supplied one can run the retry and quit
  // loops without real time passing.
  const std::function<void(uint32_t)> wait =
      options.wait ? options.wait : [](uint32_t ms) { platform::SleepMs(ms); };
  const MedicCommandLine line = ParseMedicCommandLine(argv);
  // Set before the lock is tried, so the switches hold in whichever path follows and before
  // run_dialog is called.
  g_silent = line.silent;
  g_diagnose_only = line.diagnose_only;
  g_reset_touch_screen_data = line.reset_touch_screen_data;
  {
    std::lock_guard lock(LineMutex());
    StoredLine() = line;
  }

  platform::InstanceLock lock(kMedicInstanceLockName);
  std::string error;
  const platform::InstanceLockStatus status = lock.TryAcquire(&error);
  MedicInstanceOutcome outcome;
  if (status == platform::InstanceLockStatus::kError) {
    // Without the lock this run cannot tell whether another one runs: it does nothing.
    Tell(options, "KavrelMedic: the instance lock " + std::string(kMedicInstanceLockName) +
                      " cannot be taken (" + error + "); not started\n");
    outcome = MedicInstanceOutcome::kLockFailed;
  } else if (status == platform::InstanceLockStatus::kBusy) {
    outcome = RunLaterInstance(line, lock, wait, options);
  } else {
    outcome = RunFirstInstance(line, lock, run_dialog, options);
  }
  // Comes last, since the paths above still write to the error log.
  ErrorLogImpl::Instance().StopLog();
  return outcome;
}

}  // namespace JY_ANE
