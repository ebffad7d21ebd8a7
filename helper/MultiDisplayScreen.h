// One touch frame laid over a grid of displays (total rows x total columns cells),
// each display with its own calibration and digitizer output.
//
// The screen is configured from the settings' multi_display_screen_manager and
// display_mode sections. When a frame whose serial is configured opens, it builds one
// DisplayScreen per cell and maps every touch event of the frame: the cell under the
// point is found through the column and row bands (a coordinate outside every band
// takes the band with the nearest centre), the point goes through the cell's
// calibration (respective layout) or a blend of the calibrations of the cell and its
// neighbours weighted by how much of a cell-sized window around the point each covers
// (blent layout, or whenever the relay program runs), and the result, with the cell's
// digitizer attached and the position for that digitizer, goes to the output callback.
//
// Layouts: respective (1): cell i uses virtual digitizer i and gets coordinates local
// to the cell; blent (0): every cell uses virtual digitizer 0 and gets frame
// coordinates.
//
// Bounds: a grid size outside 1..64 is refused (an alert, no bands, Open fails). A
// calibration that gives no usable mapping (coincident or collinear points) leaves the
// cell's identity matrices (logged). Every double-to-int step saturates; a value that
// is not finite leaves the coordinate as it was. A cell whose virtual digitizer cannot
// be had keeps its place without a digitizer; its points are still mapped.
//
// Threads and locks: Open, OpenFirstConfigured, SetTrans, SetPhysicalSize, Close and
// the configuration run on the command thread (one at a time); OnTouchEvent and
// MapPoint on the frame's thread. The display lock guards the cell list only: it is
// held around look-ups and walks, never while calling into the frame or a digitizer.
// Band maps, grid size and expected points change only in Configure and Close, while
// the frame delivers no points to this screen.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/config/DisplayModeConfig.h"
#include "device/config/MultiDisplayScreenConfig.h"
#include "helper/Band.h"
#include "helper/DisplayScreen.h"
#include "helper/GestureLayer.h"
#include "helper/MultiDisplayScreenPoint.h"
#include "helper/SubDisplayConfig.h"
#include "records/ScreenOptions.h"
#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

class MultiDisplayScreen {
 public:
  static constexpr int32_t kMaxGridSize = 64;

  using OutputCallback = void (*)(const MultiDisplayScreenPoint& point, void* context);
  // Whether the relay program runs.
  using RelayProbe = std::function<bool()>;

  // `factory` and `pool` must outlive the screen.
  MultiDisplayScreen(IScreenFactory& factory, IDigitizerPool& pool);
  ~MultiDisplayScreen();
  MultiDisplayScreen(const MultiDisplayScreen&) = delete;
  MultiDisplayScreen& operator=(const MultiDisplayScreen&) = delete;

  // The parsed sections and the expected points used for a serial without a
  // display-mode entry. Set while closed.
  void SetConfiguration(const device::MultiDisplayScreenConfig& config,
                        const device::DisplayModeConfig& display_mode,
                        const device::ExpectedPoints& default_expected_points);
  void SetOutputCallback(OutputCallback callback, void* context);
  void SetRelayProbe(RelayProbe probe) { relay_probe_ = std::move(probe); }
  // Replaces the factory and pool (while closed).
  void SetServices(IScreenFactory& factory, IDigitizerPool& pool) {
    factory_ = &factory;
    pool_ = &pool;
  }

  // True when the serial is in the serial table (letter case ignored) or matches a
  // pattern.
  bool IsMember(const std::wstring& serial) const;
  // Opens a configured frame (closing a frame still held first). False when the
  // serial cannot be read ("query sn by path fail"), is not configured, the frame
  // cannot be opened, or the grid size is refused.
  bool Open(const std::wstring& path, const ScreenOptions& options);
  // Opens the first attached frame (HID interfaces of the maker with usage page 0x8C,
  // usage 1, then the bulk devices) whose serial is configured; false when none is.
  bool OpenFirstConfigured(const ScreenOptions& options);
  // Replaces the calibration of the cells given (in row, column order); false when no
  // frame is open.
  bool SetTrans(const std::vector<SubDisplayConfig>& cells);
  // Each cell's digitizer gets the size (in respective layout without the relay
  // program, the size of one cell).
  void SetPhysicalSize(int32_t width_mm, int32_t height_mm);
  void Close();

  // The frame's touch event consumer (context: the screen).
  static void OnTouchEvent(const TouchPointData& event, void* context);
  MultiDisplayScreenPoint MapPoint(const TouchPointData& event);

  // The steps of Open, public for tests.
  // Stores the serial's grid and cells and builds the bands; false (an alert, no
  // bands) when the grid size is outside 1..kMaxGridSize.
  bool Configure(const std::wstring& serial, const device::MdsConfiguration& configuration);
  // The matrices and bounds of cell (row, column) from measured points C and expected
  // points E.
  void ComputeDisplayMatrices(int32_t row, int32_t column, const device::ExpectedPoints& expected,
                              const device::ExpectedPoints& calibration, DisplayScreen& cell) const;
  // Gives each cell the adjacent cells (up to eight) of the list.
  void BuildNeighbours(std::vector<std::shared_ptr<DisplayScreen>>& cells) const;
  // The cell under (x, y); null (logged) when there are no bands or no such cell.
  std::shared_ptr<const DisplayScreen> FindDisplayScreen(int32_t x, int32_t y);
  // The weighted blend of the cells' frame mappings around (x, y).
  void BlendPoint(double x, double y, std::span<const std::shared_ptr<const DisplayScreen>> cells,
                  double* out_x, double* out_y) const;

  // State.
  bool IsOpen() const { return open_.load(); }
  // The opened frame, null while closed (command thread only).
  IOpenedScreen* OpenedScreen() const { return device_.get(); }
  std::wstring Serial() const { return serial_; }
  const std::wstring& DevicePath() const { return device_path_; }
  int32_t TotalRows() const { return total_rows_; }
  int32_t TotalColumns() const { return total_columns_; }
  int32_t DisplayMonitorMode() const { return display_monitor_mode_; }
  bool RelayFlag() const { return relay_; }
  const device::ExpectedPoints& ExpectedPoints() const { return expected_points_; }
  const std::map<double, Band>& ColumnBands() const { return column_bands_; }
  const std::map<double, Band>& RowBands() const { return row_bands_; }
  const device::MultiDisplayScreenConfig& Configuration() const { return config_; }
  // The configuration of the open frame's serial; false when none.
  bool FindOpenConfiguration(device::MdsConfiguration* configuration) const;
  // Under the display lock: the cells in index order (a copy of the list).
  std::vector<std::shared_ptr<const DisplayScreen>> Displays() const;
  // Under the display lock: the digitizer of every cell that has one, in cell order.
  std::vector<std::shared_ptr<IDigitizerDevice>> Digitizers() const;

 private:
  bool UsesLocalCoordinates() const { return display_monitor_mode_ == 1 && !relay_; }
  bool FindBand(const std::map<double, Band>& bands, double v, int32_t* index) const;
  void Publish(std::vector<std::shared_ptr<DisplayScreen>> cells);

  IScreenFactory* factory_;
  IDigitizerPool* pool_;
  std::unique_ptr<IOpenedScreen> device_;
  std::atomic<bool> open_{false};  // read on other threads (options, sizes)
  bool relay_ = false;
  RelayProbe relay_probe_;
  bool relay_os_ok_ = true;  // the last answer of the system version test

  std::mutex callback_mutex_;
  OutputCallback callback_ = nullptr;
  void* callback_context_ = nullptr;

  device::MultiDisplayScreenConfig config_;
  device::DisplayModeConfig display_mode_;
  device::ExpectedPoints default_expected_points_;

  int32_t total_rows_ = 0;
  int32_t total_columns_ = 0;
  int32_t display_monitor_mode_ = 0;
  std::wstring serial_;
  std::wstring device_path_;
  std::map<std::pair<int32_t, int32_t>, SubDisplayConfig> cells_;  // (row, column)
  device::ExpectedPoints expected_points_{};
  std::map<double, Band> column_bands_;  // by low
  std::map<double, Band> row_bands_;
  double column_width_ = 0;
  double row_height_ = 0;

  mutable std::mutex display_mutex_;
  std::vector<std::shared_ptr<const DisplayScreen>> displays_;

  device::RateLimitedError no_cell_;
  device::RateLimitedError no_digitizer_;
};

}  // namespace JY_KV_Service
