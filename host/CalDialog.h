// The position calibration window without its drawing: CCalDialog takes the frame
// from the touch engine over the message bus, opens it in this process, shows four
// targets per calibration cell, measures where the finger lands on each and hands
// the measured points back to the main dialog ("MSG_CALIBRATION_DONE").
//
// Coordinates of touches and targets are frame units (0..32768); screen positions
// are pixels of the window's client area.
//
// Threads. The window's thread (the GUI thread; the loop's thread) runs everything
// but OnTouchEvent, which runs on the screen's processing thread. That thread owns
// the down times and the samplers; it hands candidates over under candidates_mutex_
// and wakes the window thread only by posting to the loop (candidates ready,
// pressed target). The flags it reads (accepting, normal target shown, target shown
// time) are atomics. The preparation and the open of the frame run on a worker that
// the window owns and joins; the worker posts its result. Bus messages are expected
// on the window's thread (the main dialog publishes from it).
//
// Timers (on the loop): 40 the 15 s time-out, 42 the settle before the preparation,
// 43 the settle before the window is shown.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ITool.h"
#include "foundation/ToolProtocol.h"
#include "host/CalibrationDevice.h"
#include "host/CalibrationPointSampler.h"
#include "host/TrayLoop.h"
#include "platform/Clock.h"
#include "records/TouchEventRecords.h"

namespace host {

// Four points x0, y0 .. x3, y3: top-left, top-right, bottom-left, bottom-right.
using CalQuad = std::array<int32_t, 8>;

inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

enum CalDialogTimer : int {
  kTimerCalibrationTimeout = 40,
  kTimerCalibrationProgress = 41,
  kTimerSettleBeforePrepare = 42,
  kTimerSettleBeforeShow = 43,
};

struct CalRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const CalRect&) const = default;
};

// What one paint draws, in this order: the status text centred on the cell centre,
// the hint text, the target image, and the arrow (when `arrow_visible`).
struct CalPaint {
  std::string status_text;
  int32_t centre_x = 0;
  int32_t centre_y = 0;
  std::wstring hint_text;
  int32_t hint_x = 0;
  int32_t hint_y = 0;
  bool pressed_target = false;
  int32_t target_x = 0;  // the 64x64 image's top-left corner
  int32_t target_y = 0;
  CalRect cell;
  int arrow_direction = 0;  // 1 down, 2 right, 3 up, 4 left
  bool arrow_visible = false;
  CalRect arrow;
  // The arrow still moves: the view paints again soon.
  bool animating = false;
};

// The drawing side: the Qt window in the program, a recording view in tests. All
// calls come on the window's thread.
class ICalView {
 public:
  virtual ~ICalView() = default;
  // The progress window ("Loading ..." at first) in front / its new title / hidden.
  virtual void ShowProgress(const std::string& title) = 0;
  virtual void SetProgressTitle(const std::string& title) = 0;
  virtual void HideProgress() = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Shows the frameless black window on top at the rectangle (before showing it);
  // full screen when `full_screen`.
  virtual void ShowWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool full_screen) = 0;
  // Something changed: paint CCalDialog::Paint() soon.
  virtual void Repaint() = 0;
  // The point chooser, modal; true with the chosen record on OK.
  virtual bool ChooseCandidate(const std::vector<TouchPointData>& candidates, const CalQuad& quad,
                               TouchPointData* chosen) = 0;
  // The window closes with kDialogOk or kDialogCancel.
  virtual void EndDialog(int result) = 0;
};

struct CalDialogParts {
  ICalView& view;
  ITrayLoop& loop;  // the window's own loop: its tasks and timers
  const platform::Clock& clock;  // the same clock as the loop's
  ICalibrationDevice& device;
  JY_KV_Service::MessageBusImpl& bus;
  // The display orientation (0..3); QueryDisplayOrientation when empty.
  std::function<bool(int* orientation)> orientation;
  // Windows' own calibration data for the maker's product id; HasWindowsCalibrationData
  // when empty.
  std::function<bool(uint16_t product_id)> has_windows_calibration;
  // Starts a program of the program folder without waiting (hidden or shown); through
  // platform::Process when empty. Missing programs are not reported.
  std::function<void(const std::string& file_name, bool shown)> start_program;
};

class CCalDialog : public ITool {
 public:
  static constexpr uint32_t kTimeoutMs = 15000;
  static constexpr uint32_t kSettleBeforeOpenMs = 2000;
  static constexpr uint32_t kSettleBeforeShowMs = 2000;
  static constexpr uint32_t kTargetShownMs = 2000;
  static constexpr uint32_t kHoldMs = 1500;
  static constexpr int32_t kHintOffset = 32;
  static constexpr int32_t kTargetSize = 64;
  static constexpr float kArrowAcceleration = 0.00108f;
  static const CalQuad kStockQuad;

  CCalDialog(CalDialogParts parts, const std::wstring& path, const std::wstring& serial,
             const CalQuad& default_quad, double edge_ratio);
  // Joins the worker, releases the frame (announcing it when the window asked for the
  // frame and has not announced it yet) and leaves the bus.
  ~CCalDialog() override;

  // ---- Set up by the main dialog before OnInitDialog ----
  void SetWindowRect(int32_t x, int32_t y, int32_t width, int32_t height);
  // Rows, columns and the end cell; the current cell becomes (0, 0).
  void SetGrid(int32_t rows, int32_t columns);
  // One cell only: (row, column) of a grid of rows x columns.
  void SetSingleCell(int32_t rows, int32_t columns, int32_t row, int32_t column);
  void SetCellOverride(const CalRect& rect) { override_ = rect; }
  // Full screen (a single display); otherwise the window covers its rectangle.
  void SetFullScreen(bool full_screen) { full_screen_ = full_screen; }
  void SetHintText(const std::wstring& text) { hint_text_ = text; }
  // Both edge ratios; the accept rectangle follows.
  void SetEdgeRatios(double ratio_x, double ratio_y);
  // The cells with their own target quads (multi-display screens).
  void SetCellTargets(const std::map<std::pair<int32_t, int32_t>, CalQuad>& targets);
  void SetDefaultQuad(const CalQuad& quad);
  void UpdateCellTargets(int32_t row, int32_t column);

  // ---- The window's life ----
  // Steps 1 to 5: size, progress window, the request for the frame.
  void OnInitDialog();
  // Escape (false while the device is not ready: swallowed), Enter.
  bool OnEscape();
  void OnEnter();
  // Timer 40, or the window closed: cancels.
  void OnCancel();
  void OnTimer(int id);

  // ---- Bus (ITool) ----
  int OnReplyOfRequestOpenDevice(const BusMessage& message) override;
  int OnDeviceClosed(const BusMessage& message) override;

  // ---- The screen's thread ----
  void OnTouchEvent(const TouchPointData& event);

  // Waits until the worker (preparation and open) has ended; its result is then
  // posted to the loop. For tests and the view's shutdown.
  void WaitForWorker() { JoinWorker(); }

  // ---- Steps, public for tests ----
  void StartCalibration();
  // Maps a frame-order quad to display order for `orientation` (see the source).
  static CalQuad MapQuadForDisplayOrientation(const CalQuad& quad, int orientation);
  void UpdateHintPosition();
  void ShowTarget(int index);
  void AcceptPoint(int32_t x, int32_t y);
  // True when the calibration is complete.
  bool NextCell();
  // The candidates are ready (message 1127) / the pressed target (1128).
  void OnCandidatesReady();
  void OnPressedTarget();
  // One paint: the state to draw and one step of the arrow animation.
  CalPaint Paint();
  // The arrow's rectangle t ms after its start, and whether it has arrived.
  CalRect ArrowRect(uint32_t t_ms, bool* arrived) const;

  // ---- State, for the view and tests ----
  const std::wstring& Serial() const { return serial_; }
  const std::wstring& Path() const { return path_; }
  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  int32_t Row() const { return row_; }
  int32_t Column() const { return column_; }
  int CurrentIndex() const { return index_; }
  int StepDirection() const { return step_; }
  CalRect AcceptRect() const { return accept_; }
  CalRect CellRect() const { return cell_; }
  std::array<int32_t, 4> WindowRect() const { return {x_, y_, width_, height_}; }
  std::array<double, 8> Targets() const { return targets_; }
  const CalQuad& CurrentQuad() const { return current_quad_; }
  std::pair<int32_t, int32_t> TargetPosition() const { return {target_x_, target_y_}; }
  std::pair<int32_t, int32_t> HintPosition() const { return {hint_x_, hint_y_}; }
  const std::map<std::pair<int32_t, int32_t>, CalQuad>& FinishedCells() const { return finished_; }
  bool DeviceReady() const { return device_ready_; }
  bool Accepting() const { return accepting_.load(); }
  bool NormalTargetShown() const { return normal_shown_.load(); }
  bool Running() const { return running_; }
  const std::wstring& HintText() const { return hint_text_; }

 private:
  struct CellTargets {
    bool own = false;
    CalQuad points{};
  };
  void Post(std::function<void()> task);
  void StartWorker(bool prepare);
  void OnWorkerDone(PrepareResult prepared, bool opened);
  void ShowRunning();
  void FailAndClose(const std::string& text);
  void ReleaseDevice();
  void Finish(int result);
  void OnOK();
  void ShowNormalTarget();
  void RestartTimeout();
  bool HoldTestPasses(uint32_t now, uint32_t down_time) const;
  bool HeldLongEnough(uint32_t now, uint32_t down_time) const;
  std::vector<CalibrationCell> FinishedList() const;
  int Orientation() const;
  void JoinWorker();

  CalDialogParts parts_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  int32_t calibration_done_topic_ = -1;
  std::wstring path_;
  std::wstring serial_;

  // Grid.
  int32_t rows_ = 1, columns_ = 1, row_ = 0, column_ = 0, end_row_ = 1, end_column_ = 1;
  CalRect override_;
  std::map<std::pair<int32_t, int32_t>, CellTargets> cell_targets_;
  CalQuad default_quad_{};
  CalQuad current_quad_{};
  std::array<double, 8> targets_{};  // tx0, ty0 .. tx3, ty3, display order
  int index_ = 0;
  int step_ = 0;
  CalQuad accepted_{};
  std::map<std::pair<int32_t, int32_t>, CalQuad> finished_;
  std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>> accepted_positions_;

  // The screen's thread.
  std::map<int32_t, uint32_t> down_times_;
  std::map<int32_t, std::unique_ptr<CalibrationPointSampler>> samplers_;
  bool candidates_pending_ = false;
  // Shared.
  std::mutex candidates_mutex_;
  std::map<int32_t, TouchPointData> candidates_;
  std::atomic<bool> accepting_{false};
  std::atomic<bool> normal_shown_{true};
  std::atomic<uint32_t> target_shown_time_{0};

  // Window thread.
  bool device_ready_ = true;
  bool finished_dialog_ = false;
  bool running_ = false;
  bool preparing_ = false;  // the worker prepares or opens the frame
  bool requested_ = false;  // the frame was asked for
  bool granted_ = false;    // the frame was handed to this window
  bool released_ = false;   // the release was announced
  bool full_screen_ = false;
  int32_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  double ratio_x_ = 0, ratio_y_ = 0;
  CalRect accept_;
  CalRect cell_;
  int32_t centre_x_ = 0, centre_y_ = 0;
  int32_t hint_x_ = 0, hint_y_ = 0;
  int32_t target_x_ = 0, target_y_ = 0;
  std::wstring hint_text_;
  OpenReplyRecord options_copy_;
  // Arrow.
  int32_t arrow_from_x_ = 0, arrow_from_y_ = 0;
  uint32_t arrow_start_ = 0;
  bool arrow_done_ = true;

  std::thread worker_;
};

// How the main dialog prepares a calibration window for a screen's layout.
struct CalibrationSetup {
  std::wstring path;
  std::wstring serial;
  CalQuad default_quad = CCalDialog::kStockQuad;
  double edge_ratio = 0;
  // The window's rectangle; width or height 0: the primary display's size.
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool full_screen = false;
  int32_t rows = 1, columns = 1;
  // A single cell of the grid (composite screens); -1: every cell.
  int32_t row = -1, column = -1;
  CalRect cell_override;
  std::wstring hint_text;  // empty: the window's own
  double edge_ratio_x = 0, edge_ratio_y = 0;
  bool divided_ratios = false;  // edge_ratio_x/_y replace the edge ratio
  std::map<std::pair<int32_t, int32_t>, CalQuad> cell_targets;
  // The main dialog stays on top during the run and gets its z-order back after it.
  bool main_dialog_topmost = false;
};

// Applies `setup` to a window constructed from its path, serial, quad and ratio.
void ApplyCalibrationSetup(CCalDialog& dialog, const CalibrationSetup& setup);

// Runs one calibration window for the main dialog (the Qt window in the program; a
// fake in tests). The window is modal for the user, but the run may outlive the call:
// the main dialog keeps answering the window's bus messages meanwhile. Returns
// kDialogOk when the window started (or ran and ended with OK), kDialogCancel when it
// could not start or was cancelled.
class ICalibrationRunner {
 public:
  virtual ~ICalibrationRunner() = default;
  virtual int RunCalibration(const CalibrationSetup& setup) = 0;
};

// Whether Windows' own digitizer calibration ("UserLinearityData") exists for a HID
// interface of the maker's `product_id`. Nothing on this platform writes it.
bool HasWindowsCalibrationData(uint16_t product_id);
// The hardware id and instance id of a HID interface path (the texts between its
// first three '#'); false when either is empty.
bool SplitHidInstancePath(const std::wstring& path, std::wstring* hardware_id, std::wstring* instance_id);

}  // namespace host
