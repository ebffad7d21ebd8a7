// Conversion between the suite's absolute units (32768 across the touch area) and
// TUIO's normalised 0..1 floats.
//
// Mode 1 only scales. Mode 0 also follows the display orientation through the
// process-wide rotation pair that GetDisplayOrientation installs (touch to display
// towards TUIO, display to touch towards the device); both are the identity until
// an orientation is installed, and a change applies to the next conversion.
// Values that do not fit an int (a NaN or a huge float from a TUIO source) convert
// to 0 or to the nearest int instead of overflowing.
#pragma once

namespace JY_KV_Service {

class TuioCoordTraslator {
 public:
  TuioCoordTraslator();

  // 0 the orientation-aware pair, 1 the plain pair; any other value changes nothing.
  void SetMode(int mode);
  void ToDevice(float tx, float ty, int& x, int& y) const { to_device_(tx, ty, x, y); }
  void ToTuio(int x, int y, float& tx, float& ty) const { to_tuio_(x, y, tx, ty); }

 private:
  // Plain function pointers: the pairs are fixed functions, called for every record.
  void (*to_device_)(float, float, int&, int&);
  void (*to_tuio_)(int, int, float&, float&);
};

// Truncates towards zero; NaN gives 0 and values beyond the int range the nearest int.
int TruncateToInt(double value);

}  // namespace JY_KV_Service
