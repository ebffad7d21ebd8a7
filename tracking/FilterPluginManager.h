// Loads the frame-filter plug-ins of the program's `filters` folder, keeps them
// informed of the frame's device block and calibration, and runs every frame's
// points through all of them in a chain.
//
// One mutex guards the plug-in list, the stored blocks and the table-filter flag;
// every call into a plug-in is made under it, so no plug-in is ever called from two
// threads at once. A second mutex, taken first, holds for a whole table-filter
// toggle or folder load, so concurrent toggles never load the table filter twice. FilterPoints runs on the parser's processing thread; the
// settings calls may come from other threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/protocol/DeviceProperties.h"
#include "tracking/FilterPlugin.h"
#include "tracking/FilterPluginApi.h"

// The device block plug-ins receive: the property record's 46 bytes as the device
// layer writes them, two zero bytes, the hardware type and firmware words
// (zero-extended) and the logical width and height of the coordinate range.
FilterDeviceBlock MakeFilterDeviceBlock(const DeviceProperties& properties, uint16_t hardware_type,
                                        uint16_t firmware, int32_t width, int32_t height);

class FilterPluginManager {
 public:
  // The table filter's name as the suite knows it; its file is
  // platform::LibraryFileName of it.
  static constexpr const char* kHFTableFilterName = "HFTableFilterDLL.dll";

  FilterPluginManager();
  ~FilterPluginManager();  // UnloadAll
  FilterPluginManager(const FilterPluginManager&) = delete;
  FilterPluginManager& operator=(const FilterPluginManager&) = delete;

  // Loads every "*.so" library of the absolute `folder` in the order of their
  // names compared without case, opening each by its real name. The names of
  // libraries that could not be used are appended to `failed` (when given). The
  // table filter is skipped while it is not enabled. A missing, empty or relative
  // folder loads nothing.
  void LoadFromFolder(const std::string& folder, std::vector<std::string>* failed);

  // Stores the device block and initialises every plug-in whose last block differs.
  void SetDeviceParams(const FilterDeviceBlock& block);

  // Stores the calibration block and hands it to every plug-in that takes it.
  void UpdateCalibration(const FilterCalibrationBlock& block);
  void UpdateCalibration(const double device_transform[16], const double calibration[16], int32_t reverse,
                         int32_t orientation);

  // on: loads the table filter unless it is already enabled; true when it was
  // loaded now. The enabled flag is set only when the load succeeded.
  // off: removes and unloads it when enabled; true when it was enabled.
  bool EnableHFTableFilter(bool on);

  // Loads the table filter from the plug-in folder, initialises it with the
  // current device and calibration blocks when present and appends it. False when
  // it cannot be loaded.
  bool LoadHFTableFilter();

  // Passes `points` (at most the first 256) as one frame through every plug-in in
  // load order and returns the resulting frames, each a point list. Without
  // plug-ins the result is the input as one list.
  std::vector<std::vector<FramePoint>> FilterPoints(const std::vector<FramePoint>& points);

  // Unloads every plug-in and empties the list.
  void UnloadAll();

  bool HasPlugins() const;
  bool IsHFTableFilterLoaded() const;
  // File names of the loaded plug-ins in chain order.
  std::vector<std::string> PluginNames() const;

 private:
  std::unique_ptr<FilterPlugin> TakeTableFilterLocked();

  std::mutex toggle_mutex_;  // taken before mutex_, never after it
  mutable std::mutex mutex_;
  FilterDeviceBlock device_{};
  bool has_device_ = false;  // the hardware type word of the stored block is "-1" until given
  FilterCalibrationBlock calibration_{};
  bool has_calibration_ = false;  // likewise the reverse value
  std::vector<std::unique_ptr<FilterPlugin>> plugins_;
  std::atomic<bool> has_plugins_{false};  // !plugins_.empty(); written under mutex_
  bool table_filter_enabled_ = false;
  std::string folder_;  // ends with '/'
  std::unique_ptr<FilterFrameBlock> input_;
  bool warned_truncated_ = false;
};
