// Two commands of the diagnostics dialog, each run on a worker thread of its own (the
// caller owns and joins it): the USB connection check and the reset of the touch
// data. Both take the selected frame as a device job (MedicDialogState), so no other
// device command runs meanwhile, and end it on every way out.
#pragma once

#include "medic/MedicDialogState.h"

namespace JY_ANE {

// Watches the selected frame for the tuning's check length (300 s): every ten
// seconds the counters of a USBConnectionChecker are judged (EvaluateUsbCounters);
// the stop event (Cancel, the frame gone, the window closing) ends it at once. The
// verdict is shown as advice and as the image of step 1025. Returns true when the
// connection passed; false for a failure, a stop, an open that failed, or no
// selected frame (nothing then happens).
bool RunUsbConnectionCheck(MedicDialogState& state);

// Re-measures the selected frame's reference light (the get-max-light procedure).
// Asks for confirmation with the hint dialog unless the last touch-screen data check
// failed; a refusal or no selected frame ends it with nothing done. Tells the result
// in a message box. Returns true when the measurement succeeded.
bool RunResetTouchScreenData(MedicDialogState& state);

}  // namespace JY_ANE
