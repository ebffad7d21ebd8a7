#include "records/FingerMotion.h"

#include <cmath>

namespace {

// Weight of the previous smoothed movement; the new movement gets the rest.
constexpr float kSmoothingWeight = 0.5f;
constexpr float kNewMovementWeight = 1.0f - kSmoothingWeight;

// Movement per unit of time; 0 for a step that is not positive and for a quotient
// that overflows (a vanishing step).
float Velocity(float delta, float time_step) {
  if (!(time_step > 0.0f)) return 0.0f;
  const float velocity = delta / time_step;
  return std::isfinite(velocity) ? velocity : 0.0f;
}

}  // namespace

void UpdateFingerMotion(touchlib::CFinger& finger, const touchlib::CFinger& previous,
                        float time_step) {
  finger.id = previous.id;
  finger.age = previous.age + 1;

  finger.dx = finger.x - previous.x;
  finger.dy = finger.y - previous.y;
  finger.area_change = finger.area - previous.area;

  finger.velocity_x = Velocity(finger.dx, time_step);
  finger.velocity_y = Velocity(finger.dy, time_step);

  finger.smoothed_dx = kSmoothingWeight * previous.smoothed_dx + kNewMovementWeight * finger.dx;
  finger.smoothed_dy = kSmoothingWeight * previous.smoothed_dy + kNewMovementWeight * finger.dy;
  finger.predicted_x = finger.x + finger.smoothed_dx;
  finger.predicted_y = finger.y + finger.smoothed_dy;
  finger.pending_dx = previous.pending_dx + finger.dx;
  finger.pending_dy = previous.pending_dy + finger.dy;

  finger.report_state = previous.report_state;
  finger.wait_count = previous.wait_count;
}
