// The verdict of a frame sampling: state, side, axis and number, with their texts.
//
//   state  0 "normal", 1 "ambient_tool_heavy", 2 "connection_broken", 3 "pcb_broken",
//          4 "some_lights_weak", 5 "unknown"
//   side   0 "emit", 1 "receive", 2 ""       axis  0 "x", 1 "y", 2 ""
// The number is a board index for states 2 and 3, the count of weak LED lines for
// state 4, and 0 otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace JY_ANE {

enum CheckState : int32_t {
  kCheckNormal = 0,
  kCheckAmbientHeavy = 1,
  kCheckConnectionBroken = 2,
  kCheckPcbBroken = 3,
  kCheckLightsWeak = 4,
  kCheckUnknown = 5,
};

struct CheckResult {
  int32_t state = kCheckUnknown;
  int32_t side = 2;
  int32_t axis = 2;
  int32_t number = 0;

  bool operator==(const CheckResult&) const = default;
};

// The texts above; a value outside the table gives "unknown" (state) or "".
const char* CheckStateText(int32_t state);
const char* CheckSideText(int32_t side);
const char* CheckAxisText(int32_t axis);

// The state's text and, for states other than 0 and 4, a blank, the side's text, a
// blank, the axis's text and the number in decimal ("pcb_broken emit x2",
// "ambient_tool_heavy  0").
std::string CheckResultText(const CheckResult& result);

}  // namespace JY_ANE
