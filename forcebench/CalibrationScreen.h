// The screen object of the pressure calibration tool: the shared frame parser with
// the force estimation switched on, plus the calibration procedure
// (CalibrationProcedure) fed from the frame's data and the tracker's finger events,
// and its drawing (CalibrationPaint) on the tool's window.
//
// Threads and locks: the calibration step and the finger events run on the screen's
// frame-processing thread, OnDeviceFileRemoved on the device layer's thread, Paint on
// the window's thread. The procedure's state is guarded by procedure_mutex_; Paint
// copies a snapshot under it and draws without it. Order: the screen's output mutex
// (held by the device layer around the slots), then procedure_mutex_, then the
// stylus mutex (the section statistics). Storing the table takes the stored device
// data mutex and happens with procedure_mutex_ released; so do the window's posts.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "forcebench/CalibrationPaint.h"
#include "forcebench/CalibrationProcedure.h"
#include "forcebench/CalibrationWindow.h"
#include "parser/CvScreen.h"
#include "platform/Clock.h"

namespace JY_KV_Service {
class VirtualDigitizerPool;
}  // namespace JY_KV_Service

namespace forcebench {

class CalibrationScreen : public CCvScreen {
 public:
  // `window` must outlive the screen. `pool`: the process's virtual digitizer pool
  // when null; without a digitizer the calibration runs without touch output.
  CalibrationScreen(ICalibrationWindow* window, int screen_width, int screen_height,
                    const platform::Clock& clock = platform::CurrentClock(), JY_KV_Service::VirtualDigitizerPool* pool = nullptr);
  ~CalibrationScreen() override;

  // The tool's grid counts, set before the frame's properties arrive.
  void SetRequestedCounts(int sections, int rows, int columns);
  void SetTrace(CalibrationProcedure::Trace trace);

  void OnHardwareProperties(const DeviceProperties& properties) override;
  void OnAxisReport(const uint8_t* data, int length) override;
  void OnScanFrameData(const uint8_t* data, int length) override;
  void SetSectionValue(float value) override;
  void OnDeviceFileRemoved(int value) override;
  void OnFingerDown(touchlib::FingerEventRecord record) override;
  void OnFingerUpdate(touchlib::FingerEventRecord record) override;
  void OnFingerUp(touchlib::FingerEventRecord record) override;

  // The window's paint: sets the painted flag and the paint time, then draws the
  // current state. Window thread.
  void Paint(ICalibrationPainter& painter);

  // The six statistics of the force estimator's cache of `section`; `*out` keeps
  // its values when there are none.
  void GetSectionStatistics(int section, ForceSectionStatistics* out) const;
  bool IsCellCalibrated(int section, int row, int column) const;

  // Writes `table` into the frame's device data and starts its upload. False, with
  // nothing changed, unless the frame is open, keeps device data, reports pressure
  // support, the transfer state is 2 and device data has been read; false also for
  // a table that cannot be stored.
  bool StoreForceTableToDevice(const ForceTableSet& table);

  // For the window and tests.
  CalibrationSnapshot Snapshot() const;
  int TargetRadius() const;
  ForceTableSet ResultTable() const;
  bool HasDigitizer() const { return Digitizer() != nullptr; }

 private:
  class Signals;
  void CalibrationStep();
  void Apply(CalibrationEffects fx);
  static void OnOutputEvent(const TouchPointData* event, void* context);

  ICalibrationWindow* window_;
  const platform::Clock& clock_;
  int screen_width_;
  int screen_height_;
  mutable std::mutex procedure_mutex_;
  CalibrationProcedure procedure_;
  std::string serial_;  // the frame's serial text, taken with the properties
  int target_radius_ = 15;
  float radius_factor_ = 1.6f;
  std::mutex paint_mutex_;  // the window thread's drawing state (one painter at a time)
  CalibrationPaint paint_;
};

}  // namespace forcebench
