/*
 * Mirrors positions and turns point records in place, with one function per configuration index.
 * RotationFor and ReverseFor hand out plain function pointers, so a caller can select once and
 * call per point without testing the index again.
 */
#include "parser/CoordinateTransforms.h"

#include <utility>

namespace parser {

void ReverseNone(float*, float*, uint32_t, uint32_t) {}

void ReverseX(float* x, float*, uint32_t width, uint32_t) {
  *x = static_cast<float>(width) - *x;
}

void ReverseY(float*, float* y, uint32_t, uint32_t height) {
  *y = static_cast<float>(height) - *y;
}

void ReverseXY(float* x, float* y, uint32_t width, uint32_t height) {
  ReverseX(x, y, width, height);
  ReverseY(x, y, width, height);
}

void RotateNone(FramePoint&, uint32_t, uint32_t) {}

// The old x is saved before it is overwritten, because y needs it. With height 100, (10, 30)
// becomes (70, 10).
void Rotate90(FramePoint& p, uint32_t, uint32_t height) {
  const float h = static_cast<float>(height);
  const float x = p.x;
  p.x = h - p.y;
  p.y = x;
  const float bx = p.box_center_x;
  p.box_center_x = h - p.box_center_y;
  p.box_center_y = bx;
  std::swap(p.width, p.height);
  std::swap(p.box_width, p.box_height);
}

void Rotate180(FramePoint& p, uint32_t width, uint32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  p.x = w - p.x;
  p.y = h - p.y;
  p.box_center_x = w - p.box_center_x;
  p.box_center_y = h - p.box_center_y;
}

// With width 100, (70, 10) becomes (10, 30), which undoes Rotate90 on a square range.
void Rotate270(FramePoint& p, uint32_t width, uint32_t) {
  const float w = static_cast<float>(width);
  const float x = p.x;
  p.x = p.y;
  p.y = w - x;
  const float bx = p.box_center_x;
  p.box_center_x = p.box_center_y;
  p.box_center_y = w - bx;
  std::swap(p.width, p.height);
  std::swap(p.box_width, p.box_height);
}

// The range test comes before the table access, so a negative or too large index never reads
// outside kTable.
ReverseFunction ReverseFor(int32_t index) {
  static constexpr ReverseFunction kTable[4] = {ReverseNone, ReverseX, ReverseY, ReverseXY};
  return index >= 0 && index < 4 ? kTable[index] : ReverseNone;
}

RotateFunction RotationFor(int32_t index) {
  static constexpr RotateFunction kTable[4] = {RotateNone, Rotate90, Rotate180, Rotate270};
  return index >= 0 && index < 4 ? kTable[index] : RotateNone;
}

}  // namespace parser
