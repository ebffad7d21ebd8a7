// What the calibration screen asks of the tool's window. Every call only posts to
// the window's thread; none paints or blocks.
#pragma once

namespace forcebench {

class ICalibrationWindow {
 public:
  virtual ~ICalibrationWindow() = default;
  // A paint message (the procedure's once-per-frame repaint).
  virtual void PostPaint() = 0;
  // The whole window is repainted (invalidated and painted).
  virtual void Repaint() = 0;
  // WM_USER+1: the grid counts read from the pressure table file.
  virtual void PostCounts(int sections, int rows, int columns) = 0;
  // WM_USER+2: four fingers held for 2 seconds; the tool closes.
  virtual void PostCloseTool() = 0;
  // WM_CLOSE: the finish screen's exit countdown ran out.
  virtual void PostClose() = 0;
};

}  // namespace forcebench
