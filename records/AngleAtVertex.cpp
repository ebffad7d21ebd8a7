/*
 * Finds the angle from three squared side lengths, without needing the direction of either arm.
 */
#include "records/AngleAtVertex.h"

#include <algorithm>
#include <cmath>

double AngleAtVertex(float x1, float y1, float x2, float y2, float vx, float vy) {
  const float ax = x1 - vx;
  const float ay = y1 - vy;
  const float bx = x2 - vx;
  const float by = y2 - vy;
  const float a = ax * ax + ay * ay;
  const float b = bx * bx + by * by;
  if (static_cast<double>(a) <= 1e-8 || static_cast<double>(b) <= 1e-8) return 0.0;
  const float cx = x1 - x2;
  const float cy = y1 - y2;
  const float c = cx * cx + cy * cy;
  // For (1, 0) and (0, 1) about the origin, a = b = 1 and c = 2, so the result is pi/2.
  const double cosine = (static_cast<double>(a) + b - c) /
                        (2.0 * std::sqrt(static_cast<double>(a) * b) + 1e-8);
  return std::acos(std::clamp(cosine, -1.0, 1.0));
}
