// The engine's output form of one touch event: one point, or one frame begin or end, in
// the touch units of the mapped area (0..32767 per axis). It is the record the TUIO
// output queues, under the gesture layer's names:
//   action = kind, pressure = extraValue, auxInt = extraInt, auxFloat = angle,
//   flags = status, tag = immediateUpdate, toolClass = pointClass.
// A frame begin carries its frame value in x.
#pragma once

#include "tuio/TouchPoint.h"

namespace JY_KV_Service {

using PointItem = TouchPoint;

}  // namespace JY_KV_Service
