#include "tracking/EdgeReflectionFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace touchlib {

void EdgeReflectionFilter::Configure(const EdgeReflectionSettings& s, uint16_t led_count_x,
                                     uint16_t led_count_y, int32_t origin_x, int32_t origin_y,
                                     int32_t width, int32_t height, int32_t end_x,
                                     int32_t end_y) {
  enabled_ = 0;
  zones_x_.clear();
  zones_y_.clear();
  if (s.use == 0) return;
  const int32_t n = s.led_count;
  const bool short_enough = n < led_count_x / 2 || n < led_count_y / 2;
  if (!short_enough || !(s.center_ratio * 0.5 <= 0.5)) return;
  enabled_ = s.use_on_blocked;
  if (enabled_ == 0) return;
  const double h = s.center_ratio * 0.5;
  const int64_t W = width;
  const int64_t H = height;
  const int64_t nx = std::max<int64_t>(1, led_count_x);
  const int64_t ny = std::max<int64_t>(1, led_count_y);
  const auto g = static_cast<int32_t>(W * n / nx + origin_x);
  const auto top = static_cast<int32_t>(static_cast<double>(H) * (0.5 - h)) + origin_y;
  const auto bottom = static_cast<int32_t>((h + 0.5) * static_cast<double>(H)) + origin_y;
  zones_x_.push_back({0, 0, top, g, bottom, 0, n});
  zones_x_.push_back({0, end_x - g - 1, top, end_x, bottom, led_count_x - n, led_count_x});
  const auto b = static_cast<int32_t>(H * n / ny + origin_y);
  const auto left = static_cast<int32_t>(static_cast<double>(W) * (0.5 - h)) + origin_x;
  const auto right = static_cast<int32_t>(static_cast<double>(W) * (0.5 + h)) + origin_x;
  zones_y_.push_back({0, left, 0, right, b, 0, n});
  zones_y_.push_back({0, left, end_y - b - 1, right, end_y, led_count_y - n, led_count_y});
}

void EdgeReflectionFilter::RecordZoneHits(const std::vector<CBlob>& blobs) {
  if (enabled_ == 0) return;
  for (std::vector<EdgeZone>* list : {&zones_x_, &zones_y_}) {
    for (EdgeZone& z : *list) z.hit = 0;
  }
  // Blob by blob: each blob's rounded centre is made once and tried on every zone. A
  // whole number outside the int32 range (or NaN) lies in no zone, whose bounds are
  // int32; inside it, comparing it as an int32 is comparing the double.
  constexpr double kLow = static_cast<double>(INT32_MIN);
  constexpr double kHigh = static_cast<double>(INT32_MAX);
  for (const CBlob& blob : blobs) {
    const double x = std::floor(static_cast<double>(blob.x) + 0.5);
    const double y = std::floor(static_cast<double>(blob.y) + 0.5);
    if (!(x >= kLow && x < kHigh && y >= kLow && y < kHigh)) continue;
    const auto ix = static_cast<int32_t>(x);
    const auto iy = static_cast<int32_t>(y);
    for (std::vector<EdgeZone>* list : {&zones_x_, &zones_y_}) {
      for (EdgeZone& z : *list) {
        if (ix >= z.left && ix < z.right && iy >= z.top && iy < z.bottom) z.hit = 1;
      }
    }
  }
}

void EdgeReflectionFilter::ApplyToAxis(const std::vector<EdgeZone>& zones,
                                       AxisScanBlock& block) const {
  if (enabled_ == 0 || std::min<int>(block.run_count, kAxisScanMaxRuns) < 2) return;
  // Zone by zone: a later zone sees what the earlier ones left, so where the zones of
  // a short axis overlap each still keeps a run.
  for (const EdgeZone& z : zones) {
    if (z.hit == 0) continue;
    const int count = std::min<int>(block.run_count, kAxisScanMaxRuns);
    bool remove[kAxisScanMaxRuns] = {};
    int in = 0;
    int free = 0;
    int keep = -1;
    const int outer = z.first_led == 0 ? 0 : z.end_led;
    for (int i = 0; i < count; ++i) {
      const int led = block.runs[i].start;
      if (led < z.first_led || led >= z.end_led) continue;
      ++in;
      if (block.runs[i].flag != 0) continue;
      ++free;
      remove[i] = true;
      if (keep < 0 || std::abs(led - outer) < std::abs(block.runs[keep].start - outer)) keep = i;
    }
    if (in < 2 || free == 0) continue;
    // With every run of the zone free, the one nearest the outer end stays.
    if (free == in) remove[keep] = false;
    int out = 0;
    for (int i = 0; i < count; ++i) {
      if (!remove[i]) block.runs[out++] = block.runs[i];
    }
    block.run_count = static_cast<uint16_t>(out);
  }
}

}  // namespace touchlib
