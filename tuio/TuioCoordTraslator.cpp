/*
 * Scales between 0..1 floats and 32768 units, with or without the display rotation. The
 * constructor and SetMode set both function pointers together, so the two directions follow the
 * same mode. Values bound for the device pass through TruncateToInt.
 */
#include "tuio/TuioCoordTraslator.h"

#include <climits>
#include <cmath>

#include "foundation/DisplayOrientation.h"

namespace JY_KV_Service {
namespace {

constexpr double kSpace = 32768.0;
constexpr float kUnit = 0.000030517578125f;  // 2^-15

// Towards TUIO the touch-to-display rotation applies, towards the device the
// display-to-touch one; both are the process-wide pair of the display orientation.
void RotateTowardsTuio(double& x, double& y) { RotateTouchToDisplay(x, y, kSpace, kSpace); }
void RotateTowardsDevice(double& x, double& y) { RotateDisplayToTouch(x, y, kSpace, kSpace); }

// 0.5 gives 16384 and 1.0 gives 32768, one past 32767; fractions are cut, not rounded.
void PlainToDevice(float tx, float ty, int& x, int& y) {
  x = TruncateToInt(tx * 32768.0f);
  y = TruncateToInt(ty * 32768.0f);
}

void PlainToTuio(int x, int y, float& tx, float& ty) {
  tx = static_cast<float>(x) * kUnit;
  ty = static_cast<float>(y) * kUnit;
}

void OrientedToDevice(float tx, float ty, int& x, int& y) {
  PlainToDevice(tx, ty, x, y);
  double dx = x;
  double dy = y;
  RotateTowardsDevice(dx, dy);
  x = TruncateToInt(dx);
  y = TruncateToInt(dy);
}

void OrientedToTuio(int x, int y, float& tx, float& ty) {
  double dx = x;
  double dy = y;
  // Rotation works in 32768 units, so it comes before scaling here and after it in
  // OrientedToDevice.
  RotateTowardsTuio(dx, dy);
  PlainToTuio(TruncateToInt(dx), TruncateToInt(dy), tx, ty);
}

}  // namespace

int TruncateToInt(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for values an
  // int cannot hold.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

TuioCoordTraslator::TuioCoordTraslator() : to_device_(OrientedToDevice), to_tuio_(OrientedToTuio) {}

void TuioCoordTraslator::SetMode(int mode) {
  if (mode == 0) {
    to_device_ = OrientedToDevice;
    to_tuio_ = OrientedToTuio;
  } else if (mode == 1) {
    to_device_ = PlainToDevice;
    to_tuio_ = PlainToTuio;
  }
}

}  // namespace JY_KV_Service
