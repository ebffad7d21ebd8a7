// The diagnostics dialog's check of the touch environment: can this system deliver a
// frame's touches as its own touch input? It is the "Check Windows 7 native
// multi-touch" step (label 1007, image 1023, retry button 1049).
//
// The rows of the check, the first failure wins:
//   1  the system edition                       not applicable here
//   2  systems of version 6.2 and later: the relay program runs or the digitizer
//      service (unit kavrel-touchsvc) is active; else the service is started, and
//      100 ms later both are asked again      fails with kNativeTouchRelayMissing
//   3  the virtual digitizer's node (/dev/uhid) is writable, up to 10 tries 100 ms
//      apart (CheckDigitizerDriver)          fails with kNativeTouchDriverMissing
//   4  below version 10: the desktop's multi-touch switch   not applicable here
//   5  a touch-screen input device is present (udev ID_INPUT_TOUCHSCREEN)
//                                            fails with kNativeTouchNoTouchDevice;
//      its service half is not applicable here
// The advice texts are this system's (medic/NativeTouchFacts.h); the report keeps
// the section tag "[CheckWindows7NativeTouch]" that readers of stored reports look for.
//   6  the tablet components                                not applicable here
//   7  the pen and touch settings key                       not applicable here
// A row that is not applicable writes "\t[<row>] not applicable on this system"
// and a reference to the check's description to the report, and counts neither as
// passed nor as failed. When every row that applies passes, text 157 (the
// notes) becomes the advice.
//
// Waits go through the caller's sleep (null: platform::SleepMs); the dialog passes
// SleepUntilDialogCloses. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace JY_ANE {

class INativeTouchFacts;
class MedicDialogState;

using NativeTouchSleep = std::function<void(uint32_t ms)>;

// A sleep that ends early only once the dialog closes (its cancel event). Not the stop
// event: a cancelled USB check sets that one too, and it stays set until the next
// check, which would take the spacing out of every later retry's tries.
NativeTouchSleep SleepUntilDialogCloses(MedicDialogState& state);

// The process-wide flag of systems of version 6.1 and later: read from the system
// version (foundation's GetOsVersionInfo); when the version cannot be read the flag
// keeps its last value (false before the first read). Returns the flag.
bool UpdateWindows7Flag();
// The flag as last read.
bool Windows7Flag();
// Forgets the flag (tests only).
void ResetWindows7FlagForTesting();

// The dialog's step: writes "[CheckWindows7NativeTouch]\n"; below version 6.1 (see
// UpdateWindows7Flag) nothing else happens. Otherwise enables label 1007, runs
// CheckNativeTouch, shows the pass or fail image at 1023, writes
// "[CheckWindows7NativeTouch SUCCESS]\n" or "[CheckWindows7NativeTouch FAIL]\n", and
// shows the retry button 1049 after a failure (hides it after a pass).
void CheckNativeTouchStep(MedicDialogState& state, INativeTouchFacts& facts,
                          const NativeTouchSleep& sleep = nullptr);

// The rows above; true when every applicable row passed. A failure shows its advice
// (row 5: none).
bool CheckNativeTouch(MedicDialogState& state, INativeTouchFacts& facts,
                      const NativeTouchSleep& sleep = nullptr);

// Row 3: up to 10 tries, 100 ms apart, whether the virtual digitizer's node is
// writable. True at the first writable answer.
bool CheckDigitizerDriver(INativeTouchFacts& facts, const NativeTouchSleep& sleep = nullptr);

// Starts the digitizer service and waits while it is pending (a failure is logged by
// the service control). True when it runs.
bool StartDigitizerService(INativeTouchFacts& facts);

// The start-up warning about another maker's pointer driver: that driver has no
// counterpart here, so it writes the not-applicable line and shows nothing.
void CheckOtherPointerDriver(MedicDialogState& state);

}  // namespace JY_ANE
