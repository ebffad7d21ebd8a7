/*
 * Hosts one plug-in library from loading to unloading and limits the counts it returns to what the
 * buffers hold. Load resolves the exports, InitDevice has the plug-in set up its handle from a
 * device block, and Filter passes that handle along with a frame and copies the returned blocks
 * out of a buffer owned here. Without a loaded library, InitDevice, UpdateCalibration and Filter
 * do nothing, because each tests its function pointer first. Nothing here locks, so the caller has
 * to keep calls on one object from overlapping.
 */
#include "tracking/FilterPlugin.h"

#include <algorithm>
#include <cstring>

#include "foundation/ErrorLogImpl.h"

namespace {

constexpr int32_t kCapacity = FILTER_MAX_POINTS;  // blocks in the output area

void LogError(const std::string& text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s\n", text.c_str());
}

}  // namespace

FilterPlugin::FilterPlugin() = default;

FilterPlugin::~FilterPlugin() { Unload(); }

bool FilterPlugin::Load(const std::string& path, const std::string& file_name) {
  // An earlier library must release its own handle before the function pointers below are
  // replaced.
  Unload();
  std::string error;
  library_ = platform::DynamicLibrary::Open(path, &error);
  if (!library_) {
    LogError("filter plugin " + file_name + " refused: " + error);
    return false;
  }
  init_ = library_->Function<InitTouchDeviceFn>("InitTouchDevice");
  release_ = library_->Function<ReleaseTouchDeviceFn>("ReleaseTouchDevice");
  filter_frame_ = library_->Function<FilterFrameFn>("FilterFrame");
  if (!init_ || !release_ || !filter_frame_) {
    LogError("filter plugin " + file_name + " lacks " +
             (!init_ ? "InitTouchDevice" : !release_ ? "ReleaseTouchDevice" : "FilterFrame"));
    Unload();
    return false;
  }
  protocol_version_ = library_->Function<GetProtocolVersionFn>("GetProtocolVersion");
  if (protocol_version_) {
    const int32_t version = protocol_version_();
    if (version > FILTER_MAX_PROTOCOL_VERSION) {
      LogError("filter plugin " + file_name + " has protocol version " + std::to_string(version));
      Unload();
      return false;
    }
  }
  update_calibration_ = library_->Function<UpdateCalibrationParamFn>("UpdateCalibrationParam");
  output_ = std::make_unique<FilterFrameBlock[]>(kCapacity);
  path_ = path;
  file_name_ = file_name;
  return true;
}

void FilterPlugin::InitDevice(const FilterDeviceBlock& block) {
  // The block has no padding, 48 + 4 * 4 = 64 bytes, so comparing bytes compares exactly the
  // fields.
  if (!init_ || std::memcmp(&block, &device_, sizeof block) == 0) return;
  if (handle_ != nullptr) {
    release_(&handle_);
    handle_ = nullptr;
  }
  init_(&block, &handle_);
  device_ = block;
}

void FilterPlugin::UpdateCalibration(const FilterCalibrationBlock& block) {
  if (update_calibration_) update_calibration_(&block, &handle_);
}

size_t FilterPlugin::Filter(const FilterFrameBlock& in, std::vector<std::vector<FramePoint>>& out) {
  if (!filter_frame_) return 0;
  const int32_t result = filter_frame_(handle_, &in, kCapacity, output_.get());
  if (result <= 0) return 0;
  int32_t blocks = result;
  if (blocks > kCapacity) {
    if (!warned_overflow_) {
      LogError("filter plugin " + file_name_ + " returned " + std::to_string(result) +
               " blocks, more than the 256 it was given");
      warned_overflow_ = true;
    }
    blocks = kCapacity;
  }
  for (int32_t i = 0; i < blocks; ++i) {
    const FilterFrameBlock& block = output_[i];
    int32_t count = block.count;
    if (count > FILTER_MAX_POINTS) {
      if (!warned_overflow_) {
        LogError("filter plugin " + file_name_ + " returned a block of " + std::to_string(count) +
                 " points, more than 256");
        warned_overflow_ = true;
      }
      count = FILTER_MAX_POINTS;
    }
    // An empty list still stands for its block, so the count returned matches the lists appended.
    if (count > 0)
      out.emplace_back(block.points, block.points + count);
    else
      out.emplace_back();
  }
  return static_cast<size_t>(blocks);
}

void FilterPlugin::Unload() {
  // The release function lives in the library, so it has to run before library_ is let go.
  if (handle_ != nullptr && release_) release_(&handle_);
  handle_ = nullptr;
  init_ = nullptr;
  release_ = nullptr;
  filter_frame_ = nullptr;
  protocol_version_ = nullptr;
  update_calibration_ = nullptr;
  library_.reset();
  output_.reset();
  // Back to all zeros, so the next library is initialised even when it receives the block the last
  // one had.
  device_ = FilterDeviceBlock{};
  path_.clear();
  file_name_.clear();
}
