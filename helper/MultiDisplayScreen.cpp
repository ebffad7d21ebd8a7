/*
 * Maps the points of one touch device that spans a grid of displays. Open finds the configuration
 * by serial number, lets Configure set the grid and its bands, builds one DisplayScreen per cell,
 * row by row, and publishes the list before asking for points. Each point then arrives in
 * OnTouchEvent, is mapped by MapPoint through the matrices of the cell it falls in, sometimes
 * blended with the neighbours', and goes to the output callback. Published cells are not changed:
 * SetTrans works on copies and swaps the whole list under display_mutex_.
 */
#include "helper/MultiDisplayScreen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "platform/Text.h"

namespace JY_KV_Service {
namespace {

constexpr double kDisplaySpan = 32768.0;
constexpr uint16_t kDisplayTouchUsagePage = 0x8C;
constexpr uint16_t kDisplayTouchUsage = 1;

void LogScreenError(const char* format, auto... args) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(format, args...);
}

// (int)v held in the int32 range; `keep` when v is not finite.
int32_t TruncOr(double v, int32_t keep) {
  if (!std::isfinite(v)) return keep;
  // The clamp comes first because converting a double outside the int32 range is undefined; 3e9
  // gives 2147483647.
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// v within [low, high] on whole numbers (the bounds may be fractional).
int32_t ClampTo(int32_t v, double low, double high) {
  // Rounding inward keeps the result inside fractional bounds: from 10922.67 the lowest whole
  // number is 10923. Should the bounds cross, the upper one wins, as it is applied last.
  const double lo = std::ceil(low);
  const double hi = std::floor(high);
  double d = v;
  d = std::max(d, lo);
  d = std::min(d, hi);
  return TruncOr(d, v);
}

void ToQuad(const device::ExpectedPoints& points, int32_t quad[8]) {
  for (size_t i = 0; i < 4; ++i) {
    quad[2 * i] = points[i].x;
    quad[2 * i + 1] = points[i].y;
  }
}

// The mapping carrying `source` onto `destination`; false when there is none.
bool Mapping(const int32_t destination[8], const int32_t source[8], foundation::Matrix4* out) {
  foundation::PerspectiveMapping mapping;
  if (!mapping.SetQuads(destination, source)) return false;
  *out = mapping.Result();
  return true;
}

// Windows 8 or later in the reported system version; nullopt when it cannot be read.
std::optional<bool> DisplaysHaveRelaySupport() {
  OsVersionInfo info;
  if (!GetOsVersionInfo(&info)) return std::nullopt;
  return info.major_version > 6 || (info.major_version == 6 && info.minor_version >= 2);
}

}  // namespace

MultiDisplayScreen::MultiDisplayScreen(IScreenFactory& factory, IDigitizerPool& pool)
    : factory_(&factory), pool_(&pool), default_expected_points_(device::DefaultCalibrationTargets()) {
  relay_probe_ = [] { return IsRelayProgramRunning(); };
}

MultiDisplayScreen::~MultiDisplayScreen() { Close(); }

void MultiDisplayScreen::SetConfiguration(const device::MultiDisplayScreenConfig& config,
                                          const device::DisplayModeConfig& display_mode,
                                          const device::ExpectedPoints& default_expected_points) {
  config_ = config;
  display_mode_ = display_mode;
  default_expected_points_ = default_expected_points;
}

void MultiDisplayScreen::SetOutputCallback(OutputCallback callback, void* context) {
  std::lock_guard lock(callback_mutex_);
  callback_ = callback;
  callback_context_ = context;
}

bool MultiDisplayScreen::IsMember(const std::wstring& serial) const { return config_.HasScreen(serial); }

bool MultiDisplayScreen::FindOpenConfiguration(device::MdsConfiguration* configuration) const {
  return !serial_.empty() && config_.FindScreen(serial_, configuration);
}

// ---- opening ----

bool MultiDisplayScreen::Open(const std::wstring& path, const ScreenOptions& options) {
  std::wstring serial;
  const int read = factory_->ReadDeviceSerial(path, serial);
  if (read != 0) {
    LogScreenError("query sn by path fail:\"%s\"\n", FormatSystemError(read).c_str());
    return false;
  }
  device::MdsConfiguration configuration;
  // An unreadable serial or one outside the configuration returns before Close, so a screen that
  // is already open stays open.
  if (!config_.FindScreen(serial, &configuration)) return false;
  Close();
  std::unique_ptr<IOpenedScreen> opened;
  const int result = factory_->OpenScreenByPath(path, options, opened);
  if (result != 0 || !opened) {
    LogScreenError("multi display screen: open device:%s fail:%d\n", platform::WideToUtf8(path).c_str(), result);
    return false;
  }
  // device_ is set before Configure runs because Close does nothing without it, and the failure
  // path relies on Close to shut the device.
  device_ = std::move(opened);
  if (!Configure(serial, configuration)) {
    Close();
    return false;
  }
  device_path_ = path;

  std::vector<std::shared_ptr<DisplayScreen>> cells;
  for (int32_t r = 0; r < total_rows_; ++r) {
    for (int32_t c = 0; c < total_columns_; ++c) {
      const int32_t i = r * total_columns_ + c;
      auto cell = std::make_shared<DisplayScreen>();
      // In monitor mode 1 without the relay each cell asks for its own digitizer: in a grid of 2
      // rows and 3 columns, row 1, column 2 asks for 5. Otherwise every cell asks for 0.
      const int32_t index = relay_ ? 0 : (display_monitor_mode_ == 1 ? i : 0);
      std::shared_ptr<IDigitizerDevice> digitizer;
      if (pool_->GetVirtualDigitizer(index, digitizer) == 0 && digitizer) {
        // Each binding replaces the previous one: the last cell's stays bound.
        pool_->AttachDigitizer(*device_, digitizer);
        cell->digitizer = digitizer;
      } else {
        // The cell stays, without a digitizer: its points are still mapped.
        LogScreenError("MultiDisplayScreen: failed to open virtual digitizer:%d\n", index);
      }
      const auto found = cells_.find({r, c});
      if (found != cells_.end()) {
        const SubDisplayConfig& sub = found->second;
        ComputeDisplayMatrices(r, c, sub.has_expected_points ? sub.expected_points : expected_points_,
                               sub.calibration_points, *cell);
      } else if (UsesLocalCoordinates()) {
        // The cell's part of the frame onto the whole local range.
        int32_t scaled[8];
        int32_t expected[8];
        ToQuad(expected_points_, expected);
        // The expected points are shrunk into the cell's share of the frame and then mapped back
        // out. With 2 columns, x 16384 in column 1 becomes 16384 / 2 + 16384 = 24576, and the
        // matrix carries 24576 to 16384.
        for (size_t k = 0; k < 4; ++k) {
          scaled[2 * k] = expected_points_[k].x / total_columns_ + c * 32768 / total_columns_;
          scaled[2 * k + 1] = expected_points_[k].y / total_rows_ + r * 32768 / total_rows_;
        }
        if (!Mapping(expected, scaled, &cell->local_matrix)) {
          LogScreenError("multidisplayscreen: no local mapping for [%d,%d], identity kept\n", r, c);
        }
      }
      cell->band = {c * column_width_, r * row_height_, (c + 1) * column_width_, (r + 1) * row_height_};
      cells.push_back(std::move(cell));
    }
  }
  // Neighbours are linked while the cells can still be written, and the callback is set only after
  // publishing so that the first point finds its cell.
  BuildNeighbours(cells);
  Publish(std::move(cells));
  device_->SetPointCallback(&MultiDisplayScreen::OnTouchEvent, this);
  open_ = true;
  return true;
}

bool MultiDisplayScreen::OpenFirstConfigured(const ScreenOptions& options) {
  device::DeviceList list;
  device::EnumerateHidDevices(device::kMakerVendorId, 0, &list, kDisplayTouchUsagePage, kDisplayTouchUsage);
  device::AppendBulkDevices(&list);
  for (const device::DeviceListEntry& entry : list) {
    std::wstring serial;
    const int read = factory_->ReadDeviceSerial(entry.path, serial);
    if (read != 0) {
      LogScreenError("query sn by path fail:\"%s\"\n", FormatSystemError(read).c_str());
      continue;
    }
    // The first configured device settles the outcome: if it fails to open, later entries are not
    // tried.
    if (IsMember(serial)) return Open(entry.path, options);
  }
  return false;
}

bool MultiDisplayScreen::Configure(const std::wstring& serial, const device::MdsConfiguration& configuration) {
  const std::optional<bool> supported = DisplaysHaveRelaySupport();
  // An unreadable version keeps the earlier answer instead of counting as no.
  if (supported) relay_os_ok_ = *supported;
  if (relay_os_ok_) relay_ = relay_probe_ && relay_probe_();

  serial_ = serial;
  total_rows_ = configuration.total_row;
  total_columns_ = configuration.total_col;
  display_monitor_mode_ = configuration.display_monitor_mode;
  cells_.clear();
  for (const auto& [cell, sub] : configuration.sub_screens) cells_[cell] = SubDisplayConfig::From(sub);
  const auto entry = display_mode_.screens.find(serial);
  expected_points_ = entry != display_mode_.screens.end() ? entry->second.expected_points
                                                          : default_expected_points_;
  column_bands_.clear();
  row_bands_.clear();
  const auto in_range = [](int32_t n) { return n >= 1 && n <= kMaxGridSize; };
  if (!in_range(total_rows_) || !in_range(total_columns_)) {
    MessageBoxFormat("ERROR", platform::AlertButtons::kOk, platform::AlertIcon::kError, "%s",
                     "The totalRow and totalCol of multi_display_screen cannot be unspecified or \"0\".");
    // The bands are already empty here, so FindBand reports no cell, and Open closes the device on
    // this failure.
    total_rows_ = 0;
    total_columns_ = 0;
    column_width_ = 0;
    row_height_ = 0;
    return false;
  }
  // The division is in whole numbers: 3 columns give a width of 10922 and bands that end at 32766.
  // Positions 32766 and 32767 lie outside them and go to column 2 through FindBand's
  // nearest-centre rule.
  column_width_ = static_cast<double>(32768 / total_columns_);
  row_height_ = static_cast<double>(32768 / total_rows_);
  for (int32_t i = 0; i < total_columns_; ++i) {
    column_bands_[i * column_width_] = Band{i * column_width_, (i + 1) * column_width_, i};
  }
  for (int32_t i = 0; i < total_rows_; ++i) {
    row_bands_[i * row_height_] = Band{i * row_height_, (i + 1) * row_height_, i};
  }
  return true;
}

// Builds the two mappings of a cell from its measured calibration points: frame_matrix leads to
// the cell's share of the whole frame, local_matrix to the full range of that cell alone. Without
// local coordinates the second is a copy of the first.
void MultiDisplayScreen::ComputeDisplayMatrices(int32_t row, int32_t column, const device::ExpectedPoints& expected,
                                                const device::ExpectedPoints& calibration,
                                                DisplayScreen& cell) const {
  const int32_t rows = std::max(total_rows_, 1);
  const int32_t columns = std::max(total_columns_, 1);
  cell.local_bounds = {0, 0, 32767, 32767};
  const double x0 = column * kDisplaySpan / columns;
  const double y0 = row * kDisplaySpan / rows;
  // The upper bounds are the last positions inside the cell: column 1 of 2 runs from 16384 to
  // 65536 / 2 - 1 = 32767. The product is taken in 64 bits, so it cannot overflow.
  cell.frame_bounds = {x0, y0, static_cast<double>((int64_t{column} * 32768 + 32768) / columns - 1),
                       static_cast<double>((int64_t{row} * 32768 + 32768) / rows - 1)};
  int32_t scaled[8];
  for (size_t k = 0; k < 4; ++k) {
    // Adding 0.5 before the truncation rounds to the nearest: in column 1 of 3, an expected x of
    // 3000 gives 1000 + 10922.67 + 0.5 = 11923.17, stored as 11923.
    scaled[2 * k] = TruncOr(expected[k].x / static_cast<double>(columns) + x0 + 0.5, 0);
    scaled[2 * k + 1] = TruncOr(expected[k].y / static_cast<double>(rows) + y0 + 0.5, 0);
  }
  int32_t measured[8];
  ToQuad(calibration, measured);
  cell.frame_matrix = DisplayScreen::kIdentity;
  if (!Mapping(scaled, measured, &cell.frame_matrix)) {
    cell.frame_matrix = DisplayScreen::kIdentity;
    LogScreenError("multidisplayscreen: calibration of [%d,%d] gives no mapping, identity kept\n", row, column);
  }
  if (UsesLocalCoordinates()) {
    int32_t wanted[8];
    ToQuad(expected, wanted);
    if (!Mapping(wanted, measured, &cell.local_matrix)) cell.local_matrix = DisplayScreen::kIdentity;
  } else {
    cell.local_matrix = cell.frame_matrix;
    cell.local_bounds = cell.frame_bounds;
  }
}

void MultiDisplayScreen::BuildNeighbours(std::vector<std::shared_ptr<DisplayScreen>>& cells) const {
  const int32_t rows = total_rows_;
  const int32_t columns = total_columns_;
  if (rows <= 0 || columns <= 0) return;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i]) continue;
    // Cells copied by SetTrans arrive with links to the cells they are about to replace, so the
    // old list is dropped first.
    cells[i]->neighbours.clear();
    const int32_t row = static_cast<int32_t>(i) / columns;
    const int32_t column = static_cast<int32_t>(i) % columns;
    // The limits cut the surrounding block at the edges of the grid: in a 3 by 3 grid a corner
    // cell gets 3 neighbours, a side cell 5 and the centre 8.
    for (int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, rows - 1); ++r) {
      for (int32_t c = std::max(column - 1, 0); c <= std::min(column + 1, columns - 1); ++c) {
        if (r == row && c == column) continue;
        const size_t slot = static_cast<size_t>(r * columns + c);
        if (slot < cells.size() && cells[slot]) cells[i]->neighbours.push_back(cells[slot]);
      }
    }
  }
}

void MultiDisplayScreen::Publish(std::vector<std::shared_ptr<DisplayScreen>> cells) {
  // This vector is filled before the lock and declared ahead of it, so the old cells it holds
  // after the swap are released once the lock is gone.
  std::vector<std::shared_ptr<const DisplayScreen>> published(cells.begin(), cells.end());
  std::lock_guard lock(display_mutex_);
  displays_.swap(published);
}

// ---- calibration and size ----

bool MultiDisplayScreen::SetTrans(const std::vector<SubDisplayConfig>& records) {
  if (!device_) return false;
  std::vector<SubDisplayConfig> ordered = records;
  // The sort is stable, so of two records for the same cell the later one is applied last and
  // wins.
  std::stable_sort(ordered.begin(), ordered.end(), [](const SubDisplayConfig& a, const SubDisplayConfig& b) {
    return std::make_pair(a.row, a.column) < std::make_pair(b.row, b.column);
  });
  std::vector<std::shared_ptr<DisplayScreen>> copies;
  // A point may be in the middle of its mapping with the published cells, so changes go into
  // copies, which keep their band and digitizer.
  for (const std::shared_ptr<const DisplayScreen>& cell : Displays()) {
    copies.push_back(cell ? std::make_shared<DisplayScreen>(*cell) : nullptr);
  }
  for (const SubDisplayConfig& record : ordered) {
    const int64_t index = int64_t{record.row} * total_columns_ + record.column;
    const bool inside = record.row >= 0 && record.row < total_rows_ && record.column >= 0 &&
                        record.column < total_columns_ && index < static_cast<int64_t>(copies.size()) &&
                        copies[static_cast<size_t>(index)];
    if (!inside) {
      LogScreenError("multidisplayscreen: invalid index: %d, by (%d,%d)\n",
               static_cast<int>(std::clamp<int64_t>(index, INT32_MIN, INT32_MAX)), record.row, record.column);
      continue;
    }
    cells_[{record.row, record.column}] = record;
    DisplayScreen computed;
    ComputeDisplayMatrices(record.row, record.column,
                           record.has_expected_points ? record.expected_points : expected_points_,
                           record.calibration_points, computed);
    // ComputeDisplayMatrices fills neither band nor digitizer, so assigning the whole of
    // `computed` would lose them.
    DisplayScreen& cell = *copies[static_cast<size_t>(index)];
    cell.local_matrix = computed.local_matrix;
    cell.frame_matrix = computed.frame_matrix;
    cell.local_bounds = computed.local_bounds;
    cell.frame_bounds = computed.frame_bounds;
  }
  BuildNeighbours(copies);
  Publish(std::move(copies));
  return true;
}

void MultiDisplayScreen::SetPhysicalSize(int32_t width_mm, int32_t height_mm) {
  // With local coordinates each digitizer is given the size of one cell: 1200 mm over 3 columns
  // gives 400.
  if (UsesLocalCoordinates() && total_columns_ > 0 && total_rows_ > 0) {
    width_mm /= total_columns_;
    height_mm /= total_rows_;
  }
  for (const std::shared_ptr<IDigitizerDevice>& digitizer : Digitizers()) {
    digitizer->SetPhysicalSize(width_mm, height_mm);
  }
}

void MultiDisplayScreen::Close() {
  if (!device_) return;
  open_ = false;
  // The source of points is shut before the cells are taken away; the digitizers are closed
  // further down, outside display_mutex_.
  device_->Close();
  device_.reset();
  std::vector<std::shared_ptr<const DisplayScreen>> cells;
  {
    std::lock_guard lock(display_mutex_);
    cells.swap(displays_);
  }
  for (const std::shared_ptr<const DisplayScreen>& cell : cells) {
    if (cell && cell->digitizer) cell->digitizer->Close();
  }
  cells.clear();
  serial_.clear();
  device_path_.clear();
  total_rows_ = 0;
  total_columns_ = 0;
  column_width_ = 0;
  row_height_ = 0;
  column_bands_.clear();
  row_bands_.clear();
}

// The returned copy shares ownership of the cells, so they stay valid for the caller after a later
// Publish or Close.
std::vector<std::shared_ptr<const DisplayScreen>> MultiDisplayScreen::Displays() const {
  std::lock_guard lock(display_mutex_);
  return displays_;
}

std::vector<std::shared_ptr<IDigitizerDevice>> MultiDisplayScreen::Digitizers() const {
  std::vector<std::shared_ptr<IDigitizerDevice>> out;
  std::lock_guard lock(display_mutex_);
  for (const std::shared_ptr<const DisplayScreen>& cell : displays_) {
    if (cell && cell->digitizer) out.push_back(cell->digitizer);
  }
  return out;
}

// ---- points ----

void MultiDisplayScreen::OnTouchEvent(const TouchPointData& event, void* context) {
  auto* self = static_cast<MultiDisplayScreen*>(context);
  OutputCallback callback;
  void* callback_context;
  {
    // The pair is copied under the lock but called outside it, so a callback may itself call
    // SetOutputCallback without a deadlock.
    std::lock_guard lock(self->callback_mutex_);
    callback = self->callback_;
    callback_context = self->callback_context_;
  }
  if (callback == nullptr) return;
  callback(self->MapPoint(event), callback_context);
}

bool MultiDisplayScreen::FindBand(const std::map<double, Band>& bands, double v, int32_t* index) const {
  if (bands.empty()) return false;
  // upper_bound finds the first band that starts after v, so the one before it is the only
  // candidate. Bands are half open: with a width of 16384, position 16383 is in column 0 and 16384
  // in column 1.
  auto after = bands.upper_bound(v);
  if (after != bands.begin()) {
    const Band& band = std::prev(after)->second;
    if (band.low <= v && v < band.high) {
      *index = band.index;
      return true;
    }
  }
  // Outside every band: the band with the nearest centre (the first on a tie).
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [low, band] : bands) {
    const double distance = std::fabs(v - (band.low + band.high) / 2);
    if (distance < best) {
      best = distance;
      *index = band.index;
    }
  }
  return true;
}

std::shared_ptr<const DisplayScreen> MultiDisplayScreen::FindDisplayScreen(int32_t x, int32_t y) {
  int32_t column = 0;
  int32_t row = 0;
  if (!FindBand(column_bands_, x, &column) || !FindBand(row_bands_, y, &row)) {
    no_cell_.Log("failed to find display screen: (%d, %d)", x, y);
    return nullptr;
  }
  const int64_t index = int64_t{column} + int64_t{row} * total_columns_;
  std::lock_guard lock(display_mutex_);
  // The list can be empty while the bands still exist, because Close takes the cells away first.
  if (index < 0 || index >= static_cast<int64_t>(displays_.size())) {
    no_cell_.Log("invalid display screen index: %d, by (%d, %d)", static_cast<int>(index), x, y);
    return nullptr;
  }
  return displays_[static_cast<size_t>(index)];
}

void MultiDisplayScreen::BlendPoint(double x, double y, std::span<const std::shared_ptr<const DisplayScreen>> cells,
                                    double* out_x, double* out_y) const {
  *out_x = x;
  *out_y = y;
  // A window the size of one cell is centred on the point, and each cell's matrix counts by the
  // area it shares with that window. With 2 columns and 1 row, x 12288 spans 4096 to 20480: 12288
  // of that lies in column 0 and 4096 in column 1, so the weights are 0.75 and 0.25. This softens
  // the step between cells with different calibrations.
  const double left = x - column_width_ / 2;
  const double right = x + column_width_ / 2;
  const double top = y - row_height_ / 2;
  const double bottom = y + row_height_ / 2;
  double areas[16];
  const DisplayScreen* touched[16];
  size_t count = 0;
  double sum = 0;
  for (const std::shared_ptr<const DisplayScreen>& cell : cells) {
    if (!cell || count == std::size(areas)) continue;
    const std::array<double, 4>& b = cell->band;
    if (left <= b[2] && right >= b[0] && top <= b[3] && bottom >= b[1]) {
      const double area = (std::min(bottom, b[3]) - std::max(top, b[1])) * (std::min(right, b[2]) - std::max(left, b[0]));
      areas[count] = area;
      touched[count] = cell.get();
      ++count;
      sum += area;
    }
  }
  // With no overlap the raw point set at the top stands, and the division by the sum is avoided.
  if (sum == 0 || !std::isfinite(sum)) return;
  double rx = 0;
  double ry = 0;
  for (size_t k = 0; k < count; ++k) {
    double mx = 0;
    double my = 0;
    DisplayScreen::Apply(touched[k]->frame_matrix, x, y, &mx, &my);
    rx += areas[k] / sum * mx;
    ry += areas[k] / sum * my;
  }
  // Each axis falls back on its own: a blend of 0 or one that is not finite keeps the raw value.
  if (rx != 0 && std::isfinite(rx)) *out_x = rx;
  if (ry != 0 && std::isfinite(ry)) *out_y = ry;
}

MultiDisplayScreenPoint MultiDisplayScreen::MapPoint(const TouchPointData& event) {
  MultiDisplayScreenPoint out;
  out.event = event;
  if (event.kind == kFrameBegin || event.kind == kFrameEnd) return out;
  const auto x = static_cast<int32_t>(event.x);
  const auto y = static_cast<int32_t>(event.y);
  const std::shared_ptr<const DisplayScreen> cell = FindDisplayScreen(x, y);
  if (!cell) {
    no_cell_.Log("find display screen failed");
    return out;
  }
  int32_t px = x;
  int32_t py = y;
  // With local coordinates the cell's own matrix alone counts and the point is held inside the
  // cell; otherwise the neighbours are blended in and the limit is the whole touch space.
  if (UsesLocalCoordinates()) {
    double mx = 0;
    double my = 0;
    DisplayScreen::Apply(cell->frame_matrix, x, y, &mx, &my);
    px = ClampTo(TruncOr(mx, x), cell->frame_bounds[0], cell->frame_bounds[2]);
    py = ClampTo(TruncOr(my, y), cell->frame_bounds[1], cell->frame_bounds[3]);
  } else {
    // The neighbours (at most eight), then the cell itself.
    std::array<std::shared_ptr<const DisplayScreen>, 9> list;
    size_t count = 0;
    for (const std::weak_ptr<const DisplayScreen>& neighbour : cell->neighbours) {
      if (count == list.size() - 1) break;
      // lock fails when the cells have been replaced since this one was found; the blend then
      // makes do with those that remain.
      if (auto held = neighbour.lock()) list[count++] = std::move(held);
    }
    list[count++] = cell;
    double bx = 0;
    double by = 0;
    BlendPoint(x, y, std::span(list.data(), count), &bx, &by);
    // The blend may reach past the touch space; it stays within it.
    px = ClampTo(TruncOr(bx, x), 0, 32767);
    py = ClampTo(TruncOr(by, y), 0, 32767);
  }
  out.event.x = static_cast<uint32_t>(px);
  out.event.y = static_cast<uint32_t>(py);
  // A cell without a digitizer sends its points nowhere, not to the frame's binding.
  out.event.digitizer = cell->digitizer;
  // The event already holds the mapped frame position here, but the result's own x, y, width and
  // height keep their initial values.
  if (!cell->digitizer) {
    no_digitizer_.Log("find display digitizer fail");
    return out;
  }
  if (UsesLocalCoordinates()) {
    double lx = 0;
    double ly = 0;
    // The local matrix is applied to the raw point, not to px and py, because it was built for raw
    // device positions; using the mapped ones would correct the point twice.
    DisplayScreen::Apply(cell->local_matrix, x, y, &lx, &ly);
    out.x = ClampTo(TruncOr(lx, x), cell->local_bounds[0], cell->local_bounds[2]);
    out.y = ClampTo(TruncOr(ly, y), cell->local_bounds[1], cell->local_bounds[3]);
  } else {
    out.x = px;
    out.y = py;
  }
  out.width = static_cast<int32_t>(event.width);
  out.height = static_cast<int32_t>(event.height);
  return out;
}

}  // namespace JY_KV_Service
