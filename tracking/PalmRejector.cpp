/*
 * Works in two passes over the list: the first turns each blob above the palm area into an
 * exclusion rectangle, the second drops the blobs touching one. The rectangles must be complete
 * first, since a palm may follow its neighbours in the list.
 */
#include "tracking/PalmRejector.h"

#include <algorithm>

namespace touchlib {

namespace {

struct Exclusion {
  int64_t left, top, right, bottom;
};

}  // namespace

std::vector<CBlob> PalmRejector::Filter(const std::vector<CBlob>& blobs) const {
  if (!settings_.use) return blobs;
  std::vector<CBlob> result;
  std::vector<Exclusion> exclusions;
  const int64_t width = settings_.palm_width;
  const int64_t d = settings_.distance_near_palm;
  for (const CBlob& b : blobs) {
    if (!(b.area > static_cast<float>(settings_.palm_rest_area))) continue;
    const int64_t x1 = static_cast<int64_t>(b.box_left);
    const int64_t y1 = static_cast<int64_t>(b.box_top);
    const int64_t x2 = static_cast<int64_t>(b.box_right);
    const int64_t y2 = static_cast<int64_t>(b.box_bottom);
    // Half of what the box lacks to a width of 2 * palm_width. With palm_width 50, a box from 100
    // to 140 gets 30 on each side, spanning 70 to 170 before distance_near_palm is added.
    const int64_t pad_x = std::max<int64_t>(0, (x1 - x2 + 2 * width) / 2);
    const int64_t pad_y = std::max<int64_t>(0, (y1 - y2 + 2 * width) / 2);
    exclusions.push_back({x1 - pad_x - d, y1 - pad_y - d, x2 + pad_x + d, y2 + pad_y + d});
    if (settings_.to_send_palm_itself) result.push_back(b);
  }
  for (const CBlob& b : blobs) {
    bool hit = false;
    for (const Exclusion& e : exclusions) {
      if (b.box_left <= static_cast<float>(e.right) && b.box_right >= static_cast<float>(e.left) &&
          b.box_top <= static_cast<float>(e.bottom) && b.box_bottom >= static_cast<float>(e.top)) {
        hit = true;
        break;
      }
    }
    if (!hit) result.push_back(b);
  }
  return result;
}

void PalmRejector::FilterInPlace(std::vector<CBlob>& blobs) const {
  if (settings_.use) blobs = Filter(blobs);
}

}  // namespace touchlib
