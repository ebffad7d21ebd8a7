// Conversion between the suite's absolute units (32768 across the touch area) and
// TUIO's normalised 0..1 floats.
//
// Mode 1 only scales. Mode 0 also follows the display orientation through the
// process-wide rotation pair: R-up for the direction towards TUIO, R-down for the
// direction towards the device, both the identity until an orientation is installed.
// Values that do not fit an int (a NaN or a huge float from a TUIO source) convert
// to 0 or to the nearest int instead of overflowing.
#pragma once

#include <functional>

namespace JY_KV_Service {

// Installs the rotation pair for a display orientation (0 normal, 1 turned 90
// degrees, 2 turned 180, 3 turned 270; any other value installs the identity).
// Called by whoever reads the display orientation; applies to the next conversion.
void InstallTuioDisplayRotation(int orientation);

class TuioCoordTraslator {
 public:
  TuioCoordTraslator();

  // 0 the orientation-aware pair, 1 the plain pair; any other value changes nothing.
  void SetMode(int mode);
  void ToDevice(float tx, float ty, int& x, int& y) const { to_device_(tx, ty, x, y); }
  void ToTuio(int x, int y, float& tx, float& ty) const { to_tuio_(x, y, tx, ty); }

 private:
  std::function<void(float, float, int&, int&)> to_device_;
  std::function<void(int, int, float&, float&)> to_tuio_;
};

// Truncates towards zero; NaN gives 0 and values beyond the int range the nearest int.
int TruncateToInt(double value);

}  // namespace JY_KV_Service
