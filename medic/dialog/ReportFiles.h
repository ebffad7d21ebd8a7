// The files packed into the report archive after a completed diagnosis.
#pragma once

#include <string>
#include <vector>

namespace JY_ANE {

class MedicDialogState;

// In this order: every dump of the run, the report log, "KavrelBVK.report" of the
// Report folder (whether or not it exists), every event-record file, and the error
// signal file of `serial` (the frame shown in the combo box) when gzip can open it.
std::vector<std::string> CollectReportFiles(const MedicDialogState& state,
                                            const std::string& serial);

}  // namespace JY_ANE
