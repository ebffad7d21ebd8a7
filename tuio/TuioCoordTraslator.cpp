#include "tuio/TuioCoordTraslator.h"

#include <atomic>
#include <climits>
#include <cmath>

namespace JY_KV_Service {
namespace {

constexpr double kSpace = 32768.0;
constexpr float kUnit = 0.000030517578125f;  // 2^-15

std::atomic<int> g_orientation{0};

// (x, y) -> (space - y, x)
void RotateForward(double& x, double& y) {
  const double old_x = x;
  x = kSpace - y;
  y = old_x;
}
// (x, y) -> (y, space - x)
void RotateBack(double& x, double& y) {
  const double old_x = x;
  x = y;
  y = kSpace - old_x;
}
void RotateHalf(double& x, double& y) {
  x = kSpace - x;
  y = kSpace - y;
}

void RotateTowardsTuio(double& x, double& y) {
  switch (g_orientation.load(std::memory_order_relaxed)) {
    case 1: RotateForward(x, y); break;
    case 2: RotateHalf(x, y); break;
    case 3: RotateBack(x, y); break;
    default: break;
  }
}

void RotateTowardsDevice(double& x, double& y) {
  switch (g_orientation.load(std::memory_order_relaxed)) {
    case 1: RotateBack(x, y); break;
    case 2: RotateHalf(x, y); break;
    case 3: RotateForward(x, y); break;
    default: break;
  }
}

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
  RotateTowardsTuio(dx, dy);
  PlainToTuio(TruncateToInt(dx), TruncateToInt(dy), tx, ty);
}

}  // namespace

int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

void InstallTuioDisplayRotation(int orientation) {
  g_orientation.store(orientation >= 0 && orientation <= 3 ? orientation : 0);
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
