// Starting a program as a transient service of a systemd service manager over sd-bus:
// one StartTransientUnit call on org.freedesktop.systemd1.Manager, then the unit's
// main process id read back.
//
// The call is "ssa(sv)a(sa(sv))": the unit name, the job mode "fail", the properties
// Description, Type "exec", CollectMode "inactive-or-failed" and ExecStart, and no
// auxiliary units. ExecStart is "a(sasb)" as the manager reads it: one entry of the
// program's path, its argument vector (argv[0] first) and the ignore-failure flag
// (false).
//
// Nothing throws; the sd-bus objects passed in stay the caller's.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace platform {

// Appends the arguments of the StartTransientUnit call for `unit` running `argv`
// (argv[0] the program's absolute path) to the method call `message`. sd-bus's result:
// 0 or more on success, a negative errno value when the message refuses an argument.
int AppendTransientServiceStart(sd_bus_message* message, const std::string& unit,
                                const std::vector<std::string>& argv);

// Asks the manager at the other end of `bus` to start `unit` running `argv`, then waits
// up to a second for the unit's process to be made. True with its process id in `pid`
// (the process may already have ended: a short program such as a stop request is
// started all the same); false with the reason in `error` when the message cannot be
// built, the manager refuses it, or no process was made.
bool StartTransientService(sd_bus* bus, const std::string& unit, const std::vector<std::string>& argv,
                           int* pid, std::string* error);

}  // namespace platform
