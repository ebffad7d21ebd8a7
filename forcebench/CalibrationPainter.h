// The drawing surface the calibration screens are painted on: a port the window
// implements (QPainter in the program, a recording fake in tests). Coordinates are
// window client pixels.
#pragma once

#include <string>

namespace forcebench {

struct PaintRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PaintRect&) const = default;
  PaintRect Widened(int by) const { return {left - by, top - by, right + by, bottom + by}; }
};

struct PaintSize {
  int width = 0, height = 0;
  bool operator==(const PaintSize&) const = default;
};

enum class PaintFont { kText, kBold };
enum class PaintBrush { kGreen, kRed, kWhite, kCurrent };

class ICalibrationPainter {
 public:
  virtual ~ICalibrationPainter() = default;
  virtual PaintSize ClientSize() = 0;
  virtual PaintSize TextSize(const std::string& text, PaintFont font) = 0;
  // White text, transparent background, top-left at (x, y).
  virtual void DrawText(int x, int y, const std::string& text, PaintFont font) = 0;
  virtual void FillCircle(int cx, int cy, int radius, PaintBrush brush) = 0;
  // The green pen's arc around (cx, cy), from `start` degrees sweeping `sweep`
  // degrees counter-clockwise.
  virtual void Arc(int cx, int cy, int radius, float start, float sweep) = 0;
  // The finish picture at its own size; its size is 0 x 0 when there is none.
  virtual PaintSize FinishPictureSize() = 0;
  virtual void DrawFinishPicture(int x, int y) = 0;
  // Asks for the rectangle to be painted again (erasing its background first when
  // `erase`).
  virtual void Invalidate(const PaintRect& rect, bool erase) = 0;
};

}  // namespace forcebench
