// Painting the calibration screen from a snapshot of the procedure: the
// initializing screen, the current target with its progress arc and prompt, the
// saving screen and the finish screen with its exit countdown. The animation
// counters (dots, pulse, exit countdown, last arc) belong to the window's thread and
// live here, apart from the procedure.
#pragma once

#include <cstdint>
#include <string>

#include "forcebench/CalibrationPainter.h"
#include "forcebench/CalibrationProcedure.h"

namespace forcebench {

struct CalibrationLook {
  int target_radius = 15;
  float radius_factor = 1.6f;
  bool pressure_support = false;
  std::string serial;
};

class CalibrationPaint {
 public:
  static constexpr uint32_t kDotsMs = 1000;
  static constexpr uint32_t kPulseMs = 500;
  static constexpr uint32_t kFinishDelayMs = 3000;
  static constexpr uint32_t kExitStepMs = 1000;

  // Draws the state; true when the window must be closed now (the exit countdown
  // ran out). `now` is the clock's reading.
  bool Paint(ICalibrationPainter& painter, const CalibrationSnapshot& snap, const CalibrationLook& look,
             uint32_t now);

  static const char* DotsText(int state);

 private:
  void PaintInitializing(ICalibrationPainter& painter, const CalibrationLook& look, uint32_t now);
  void PaintTarget(ICalibrationPainter& painter, const CalibrationSnapshot& snap, const CalibrationLook& look,
                   uint32_t now);
  bool PaintFinish(ICalibrationPainter& painter, uint32_t now);
  void PaintSaving(ICalibrationPainter& painter, uint32_t now);
  // Advances a 4-state dots counter once a second; -1 starts it.
  static void AdvanceDots(int& state, uint32_t& time, uint32_t now);

  int dots_ = -1;
  uint32_t dots_time_ = 0;
  int saving_dots_ = -1;
  uint32_t saving_dots_time_ = 0;
  int exit_ = -1;
  uint32_t exit_time_ = 0;
  int pulse_ = 0;
  uint32_t pulse_time_ = 0;
  float last_sweep_ = 0;
  bool last_prompt_remove_ = false;
};

}  // namespace forcebench
