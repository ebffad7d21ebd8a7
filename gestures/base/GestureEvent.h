// One recognised gesture as the recogniser posts it and the gesture sink receives it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace JY_KV_Service {

struct GestureEvent {
  int16_t code = 0;       // a gesture code (gestures/base/GestureCodes.h)
  uint16_t argCount = 0;  // number of arguments
  std::vector<double> args;  // positions, distances, angles in touch units; whole numbers as doubles
  uint8_t keep = 0;  // never dropped by the queue's coalescing

  // The arguments that may be read: argCount, but never past the stored ones.
  size_t Count() const { return std::min<size_t>(argCount, args.size()); }
};

}  // namespace JY_KV_Service
