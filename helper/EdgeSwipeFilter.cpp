/*
 * Turns each touch event into zero, one or several events so that touches near a screen edge can
 * act on the shell. Filter picks a path by system version: FilterTaskbar works on single points
 * without state, while the newer path runs a state machine whose handlers return the output and
 * set state_. OnIdle classifies a down, OnDeciding collects the raw points and their edge-moved
 * twins in two parallel lists and later releases one of them, and OnEdgeHold keeps moving points.
 * Settings are copied once per event, so a handler never sees them change halfway.
 */
#include "helper/EdgeSwipeFilter.h"

#include <cctype>
#include <cstdlib>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/input/WindowAtTouchPoint.h"
#include "helper/ShellEdgeSwipes.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

using platform::AppBarEdge;
using platform::AppBarRect;
using platform::CurrentWindowQuery;
using platform::kAppBarAutoHide;
using platform::kNoWindow;
using platform::WindowHandle;
using platform::WindowQuery;

namespace {

constexpr int kMaxAncestorSteps = 32;

// Width and height fall back together: if either is unknown, 700 by 394 mm is used, so a real
// width is never paired with a default height.
double PhysicalWidthMm(const DesktopMapping& m) {
  return m.physical_width > 0 && m.physical_height > 0 ? m.physical_width : 700;
}
double PhysicalHeightMm(const DesktopMapping& m) {
  return m.physical_width > 0 && m.physical_height > 0 ? m.physical_height : 394;
}

// Squared distance in millimetres between two points in frame units.
double SquaredMm(const TouchPointData& a, const TouchPointData& b, const DesktopMapping& m) {
  // A full frame side is 32768 units; on a 700 mm wide screen 328 units are about 7 mm. Converting
  // to double before subtracting keeps a negative difference from wrapping, as the coordinates are
  // unsigned.
  const double dx = (static_cast<double>(a.x) - b.x) * PhysicalWidthMm(m) / 32768.0;
  const double dy = (static_cast<double>(a.y) - b.y) * PhysicalHeightMm(m) / 32768.0;
  return dx * dx + dy * dy;
}

std::string AncestorClass(WindowHandle window) {
  const WindowQuery& query = CurrentWindowQuery();
  WindowHandle top = window;
  // The step limit ends the walk even if the parent chain does not; the window reached by then
  // counts as the top.
  for (int step = 0; step < kMaxAncestorSteps; ++step) {
    const WindowHandle parent = query.Parent(top);
    if (parent == kNoWindow) break;
    top = parent;
  }
  const std::string name = GetWindowClassName(top);
  ErrorLogImpl::Instance().Write("ancestor wnd class:%s\n", name.c_str());
  return name;
}

}  // namespace

void AppendIfMoved(const TouchPointData& point, std::vector<TouchPointData>& list, double threshold,
                   const DesktopMapping& mapping) {
  // The threshold is already squared and the comparison is strict. With 1.0 and a 700 mm width, a
  // horizontal step of 46 units (0.98 mm) is dropped and one of 47 (1.004 mm) is kept.
  if (list.empty() || SquaredMm(point, list.back(), mapping) > threshold) list.push_back(point);
}

bool IsOrdinaryTouchTarget(WindowHandle window) {
  if (window == kNoWindow) return true;
  const std::string name = GetWindowClassName(window);
  ErrorLogImpl::Instance().Write("wnd class:%s\n", name.c_str());
  if (EqualsNoCase(name, "DirectUIHWND") || EqualsNoCase(name, "Internet Explorer_Server")) {
    const std::string top = AncestorClass(window);
    // Here the top class is compared with exact case, unlike the class of the touched window
    // above.
    return !(top == "Windows.UI.Core.CoreWindow" || top == "ImmersiveLauncher");
  }
  if (EqualsNoCase(name, "SysListView32")) return AncestorClass(window) != "Progman";
  return true;
}

void EdgeSwipeFilter::SetSettings(const EdgeSwipeSettings& settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = settings;
}

EdgeSwipeSettings EdgeSwipeFilter::Settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void EdgeSwipeFilter::SetApplication(const std::string& name) {
  std::lock_guard lock(settings_mutex_);
  application_ = name;
}

std::string EdgeSwipeFilter::Application() const {
  std::lock_guard lock(settings_mutex_);
  return application_;
}

int32_t EdgeSwipeFilter::Tolerance() const {
  std::lock_guard lock(settings_mutex_);
  return settings_.charmbar_tolerance;
}

EdgeSwipeFilter::Tunables EdgeSwipeFilter::Snapshot() const {
  std::lock_guard lock(settings_mutex_);
  // The values are positional, so their order must match the fields of Tunables. The apps map is
  // left out, which spares copying it for every event.
  return {settings_.taskbar_use,          settings_.taskbar_tolerance,        settings_.charmbar_use,
          settings_.charmbar_tolerance,   settings_.charmbar_move_tolerance,  settings_.charmbar_corner_tolerance,
          settings_.imitate_pixel,        settings_.top_optimization,         settings_.squared_move_distance};
}

bool EdgeSwipeFilter::ApplicationExcluded() const {
  std::lock_guard lock(settings_mutex_);
  const auto it = settings_.apps.find(application_);
  // Only an explicit false entry excludes; an application that is not listed is filtered.
  return it != settings_.apps.end() && !it->second;
}

std::vector<TouchPointData> EdgeSwipeFilter::Filter(const TouchPointData& point) {
  OsVersionInfo info;
  // If the query fails, the last known version stays in use, which is 10.0 at first.
  if (GetOsVersionInfo(&info)) {
    last_major_ = info.major_version;
    last_minor_ = info.minor_version;
  }
  const Tunables t = Snapshot();
  const DesktopMapping m = CurrentDesktopMapping();
  if (last_major_ < 6 || (last_major_ == 6 && last_minor_ < 2)) {
    // Version 6.1 gives true and 6.0 or 5.x false; the latter adjust points only while the taskbar
    // hides itself.
    const bool windows7 = last_major_ == 6 && last_minor_ >= 1;
    return FilterTaskbar(point, t, m, windows7);
  }
  if (!t.charmbar_use) return {point};
  if (point.kind == kTouchDown) touches_down_.insert(point.id);
  std::vector<TouchPointData> out;
  switch (state_) {
    case kIdle:
      out = OnIdle(point, t, m);
      break;
    case kDeciding:
      out = OnDeciding(point, t, m);
      break;
    case kPassThrough:
      out = {point};
      break;
    case kEdgeHold:
      out = OnEdgeHold(point, t, m);
      break;
    case kShortcutWatch:
      // A further finger ends the watch, and its down is not passed to EmulateEdgeSwipe.
      if (point.kind == kTouchDown) {
        state_ = kPassThrough;
      } else {
        EmulateEdgeSwipe(m, point.id, point.kind, static_cast<int32_t>(point.x), static_cast<int32_t>(point.y),
                         t.tolerance, false);
      }
      out = {point};
      break;
  }
  // This runs after the handler, so the last up returns to idle whatever state the handler chose.
  // Until then a pass-through state persists, even when the first finger has already lifted.
  if (point.kind == kTouchUp) {
    touches_down_.erase(point.id);
    if (touches_down_.empty()) state_ = kIdle;
  }
  return out;
}

std::vector<TouchPointData> EdgeSwipeFilter::FilterTaskbar(const TouchPointData& p, const Tunables& t,
                                                           const DesktopMapping& m, bool windows7_or_later) {
  TouchPointData copy = p;
  if (!t.taskbar_use || m.width <= 0 || m.height <= 0) return {copy};
  const WindowQuery& query = CurrentWindowQuery();
  const uint32_t state = query.AppBarState();
  if (state == 0 || !(windows7_or_later || (state & kAppBarAutoHide) != 0)) return {copy};
  AppBarEdge edge;
  AppBarRect rc;
  if (!query.TaskbarPosition(edge, rc)) return {copy};
  int32_t px = static_cast<int32_t>(p.x), py = static_cast<int32_t>(p.y);
  m.MapTouchToDesktop(px, py);
  // The difference is taken in 64 bits so that it cannot overflow. With tolerance 8 and a bottom
  // edge at 1080, a point at 1073 is moved to 1080 and one at 1071 stays.
  const auto near = [&](int32_t edge_value, int32_t value) {
    return std::llabs(static_cast<int64_t>(edge_value) - value) <= t.taskbar_tolerance;
  };
  switch (edge) {
    case AppBarEdge::kLeft:
      if (!near(rc.left, px)) return {copy};
      px = rc.left;
      break;
    case AppBarEdge::kTop:
      if (!near(rc.top, py)) return {copy};
      py = rc.top;
      break;
    case AppBarEdge::kRight:
      if (!near(rc.right, px)) return {copy};
      px = rc.right;
      break;
    case AppBarEdge::kBottom:
      if (!near(rc.bottom, py)) return {copy};
      py = rc.bottom;
      break;
  }
  // Back from desktop pixels to touch units: the origin is removed first, because only the offset
  // within the mapped area is scaled. Negative results become 0, as the unsigned cast would turn
  // them into huge coordinates.
  int32_t tx = px - m.origin_x, ty = py - m.origin_y;
  m.ScaleVectorToTouch(tx, ty);
  copy.x = static_cast<uint32_t>(std::max(tx, 0));
  copy.y = static_cast<uint32_t>(std::max(ty, 0));
  return {copy};
}

bool EdgeSwipeFilter::WithinMoveTolerance(const TouchPointData& p, const Tunables& t,
                                          const DesktopMapping& m) const {
  const double limit = static_cast<double>(t.move_tolerance);
  // Distance is measured from the down point, not the previous move, so slow drift adds up. Both
  // sides are squared: the default 6 mm gives a limit of 36.
  return SquaredMm(p, down_point_, m) <= limit * limit;
}

bool EdgeSwipeFilter::MoveOntoEdge(TouchPointData& p, const Tunables& t, const DesktopMapping& m) const {
  int32_t edge = 0, x = 0, y = 0;
  // The swipe is measured from the stored down point to p; when it does not qualify, p keeps its
  // coordinates.
  if (!MeasureEdgeSwipe(m, static_cast<int32_t>(down_point_.x), static_cast<int32_t>(down_point_.y),
                        static_cast<int32_t>(p.x), static_cast<int32_t>(p.y), t.tolerance, t.corner, t.imitate,
                        edge, x, y)) {
    return false;
  }
  p.x = static_cast<uint32_t>(x);
  p.y = static_cast<uint32_t>(y);
  return true;
}

std::vector<TouchPointData> EdgeSwipeFilter::OnIdle(const TouchPointData& p, const Tunables& t,
                                                    const DesktopMapping& m) {
  if (p.kind != kTouchDown) return {p};
  down_time_ = platform::NowMs();
  if (IsDigitizerCalibrationToolRunning() || ApplicationExcluded()) {
    state_ = kPassThrough;
    return {p};
  }
  down_point_ = p;
  const int32_t x = static_cast<int32_t>(p.x), y = static_cast<int32_t>(p.y);
  int32_t edge = 0, ex = 0, ey = 0;
  // Start and current point are the same here, so this only tests whether the down itself lies in
  // an edge zone.
  if (!MeasureEdgeSwipe(m, x, y, x, y, t.tolerance, t.corner, t.imitate, edge, ex, ey)) {
    EmulateEdgeSwipe(m, p.id, p.kind, x, y, t.tolerance, false);
    state_ = kShortcutWatch;
    return {p};
  }
  // Provisional: the checks below may still replace this state before the method returns.
  state_ = kDeciding;
  edge_point_ = p;
  if (edge == 1) {
    EmulateEdgeSwipe(m, p.id, p.kind, x, y, t.tolerance, false);
    state_ = kShortcutWatch;
    return {p};
  }
  if (edge == 2 && !t.top) {
    state_ = kPassThrough;
    return {p};
  }
  edge_point_.x = static_cast<uint32_t>(ex);
  edge_point_.y = static_cast<uint32_t>(ey);
  if (IsOrdinaryTouchTarget(WindowAtTouchPoint(m, x, y))) {
    EmulateEdgeSwipe(m, p.id, p.kind, x, y, t.tolerance, false);
    state_ = kShortcutWatch;
    return {p};
  }
  // Both lists start with the down, one raw and one on the edge. Returning nothing withholds the
  // touch until OnDeciding releases it.
  AppendIfMoved(down_point_, held_points_, t.threshold, m);
  AppendIfMoved(edge_point_, edge_points_, t.threshold, m);
  return {};
}

std::vector<TouchPointData> EdgeSwipeFilter::OnDeciding(const TouchPointData& p, const Tunables& t,
                                                        const DesktopMapping& m) {
  std::vector<TouchPointData> out;
  switch (p.kind) {
    case kTouchDown:
      // A second finger means no edge swipe, so the raw points go out and the edge-moved ones are
      // dropped. The clear leaves the moved-from list in a known empty state.
      out = std::move(held_points_);
      out.push_back(p);
      held_points_.clear();
      edge_points_.clear();
      state_ = kPassThrough;
      return out;
    case kTouchMove: {
      // Time is checked only when a move arrives; no timer releases a resting finger.
      const bool holding = platform::ElapsedMs(platform::NowMs(), down_time_) <= kDecisionWindowMs &&
                           WithinMoveTolerance(p, t, m);
      if (holding) {
        AppendIfMoved(p, held_points_, t.threshold, m);
        TouchPointData moved = p;
        // The result is ignored on purpose of the list: a point that cannot be moved joins
        // edge_points_ unchanged.
        MoveOntoEdge(moved, t, m);
        AppendIfMoved(moved, edge_points_, t.threshold, m);
        return {};
      }
      held_points_.clear();
      out = std::move(edge_points_);
      edge_points_.clear();
      state_ = kPassThrough;
      TouchPointData moved = p;
      // Separates the two ways the wait ends. At 160 ms and 3 mm from the start, a point that
      // still measures onto the edge enters edge hold; at 80 ms and 10 mm, the point follows the
      // released edge points unmoved and later events pass through.
      if (WithinMoveTolerance(p, t, m) && MoveOntoEdge(moved, t, m)) state_ = kEdgeHold;
      out.push_back(moved);
      return out;
    }
    case kTouchUp:
      // A lift during the wait is a tap: the original down and the up go out, without the moves
      // between. Filter resets the state afterwards.
      out = {down_point_, p};
      held_points_.clear();
      edge_points_.clear();
      return out;
    default:
      return {p};
  }
}

std::vector<TouchPointData> EdgeSwipeFilter::OnEdgeHold(const TouchPointData& p, const Tunables& t,
                                                        const DesktopMapping& m) {
  if (p.kind == kTouchMove) {
    TouchPointData moved = p;
    if (WithinMoveTolerance(p, t, m) && MoveOntoEdge(moved, t, m)) return {moved};
    // One failed move ends the hold for good; coming back near the start does not resume it before
    // all touches are up.
    state_ = kPassThrough;
    return {p};
  }
  if (p.kind == kTouchDown) state_ = kPassThrough;
  return {p};
}

}  // namespace JY_KV_Service
