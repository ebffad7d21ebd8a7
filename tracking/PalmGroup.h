// One group of neighbouring fingers (about one hand) as the palm matcher follows it
// from frame to frame. The tracker keeps the groups of its last frames in its group
// history; see PalmMatching.h.
#pragma once

#include <cstdint>
#include <vector>

#include "records/BlobRecords.h"

namespace touchlib {

struct PalmGroup {
  std::vector<uint32_t> members;  // indices into the tracker's current finger list
  uint8_t palm = 0;               // the group is a palm group
  uint8_t merged = 0;             // the group arose from two or more previous groups
  // Frames in which the group passed the shape test as a close pair or an arc of 3, 4
  // or 5 fingers. Always cleared together.
  int32_t pair_count = 0;
  int32_t arc3_count = 0;
  int32_t arc4_count = 0;
  int32_t arc5_count = 0;
  int32_t age = 0;  // frames followed one-to-one; 0 for a new group
  float box_left = 0;
  float box_top = 0;
  float box_right = 0;
  float box_bottom = 0;
  float center_x = 0;  // box centre, smoothed while followed as a palm group
  float center_y = 0;
  CBlob cluster_blob;  // stands for the whole cluster
  float velocity_x = 0;
  float velocity_y = 0;
  // Pull towards the carried positions after fingers were lifted; -1 when unset.
  float up_smooth_weight = -1.0f;

  void ClearCounters() { pair_count = arc3_count = arc4_count = arc5_count = 0; }
  bool AnyCounterAtLeast(int32_t n) const {
    return pair_count >= n || arc3_count >= n || arc4_count >= n || arc5_count >= n;
  }
};

using PalmGroupList = std::vector<PalmGroup>;

}  // namespace touchlib
