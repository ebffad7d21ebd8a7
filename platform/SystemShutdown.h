// Whether the system is on its way down (a shutdown or reboot) rather than the user
// logging off: logind's "PreparingForShutdown" property.
#pragma once

namespace platform {

// True while logind prepares a shutdown or reboot. False when it does not, and when
// logind cannot be asked (no system bus, no logind): the end of a session is then
// taken for a log-off.
bool SystemPreparingForShutdown();

}  // namespace platform
