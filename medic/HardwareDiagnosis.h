// The hardware stage of a diagnosis, run on the diagnose thread once the frame's bulk
// interface is known to open: the frame is opened as a screen doctor, its monitor's
// admission awaited, the power supply tested, a burst of frames recorded into
// Report/<serial>.jyg and judged, and from the verdict the "Check touchscreen data"
// and "Check ambient light" steps decided. When the touch data look wrong the frame's
// reference light is measured again once and the frames sampled again. A failed read
// of a frame that is still there opens it again and samples again (at most
// kSamplingReadRetries times); a frame that has gone ends the stage as cancelled.
//
// Every wait takes its limit from the dialog state's tuning and ends early on the
// cancel event; the doctor is closed and destroyed on every way out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "medic/MedicDialogState.h"
#include "medic/ScreenDoctor.h"

namespace JY_ANE {

inline constexpr int kDiagnosePassed = 0;
inline constexpr int kDiagnoseFailed = 1;     // a problem was found; its advice is shown
inline constexpr int kDiagnoseCancelled = 2;  // cancelled or aborted
// Samplings started again after a failed read of a frame still there (the device
// layer's reopen tries).
inline constexpr int kSamplingReadRetries = 10;

using ScreenDoctorFactory = std::function<std::unique_ptr<IScreenDoctor>()>;

// Diagnoses the frame at `path` whose serial is `serial` (which names the report
// files only when it is a safe file name: an unsafe one fails the data step with the
// "Open file" advice). Returns kDiagnosePassed, kDiagnoseFailed or kDiagnoseCancelled.
int DiagnoseHardware(MedicDialogState& state, const std::wstring& path, const std::string& serial);
// The same with the doctor `make_doctor` builds (tests script one).
int DiagnoseHardware(MedicDialogState& state, const std::wstring& path, const std::string& serial,
                     const ScreenDoctorFactory& make_doctor);

}  // namespace JY_ANE
