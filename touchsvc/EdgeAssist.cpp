/*
 * Rewrites touches that start near a screen edge into swipes that start on it. FilterEdgeEvent
 * passes an event through Dispatch to the handler of the current state, and records the zero to
 * two resulting events in outputs_, which BuildEdgeFrames turns into frames. OnIdle keeps the
 * first down twice, as it came in held_down_ and moved to the edge in edge_down_; the later
 * handlers send one or the other and measure distances from held_down_. There is one state for all
 * touches together, and active_ids_ tells when the last has gone up.
 */
#include "touchsvc/EdgeAssist.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/Displays.h"
#include "touchsvc/ServiceLog.h"

namespace touchsvc {
namespace {

// Full scale of a touch position. ToPixelsX and ToPixelsY in the header write the same number out,
// so the two must change together.
constexpr int64_t kUnits = 32768;

}  // namespace

const char* ToString(EdgeState state) {
  switch (state) {
    case EdgeState::kIdle: return "idle";
    case EdgeState::kPending: return "pending";
    case EdgeState::kPassThrough: return "pass-through";
    case EdgeState::kAssisting: return "assisting";
  }
  return "?";
}

// enabled_ also guards the arithmetic: EdgeTest divides by width_px_ and height_px_, and returns
// early when either is below 1.
EdgeAssist::EdgeAssist(int64_t width_px, int64_t height_px, const platform::Clock& clock,
                       std::function<bool()> calibration_tool_running)
    : width_px_(width_px),
      height_px_(height_px),
      enabled_(width_px >= 1 && height_px >= 1),
      clock_(clock),
      calibration_tool_running_(std::move(calibration_tool_running)) {
  if (!enabled_) {
    ServiceLog("edge swipe assist off: the primary display is %lld x %lld pixels", static_cast<long long>(width_px),
               static_cast<long long>(height_px));
  }
}

void EdgeAssist::ReadPrimaryDisplay(int64_t* width_px, int64_t* height_px) {
  const std::optional<platform::DisplayInfo> primary = platform::PrimaryDisplay();
  *width_px = primary ? primary->width : 0;
  *height_px = primary ? primary->height : 0;
}

// Values are stored as they come, zero and negative ones too; EdgeTest raises them to at least 1
// before it divides.
void EdgeAssist::SetScreenSizeMm(int32_t width_mm, int32_t height_mm) {
  width_mm_.store(width_mm, std::memory_order_relaxed);
  height_mm_.store(height_mm, std::memory_order_relaxed);
}

// Tests the point against the bands and shifts it by the distance that brings the anchor to the
// edge. With the anchor equal to the point, the result is the edge position for the down itself.
EdgeHit EdgeAssist::EdgeTest(int64_t ax, int64_t ay, int64_t x, int64_t y) const {
  EdgeHit result;
  if (!enabled_) return result;
  // On a 1080 pixel high screen c is 6553 and f is 180 * 32768 / 1080 = 5461, so c wins; at 720
  // pixels f is 8192 and the corner zone grows taller than a fifth of the screen.
  const int64_t c = static_cast<int64_t>(settings_.cornerFraction * static_cast<double>(kUnits));
  const int64_t f = settings_.cornerMinPixels * kUnits / height_px_;
  const int64_t m = std::max(c, f);
  if ((x > kUnits - c || x < c) && (y < m || y > kUnits - m)) return result;
  const int64_t px = ToPixelsX(x);
  const int64_t py = ToPixelsY(y);
  const int64_t apx = ToPixelsX(ax);
  const int64_t apy = ToPixelsY(ay);
  const int64_t width_mm = std::max<int64_t>(1, ScreenWidthMm());
  const int64_t height_mm = std::max<int64_t>(1, ScreenHeightMm());
  // Band width goes from millimetres to units to pixels, rounding down each time: 15 mm of 700 is
  // 702 units, or 41 pixels on a 1920 pixel wide screen.
  const int64_t bxp = ToPixelsX(settings_.bandMm * kUnits / width_mm);
  const int64_t byp = ToPixelsY(settings_.bandMm * kUnits / height_mm);
  const int64_t offset = settings_.edgeOffset;
  int64_t out_x = 0;
  int64_t out_y = 0;
  // The first matching edge wins, left and right before top and bottom. On the left, an anchor at
  // pixel 30 gives 1 for the down and 21 for a move to pixel 50; on the right of a 1920 pixel
  // screen the down lands on 1919.
  if (std::llabs(px) <= bxp) {
    result.edge = 0;
    out_x = px - apx + offset;
    out_y = py;
  } else if (std::llabs(px - width_px_) <= bxp) {
    result.edge = 1;
    out_x = width_px_ - apx - offset + px;
    out_y = py;
  } else if (std::llabs(py) <= byp) {
    result.edge = 2;
    out_x = px;
    out_y = py - apy + offset;
  } else if (std::llabs(py - height_px_) <= byp) {
    result.edge = 3;
    out_x = px;
    out_y = height_px_ - apy - offset + py;
  } else {
    return result;
  }
  result.hit = true;
  // Back to units, so pixel 1 of 1920 becomes 17. A move back past the anchor can make the shifted
  // value negative; the absolute value keeps it fit for the unsigned fields that MovedTo fills.
  result.out_x = std::llabs(out_x * kUnits / width_px_);
  result.out_y = std::llabs(out_y * kUnits / height_px_);
  return result;
}

bool EdgeAssist::WithinMm(const TouchPointData& event, int32_t limit_mm) const {
  // Widened to signed 64 bits before subtracting, so a move to the left gives a negative
  // difference and does not wrap. 300 units on a 700 mm wide screen are about 6.4 mm, just outside
  // a 6 mm limit; a distance equal to the limit is inside.
  const int64_t dx_units = static_cast<int64_t>(event.x) - static_cast<int64_t>(held_down_.x);
  const int64_t dy_units = static_cast<int64_t>(event.y) - static_cast<int64_t>(held_down_.y);
  const double dx = static_cast<double>(dx_units * ScreenWidthMm()) / static_cast<double>(kUnits);
  const double dy = static_cast<double>(dy_units * ScreenHeightMm()) / static_cast<double>(kUnits);
  const double limit = limit_mm;
  return dx * dx + dy * dy <= limit * limit;
}

TouchPointData EdgeAssist::MovedTo(const TouchPointData& event, const EdgeHit& hit) {
  TouchPointData moved = event;
  moved.x = static_cast<uint32_t>(hit.out_x);
  moved.y = static_cast<uint32_t>(hit.out_y);
  return moved;
}

EdgeAssist::Output EdgeAssist::OnIdle(const TouchPointData& event) {
  if (event.kind != kTouchDown) return {event};
  down_time_ = clock_.NowMs();
  // Asked once per first down, before any edge test, so a touch that starts while the tool runs
  // keeps its real positions to the end.
  if (calibration_tool_running_ && calibration_tool_running_()) {
    edge_state_ = EdgeState::kPassThrough;
    return {event};
  }
  held_down_ = event;
  const EdgeHit hit = EdgeTest(event.x, event.y, event.x, event.y);
  if (!hit.hit) {
    edge_state_ = EdgeState::kPassThrough;
    return {event};
  }
  edge_down_ = event;
  // Top and bottom bands are recognised but switched off in the default settings, so such a down
  // goes out unmoved.
  if ((hit.edge == 2 && !settings_.topEnabled) || (hit.edge == 3 && !settings_.bottomEnabled)) {
    edge_state_ = EdgeState::kPassThrough;
    return {event};
  }
  edge_down_ = MovedTo(event, hit);
  edge_state_ = EdgeState::kPending;
  // The down is withheld, so whichever way OnPending leaves this state, it must send a down first.
  return {};
}

EdgeAssist::Output EdgeAssist::OnPending(const TouchPointData& event) {
  switch (event.kind) {
    case kTouchDown:
      edge_state_ = EdgeState::kPassThrough;
      return {held_down_, event};
    case kTouchMove: {
      // With the default settings a touch is held while it is at most 150 ms old and within 6 mm
      // of its down.
      const bool young = platform::ElapsedMs(clock_.NowMs(), down_time_) <= settings_.holdMs;
      if (young && WithinMm(event, settings_.holdMm)) return {};
      // Distance alone confirms a swipe, whatever the touch's age: a move of 10 mm after 40 ms
      // sends the edge down followed by the move at its real position.
      if (!WithinMm(event, settings_.confirmMm)) {
        edge_state_ = EdgeState::kAssisting;
        return {edge_down_, event};
      }
      // With equal hold and confirm distances, only a slow touch gets here: older than 150 ms and
      // still near. It is assisted if it is still in a band and passed on unmoved otherwise.
      const EdgeHit hit = EdgeTest(held_down_.x, held_down_.y, event.x, event.y);
      if (hit.hit) {
        edge_state_ = EdgeState::kAssisting;
        return {edge_down_, MovedTo(event, hit)};
      }
      edge_state_ = EdgeState::kPassThrough;
      return {held_down_, event};
    }
    // A short tap comes out whole, at its real position. The state is left for FilterEdgeEvent to
    // reset.
    default:  // up
      return {held_down_, event};
  }
}

EdgeAssist::Output EdgeAssist::OnPassThrough(const TouchPointData& event) { return {event}; }

EdgeAssist::Output EdgeAssist::OnAssisting(const TouchPointData& event) {
  switch (event.kind) {
    case kTouchDown:
      edge_state_ = EdgeState::kPassThrough;
      return {event};
    case kTouchMove: {
      // Moves are shifted only near the down and inside a band. The first one outside switches to
      // pass-through, and from then on real positions are sent.
      if (WithinMm(event, settings_.confirmMm)) {
        const EdgeHit hit = EdgeTest(held_down_.x, held_down_.y, event.x, event.y);
        if (hit.hit) return {MovedTo(event, hit)};
      }
      edge_state_ = EdgeState::kPassThrough;
      return {event};
    }
    default:  // up
      return {event};
  }
}

EdgeAssist::Output EdgeAssist::Dispatch(const TouchPointData& event) {
  switch (edge_state_) {
    case EdgeState::kIdle: return OnIdle(event);
    case EdgeState::kPending: return OnPending(event);
    case EdgeState::kPassThrough: return OnPassThrough(event);
    case EdgeState::kAssisting: return OnAssisting(event);
  }
  return {event};
}

void EdgeAssist::FilterEdgeEvent(const TouchPointData& event) {
  if (event.kind != kTouchDown && event.kind != kTouchMove && event.kind != kTouchUp) return;
  if (!enabled_) {
    outputs_.Record(&event, 1);
    return;
  }
  // A set, so a repeated down of the same id is counted once and a single up clears it.
  if (event.kind == kTouchDown) active_ids_.insert(event.id);
  Output output = Dispatch(event);
  // Reset only after Dispatch, because an up in the pending state must still find that state to
  // release the held down.
  if (event.kind == kTouchUp) {
    active_ids_.erase(event.id);
    if (active_ids_.empty()) edge_state_ = EdgeState::kIdle;
  }
  outputs_.Record(output.events, output.count);
}

std::vector<std::vector<TouchPointData>> EdgeAssist::BuildEdgeFrames() {
  return JY_KV_Service::BuildEdgeFrames(outputs_);
}

// Uses the same outputs_ as the other form, so call just one of them, after the last event of an
// input frame has been filtered.
void EdgeAssist::BuildEdgeFrames(std::vector<std::vector<TouchPointData>>& frames) {
  JY_KV_Service::BuildEdgeFrames(outputs_, frames);
}

}  // namespace touchsvc
