// The engine's output form of one touch event: one point, or one frame begin or end, in
// the touch units of the mapped area (0..32767 per axis). It is the record the TUIO
// output queues, under the gesture layer's names:
//   action = kind, pressure = extraValue, auxInt = extraInt, auxFloat = angle,
//   flags = status, tag = immediateUpdate, toolClass = pointClass.
// A frame begin carries its frame value in x. A default item has id -1 (no point) and
// every other field 0.
//
// The SDK senders describe a point by its action code (down 0, move 1, up 2, anything
// else -1) and the values below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "tuio/TouchPoint.h"

namespace JY_KV_Service {

using PointItem = TouchPoint;

// The item of a touch event: the low 16 bits of its id, its position, size and action,
// the further words as the name table above says.
inline PointItem FromTouchPointData(const TouchPointData& event) { return MakeTouchPoint(event); }

// 0, 1, 2 for down, move, up; -1 for every other action.
int32_t PointItemActionCode(const PointItem& item);

// Six "<number>%d</number>": id, action code, x, y, width, height.
std::string FormatPointItemXml(const PointItem& item);

// Six ints: id, action code, x, y, width, height.
std::vector<ExternalValue> PointItemToValues(const PointItem& item);

// One array of eleven: the six above, then toolClass (int), pressure (double), auxInt
// (int), auxFloat (double), flags (int).
ExternalValue PointItemToValuesEx(const PointItem& item);

// True when id, x, y, width and height are equal (the other fields are not compared).
bool SamePlace(const PointItem& a, const PointItem& b);

// x and width times sx, y and height times sy, each truncated (in double, held at the
// int32 range).
void ScalePointItem(PointItem& item, double sx, double sy);

}  // namespace JY_KV_Service
