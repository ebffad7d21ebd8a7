// Turns the partial light drop that pressing fingers cause on a frame's beams into
// one force value per frame, between the configured minimum and 1.
//
// The screen feeds every raw frame with the device's reference levels
// (AccumulateFrame), reports every touch record (TrackPoint) and asks for the
// frame's force at the frame end (ComputeForce). The drop is measured per receiver,
// averaged over the last 4 frames, condensed into one drop measure per section of
// the X axis and divided by the section's calibration table (from the table file,
// else the copy the device stores). Near edges and corners the estimate is blended
// with the growth of the touch's contact area.
//
// All calls come from the screen's processing thread; the estimator has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol/DeviceProperties.h"
#include "device/protocol/ForceTableSet.h"
#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"

// What the estimator takes from the device property record.
struct ForceDeviceGeometry {
  uint16_t samples_x = 0;    // samples per receiver, X axis
  uint16_t samples_y = 0;    // samples per receiver, Y axis
  uint16_t receivers_x = 0;  // NX
  uint16_t receivers_y = 0;  // NY
  std::string serial;        // names the table file
};

// One section of the active table set, prepared for lookups.
struct ForceSectionCache {
  int32_t start = 0;  // X receivers [start, end)
  int32_t end = 0;
  int32_t ny = 0;
  // Statistics of the last frame.
  int32_t max_drop_long = 0;
  int32_t max_drop_short = 0;
  float mean_drop_long = 0;
  float mean_drop_short = 0;
  float drop_measure = 0;
  float level_change_short = 0;
  // Nodes of the (rows + 2) x (cols + 2) grid; node (r, c) at r * node_cols + c.
  int32_t node_rows = 0;
  int32_t node_cols = 0;
  std::vector<int32_t> node_x;
  std::vector<int32_t> node_y;
  std::vector<float> node_values;
  float basic = 0;
  // (end - start) x ny values, LED (x, y) at (x - start) + (end - start) * y.
  std::vector<float> dense;
};

class ForceEstimator {
 public:
  ForceEstimator() = default;

  // Takes the device geometry, the settings and the cell mapping: a touch at (x, y)
  // lies on LED cell (trunc((x - x0) / sx + 0.5), trunc((y - y0) / sy + 0.5)).
  // Reloads the table file and rebuilds the section caches and edge weights.
  void Configure(const ForceDeviceGeometry& geometry, const ForceConfig& settings, int32_t x0, int32_t y0,
                 int32_t sx, int32_t sy);
  // The same with the geometry of the device property record: per axis the LED
  // count is the number of receivers and the axis count the samples per receiver.
  void Configure(const DeviceProperties& properties, const ForceConfig& settings, int32_t x0, int32_t y0,
                 int32_t sx, int32_t sy);

  // One raw frame: `frame` and `scale` hold, for the X axis, NX receivers x samples
  // per receiver samples of `sample_width` bytes, then the Y axis likewise. A
  // buffer too short for that layout is refused (logged once) and changes nothing.
  void AccumulateFrame(const uint8_t* frame, size_t frame_size, const uint8_t* scale, size_t scale_size,
                       int sample_width, int threshold);

  // One output point record with its kind (0 down, 1 move, 2 up, 5 frame end).
  void TrackPoint(const FramePoint& point, int32_t kind);

  // The frame's force, scaled by `multiplier`. False only when the estimator is
  // disabled; `*force` is then left alone.
  bool ComputeForce(float multiplier, float* force);

  // Reads the table file of the configured serial into the active set. True when a
  // set was read; otherwise the active set stays as it was.
  bool LoadTableFile();

  // Rebuilds one section cache per section of the active set (nothing without one).
  void BuildSectionCaches();

  // The device-stored set handed over by the screen: kept as the fallback, and made
  // the active set when there is none yet.
  void LoadForceTable(const ForceTableSet& device_set);

  // Makes a copy of `set` the active set and rebuilds the section caches (the
  // pressure calibration's grid replaces whatever table was loaded).
  void AssignActiveSet(const ForceTableSet& set);

  // Writes `value` into the drop measure of every section cache.
  void SetSectionValue(float value);

  // Frees the buffers, both table sets and the caches.
  void Release();

  const std::vector<int16_t>& Profile() const { return profile_; }
  const std::vector<uint8_t>& InvalidFlags() const { return invalid_; }
  const std::vector<ForceSectionCache>& SectionCaches() const { return caches_; }
  const std::vector<float>& WeightMap() const { return weight_map_; }
  const ForceTableSet* ActiveSet() const { return active_set_.get(); }
  float Force() const { return force_; }

 private:
  struct History {
    std::deque<int32_t> values;
    int32_t sum = 0;
  };
  struct AreaStats {
    float baseline = 0;
    float largest = 1.17549435e-38f;  // FLT_MIN
    float smallest = 3.40282347e+38f;  // FLT_MAX
    float sum = 0;
    float current = 0;
    int32_t count = 0;
  };

  bool CellOf(const FramePoint& point, int32_t* t, int32_t* u) const;
  void UpdateSectionStatistics(const uint8_t* scale, int sample_width);
  void BuildEdgeWeights();

  ForceDeviceGeometry geometry_;
  ForceConfig settings_;
  int32_t x0_ = 0, y0_ = 0, sx_ = 0, sy_ = 0;
  std::vector<int16_t> profile_;
  std::vector<uint8_t> invalid_;
  std::vector<History> histories_;
  std::map<int32_t, FramePoint> touches_;
  std::map<int32_t, AreaStats> areas_;
  float force_ = 0;
  float smoothed_ = 0;
  std::deque<float> force_history_;
  std::unique_ptr<ForceTableSet> device_set_;
  std::unique_ptr<ForceTableSet> active_set_;
  std::vector<ForceSectionCache> caches_;
  int32_t grid_x_[5][5] = {};
  int32_t grid_y_[5][5] = {};
  float grid_weight_[5][5] = {};
  std::vector<float> weight_map_;
  bool warned_short_frame_ = false;
};
