/*
 * Turns a verdict into readable text: three lookups give the words for state, side and axis, and
 * CheckResultText joins them with the number for the states that need it.
 */
#include "medic/CheckResult.h"

namespace JY_ANE {

const char* CheckStateText(int32_t state) {
  switch (state) {
    case kCheckNormal:
      return "normal";
    case kCheckAmbientHeavy:
      return "ambient_tool_heavy";
    case kCheckConnectionBroken:
      return "connection_broken";
    case kCheckPcbBroken:
      return "pcb_broken";
    case kCheckLightsWeak:
      return "some_lights_weak";
    default:
      return "unknown";
  }
}

const char* CheckSideText(int32_t side) {
  return side == 0 ? "emit" : side == 1 ? "receive" : "";
}

const char* CheckAxisText(int32_t axis) { return axis == 0 ? "x" : axis == 1 ? "y" : ""; }

std::string CheckResultText(const CheckResult& result) {
  std::string text = CheckStateText(result.state);
  // An unknown state takes this path too: a default result gives "unknown", two blanks and 0, as
  // side and axis 2 have empty texts.
  if (result.state != kCheckNormal && result.state != kCheckLightsWeak) {
    text += ' ';
    text += CheckSideText(result.side);
    text += ' ';
    text += CheckAxisText(result.axis);
    text += std::to_string(result.number);
  }
  return text;
}

}  // namespace JY_ANE
