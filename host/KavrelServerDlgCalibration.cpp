// The main dialog's position calibration: it prepares the calibration window for the
// selected screen's layout (one frame, a multi-display screen, or one physical screen
// of a composite screen), keeps the measured points the window reports, and sends the
// transform to the touch engine once the engine has the frame again. Also the reset
// of a calibration to the expected positions.
//
// Measured points that give no usable transform (coincident or collinear points) are
// refused when they arrive: "Calibration Failed" is shown, the cells are dropped and
// the engine keeps its transform.
#include <algorithm>
#include <cwctype>

#include "foundation/PerspectiveMapping.h"
#include "foundation/SystemServices.h"
#include "foundation/ToolProtocol.h"
#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/KavrelServerDlg.h"
#include "platform/Alert.h"
#include "platform/Displays.h"

namespace host {

namespace {

// Extent of one full axis in the coordinates of calibration points. ResetMultiDisplayCalibration
// splits it among the rows and columns of a screen.
constexpr int32_t kFull = 32768;
// "SetMultiDisplayScreenTrans" is 31 + 73 n bytes; a command holds at most 1024.
constexpr size_t kMaxMultiDisplayCells = (1024 - 31) / 73;

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The union of every display; the primary display's rectangle when there is only
// one. Empty without displays.
Rect VirtualDesktop() {
  // Starting from the first display instead of from zeros keeps a desktop that does not contain
  // the origin correct. Displays of 1920x1080 at 0,0 and 1280x1024 at -1280,0 give {-1280, 0,
  // 3200, 1080}.
  const auto list = platform::CurrentDisplays().List();
  if (list.empty()) return {};
  int32_t left = list[0].x, top = list[0].y, right = list[0].x + list[0].width,
          bottom = list[0].y + list[0].height;
  for (const platform::DisplayInfo& d : list) {
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + d.width);
    bottom = std::max(bottom, d.y + d.height);
  }
  return {left, top, right - left, bottom - top};
}

Rect PrimaryDisplayRect() {
  const auto primary = platform::PrimaryDisplay();
  if (!primary) return {};
  // The primary display has its origin at 0,0 of the desktop, so only its size is read.
  return {0, 0, primary->width, primary->height};
}

size_t DisplayCount() { return platform::CurrentDisplays().List().size(); }

void SetArea(CalibrationSetup& setup, const Rect& r) {
  setup.x = r.x;
  setup.y = r.y;
  setup.width = r.width;
  setup.height = r.height;
  // True for exactly one display; with none or with several the window is not marked full screen,
  // whichever area was chosen.
  setup.full_screen = DisplayCount() == 1;
}

// Flattens four points to x0, y0, x1, y1 and so on, the layout in which this code keeps its quads.
CalQuad QuadOf(const device::ExpectedPoints& points) {
  CalQuad q{};
  for (size_t i = 0; i < 4; ++i) {
    q[2 * i] = points[i].x;
    q[2 * i + 1] = points[i].y;
  }
  return q;
}

// The four points of a quad as a multi-display entry holds them.
std::array<MultiDisplayTransformEntry::Point, 4> EntryPoints(const CalQuad& q) {
  std::array<MultiDisplayTransformEntry::Point, 4> points{};
  for (size_t i = 0; i < 4; ++i) points[i] = {q[2 * i], q[2 * i + 1]};
  return points;
}

// The transform from `measured` onto `expected`; false when it is not usable.
bool MappingOf(const CalQuad& measured, const CalQuad& expected, std::array<double, 16>* matrix) {
  foundation::PerspectiveMapping mapping;
  // SetQuads takes the target quad first and the measured one second; swapping them would give the
  // inverse transform. On failure *matrix is left untouched, so the caller still holds what it put
  // there.
  if (!mapping.SetQuads(expected.data(), measured.data())) return false;
  *matrix = mapping.Result();
  return true;
}

std::array<double, 16> Identity() {
  std::array<double, 16> m{};
  // Index i * 5 walks the diagonal of a 4x4 matrix: 0, 5, 10 and 15.
  for (size_t i = 0; i < 4; ++i) m[i * 5] = 1.0;
  return m;
}

}  // namespace

void CKavrelServerDlg::CalibrationFailed(const std::string& text) {
  platform::ShowAlert(UiText(105), text, platform::AlertButtons::kOk, platform::AlertIcon::kError);
}

// ---- Calibrate Position ----

void CKavrelServerDlg::OnCalibratePosition() {
  // 0 marks a calibration and 1 a reset, see ResetCalibration. It is set before the checks below,
  // so it changes even when no window opens.
  last_calibration_command_ = 0;
  CalibrationSetup setup;
  bool ready = false;
  // An opened single device takes precedence over composite mode. With neither, ready stays false
  // and nothing starts.
  if (device_opened_) {
    ready = CalibrateSingle(setup);
  } else if (composite_.IsCompositeEnabled()) {
    ready = CalibrateComposite(setup);
  }
  if (!ready) return;
  if (calibration_runner_ == nullptr) {
    LogErrorLine("no calibration window in this program\n");
    return;
  }
  calibration_runner_->RunCalibration(setup);
}

// Fills the setup for the opened device and records the layout, grid size and serial that
// OnCalibrationDoneMessage and CheckCalibrationCells later use to judge the answer. The window
// area comes from the display mode if there is one, otherwise it is the virtual desktop for a
// multi-display screen and the primary display for a single frame.
bool CKavrelServerDlg::CalibrateSingle(CalibrationSetup& setup) {
  if (open_serial_.empty() || open_path_.empty()) return false;
  setup.path = open_path_;
  setup.serial = open_serial_;
  setup.edge_ratio = edge_ratio_;
  calibration_rows_ = 1;
  calibration_columns_ = 1;
  calibration_layout_ = CalibrationLayout::kSingle;
  // 1.
  auto mode = display_modes_.screens.find(open_serial_);
  const bool has_mode = mode != display_modes_.screens.end();
  if (has_mode) {
    expected_quad_ = QuadOf(mode->second.expected_points);
    if (mode->second.calibration == device::kVirtualDesktop) {
      SetArea(setup, VirtualDesktop());
    } else if (mode->second.calibration == device::kPrimaryDisplay) {
      SetArea(setup, PrimaryDisplayRect());
    }
  }
  setup.default_quad = expected_quad_;
  // 2.
  device::MdsConfiguration screen;
  // Both totals must be positive, since they become the grid size and the divisors of the edge
  // ratios below. A screen without a valid grid is calibrated as a single frame.
  if (multi_display_.FindScreen(open_serial_, &screen) && screen.total_row > 0 && screen.total_col > 0) {
    calibration_layout_ = CalibrationLayout::kMultiDisplay;
    calibration_rows_ = screen.total_row;
    calibration_columns_ = screen.total_col;
    setup.rows = screen.total_row;
    setup.columns = screen.total_col;
    setup.hint_text = L"Press \"Esc\" to quit, or \"Enter\" to move to next screen.";
    setup.divided_ratios = true;
    // The edge ratio is divided per axis because a cell covers only part of the screen: with two
    // columns, half of edge_ratio_ goes to edge_ratio_x.
    setup.edge_ratio_x = edge_ratio_ / screen.total_col;
    setup.edge_ratio_y = edge_ratio_ / screen.total_row;
    for (const auto& [cell, sub] : screen.sub_screens) {
      // Cells without expected points of their own get no entry here; CheckCalibrationCells
      // measures those against expected_quad_.
      if (sub.has_expected_points) setup.cell_targets[cell] = QuadOf(sub.expected_points);
    }
    if (!has_mode) SetArea(setup, VirtualDesktop());
  } else if (!has_mode) {
    // 3.
    SetArea(setup, PrimaryDisplayRect());
  }
  calibration_serial_ = open_serial_;
  // 4.
  AppendEventRecord(Format("Calibrate [%s] start\n", PrintableText(open_serial_).c_str()));
  return true;
}

// Prepares the window for the physical screen selected in the device combo box. The window covers
// the whole virtual desktop, and cell_override narrows the target area to the part of the display
// that this screen occupies.
bool CKavrelServerDlg::CalibrateComposite(CalibrationSetup& setup) {
  const int selection = parts_.view.ComboSelection(kIdDeviceCombo);
  const std::vector<std::string> items = parts_.view.ComboItems(kIdDeviceCombo);
  if (selection < 0 || static_cast<size_t>(selection) >= items.size()) return false;
  const std::wstring serial = Wide(items[static_cast<size_t>(selection)]);
  // A new calibration takes the serial off the list that ResetCalibration put it on. This happens
  // before the lookup, so it holds even if the calibration then does not start.
  reset_list_.erase(serial);
  device::PhysicalScreenConfig physical;
  if (serial.empty() || !composite_.GetPhysicalScreen(serial, &physical)) return false;
  std::wstring path;
  composite_.LookupOpenedPath(serial, &path);
  setup.path = path;
  setup.serial = serial;
  setup.edge_ratio = edge_ratio_;
  int rows = 1, columns = 1;
  bool duplicate = false;
  composite_.GetMatrixSize(&rows, &columns, &duplicate);
  const Rect desktop = VirtualDesktop();
  SetArea(setup, desktop);
  // Duplicated screens are calibrated as a 1 by 1 grid without a cell override; otherwise the
  // window needs the screen's place in the matrix.
  if (duplicate) {
    setup.rows = 1;
    setup.columns = 1;
  } else {
    int row = 0, column = 0;
    composite_.GetScreenPosition(serial, &row, &column);
    setup.rows = std::max(1, rows);
    setup.columns = std::max(1, columns);
    setup.row = row;
    setup.column = column;
    int left = 0, right = 0, top = 0, bottom = 0;
    if (GetDisplayRect(physical.monitor_number, left, right, top, bottom) != 0) {
      // Window pixels: the window's origin is the virtual desktop's.
      left -= desktop.x;
      right -= desktop.x;
      top -= desktop.y;
      bottom -= desktop.y;
      // Only four negative values together mean "not set" and select the whole display. If just
      // some are negative, the fractions below are used as they are.
      const bool unset = physical.left_in_monitor < 0 && physical.right_in_monitor < 0 &&
                         physical.top_in_monitor < 0 && physical.bottom_in_monitor < 0;
      if (unset) {
        setup.cell_override = {left, top, right, bottom};
      } else {
        // The configured values are fractions of the display. With a display from 1920 to 3840 in
        // window pixels, left 0.25 and right 0.75 give 1920 + 480 = 2400 and 1920 + 1440 = 3360.
        setup.cell_override.left = left + static_cast<int32_t>((right - left) * physical.left_in_monitor);
        setup.cell_override.right = left + static_cast<int32_t>((right - left) * physical.right_in_monitor);
        setup.cell_override.top = top + static_cast<int32_t>((bottom - top) * physical.top_in_monitor);
        setup.cell_override.bottom = top + static_cast<int32_t>((bottom - top) * physical.bottom_in_monitor);
      }
    }
  }
  // ReadCalibrationDoneMessage gets these values, so they must match the grid handed to the
  // window.
  calibration_rows_ = setup.rows;
  calibration_columns_ = setup.columns;
  expected_quad_ = CCalDialog::kStockQuad;
  setup.default_quad = expected_quad_;
  calibration_layout_ = CalibrationLayout::kComposite;
  calibration_serial_ = serial;
  AppendEventRecord(Format("Calibrate composite screen [%s] start\n", PrintableText(serial).c_str()));
  setup.main_dialog_topmost = true;
  return true;
}

// ---- Results ----

bool CKavrelServerDlg::CheckCalibrationCells(const std::map<std::pair<int32_t, int32_t>, CalQuad>& cells) const {
  device::MdsConfiguration screen;
  const bool multi = calibration_layout_ == CalibrationLayout::kMultiDisplay &&
                     multi_display_.FindScreen(calibration_serial_, &screen);
  for (const auto& [cell, measured] : cells) {
    // The quad of the whole frame is the default; a multi-display cell with its own expected
    // points replaces it. One cell without a usable transform rejects the whole set, and an empty
    // set passes.
    CalQuad expected = expected_quad_;
    if (multi) {
      auto sub = screen.sub_screens.find(cell);
      if (sub != screen.sub_screens.end() && sub->second.has_expected_points) {
        expected = QuadOf(sub->second.expected_points);
      }
    }
    std::array<double, 16> matrix{};
    if (!MappingOf(measured, expected, &matrix)) return false;
  }
  return true;
}

// Takes the window's answer, checks it and stores it; sending is left to SendCalibrationResults
// and SendCompositeCalibration. The stored state is replaced only after the checks pass, though a
// refusal for size or degenerate points also empties pending_cells_.
void CKavrelServerDlg::OnCalibrationDoneMessage(const BusMessage& message) {
  if (calibration_layout_ == CalibrationLayout::kNone) {
    LogErrorLine("MSG_CALIBRATION_DONE without a calibration, dropped\n");
    return;
  }
  std::vector<CalibrationCell> cells;
  if (!ReadCalibrationDoneMessage(message, calibration_rows_, calibration_columns_, &cells)) {
    LogErrorLine("MSG_CALIBRATION_DONE is malformed, dropped\n");
    return;
  }
  std::map<std::pair<int32_t, int32_t>, CalQuad> reordered;
  CalQuad first{}, last_display{};
  for (size_t c = 0; c < cells.size(); ++c) {
    CalQuad frame{};
    for (size_t j = 0; j < 4; ++j) {
      // point_order_[j] is the slot for the j-th reported point, and the mask keeps it within 0 to
      // 3. If point_order_[0] is 2, the first point lands in frame[4] and frame[5]. The order has
      // to be a permutation, or a slot stays at 0,0.
      const size_t to = static_cast<size_t>(point_order_[j]) & 3u;
      frame[2 * to] = cells[c].points[2 * j];
      frame[2 * to + 1] = cells[c].points[2 * j + 1];
    }
    reordered[{cells[c].row, cells[c].column}] = frame;
    if (c == 0) first = frame;
    // Kept in the order the window reported, without point_order_, because the composite transform
    // is computed from this quad.
    last_display = cells[c].points;
  }
  // Thirteen cells take 31 + 73 * 13 = 980 bytes and fit; fourteen would take 1053. Checking here
  // tells the user at once, while SendMultiDisplayTrans checks again because a reset also goes
  // through it.
  if (calibration_layout_ == CalibrationLayout::kMultiDisplay && reordered.size() > kMaxMultiDisplayCells) {
    LogErrorLine(Format("calibration of %zu displays does not fit in one command, dropped\n", reordered.size()));
    pending_cells_.clear();
    CalibrationFailed("too many displays");
    return;
  }
  // Each layout is tested with the points it will send: composite with the last cell's unreordered
  // quad, the others with the reordered cells.
  const bool usable = calibration_layout_ == CalibrationLayout::kComposite
                          ? cells.empty() || CheckCalibrationCells({{{0, 0}, last_display}})
                          : CheckCalibrationCells(reordered);
  if (!usable) {
    LogErrorLine("calibration with degenerate touch points, dropped\n");
    pending_cells_.clear();
    CalibrationFailed("degenerate touch points");
    return;
  }
  pending_cells_ = std::move(reordered);
  if (!cells.empty()) {
    measured_quad_ = first;
    measured_display_quad_ = last_display;
  }
}

void CKavrelServerDlg::SendCalibrationResults(const std::wstring& serial) {
  device::MdsConfiguration screen;
  // A multi-display screen gets its measured cells and the transforms are left to the engine; a
  // single frame gets one matrix computed here from measured_quad_.
  if (multi_display_.FindScreen(serial, &screen)) {
    SendMultiDisplayTrans(pending_cells_, screen);
    return;
  }
  CalibrationBlock block;
  std::array<double, 16> matrix{};
  if (!MappingOf(measured_quad_, expected_quad_, &matrix)) {
    LogErrorLine("calibration transform is not usable, not sent\n");
    return;
  }
  block.matrix = matrix;
  SendTransform(block);
}

void CKavrelServerDlg::SendCompositeCalibration(const std::wstring& serial) {
  // Only the calibrated physical screen gets the new transform.
  if (calibration_layout_ != CalibrationLayout::kComposite || !SameNoCase(serial, calibration_serial_)) return;
  AppendEventRecord(Format("Calibrate composite screen [%s] done\n", PrintableText(serial).c_str()));
  std::array<double, 16> matrix{};
  // The send is skipped when the mapping fails, so the zero-filled matrix never goes out.
  if (!MappingOf(measured_display_quad_, expected_quad_, &matrix) ||
      !composite_.SendSingleScreenConfig(serial, matrix.data(), *composite_sender_)) {
    LogErrorLine(" composite device set physical device trans param fail\n");
  }
}

bool CKavrelServerDlg::SendMultiDisplayTrans(const std::map<std::pair<int32_t, int32_t>, CalQuad>& cells,
                                             const device::MdsConfiguration& screen) {
  if (cells.size() > kMaxMultiDisplayCells) {
    LogErrorLine(Format("SetMultiDisplayScreenTrans of %zu displays is longer than a command, not sent\n",
                        cells.size()));
    return false;
  }
  std::vector<MultiDisplayTransformEntry> records;
  // The map is sorted, so records go out by row and then by column.
  for (const auto& [cell, measured] : cells) {
    MultiDisplayTransformEntry r;
    r.row = cell.first;
    r.column = cell.second;
    r.measured = EntryPoints(measured);
    auto sub = screen.sub_screens.find(cell);
    if (sub != screen.sub_screens.end()) {
      // The flag tells whether the cell has expected points of its own. A cell unknown to the
      // configuration keeps the record's defaults for both fields.
      r.custom_expected = sub->second.has_expected_points ? 1 : 0;
      r.expected = EntryPoints(QuadOf(sub->second.expected_points));
    }
    records.push_back(r);
  }
  return SendCommand(frames::SetMultiDisplayScreenTrans(records));
}

// ---- Reset ----

void CKavrelServerDlg::ResetCalibration(bool ask) {
  // With ask false the prompt is skipped. An answer other than Yes returns before any state
  // changes.
  if (ask && platform::ShowAlert("Reset Calibration Data", "Do you want to reset the calibratoin data?",
                                 platform::AlertButtons::kYesNo,
                                 platform::AlertIcon::kInformation) != platform::AlertResult::kYes) {
    return;
  }
  AppendEventRecord("Reset Calibration Data here\n");
  const int selection = parts_.view.ComboSelection(kIdDeviceCombo);
  const std::vector<std::string> items = parts_.view.ComboItems(kIdDeviceCombo);
  std::wstring selected;
  if (selection >= 0 && static_cast<size_t>(selection) < items.size()) {
    selected = Wide(items[static_cast<size_t>(selection)]);
  }
  if (!selected.empty()) reset_list_.insert(selected);
  last_calibration_command_ = 1;
  if (device_opened_) {
    // A reset pretends that the touches landed on the stock points and maps those onto the
    // expected ones.
    measured_quad_ = CCalDialog::kStockQuad;
    auto mode = display_modes_.screens.find(open_serial_);
    if (mode != display_modes_.screens.end()) expected_quad_ = QuadOf(mode->second.expected_points);
    device::MdsConfiguration screen;
    if (multi_display_.FindScreen(open_serial_, &screen)) {
      ResetMultiDisplayCalibration(screen);
      return;
    }
    CalibrationBlock block;
    std::array<double, 16> matrix = Identity();
    // Equal quads need no computation: the condition stops at the comparison and the identity
    // matrix is sent.
    if (measured_quad_ != expected_quad_ && !MappingOf(measured_quad_, expected_quad_, &matrix)) {
      LogErrorLine("expected calibration points give no transform, reset not sent\n");
      return;
    }
    block.matrix = matrix;
    SendTransform(block);
  } else if (composite_.IsCompositeEnabled()) {
    const std::array<double, 16> identity = Identity();
    if (selected.empty() || !composite_.SendSingleScreenConfig(selected, identity.data(), *composite_sender_)) {
      LogErrorLine(" composite device set physical device trans param fail\n");
    }
    // Disabled after the attempt, whether or not the send succeeded.
    parts_.view.Enable(kIdResetCalibration, false);
  }
}

void CKavrelServerDlg::ResetMultiDisplayCalibration(const device::MdsConfiguration& screen) {
  // At least 1, since both are divisors below.
  const int32_t rows = std::max(1, screen.total_row), columns = std::max(1, screen.total_col);
  std::map<std::pair<int32_t, int32_t>, CalQuad> cells;
  for (const auto& [cell, sub] : screen.sub_screens) {
    const CalQuad source = sub.has_expected_points ? QuadOf(sub.expected_points) : expected_quad_;
    CalQuad scaled{};
    for (size_t i = 0; i < 4; ++i) {
      // Shrinks the cell's quad to its share of the screen and moves it to the cell's place. In
      // column 1 of 2, x = 8192 becomes 4096 + 16384 = 20480. Multiplying before dividing keeps
      // the offset exact: column 2 of 3 starts at 65536 / 3 = 21845, not at 2 * 10922 = 21844.
      scaled[2 * i] = source[2 * i] / columns + cell.second * kFull / columns;
      scaled[2 * i + 1] = source[2 * i + 1] / rows + cell.first * kFull / rows;
    }
    cells[cell] = scaled;
  }
  // The scaled quads stand in for measured points, while the expected points are still taken from
  // the configuration.
  SendMultiDisplayTrans(cells, screen);
}

}  // namespace host
