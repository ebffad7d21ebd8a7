// The reverse and rotation steps of the output mapping, and the tables the
// configuration's `reverse` and `orientation` indices select them from.
//
// Both work in output units on a W x H range (the output mapping passes
// W = H = 32768). A reverse mirrors a position; a rotation turns a whole point
// record: its centre, its size, its box centre and its box size. All functions are
// pure and thread-safe.
#pragma once

#include <cstdint>

#include "records/TouchEventRecords.h"

namespace parser {

using ReverseFunction = void (*)(float* x, float* y, uint32_t width, uint32_t height);
using RotateFunction = void (*)(FramePoint& point, uint32_t width, uint32_t height);

void ReverseNone(float* x, float* y, uint32_t width, uint32_t height);
void ReverseX(float* x, float* y, uint32_t width, uint32_t height);   // x = W - x
void ReverseY(float* x, float* y, uint32_t width, uint32_t height);   // y = H - y
void ReverseXY(float* x, float* y, uint32_t width, uint32_t height);  // both

void RotateNone(FramePoint& point, uint32_t width, uint32_t height);
// (x, y) -> (H - y, x); sizes swap ("portrait").
void Rotate90(FramePoint& point, uint32_t width, uint32_t height);
// (x, y) -> (W - x, H - y); sizes stay ("landscape_flipped").
void Rotate180(FramePoint& point, uint32_t width, uint32_t height);
// (x, y) -> (y, W - x); sizes swap ("portrait_flipped").
void Rotate270(FramePoint& point, uint32_t width, uint32_t height);

// The table entries: 0 none, 1 only x, 2 only y, 3 both; 0 landscape, 1 portrait,
// 2 landscape flipped, 3 portrait flipped. An index outside 0..3 gives the "none"
// entry (the selection a screen starts with).
ReverseFunction ReverseFor(int32_t index);
RotateFunction RotationFor(int32_t index);

}  // namespace parser
