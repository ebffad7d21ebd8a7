/*
 * Recognises touches that start at the left or right desktop edge and move inward, and answers
 * them with Windows-key shortcuts; it also measures movement near any of the four edges.
 * EmulateEdgeSwipe must be fed down, move and up in order: the down arms one shared, mutex-guarded
 * state, and the up judges it and presses keys through the current sink. MeasureEdgeSwipe keeps no
 * state and works from the two positions it is given. Both turn a tolerance in millimetres into a
 * pixel band through the desktop mapping.
 */
#include "helper/ShellEdgeSwipes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/input/WindowAtTouchPoint.h"
#include "platform/Clock.h"
#include "platform/WindowQuery.h"
#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

using platform::CurrentWindowQuery;
using platform::kNoWindow;
using platform::WindowHandle;
using platform::WindowQuery;

namespace {

// Touch coordinates span 0..32768 across the desktop on each axis, whatever its pixel size.
constexpr int64_t kSpace = 32768;
// In pixels, applied before doubling, so the band that arms a swipe reaches at most 80 pixels from
// the edge.
constexpr int32_t kMaxHalfBand = 40;
constexpr uint32_t kSwipeTimeMs = 2000;
constexpr int64_t kCornerGuardPixels = 180;

class LoggingSink : public ShortcutSink {
 public:
  void Press(uint8_t, uint8_t) override {
    // The atomic exchange lets only the first press write to the log, even with presses from
    // several threads.
    if (logged_.exchange(true)) return;
    ErrorLogImpl::Instance().Write("shell edge shortcuts are not available on this platform\n");
  }

 private:
  std::atomic<bool> logged_{false};
};

std::atomic<ShortcutSink*> g_sink{nullptr};

// One swipe is tracked at a time: a later down inside a band replaces the armed one. An armed_id
// of -1 means none is armed.
struct SwipeState {
  std::mutex mutex;
  int32_t armed_id = -1;
  uint8_t key = kKeyA;
  int64_t edge_x = 0;
  int64_t start_x = 0;
  int64_t start_y = 0;
  uint32_t start_time = 0;
};

SwipeState& Swipe() {
  static SwipeState state;
  return state;
}

int64_t PhysicalWidth(const DesktopMapping& m) {
  // Either size missing replaces both, so a real width is never paired with the fallback height.
  return m.physical_width > 0 && m.physical_height > 0 ? m.physical_width : 700;
}
int64_t PhysicalHeight(const DesktopMapping& m) {
  return m.physical_width > 0 && m.physical_height > 0 ? m.physical_height : 394;
}

// The edge bands in pixels for a tolerance in millimetres (per axis, orientation applied).
void BandPixels(const DesktopMapping& m, int32_t tolerance_mm, int32_t& band_x, int32_t& band_y) {
  // Millimetres become touch units first: 10 mm on a 700 mm width is 10 * 32768 / 700 = 468. The
  // mapping then scales these to pixels.
  band_x = static_cast<int32_t>(static_cast<int64_t>(tolerance_mm) * kSpace / PhysicalWidth(m));
  band_y = static_cast<int32_t>(static_cast<int64_t>(tolerance_mm) * kSpace / PhysicalHeight(m));
  m.ScaleExtentToPixels(band_x, band_y);
}

}  // namespace

ShortcutSink& CurrentShortcutSink() {
  static LoggingSink logging;
  // A null g_sink means no override is active, and presses go to the logging sink.
  ShortcutSink* sink = g_sink.load();
  return sink ? *sink : logging;
}

// Overrides nest by remembering the sink they replace, so they must be destroyed in reverse order,
// and the sink must outlive its override.
ScopedShortcutSinkOverride::ScopedShortcutSinkOverride(ShortcutSink& sink) : previous_(g_sink.exchange(&sink)) {}
ScopedShortcutSinkOverride::~ScopedShortcutSinkOverride() { g_sink.store(previous_); }

bool IsWindows10OrLater() {
  static std::atomic<bool> last{false};
  OsVersionInfo info;
  // A failed version query leaves the last successful answer in force; before the first success
  // that is false.
  if (GetOsVersionInfo(&info)) last.store(info.major_version > 9);
  return last.load();
}

bool IsActionCenterWindow(const DesktopMapping& mapping, int32_t x, int32_t y) {
  const WindowHandle window = WindowAtTouchPoint(mapping, x, y);
  if (window == kNoWindow) return false;
  const WindowQuery& query = CurrentWindowQuery();
  std::string title = query.Title(window);
  if (title.size() > 127) title.resize(127);
  return EqualsNoCase(query.ClassName(window), "Windows.UI.Core.CoreWindow") &&
         EqualsNoCase(title, "Action center");
}

bool IsActionCenterWindow(int32_t x, int32_t y) { return IsActionCenterWindow(CurrentDesktopMapping(), x, y); }

void ResetEdgeSwipeForTesting() {
  SwipeState& s = Swipe();
  std::lock_guard lock(s.mutex);
  s.armed_id = -1;
  s.key = kKeyA;
  s.edge_x = s.start_x = s.start_y = 0;
  s.start_time = 0;
}

bool EmulateEdgeSwipe(int32_t id, int32_t kind, int32_t x, int32_t y, int32_t tolerance_mm, bool left_edge) {
  return EmulateEdgeSwipe(CurrentDesktopMapping(), id, kind, x, y, tolerance_mm, left_edge);
}

// Returns true only for the up that completes a swipe, even when the shortcut itself is withheld.
// Down and move return false in every case.
bool EmulateEdgeSwipe(const DesktopMapping& m, int32_t id, int32_t kind, int32_t x, int32_t y,
                      int32_t tolerance_mm, bool left_edge) {
  if (kind != kTouchDown && kind != kTouchMove && kind != kTouchUp) return false;
  if (m.width <= 0 || m.height <= 0) return false;
  double rx = x, ry = y;
  m.RotatePointToDisplay(rx, ry);
  const int64_t width = m.width, height = m.height;
  const int64_t phys_w = PhysicalWidth(m), phys_h = PhysicalHeight(m);
  const int64_t px = m.origin_x + static_cast<int64_t>(rx) * width / kSpace;
  const int64_t py = m.origin_y + static_cast<int64_t>(ry) * height / kSpace;
  int32_t half_band = 0, unused = 0;
  BandPixels(m, tolerance_mm, half_band, unused);
  // A half band of 27 pixels gives 54; one of 60 is capped at 40 and gives 80.
  const int64_t band = 2 * static_cast<int64_t>(std::min(half_band, kMaxHalfBand));

  SwipeState& s = Swipe();
  std::unique_lock lock(s.mutex);
  if (kind == kTouchDown) {
    if (std::llabs(px - width) <= band) {
      s.armed_id = id;
      s.key = kKeyA;
      // Width is positive here, so a nonzero edge_x later tells the up that the swipe came from
      // the right.
      s.edge_x = width;
    } else if (left_edge && std::llabs(px) <= band) {
      s.armed_id = id;
      s.key = kKeyTab;
      s.edge_x = 0;
    } else {
      // A down outside the bands leaves a swipe already armed by another touch untouched.
      return false;
    }
    s.start_x = px;
    s.start_y = py;
    s.start_time = platform::NowMs();
    return false;
  }
  if (kind == kTouchMove) {
    if (std::llabs(s.start_y - py) * phys_h / height > phys_h / 6) s.start_x = 0;
    return false;
  }
  // Up: the end of a touch clears the swipe, recognised or not.
  const bool armed = s.armed_id != -1 && id == s.armed_id && std::llabs(s.start_x - s.edge_x) <= band;
  // Travel is judged in physical units, so the limits do not depend on resolution: 192 pixels of
  // 1920 on a 700 mm width is 70 mm.
  const int64_t travel_x = std::llabs(s.start_x - px) * phys_w / width;
  const int64_t travel_y = std::llabs(s.start_y - py) * phys_h / height;
  const bool from_right = s.edge_x != 0;
  const bool inward = from_right ? px < s.start_x : px > s.start_x;
  const bool quick = platform::ElapsedMs(platform::NowMs(), s.start_time) < kSwipeTimeMs;
  const uint8_t key = s.key;
  s.armed_id = -1;
  // On the 700 by 394 mm fallback size, horizontal travel must be 8 to 115 mm and vertical travel
  // at most 64 mm, all within two seconds.
  if (!armed || !inward || travel_x <= 7 || travel_x >= phys_w / 6 || travel_y >= phys_h / 6 || !quick) {
    return false;
  }
  // The verdict and key are already in locals, so the window queries and the sink run without
  // holding the swipe lock.
  lock.unlock();
  ShortcutSink& sink = CurrentShortcutSink();
  if (!IsWindows10OrLater()) {
    const WindowQuery& query = CurrentWindowQuery();
    const WindowHandle charm = query.Find("NativeHWNDHost", "Charm Bar");
    // Before Windows 10 either edge sends Win+C, whatever key was armed, unless the charm bar
    // window exists and is enabled.
    if (charm == kNoWindow || !query.IsEnabled(charm)) sink.Press(kKeyLeftWindows, kKeyC);
  } else if (!(from_right && IsActionCenterWindow(m, x, y))) {
    sink.Press(kKeyLeftWindows, key);
  }
  return true;
}

bool MeasureEdgeSwipe(int32_t down_x, int32_t down_y, int32_t x, int32_t y, int32_t tolerance_mm,
                      double corner_share, int32_t imitate_pixel, int32_t& edge, int32_t& out_x,
                      int32_t& out_y) {
  return MeasureEdgeSwipe(CurrentDesktopMapping(), down_x, down_y, x, y, tolerance_mm, corner_share,
                          imitate_pixel, edge, out_x, out_y);
}

// The edge is chosen by the current position, not the down position: 0 left, 1 right, 2 top, 3
// bottom. Outputs are written only when an edge matches, and the distances come back as magnitudes
// in touch units.
bool MeasureEdgeSwipe(const DesktopMapping& m, int32_t down_x, int32_t down_y, int32_t x, int32_t y,
                      int32_t tolerance_mm, double corner_share, int32_t imitate_pixel, int32_t& edge,
                      int32_t& out_x, int32_t& out_y) {
  if (m.width <= 0 || m.height <= 0) return false;
  const int64_t corner = static_cast<int64_t>(corner_share * kSpace);
  // The vertical guard is at least 180 pixels in touch units: on a 1080-pixel height, 180 * 32768
  // / 1080 = 5461. A corner share of 0.1 gives only 3276, so 5461 wins.
  const int64_t guard = std::max<int64_t>(corner, kCornerGuardPixels * kSpace / m.height);
  if ((x > kSpace - corner || x < corner) && (y < guard || y > kSpace - guard)) return false;
  int32_t px = x, py = y, px0 = down_x, py0 = down_y;
  m.MapTouchToDesktop(px, py);
  m.MapTouchToDesktop(px0, py0);
  int32_t band_x = 0, band_y = 0;
  BandPixels(m, tolerance_mm, band_x, band_y);
  const int64_t d = imitate_pixel;
  int64_t ix = 0, iy = 0;
  // The first match wins, so where bands overlap the left and right edges take precedence over top
  // and bottom.
  if (std::llabs(px) <= band_x) {
    edge = 0;
    // Movement since the down plus the imitation offset: down at 2, now at 12, offset 30 gives 40.
    ix = static_cast<int64_t>(px) - px0 + d;
    iy = py;
  } else if (std::llabs(static_cast<int64_t>(px) - m.width) <= band_x) {
    edge = 1;
    // Mirrored from the right edge: width 1920, down at 1918, now at 1908, offset 30 gives 1880.
    ix = static_cast<int64_t>(px) - px0 - d + m.width;
    iy = py;
  } else if (std::llabs(py) <= band_y) {
    edge = 2;
    ix = px;
    iy = static_cast<int64_t>(py) - py0 + d;
  } else if (std::llabs(static_cast<int64_t>(py) - m.height) <= band_y) {
    edge = 3;
    ix = px;
    iy = static_cast<int64_t>(py) - py0 - d + m.height;
  } else {
    return false;
  }
  // The 64-bit sums are clamped before narrowing, so extreme coordinates saturate instead of
  // wrapping.
  int32_t tx = static_cast<int32_t>(std::clamp<int64_t>(ix, INT32_MIN, INT32_MAX));
  int32_t ty = static_cast<int32_t>(std::clamp<int64_t>(iy, INT32_MIN, INT32_MAX));
  m.ScaleVectorToTouch(tx, ty);
  // INT32_MIN has no positive counterpart and std::abs on it is undefined, so INT32_MAX stands in.
  out_x = tx == INT32_MIN ? INT32_MAX : std::abs(tx);
  out_y = ty == INT32_MIN ? INT32_MAX : std::abs(ty);
  return true;
}

}  // namespace JY_KV_Service
