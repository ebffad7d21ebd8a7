// The tray's status line for a system digitizer that did not open: what is true on
// this machine, short enough for the status box.
//
//   system input off (KAVREL_SYSTEM_INPUT=off)   information: touch output is off by
//                                                the caller's choice (demonstrations)
//   no /dev/uhid                                 error, with the command that loads
//                                                the kernel's uhid module
//   /dev/uhid not writable                       error, with the command that puts the
//                                                user in the group the udev rule names
//   otherwise                                    error: the given generic text
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct DigitizerFacts {
  bool system_input_allowed = true;  // KAVREL_SYSTEM_INPUT is not "off"
  bool node_present = true;          // /dev/uhid exists
  bool node_writable = true;         // this user may write /dev/uhid
};

// The facts of this process and machine.
DigitizerFacts CurrentDigitizerFacts();

// The line for digitizer `index` (0 the first); `generic` is said when none of the
// facts explains the failure. `*is_error` is false only for touch output off by choice.
std::string DigitizerClosedStatus(const DigitizerFacts& facts, int32_t index, const std::string& generic,
                                  bool* is_error);

}  // namespace host
