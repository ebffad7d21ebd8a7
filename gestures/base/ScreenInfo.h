// What the SDK clients are told of one touch screen: attached or detached, how the
// engine classifies it, its serial, its physical size and its place in its layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gestures/base/ExternalValue.h"

namespace JY_KV_Service {

struct ScreenInfo {
  int32_t event = 1;       // 0 attached, 1 detached
  int32_t screenType = 0;  // 0 single screen, 1 composite member, 2 multi-display member
  std::string serial;
  int32_t widthMm = -1;   // -1 unknown
  int32_t heightMm = -1;  // -1 unknown
  // Single screen 0, 0, 1, 1; composite member 0, 0 and two values of its composite
  // configuration; multi-display member the four values of its display entry.
  std::array<uint8_t, 4> layout{0, 0, 1, 1};

  // Nine values: event, screenType (ints), serial (string), widthMm, heightMm and the
  // four layout bytes (ints 0..255).
  std::vector<ExternalValue> ToValues() const;
};

}  // namespace JY_KV_Service
