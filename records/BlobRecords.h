// The blob tracker's blob and finger records.
//
// They live here, beside the parser's other point records, because both the parser
// (which builds blobs and updates finger motion) and the tracking stages use them;
// the tracker adds its operations around them. Coordinates are touch-image units.
#pragma once

#include <cstdint>
#include <vector>

namespace touchlib {

// One blob of the touch image. A new blob is all zero except the class byte (0xFF,
// no flag); copying a blob copies every field and both lists.
struct CBlob {
  float x = 0;  // centre
  float y = 0;
  float centroid_x = 0;  // mean of the contour's points
  float centroid_y = 0;
  float area = 0;
  float box_left = 0;  // float box around the centre
  float box_top = 0;
  float box_right = 0;
  float box_bottom = 0;
  int32_t rect_left = 0;  // integer bounding rectangle of the contour
  int32_t rect_top = 0;
  int32_t rect_right = 0;
  int32_t rect_bottom = 0;
  float angle = 0;       // orientation of the fitted box, radians
  float kind_value = 0;  // 0 in blobs made from contours
  // 0 not examined; 1 confirmed by a segment that crosses it alone; 2 unconfirmed;
  // 3 chosen as the real blob of a segment.
  int32_t state = 0;
  std::vector<int32_t> contour_indices;  // entries in the tracker's contour point lists
  float velocity_x = 0;                  // movement per unit of frame time
  float velocity_y = 0;
  uint8_t retrieved = 0;
  uint8_t class_byte = 0xFF;  // flag byte of a device-computed point; 0xFF = no flag
  uint8_t single_segment_count = 0;
  std::vector<int32_t> segment_widths;
  uint8_t threshold_level = 0;
};

// A tracked finger: the blob it was made from in this frame, then its tracking state.
struct CFinger : CBlob {
  int32_t id = -1;  // 0..127; -1 not yet matched; 128 new finger waiting for an identity
  int32_t age = 0;  // frames tracked
  float dx = 0;     // movement reported with the next event
  float dy = 0;
  float smoothed_dx = 0;
  float smoothed_dy = 0;
  float predicted_x = 0;  // centre + smoothed movement
  float predicted_y = 0;
  float pending_dx = 0;  // movement accumulated since the last report
  float pending_dy = 0;
  float area_change = 0;
  uint8_t lost = 0;
  int32_t frames_left = 0;
  std::vector<float> distances;
  std::vector<float> squared_distances;
  std::vector<int32_t> candidates;
  int32_t report_state = 0;  // 0 none, 1 waiting for its down, 2 down, 3 update, 4 ended
  int32_t wait_count = 0;
  int32_t external_value = 0;
};

}  // namespace touchlib
