// Start-up and single instance of KavrelMedic.
//
// RunMedicInstance reads the command line into the process-wide switches and decides
// whether this process is the first KavrelMedic of the user:
//
//   - the first instance holds the instance lock "OndrelKavrelMedicMutex" and listens
//     on the request channel "OndrelKavrelMedic" while its dialog runs: code 0 asks
//     it to show itself, code 1 to close; they reach `on_request` on the channel's
//     thread. With "q" and no instance running it ends at once.
//   - a later instance sends one show request (0) and ends, whether or not it was
//     taken; with "q" it sends the close request (1) and then waits, polling every
//     500 ms without a limit, until the first instance has released its lock.
//   - a request the running instance did not take, and a lock that cannot be taken
//     at all (the runtime folder is not usable), are told and end the run with
//     status 1; without the lock no second dialog runs as if it were the first.
//
// The lock is an flock and the channel a platform pipe in the user's private runtime
// folder, so only programs of the same user (or root) reach the running instance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "medic/dialog/MedicCommandLine.h"

namespace JY_ANE {

inline constexpr char kMedicInstanceLockName[] = "OndrelKavrelMedicMutex";
inline constexpr char kMedicChannelName[] = "OndrelKavrelMedic";

enum MedicRequestCode : int32_t {
  kMedicRequestShow = 0,
  kMedicRequestClose = 1,
};

// The switches, set by RunMedicInstance before the dialog exists; any thread reads
// them afterwards.
bool Silent();
bool DiagnoseOnly();
bool ResetTouchScreenData();
// The command line of this run (as RunMedicInstance read it).
MedicCommandLine CurrentMedicCommandLine();

enum class MedicInstanceOutcome {
  kRanDialog,      // first instance: the dialog ran and returned
  kNothingToQuit,  // "q" and no instance running: ended at once
  kShowSent,       // later instance: the show request was sent
  kQuitAfterWait,  // later instance with "q": close sent, the first one has ended
  kNoChannel,      // later instance: the running one took no request
  kLockFailed,     // the instance lock could not be taken: nothing ran
};
const char* ToString(MedicInstanceOutcome outcome);
// The program's exit status for `outcome`: 1 when the request could not be handed to
// the running instance or the instance lock failed, else 0.
int ExitStatusOf(MedicInstanceOutcome outcome);

struct MedicInstanceOptions {
  // A request (0 or 1) of a later instance, on the channel's thread, while the
  // dialog runs. Other codes and malformed messages never arrive here.
  std::function<void(int32_t code)> on_request;
  // Waits `ms` milliseconds: between the polls of a "q" wait and between the tries to
  // hand the close request over. Default: platform::SleepMs.
  std::function<void(uint32_t ms)> wait;
  // Told (besides the error log) why the run ends without doing what was asked: the
  // lock failed, or the running instance took no request. The program prints it.
  std::function<void(const std::string& text)> tell;
};

using RunMedicDialog = std::function<void(const MedicCommandLine& line)>;

// The application object's start and exit: reads `argv` (argv[0] is the program),
// acts as described above and, after a dialog ran, destroys the report log (the
// caller has stopped every thread of the dialog by then). Never throws; failures are
// logged.
MedicInstanceOutcome RunMedicInstance(const std::vector<std::string>& argv,
                                      const RunMedicDialog& run_dialog,
                                      const MedicInstanceOptions& options = {});

inline constexpr uint32_t kMedicQuitPollMs = 500;
// The close request is tried for 2 s (the first instance takes its lock a moment
// before its channel listens); the show request once.
inline constexpr uint32_t kMedicChannelRetryMs = 100;
inline constexpr uint32_t kMedicChannelRetryLimitMs = 2000;

}  // namespace JY_ANE
