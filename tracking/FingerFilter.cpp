/*
 * Judges a down against the latest position of each accepted touch and remembers the verdict by
 * id, so moves and the up follow it until the up forgets the id.
 */
#include "tracking/FingerFilter.h"

namespace touchlib {

bool FingerFilter::Process(const FramePoint& p, int32_t kind) {
  if (!settings_.use) return false;
  const float left = static_cast<float>(settings_.left);
  const float right = static_cast<float>(settings_.right);
  const float top = static_cast<float>(settings_.top);
  const float bottom = static_cast<float>(settings_.bottom);
  switch (kind) {
    case 0:
      for (const auto& [id, v] : accepted_) {
        // Limits are inclusive: v.x 100 with left 20 and right 30 matches 80 to 130.
        if (v.x - left <= p.x && p.x <= v.x + right && v.y - top <= p.y && p.y <= v.y + bottom) {
          dropped_.insert(p.id);
          return true;
        }
      }
      accepted_[p.id] = p;
      return false;
    case 1:
    case 2: {
      bool dropped = dropped_.count(p.id) != 0;
      if (!dropped) accepted_[p.id] = p;
      if (kind == 2) {
        dropped_.erase(p.id);
        accepted_.erase(p.id);
      }
      return dropped;
    }
    default:
      return false;
  }
}

}  // namespace touchlib
