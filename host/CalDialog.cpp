/*
 * Runs a touch calibration window: it obtains the touch device over the message bus, shows four
 * targets in each grid cell and records where the user's held finger was measured. OnInitDialog
 * asks for the frame, and the reply, or a later close notice, leads to StartCalibration, a worker
 * thread that prepares and opens the device, and at last ShowRunning. From then on OnTouchEvent
 * runs on the touch thread, collects candidates and posts them to the loop thread, where
 * AcceptPoint advances target by target and NextCell cell by cell. The two threads share atomics
 * for the gate, the display time and the target state, and a mutex for the candidates. A finished
 * run publishes its cells in OnOK, whereas a cancelled one only gives the frame back.
 */
#include "host/CalDialog.h"

#include <algorithm>
#include <cwctype>
#include <fstream>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/DisplayOrientation.h"
#include "foundation/ErrorLogImpl.h"
#include "host/DialogText.h"
#include "platform/Alert.h"
#include "platform/Displays.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace host {

namespace {

constexpr int32_t kCalFull = 32768;
constexpr int32_t kHalfTarget = CCalDialog::kTargetSize / 2;
constexpr uint16_t kMakerVendorId = 0x7A3C;
constexpr size_t kCalMaxPathUnits = 260;

// After target index 0, 1, 2, 3 comes 2, 4, 3, 1 (top-left, bottom-left,
// bottom-right, top-right of the display; 4 closes the cell).
constexpr int kNextIndex[4] = {2, 4, 3, 1};
// The arrow after moving to index 0..4: down to 2, right to 3, up to 1, none to 4.
constexpr int kStepAfter[5] = {0, 3, 1, 2, 0};

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// The text goes in as an argument to "%s", so a percent sign inside it is not read as a format.
void LogLine(const std::string& line) { ErrorLogImpl::Instance().Write("%s", line.c_str()); }

void Alert(const std::string& caption, const std::string& text, platform::AlertIcon icon) {
  platform::ShowAlert(caption, text, platform::AlertButtons::kOk, icon);
}

}  // namespace

// Four x, y pairs in the order top-left, top-right, bottom-left, bottom-right, at 0.25 and 0.75 of
// each axis.
const CalQuad CCalDialog::kStockQuad = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};

// The base class is initialised from parts.bus before parts is moved into parts_, and the body
// uses parts_ only. UpdateCellTargets already asks for the orientation here, so parts_ must be in
// place by then. No cell has targets of its own yet, so the default quad is loaded.
CCalDialog::CCalDialog(CalDialogParts parts, const std::wstring& path, const std::wstring& serial,
                       const CalQuad& default_quad, double edge_ratio)
    : ITool(parts.bus),
      parts_(std::move(parts)),
      path_(path.substr(0, kCalMaxPathUnits)),
      serial_(serial),
      default_quad_(default_quad),
      current_quad_(default_quad),
      hint_text_(L"Press \"Esc\" to quit") {
  SetEdgeRatios(edge_ratio, edge_ratio);
  UpdateCellTargets(0, 0);
  calibration_done_topic_ = bus_.Subscribe(kMsgCalibrationDone);
  parts_.loop.SetTimerHandler([this](int id) { OnTimer(id); });
}

// The worker is joined first because its thread function uses this object.
CCalDialog::~CCalDialog() {
  JoinWorker();
  // A window that goes while its worker's result is still queued has not given the
  // frame back yet: the main dialog must hear of it to take the frame again.
  preparing_ = false;
  // Only a frame that was requested and not yet given back needs the closing message; otherwise
  // the device is released without announcing it a second time.
  if (requested_ && !released_) {
    ReleaseDevice();
  } else {
    parts_.device.Release();
  }
  for (int id : {static_cast<int>(kTimerCalibrationTimeout), static_cast<int>(kTimerSettleBeforePrepare),
                 static_cast<int>(kTimerSettleBeforeShow)}) {
    parts_.loop.KillTimer(id);
  }
  // The handler set in the constructor captures this, so it is replaced by an empty one before the
  // object goes.
  parts_.loop.SetTimerHandler([](int) {});
  bus_.Unsubscribe(kMsgCalibrationDone);
}

void CCalDialog::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Hands a task to the loop thread. The loop holds only a weak reference to life_, so a task that
// is still queued when the dialog is gone finds it expired and does nothing.
void CCalDialog::Post(std::function<void()> task) {
  std::weak_ptr<int> life = life_;
  parts_.loop.Post([life, task = std::move(task)] {
    if (life.lock()) task();
  });
}

// ---- Set-up ----

void CCalDialog::SetWindowRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

// Rows and columns are raised to at least 1 because UpdateHintPosition divides by them. The end
// values are exclusive. The targets are not reloaded here, so the caller follows up with
// UpdateCellTargets(0, 0).
void CCalDialog::SetGrid(int32_t rows, int32_t columns) {
  rows_ = std::max(1, rows);
  columns_ = std::max(1, columns);
  row_ = 0;
  column_ = 0;
  end_row_ = rows_;
  end_column_ = columns_;
}

// Calibrates one cell of a larger grid. With the ends at row + 1 and column + 1, the first
// NextCell already reports completion. Cell (1, 2), for instance, ends at row 2 and column 3, and
// moving to column 3 meets both limits. The row and column are taken as given, without clamping.
void CCalDialog::SetSingleCell(int32_t rows, int32_t columns, int32_t row, int32_t column) {
  rows_ = std::max(1, rows);
  columns_ = std::max(1, columns);
  row_ = row;
  column_ = column;
  end_row_ = row + 1;
  end_column_ = column + 1;
  UpdateCellTargets(row_, column_);
}

// Sets the area in which a finger may go down, cutting fractions off: a ratio of 0.1 gives 3276
// for the near edge and 29491 for the far one. OnTouchEvent includes the near edges and excludes
// the far ones.
void CCalDialog::SetEdgeRatios(double ratio_x, double ratio_y) {
  ratio_x_ = ratio_x;
  ratio_y_ = ratio_y;
  accept_.left = static_cast<int32_t>(ratio_x * kCalFull);
  accept_.top = static_cast<int32_t>(ratio_y * kCalFull);
  accept_.right = static_cast<int32_t>((1 - ratio_x) * kCalFull);
  accept_.bottom = static_cast<int32_t>((1 - ratio_y) * kCalFull);
}

// Replaces the whole set of per-cell quads. It shows only after the next UpdateCellTargets, so it
// must come before the cell is chosen.
void CCalDialog::SetCellTargets(const std::map<std::pair<int32_t, int32_t>, CalQuad>& targets) {
  cell_targets_.clear();
  for (const auto& [cell, quad] : targets) cell_targets_[cell] = CellTargets{true, quad};
}

// Leaves targets_ as it was; the new quad reaches the screen with the next UpdateCellTargets for a
// cell without its own quad.
void CCalDialog::SetDefaultQuad(const CalQuad& quad) {
  default_quad_ = quad;
  current_quad_ = quad;
}

// Uses the supplied query if there is one, else the display's. A failed query is logged and counts
// as orientation 0, which leaves the quads unturned.
int CCalDialog::Orientation() const {
  int orientation = 0;
  const bool read = parts_.orientation ? parts_.orientation(&orientation) : QueryDisplayOrientation(&orientation);
  if (!read) {
    LogErrorLine("GetDisplayOrientation fail:no display\n");
    return 0;
  }
  return orientation;
}

// Turns a quad in full-scale coordinates and renumbers its points. In orientation 1, old point 2
// at (3000, 30000) moves to (32768 - 30000, 3000) = (2768, 3000). That is now the top-left corner,
// and kOrder[1][0] = 2 makes it new point 0. An orientation outside 1 to 3 returns the quad
// unchanged.
CalQuad CCalDialog::MapQuadForDisplayOrientation(const CalQuad& quad, int orientation) {
  // Each point moves with the display; then new point i is old point order[i], so
  // that 0..3 keep meaning the display's top-left, top-right, bottom-left,
  // bottom-right.
  static constexpr int kOrder[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
  if (orientation < 1 || orientation > 3) return quad;
  CalQuad moved{};
  for (int i = 0; i < 4; ++i) {
    const int32_t x = quad[2 * i], y = quad[2 * i + 1];
    switch (orientation) {
      case 1: moved[2 * i] = kCalFull - y; moved[2 * i + 1] = x; break;
      case 2: moved[2 * i] = kCalFull - x; moved[2 * i + 1] = kCalFull - y; break;
      default: moved[2 * i] = y; moved[2 * i + 1] = kCalFull - x; break;
    }
  }
  CalQuad out{};
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = moved[2 * kOrder[orientation][i]];
    out[2 * i + 1] = moved[2 * kOrder[orientation][i] + 1];
  }
  return out;
}

// Picks the cell's own quad or the default, and turns it for the display into fractions of the
// cell. current_quad_ keeps the unturned values, which OnCandidatesReady passes to the view.
void CCalDialog::UpdateCellTargets(int32_t row, int32_t column) {
  auto it = cell_targets_.find({row, column});
  current_quad_ = it != cell_targets_.end() && it->second.own ? it->second.points : default_quad_;
  const CalQuad mapped = MapQuadForDisplayOrientation(current_quad_, Orientation());
  for (size_t i = 0; i < 8; ++i) targets_[i] = mapped[i] / static_cast<double>(kCalFull);
}

// Works out the current cell in pixels, which ShowTarget and ArrowRect rely on, so it must run
// after each change of cell and before the target is placed.
void CCalDialog::UpdateHintPosition() {
  LogLine(Format("calibrate update hint pos:%s\n", GetTimeStampString().c_str()));
  // One edge other than zero is enough for the override to replace the grid cell entirely.
  if (override_.left != 0 || override_.right != 0 || override_.top != 0 || override_.bottom != 0) {
    cell_ = override_;
  } else {
    // The products are formed in 64 bits and divided last, so neighbouring cells share an edge and
    // no pixel is lost: a width of 1000 in 3 columns gives 0 to 333, 333 to 666 and 666 to 1000.
    const int64_t w = width_, h = height_;
    cell_.left = static_cast<int32_t>(column_ * w / columns_);
    cell_.right = static_cast<int32_t>(w * (column_ + 1) / columns_);
    cell_.top = static_cast<int32_t>(row_ * h / rows_);
    cell_.bottom = static_cast<int32_t>(h * (row_ + 1) / rows_);
  }
  hint_x_ = cell_.left + kHintOffset;
  hint_y_ = cell_.top;
  centre_x_ = (cell_.left + cell_.right) / 2;
  centre_y_ = (cell_.top + cell_.bottom) / 2;
  parts_.view.Repaint();
}

// ---- The window's life ----

void CCalDialog::OnInitDialog() {
  // 1.
  if (width_ == 0 || height_ == 0) {
    const auto primary = platform::PrimaryDisplay();
    if (!primary) {
      LogErrorLine(Format("get system metrics of screen resolution fail:%d\n", 0));
    } else {
      width_ = primary->width;
      height_ = primary->height;
    }
  }
  // 2.
  LogLine(Format("calibrate show:%s\n", GetTimeStampString().c_str()));
  // 3.
  step_ = 0;
  arrow_done_ = true;
  // Lets Esc close the window while the reply is awaited; StartCalibration withdraws this for the
  // time of preparation.
  device_ready_ = true;
  // 4.
  parts_.view.ShowProgress("Loading ...");
  // 5.
  requested_ = true;
  bus_.Publish(MakeFrameModeMessage(this, request_topic_, serial_, kToolRequestMode));
}

// Decides by the holder's answer: a free device starts calibration at once, one being given up
// waits for OnDeviceClosed, and one in use by another tool ends the dialog. Replies for another
// frame, or after the dialog has finished, change nothing.
int CCalDialog::OnReplyOfRequestOpenDevice(const BusMessage& message) {
  OpenDeviceReply reply;
  if (!ReadOpenDeviceReply(message, &reply) || !SameNoCase(reply.frame, serial_)) {
    LogErrorLine("a reply for another frame, ignored\n");
    return 0;
  }
  if (finished_dialog_) return 0;
  waiting_for_close_ = false;
  switch (reply.answer) {
    case kOpenDeviceOtherTool:
      parts_.view.HideProgress();
      Alert("Warning", "Other tool is opening the device, please wait and have a try after the tool exit.",
            platform::AlertIcon::kNone);
      Finish(kDialogCancel);
      break;
    case kOpenDeviceNotHeld:
      StartCalibration();
      break;
    case kOpenDeviceGivingUp:
      waiting_for_close_ = true;
      break;
    default:
      break;
  }
  return 0;
}

int CCalDialog::OnDeviceClosed(const BusMessage& message) {
  std::wstring serial;
  int32_t reason = 0;
  if (!ReadFrameModeMessage(message, &serial, &reason)) return 0;
  // Only the awaited notice for this frame starts calibration. Clearing the flag first keeps a
  // second notice from starting it again.
  if (reason == kToolRequestMode && SameNoCase(serial, serial_) && waiting_for_close_ && !finished_dialog_) {
    waiting_for_close_ = false;
    StartCalibration();
  }
  return 0;
}

// preparing_ is set before the settle delay, not just when the worker starts, so ReleaseDevice
// holds back during the whole stretch up to OnWorkerDone.
void CCalDialog::StartCalibration() {
  // 1.
  LogLine(Format("calibrate start:%s\n", GetTimeStampString().c_str()));
  options_copy_ = reply_record_;
  granted_ = true;
  preparing_ = true;
  // 2. A configured non-USB device needs no preparation.
  if (StartsWithNoCase(path_, L"#cfg#")) {
    StartWorker(false);
    return;
  }
  device_ready_ = false;
  parts_.view.SetWaitCursor(true);
  parts_.view.SetProgressTitle("Reset Touchscreen Data");
  parts_.loop.SetTimer(kTimerSettleBeforePrepare, kSettleBeforeOpenMs);
}

// Prepares, if asked, and opens the device off the loop thread. The worker gets its own copies of
// path and options and does not change dialog state itself; the outcome is posted to OnWorkerDone.
void CCalDialog::StartWorker(bool prepare) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
  // joined first.
  JoinWorker();
  const std::wstring path = path_;
  const OpenReplyRecord options = options_copy_;
  worker_ = std::thread([this, prepare, path, options] {
    // 2. and 3.
    const PrepareResult prepared = prepare ? parts_.device.Prepare(path) : PrepareResult::kOk;
    bool opened = false;
    if (prepared == PrepareResult::kOk && parts_.device.IsPresent(path)) {
      // Touches may arrive as soon as the device is open, but they yield no candidate until
      // ShowRunning sets accepting_.
      opened = parts_.device.Open(path, options, [this](const TouchPointData& e) { OnTouchEvent(e); });
    }
    Post([this, prepared, opened] { OnWorkerDone(prepared, opened); });
  });
}

void CCalDialog::OnWorkerDone(PrepareResult prepared, bool opened) {
  JoinWorker();
  // Must be cleared before OnCancel or ReleaseDevice below, since ReleaseDevice returns at once
  // while it is set.
  preparing_ = false;
  parts_.view.SetWaitCursor(false);
  if (prepared != PrepareResult::kOk) {
    parts_.view.HideProgress();
    Alert("Calibration Failed",
          prepared == PrepareResult::kOpenFailed ? "Open the device failed.\n" : "Reset touchscreen data failed.\n",
          platform::AlertIcon::kError);
    OnCancel();
    return;
  }
  // 4.
  if (!opened) {
    Alert("Calibration Failed", "Try to open device fail, recalibration or replug the device and retry.",
          platform::AlertIcon::kError);
    OnCancel();
    return;
  }
  // 5. The window was closed meanwhile.
  if (finished_dialog_) {
    ReleaseDevice();
    parts_.view.HideProgress();
    return;
  }
  // 6.
  parts_.loop.SetTimer(kTimerSettleBeforeShow, kSettleBeforeShowMs);
}

// The cell must be known before ShowTarget places a target in it. The display time is stored
// before accepting_ is set, so the touch thread does not measure against an old time once the gate
// is open.
void CCalDialog::ShowRunning() {
  parts_.view.HideProgress();
  device_ready_ = true;
  parts_.view.ShowWindow(x_, y_, width_, height_, full_screen_);
  UpdateHintPosition();
  ShowNormalTarget();
  target_shown_time_.store(parts_.clock.NowMs());
  accepting_.store(true);
  running_ = true;
  ShowTarget(index_);
  parts_.loop.SetTimer(kTimerCalibrationTimeout, kTimeoutMs);
}

// The two settle timers are used as single shots and kill themselves first. The calibration
// timeout cancels the whole run, and cells already finished are not published.
void CCalDialog::OnTimer(int id) {
  switch (id) {
    case kTimerCalibrationTimeout:
      OnCancel();
      break;
    case kTimerSettleBeforePrepare:
      parts_.loop.KillTimer(kTimerSettleBeforePrepare);
      parts_.view.SetWaitCursor(false);
      StartWorker(true);
      break;
    case kTimerSettleBeforeShow:
      parts_.loop.KillTimer(kTimerSettleBeforeShow);
      if (!finished_dialog_) ShowRunning();
      break;
    default:
      break;
  }
}

// Returns false, leaving the key unhandled, from the start of the device's preparation until the
// window is shown.
bool CCalDialog::OnEscape() {
  if (!device_ready_) return false;
  OnCancel();
  return true;
}

// Skips the current cell; points already taken for it do not enter finished_. After the last cell
// the run ends with what has been finished, or is cancelled if there is nothing.
void CCalDialog::OnEnter() {
  if (!running_) return;
  if (NextCell()) {
    parts_.loop.KillTimer(kTimerCalibrationTimeout);
    if (finished_.empty()) {
      OnCancel();
    } else {
      OnOK();
    }
    return;
  }
  RestartTimeout();
  ShowNormalTarget();
  ShowTarget(index_);
}

// Finish comes first, so touches are no longer accepted when the device is released. If the worker
// is still busy, ReleaseDevice does nothing and OnWorkerDone or the destructor does it later.
void CCalDialog::OnCancel() {
  if (finished_dialog_) return;
  parts_.loop.KillTimer(kTimerCalibrationProgress);
  parts_.view.HideProgress();
  Finish(kDialogCancel);
  ReleaseDevice();
}

// Releases the device and announces it on the bus at most once; released_ blocks any repeat.
void CCalDialog::ReleaseDevice() {
  // While the worker still prepares or opens, the release waits for its end.
  if (preparing_ || released_) return;
  released_ = true;
  parts_.device.Release();
  bus_.Publish(MakeFrameModeMessage(this, closed_topic_, serial_, kToolRequestMode));
}

// Ends the dialog once; later calls, whatever their result, are ignored. The settle timers are
// killed too, because the one before preparation would otherwise still start a worker.
void CCalDialog::Finish(int result) {
  if (finished_dialog_) return;
  finished_dialog_ = true;
  running_ = false;
  accepting_.store(false);
  for (int id : {static_cast<int>(kTimerCalibrationTimeout), static_cast<int>(kTimerSettleBeforePrepare),
                 static_cast<int>(kTimerSettleBeforeShow)}) {
    parts_.loop.KillTimer(id);
  }
  parts_.view.EndDialog(result);
}

std::vector<CalibrationCell> CCalDialog::FinishedList() const {
  std::vector<CalibrationCell> cells;
  for (const auto& [cell, points] : finished_) cells.push_back(CalibrationCell{cell.first, cell.second, points});
  return cells;
}

// Gives the frame back before the results are published, and closes the window only after the
// question and the program starts. finished_dialog_ is still false while the question is open, so
// callers kill the calibration timeout beforehand, as it could cancel the run.
void CCalDialog::OnOK() {
  // 1. and 2.
  ReleaseDevice();
  bus_.Publish(MakeCalibrationDoneMessage(this, calibration_done_topic_, FinishedList()));
  // 3.
  auto has_data = [this](uint16_t product) {
    return parts_.has_windows_calibration ? parts_.has_windows_calibration(product)
                                          : HasWindowsCalibrationData(product);
  };
  auto start = [this](const std::string& name, bool shown) {
    if (parts_.start_program) {
      parts_.start_program(name, shown);
    } else {
      (void)platform::Process::StartProgram(name, {});
    }
  };
  if (has_data(2) || has_data(1)) {
    const platform::AlertResult answer = platform::ShowAlert(
        "Reset Windows Native Calibrate Data",
        "There is calibrate data of Digitizer Calibrate Tool. \n\nTo avoid confliction, we'll reset the "
        "data.\n\nClick the button \"Yes\" to reset the data.\n",
        platform::AlertButtons::kYesNo, platform::AlertIcon::kInformation);
    if (answer == platform::AlertResult::kYes) start("KavrelWipe", false);
  }
  // 4.
  if (rows_ == 1 && columns_ == 1) {
    // Opening the file for reading serves only to find out whether the program is there.
    std::ifstream probe(platform::JoinPath(platform::ProgramDir(), "KavrelProbe"));
    if (probe.good()) start("KavrelProbe", true);
  }
  // 5.
  Finish(kDialogOk);
}

// ---- Targets ----

void CCalDialog::ShowNormalTarget() {
  normal_shown_.store(true);
  parts_.view.Repaint();
}

void CCalDialog::OnPressedTarget() {
  normal_shown_.store(false);
  parts_.view.Repaint();
}

void CCalDialog::RestartTimeout() { parts_.loop.SetTimer(kTimerCalibrationTimeout, kTimeoutMs); }

// Places the target with the given index and starts the arrow from the centre of the previous one.
// It may call AcceptPoint, which calls it again, so on return the target, the cell or even the
// whole run may have moved on.
void CCalDialog::ShowTarget(int index) {
  // 1.
  arrow_from_x_ = target_x_ + kHalfTarget;
  arrow_from_y_ = target_y_ + kHalfTarget;
  // The first target of a cell has step 0 and therefore no arrow.
  if (step_ != 0) {
    arrow_start_ = parts_.clock.NowMs();
    arrow_done_ = false;
  }
  // 2.
  const double tx = targets_[2 * index], ty = targets_[2 * index + 1];
  // The centre is rounded to the nearest pixel, then shifted to the target's top-left corner. In a
  // cell from 0 to 1000, a fraction of 0.25 puts the centre at 250.
  target_x_ = static_cast<int32_t>((cell_.right - cell_.left) * tx + cell_.left + 0.5) - kHalfTarget;
  target_y_ = static_cast<int32_t>((cell_.bottom - cell_.top) * ty + cell_.top + 0.5) - kHalfTarget;
  // 3.
  auto reused = accepted_positions_.find({target_x_, target_y_});
  if (reused != accepted_positions_.end()) {
    const auto point = reused->second;
    AcceptPoint(point.first, point.second);
    return;
  }
  parts_.view.Repaint();
}

// Records a point for the current target and moves on in the order 0, 2, 3, 1, then 4. The point
// is stored before index_ changes, since index_ selects its slot. Accepting index 0 fills entries
// 0 and 1, then sets index 2 and step 1, the arrow down.
void CCalDialog::AcceptPoint(int32_t x, int32_t y) {
  // 1.
  accepted_[2 * index_] = x;
  accepted_[2 * index_ + 1] = y;
  accepted_positions_[{target_x_, target_y_}] = {x, y};
  // 2.
  index_ = kNextIndex[index_];
  step_ = kStepAfter[index_];
  // 3.
  bool complete = false;
  if (index_ == 4) {
    // Stored before NextCell, which changes row_ and column_.
    finished_[{row_, column_}] = accepted_;
    complete = NextCell();
  }
  if (complete) {
    parts_.loop.KillTimer(kTimerCalibrationTimeout);
    OnOK();
    return;
  }
  // 4.
  RestartTimeout();
  ShowNormalTarget();
  ShowTarget(index_);
  // 5.
  target_shown_time_.store(parts_.clock.NowMs());
}

// Moves to the next cell, row by row, and returns true when none is left. In a 2 by 2 grid, column
// 2 in row 0 wraps to row 1, column 0, while column 2 in row 1 completes the run. On completion
// the targets and the gate stay untouched.
bool CCalDialog::NextCell() {
  index_ = 0;
  step_ = 0;
  column_ += 1;
  const bool complete = row_ >= end_row_ - 1 && column_ >= end_column_;
  if (!complete && column_ >= columns_) {
    column_ = 0;
    row_ += 1;
  }
  if (complete) return true;
  UpdateCellTargets(row_, column_);
  target_shown_time_.store(parts_.clock.NowMs());
  accepting_.store(true);
  UpdateHintPosition();
  return false;
}

// ---- Touches (the screen's thread) ----

bool CCalDialog::HoldTestPasses(uint32_t now, uint32_t down_time) const {
  return accepting_.load() && platform::ElapsedMs(now, target_shown_time_.load()) > kTargetShownMs &&
         platform::ElapsedMs(now, down_time) > kHoldMs;
}

// The same times without the gate, for further fingers lifted in a frame whose first lift has
// already closed it.
bool CCalDialog::HeldLongEnough(uint32_t now, uint32_t down_time) const {
  return platform::ElapsedMs(now, target_shown_time_.load()) > kTargetShownMs &&
         platform::ElapsedMs(now, down_time) > kHoldMs;
}

// Follows each finger by its id from down to lift and turns a long enough hold into a candidate.
// The work on the dialog itself is posted to the loop thread.
void CCalDialog::OnTouchEvent(const TouchPointData& event) {
  const uint32_t now = parts_.clock.NowMs();
  const int32_t x = static_cast<int32_t>(event.x), y = static_cast<int32_t>(event.y);
  switch (event.kind) {
    case 0:  // down
      // A finger that goes down outside the accepted area gets no sampler, so its moves and its
      // lift have no effect.
      if (x >= accept_.left && x < accept_.right && y >= accept_.top && y < accept_.bottom) {
        down_times_[event.id] = now;
        auto sampler = std::make_unique<CalibrationPointSampler>(parts_.clock);
        sampler->AddSample(x, y);
        samplers_[event.id] = std::move(sampler);
      }
      break;
    case 1: {  // move
      auto it = samplers_.find(event.id);
      if (it == samplers_.end()) break;
      it->second->AddSample(x, y);
      auto down = down_times_.find(event.id);
      if (down != down_times_.end() && normal_shown_.load() && HoldTestPasses(now, down->second) &&
          it->second->IsReady()) {
        // Cleared here and not only in the posted task, so the following moves do not post it
        // again.
        normal_shown_.store(false);
        Post([this] { OnPressedTarget(); });
      }
      break;
    }
    case 2: {  // up
      auto down = down_times_.find(event.id);
      auto sampler = samplers_.find(event.id);
      // A first lift of this frame stops accepting; other fingers lifted in the same
      // frame still count, so that they all become candidates.
      const bool same_frame = candidates_pending_;
      if (down != down_times_.end() && sampler != samplers_.end() &&
          (HoldTestPasses(now, down->second) || (same_frame && HeldLongEnough(now, down->second)))) {
        accepting_.store(false);
        TouchPointData candidate;
        candidate.x = static_cast<uint32_t>(sampler->second->ResultX() + 0.5);
        candidate.y = static_cast<uint32_t>(sampler->second->ResultY() + 0.5);
        // OnCandidatesReady empties the same map on the loop thread.
        std::lock_guard lock(candidates_mutex_);
        candidates_[event.id] = candidate;
        candidates_pending_ = true;
      }
      // Dropped whether or not the lift counted, so a later touch with the same id starts afresh.
      down_times_.erase(event.id);
      samplers_.erase(event.id);
      break;
    }
    case 5:  // frame end
      // Posted once at the frame's end, so that all fingers lifted in it are judged together.
      if (candidates_pending_) Post([this] { OnCandidatesReady(); });
      candidates_pending_ = false;
      break;
    case 4:  // frame begin
      candidates_pending_ = false;
      break;
    default:
      break;
  }
}

// Takes over the candidates under the lock and handles them outside it, as choosing can take long.
// The map is emptied even when calibration is not running, so no old candidate is left for later.
// An empty list just opens the gate again.
void CCalDialog::OnCandidatesReady() {
  std::vector<TouchPointData> taken;
  {
    std::lock_guard lock(candidates_mutex_);
    for (auto& [id, candidate] : candidates_) taken.push_back(candidate);
    candidates_.clear();
  }
  if (!running_) return;
  if (taken.size() > 1) {
    // The timeout is stopped while the user chooses among several fingers. A refused choice shows
    // the same target again with a fresh timeout.
    parts_.loop.KillTimer(kTimerCalibrationTimeout);
    TouchPointData chosen;
    if (parts_.view.ChooseCandidate(taken, current_quad_, &chosen)) {
      AcceptPoint(static_cast<int32_t>(chosen.x), static_cast<int32_t>(chosen.y));
    } else {
      RestartTimeout();
      ShowNormalTarget();
      ShowTarget(index_);
    }
  } else if (taken.size() == 1) {
    AcceptPoint(static_cast<int32_t>(taken[0].x), static_cast<int32_t>(taken[0].y));
  }
  // AcceptPoint may have completed the last cell and finished the dialog; the gate must then stay
  // closed.
  if (running_) accepting_.store(true);
}

// ---- Painting ----

CalRect CCalDialog::ArrowRect(uint32_t t_ms, bool* arrived) const {
  const double t = t_ms;
  const int32_t d = static_cast<int32_t>(static_cast<double>(kArrowAcceleration) * t * t / 2 + 0.5);
  const int32_t cx = arrow_from_x_, cy = arrow_from_y_;
  constexpr int32_t kLong = 48, kHalfShort = 16;
  CalRect r;
  switch (step_) {
    case 1: r = {cx - kHalfShort, cy + d, cx + kHalfShort, cy + d + kLong}; break;
    case 2: r = {cx + d, cy - kHalfShort, cx + d + kLong, cy + kHalfShort}; break;
    case 3: r = {cx - kHalfShort, cy - d - kLong, cx + kHalfShort, cy - d}; break;
    case 4: r = {cx - d - kLong, cy - kHalfShort, cx - d, cy + kHalfShort}; break;
    default: break;
  }
  // Back inside the cell.
  if (r.left < cell_.left) { r.right += cell_.left - r.left; r.left = cell_.left; }
  // The arrow is shifted, not cut, so it keeps its size: 980 to 1028 against an edge at 1000
  // becomes 952 to 1000. As this comes before the arrival test, the tip still reaches a target
  // centre lying inside the cell.
  if (r.right > cell_.right) { r.left -= r.right - cell_.right; r.right = cell_.right; }
  if (r.top < cell_.top) { r.bottom += cell_.top - r.top; r.top = cell_.top; }
  if (r.bottom > cell_.bottom) { r.top -= r.bottom - cell_.bottom; r.bottom = cell_.bottom; }
  const int32_t tcx = target_x_ + kHalfTarget, tcy = target_y_ + kHalfTarget;
  bool done = true;
  switch (step_) {
    case 1: done = r.bottom >= tcy; break;
    case 2: done = r.right >= tcx; break;
    case 3: done = tcy >= r.top; break;
    case 4: done = tcx >= r.left; break;
    default: break;
  }
  if (arrived != nullptr) *arrived = done;
  return r;
}

// Collects what the view has to draw. It also changes state: the paint that finds the arrow
// arrived sets arrow_done_, leaves the arrow out and ends the animation.
CalPaint CCalDialog::Paint() {
  CalPaint p;
  const bool normal = normal_shown_.load();
  p.status_text = normal ? "Touch \"+\" for more than 1 second." : "Please release your finger.";
  p.centre_x = centre_x_;
  p.centre_y = centre_y_;
  p.hint_text = hint_text_;
  p.hint_x = hint_x_;
  p.hint_y = hint_y_;
  p.pressed_target = !normal;
  p.target_x = target_x_;
  p.target_y = target_y_;
  p.cell = cell_;
  p.arrow_direction = step_;
  if (step_ != 0 && !arrow_done_) {
    bool arrived = false;
    p.arrow = ArrowRect(platform::ElapsedMs(parts_.clock.NowMs(), arrow_start_), &arrived);
    if (arrived) {
      arrow_done_ = true;
    } else {
      p.arrow_visible = true;
      p.animating = true;
    }
  }
  return p;
}

// The cell quads must be set before the cell is selected, because both branches load the targets
// from them. A negative row or column means the whole grid. Without divided ratios, the edge ratio
// from the constructor stays in force.
void ApplyCalibrationSetup(CCalDialog& dialog, const CalibrationSetup& setup) {
  dialog.SetWindowRect(setup.x, setup.y, setup.width, setup.height);
  dialog.SetFullScreen(setup.full_screen);
  if (setup.divided_ratios) dialog.SetEdgeRatios(setup.edge_ratio_x, setup.edge_ratio_y);
  if (!setup.hint_text.empty()) dialog.SetHintText(setup.hint_text);
  dialog.SetCellTargets(setup.cell_targets);
  dialog.SetCellOverride(setup.cell_override);
  if (setup.row >= 0 && setup.column >= 0) {
    dialog.SetSingleCell(setup.rows, setup.columns, setup.row, setup.column);
  } else {
    dialog.SetGrid(setup.rows, setup.columns);
    dialog.UpdateCellTargets(0, 0);
  }
}

// ---- Windows' own calibration data ----

bool SplitHidInstancePath(const std::wstring& path, std::wstring* hardware_id, std::wstring* instance_id) {
  const size_t first = path.find(L'#');
  if (first == std::wstring::npos) return false;
  const std::wstring after = path.substr(first + 1);
  const size_t second = after.find(L'#');
  if (second == std::wstring::npos) return false;
  const std::wstring hardware = after.substr(0, second);
  const std::wstring rest = after.substr(second + 1);
  const std::wstring instance = rest.substr(0, rest.find(L'#'));
  if (hardware.empty() || instance.empty()) return false;
  *hardware_id = hardware;
  *instance_id = instance;
  return true;
}

// Looks for stored linearity data under the registry key of each matching device. Paths that
// cannot be split and keys that cannot be opened are passed over.
bool HasWindowsCalibrationData(uint16_t product_id) {
  device::DeviceList list;
  device::EnumerateHidDevicesMatching(kMakerVendorId, product_id, &list, L"col01");
  for (const device::DeviceListEntry& entry : list) {
    std::wstring hardware, instance;
    if (!SplitHidInstancePath(entry.path, &hardware, &instance)) continue;
    const std::string key = "System\\CurrentControlSet\\Enum\\HID\\" + Narrow(hardware) + "\\" + Narrow(instance) +
                            "\\Device Parameters";
    platform::RegistryKey opened;
    if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, key, &opened) !=
        platform::RegistryResult::kOk) {
      continue;
    }
    std::vector<uint8_t> value;
    const platform::RegistryResult read = opened.ReadBinary("UserLinearityData", &value);
    // A value of another type still shows that data is present, so it counts too.
    if (read == platform::RegistryResult::kOk || read == platform::RegistryResult::kWrongType) return true;
  }
  return false;
}

}  // namespace host
