// Thins out the runs that a touch near either end of an LED axis casts a second time
// by reflection. After each frame RecordZoneHits notes which end zones hold a blob;
// in the next frame ApplyToAxis thins the runs of those zones in each axis block.
// Runs on the parser's processing thread; Configure on the thread that applies the
// hardware properties.
#pragma once

#include <cstdint>
#include <vector>

#include "device/light/AxisScanBlock.h"
#include "records/BlobRecords.h"

namespace touchlib {

// The optimize_edge_reflection block.
struct EdgeReflectionSettings {
  uint8_t use = 0;
  uint8_t use_on_blocked = 0;  // optimize_on_blocked use
  int32_t led_count = 0;
  double center_ratio = 0;
};

struct EdgeZone {
  uint8_t hit = 0;
  int32_t left = 0;  // in blob coordinates; left/top inclusive, right/bottom exclusive
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t first_led = 0;
  int32_t end_led = 0;  // exclusive
};

class EdgeReflectionFilter {
 public:
  void Configure(const EdgeReflectionSettings& settings, uint16_t led_count_x,
                 uint16_t led_count_y, int32_t origin_x, int32_t origin_y, int32_t width,
                 int32_t height, int32_t end_x, int32_t end_y);
  void RecordZoneHits(const std::vector<CBlob>& blobs);
  // Removes thinned runs from `block`, keeping the order of the others.
  void ApplyToAxis(const std::vector<EdgeZone>& zones, AxisScanBlock& block) const;

  bool enabled() const { return enabled_ != 0; }
  const std::vector<EdgeZone>& zones_x() const { return zones_x_; }
  const std::vector<EdgeZone>& zones_y() const { return zones_y_; }

 private:
  uint8_t enabled_ = 0;
  std::vector<EdgeZone> zones_x_;
  std::vector<EdgeZone> zones_y_;
};

}  // namespace touchlib
