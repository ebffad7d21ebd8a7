// Reading the arguments of a gesture event, and its form for SDK clients.
//
// Arguments are in touch units (0..32767 per axis of the mapped desktop area), laid
// out by gesture family (P, A, B are points (x, y)):
//   0, 85, 90                               none
//   1-9, 13-16, 29-31, 55-59, 86-89         P
//   54                                      P, a second point
//   10-12                                   P, a size (width, height)
//   17-24, 60-63                            P, the move vector (|dx|, |dy|)
//   25-28, 32, 35, 36, 39, 64               A, B
//   33, 34                                  a distance, one further value, A, B
//   37, 38                                  an angle, A, B
//   40-48                                   a reference point, A, B
//   49-52                                   a reference point, A, B, the move vector
//   65-77                                   four points
//   78-81                                   four points, the move vector
//   82-84                                   one real value
//
// No accessor reads past an event's argument count: with too few arguments a
// position or distance accessor returns false and writes nothing, an amount accessor
// gives 0. Whole-number outputs are truncated and held at the int32 range (a NaN
// gives 0). Millimetres use the gesture scale of the desktop mapping.
#pragma once

#include <cstdint>
#include <string>

#include "gestures/base/GestureEvent.h"

namespace JY_KV_Service {

// The code a gesture has for SDK clients; -1 when it has none.
int32_t SdkGestureCode(int32_t code);

// The SDK form of an event: its code for SDK clients and its arguments in desktop
// pixels (positions rotated for the display and mapped with origin; vectors and sizes
// swapped for a turned display and scaled, not truncated). A code without an SDK code
// gives code -1 with no arguments. A short event converts only the pairs it has.
GestureEvent GestureToSdk(const GestureEvent& event);

// An event in SDK form written as numbers: "<number>%d</number>" with its code,
// "<number>%d</number>" with n = min(argument count, 6), then n arguments each as
// "<number>%f</number>".
std::string SdkGestureNumbers(const GestureEvent& sdk_event);

// Amount accessors: (event, previous event, out x, out y) -> amount. All but
// GestureAmountNearParallelShift set both outputs to 0.
double GestureAmountNone(const GestureEvent& event, const GestureEvent* previous, int32_t& x, int32_t& y);
// The first argument (the angle of 37, 38).
double GestureAmountFirst(const GestureEvent& event, const GestureEvent* previous, int32_t& x, int32_t& y);
// The first argument truncated, in millimetres (33, 34).
double GestureAmountFirstMm(const GestureEvent& event, const GestureEvent* previous, int32_t& x, int32_t& y);
// The length of the move vector truncated, in millimetres: args 2, 3 (17-24), 6, 7
// (49-52), 8, 9 (78-81).
double GestureAmountVectorMm(const GestureEvent& event, const GestureEvent* previous, int32_t& x, int32_t& y);
double GestureAmountNearParallelMm(const GestureEvent& event, const GestureEvent* previous, int32_t& x,
                                   int32_t& y);
double GestureAmountMultiMm(const GestureEvent& event, const GestureEvent* previous, int32_t& x, int32_t& y);
// 0; the outputs are the change of point A since the previous event (truncated),
// converted as a desktop position (45). Both 0 without a previous event of 4 arguments.
double GestureAmountNearParallelShift(const GestureEvent& event, const GestureEvent* previous, int32_t& x,
                                      int32_t& y);

// Position accessors: (event, selector 1..4, out x, out y) -> false when the event has
// too few arguments. Except for GesturePositionFirst, a selector outside 1..4 writes
// nothing and returns true.
bool GesturePositionFirst(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);  // P
// 1 the upper of A and B (smaller y; A when equal), 2 B, 3 their midpoint, 4 A.
bool GesturePositionTwo(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
// The midpoint of A and B (args 0-3).
bool GesturePositionMid(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
// The midpoint of args 2-3 and 4-5.
bool GesturePositionSplit(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
// The midpoint of args 1-2 and 3-4.
bool GesturePositionRotate(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
// 1 the upper of A and B, 2 A, 3 the reference point, 4 B (needs 6; the move form 8).
bool GesturePositionNearParallel(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
bool GesturePositionNearParallelMove(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
// The point of that number (needs 8; the move form 10).
bool GesturePositionMulti(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);
bool GesturePositionMultiMove(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y);

// Distances in touch units: between args 2-3 and 4-5 (needs 6), between args 0-1 and
// 2-3 (needs 4). False when too few arguments.
bool GestureDistanceAB(const GestureEvent& event, double& distance);
bool GestureDistanceFirstTwo(const GestureEvent& event, double& distance);

// mm x gesture scale, truncated and held at the int32 range; a NaN gives 0.
int32_t MillimetresToUnits(double mm);

}  // namespace JY_KV_Service
