// One loaded frame-filter plug-in library (see FilterPluginApi.h for the contract).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "tracking/FilterPluginApi.h"

class FilterPlugin {
 public:
  FilterPlugin();
  ~FilterPlugin();  // Unload
  FilterPlugin(const FilterPlugin&) = delete;
  FilterPlugin& operator=(const FilterPlugin&) = delete;

  // Loads the library at the absolute `path` and resolves its exports. False, with
  // a logged error, when the location is not trusted, the library cannot be
  // loaded, a required export is missing or the protocol version is above 256; the
  // object is then unloaded again.
  bool Load(const std::string& path, const std::string& file_name);

  // Initialises the plug-in with `block` unless it equals the block it was last
  // initialised with (all zero at first); an old handle is released first.
  void InitDevice(const FilterDeviceBlock& block);

  // Calls UpdateCalibrationParam when the plug-in exports it.
  void UpdateCalibration(const FilterCalibrationBlock& block);

  // Runs FilterFrame on `in` and appends each block it returns to `out` as a point
  // list. A result above the 256-block output area, or a block count above 256, is
  // clamped to 256 (logged once per plug-in); a block count of 0 or less gives an
  // empty list. Returns the number of lists appended.
  size_t Filter(const FilterFrameBlock& in, std::vector<std::vector<FramePoint>>& out);

  // Releases the handle when it is not 0, forgets the exports and unloads the
  // library. Safe to call more than once.
  void Unload();

  bool IsLoaded() const { return library_ != nullptr; }
  bool HasUpdateCalibration() const { return update_calibration_ != nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& FileName() const { return file_name_; }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  InitTouchDeviceFn init_ = nullptr;
  ReleaseTouchDeviceFn release_ = nullptr;
  FilterFrameFn filter_frame_ = nullptr;
  GetProtocolVersionFn protocol_version_ = nullptr;
  UpdateCalibrationParamFn update_calibration_ = nullptr;
  FilterHandle handle_ = nullptr;
  std::unique_ptr<FilterFrameBlock[]> output_;
  FilterDeviceBlock device_{};
  std::string path_;
  std::string file_name_;
  bool warned_overflow_ = false;
};
