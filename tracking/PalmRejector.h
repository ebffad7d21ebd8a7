// Drops every blob near a resting palm: a blob larger than the palm area marks an
// exclusion rectangle around itself, and every blob touching one is dropped. Runs
// inside the blob tracker on each new blob list; stateless between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "records/BlobRecords.h"

namespace touchlib {

// The palm_rejector block, already in touch-image units (the area in square units).
struct PalmRejectorSettings {
  bool use = false;
  int32_t palm_rest_area = 0;
  int32_t palm_width = 0;
  int32_t distance_near_palm = 0;
  int32_t time_wait_palm = 0;  // carried, not used here
  bool to_send_palm_itself = false;
};

class PalmRejector {
 public:
  void AssignSettings(const PalmRejectorSettings& settings) { settings_ = settings; }
  const PalmRejectorSettings& settings() const { return settings_; }

  // The blobs that survive, in their order (with to_send_palm_itself, the palms come
  // first). With use off, the list unchanged. Never fails.
  std::vector<CBlob> Filter(const std::vector<CBlob>& blobs) const;
  // Filter with the result in `blobs`; with use off, nothing is copied.
  void FilterInPlace(std::vector<CBlob>& blobs) const;

 private:
  PalmRejectorSettings settings_;
};

}  // namespace touchlib
