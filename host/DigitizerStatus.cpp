/*
 * Turns three yes/no facts about touch output into one status line. The first fact that explains
 * the failure wins, tested from the user's own setting down to device permissions, with the
 * caller's generic text as the fallback.
 */
#include "host/DigitizerStatus.h"

#include "platform/InputSender.h"
#include "platform/TouchInputFacts.h"

namespace host {

DigitizerFacts CurrentDigitizerFacts() {
  DigitizerFacts facts;
  facts.system_input_allowed = platform::SystemInputAllowed();
  facts.node_present = platform::IsUhidPresent();
  facts.node_writable = platform::IsUhidWritable();
  return facts;
}

std::string DigitizerClosedStatus(const DigitizerFacts& facts, int32_t index, const std::string& generic,
                                  bool* is_error) {
  *is_error = true;
  std::string line;
  if (!facts.system_input_allowed) {
    *is_error = false;
    line = "touch output off (KAVREL_SYSTEM_INPUT=off)";
  } else if (!facts.node_present) {
    line = "fail: no /dev/uhid; run: sudo modprobe uhid";
  } else if (!facts.node_writable) {
    line = "fail: /dev/uhid not writable; run: sudo adduser $USER plugdev";
  } else {
    line = generic;
  }
  // Index 0 gives the bare line; index 1 puts "digitizer [1] " in front of it.
  return index != 0 ? "digitizer [" + std::to_string(index) + "] " + line : line;
}

}  // namespace host
