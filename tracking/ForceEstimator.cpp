/*
 * Estimates one touch force, at most 1, from how far the receivers' levels differ from a reference
 * frame. Configure sizes the buffers, picks a force table and precomputes a dense lookup per
 * section and a weight map for the edges. AccumulateFrame then turns each raw frame into a
 * smoothed profile and one drop measure per section, TrackPoint keeps the live touches and their
 * areas, and ComputeForce combines these into one value. Per-receiver buffers hold the x receivers
 * first, then the y receivers. Empty buffers mean there is no usable geometry, and the steps that
 * need them are skipped.
 */
#include "tracking/ForceEstimator.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "foundation/ErrorLogImpl.h"
#include "tracking/ForceTableFile.h"

namespace {

// Frames averaged per receiver: a sudden change shows fully in the profile with the fourth frame
// after it.
constexpr size_t kProfileHistory = 4;
constexpr int32_t kSectionReach = 5;  // cells beyond a section's ends that still use it

// Bilinear fill of the cell whose top-left node lies at (x, y), `w` wide and `h`
// high, from the node values at its corners (top-left, top-right, bottom-left,
// bottom-right). `put` receives every (x, y, value) of the cell; an empty cell
// gives nothing.
template <typename Put>
void FillCell(int32_t x, int32_t y, int32_t w, int32_t h, float v00, float v01, float v10, float v11, Put put) {
  for (int32_t k = 0; k < w; ++k) {
    // The right and lower corner values are approached but not written; they belong to the next
    // cell. With w 4, v00 0 and v01 8 the top row gets 0, 2, 4, 6.
    const float fk = static_cast<float>(k);
    const float top = fk * (v01 - v00) / static_cast<float>(w) + v00;
    // Despite its name this is the difference between the bottom and the top value in the column,
    // which the inner loop spreads over h rows.
    const float bottom = (v11 - v10) * fk / static_cast<float>(w) + v10 - top;
    for (int32_t l = 0; l < h; ++l) put(x + k, y + l, static_cast<float>(l) * bottom / static_cast<float>(h) + top);
  }
}

// trunc(value) when it fits an int32.
bool TruncToInt(float value, int32_t* out) {
  // As a float INT_MAX rounds up to 2147483648, which no int32 holds, hence >= here. The test
  // comes before the cast because casting a value out of range is undefined.
  if (!std::isfinite(value) || value <= static_cast<float>(INT_MIN) || value >= static_cast<float>(INT_MAX))
    return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

void ForceEstimator::Configure(const ForceDeviceGeometry& geometry, const ForceConfig& settings, int32_t x0,
                               int32_t y0, int32_t sx, int32_t sy) {
  geometry_ = geometry;
  settings_ = settings;
  x0_ = x0;
  y0_ = y0;
  sx_ = sx;
  sy_ = sy;
  const size_t nx = geometry_.receivers_x, ny = geometry_.receivers_y;
  if (nx != 0 && ny != 0) {
    profile_.assign(nx + ny, 0);
    invalid_.assign(nx + ny, 0);
    weight_map_.assign(nx * ny, 0.0f);
    histories_.assign(nx + ny, History{});
  } else {
    // Buffers sized for an earlier geometry must not be read with this one.
    profile_.clear();
    invalid_.clear();
    weight_map_.clear();
    histories_.clear();
  }
  // A table file for this serial wins over the device's own set; with neither, an active set from
  // before stays in use. This has to precede BuildSectionCaches, which reads the active set, and
  // the caches are rebuilt in any case because they depend on the receiver counts.
  if (!LoadTableFile() && device_set_) active_set_ = std::make_unique<ForceTableSet>(*device_set_);
  BuildSectionCaches();
  BuildEdgeWeights();
}

void ForceEstimator::Configure(const DeviceProperties& properties, const ForceConfig& settings, int32_t x0,
                               int32_t y0, int32_t sx, int32_t sy) {
  Configure({properties.x_axis_count, properties.y_axis_count, properties.x_led_count, properties.y_led_count,
             properties.SerialText()},
            settings, x0, y0, sx, sy);
}

bool ForceEstimator::LoadTableFile() {
  const std::string path = ForceTableFilePath(geometry_.serial);
  if (path.empty()) return false;
  // Read into a local first, so a failed read leaves the active set as it was.
  std::unique_ptr<ForceTableSet> read;
  if (!ReadForceTableFile(path, &read)) return false;
  active_set_ = std::move(read);
  return true;
}

void ForceEstimator::BuildSectionCaches() {
  if (!active_set_) return;
  caches_.clear();
  const int32_t nx = geometry_.receivers_x, ny = geometry_.receivers_y;
  // The smaller of the stated and the actual number of sections, so that no index runs past the
  // sections vector.
  const int32_t k = static_cast<int32_t>(std::min<size_t>(active_set_->section_count, active_set_->sections.size()));
  caches_.resize(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) {
    ForceSectionCache& cache = caches_[static_cast<size_t>(i)];
    const ForceTableSection& table = active_set_->sections[static_cast<size_t>(i)];
    // Integer division makes the sections meet without gaps or overlap: 10 receivers in 3 sections
    // give 0 to 3, 3 to 6 and 6 to 10, with the end excluded.
    cache.start = i * nx / k;
    cache.end = (i + 1) * nx / k;
    cache.ny = ny;
    const int32_t span = cache.end - cache.start;
    // Left empty when the section covers no receivers; ComputeForce takes an empty dense table as
    // the sign to skip the section.
    if (span > 0 && ny > 0) cache.dense.assign(static_cast<size_t>(span) * static_cast<size_t>(ny), 0.0f);
    const int32_t rows = table.rows, cols = table.cols;
    cache.basic = table.basic;
    // One extra node on each side, so that the table's cell centres can be extended to the
    // section's edges.
    cache.node_rows = rows + 2;
    cache.node_cols = cols + 2;
    const size_t nodes = static_cast<size_t>(cache.node_rows) * static_cast<size_t>(cache.node_cols);
    cache.node_x.assign(nodes, 0);
    cache.node_y.assign(nodes, 0);
    cache.node_values.assign(nodes, 0.0f);
    // An empty section or a table without cells has nothing to look up.
    if (cache.dense.empty() || rows == 0 || cols == 0 ||
        table.values.size() < static_cast<size_t>(rows) * static_cast<size_t>(cols))
      continue;

    const int32_t nc = cache.node_cols;
    auto at = [nc](int32_t r, int32_t c) { return static_cast<size_t>(r * nc + c); };
    auto v = [&](int32_t r, int32_t c) -> float& { return cache.node_values[at(r, c)]; };

    // 1-2. Interior values and node positions: the centres of a rows x cols grid of
    // cells over the section; border nodes on the section's edges.
    std::vector<int32_t> col_x(static_cast<size_t>(cols + 2)), row_y(static_cast<size_t>(rows + 2));
    // With start 0, span 40 and 4 columns the nodes lie at 0, 5, 15, 25, 35 and 40: the two edges
    // and the centre of each column between them.
    col_x[0] = cache.start;
    col_x[static_cast<size_t>(cols + 1)] = cache.end;
    for (int32_t c = 1; c <= cols; ++c)
      col_x[static_cast<size_t>(c)] =
          cache.start + static_cast<int32_t>((static_cast<float>(c) - 0.5f) * static_cast<float>(span) /
                                             static_cast<float>(cols));
    row_y[0] = 0;
    row_y[static_cast<size_t>(rows + 1)] = ny;
    for (int32_t r = 1; r <= rows; ++r)
      row_y[static_cast<size_t>(r)] =
          static_cast<int32_t>((static_cast<float>(r) - 0.5f) * static_cast<float>(ny) / static_cast<float>(rows));
    float smallest = FLT_MAX;
    for (int32_t r = 0; r < rows + 2; ++r) {
      for (int32_t c = 0; c < cols + 2; ++c) {
        cache.node_x[at(r, c)] = col_x[static_cast<size_t>(c)];
        cache.node_y[at(r, c)] = row_y[static_cast<size_t>(r)];
        if (r >= 1 && r <= rows && c >= 1 && c <= cols) {
          v(r, c) = table.values[static_cast<size_t>((r - 1) * cols + (c - 1))];
          smallest = std::min(smallest, v(r, c));
        }
      }
    }

    // 3. Border values: half a step outward, never below the floor. A table one
    // cell thin has no second row (column) to take a step from and stays flat.
    const float floor_value = std::max(cache.basic, smallest);
    // Continues the slope between the two nearest nodes by half a step: inner 10 and next 14 give
    // 8, or 9 when the floor is 9.
    auto outward = [&](float inner, float next) { return std::max(inner - (next - inner) * 0.5f, floor_value); };
    for (int32_t c = 1; c <= cols; ++c) {
      v(0, c) = outward(v(1, c), rows >= 2 ? v(2, c) : v(1, c));
      v(rows + 1, c) = outward(v(rows, c), rows >= 2 ? v(rows - 1, c) : v(rows, c));
    }
    for (int32_t r = 1; r <= rows; ++r) {
      v(r, 0) = outward(v(r, 1), cols >= 2 ? v(r, 2) : v(r, 1));
      v(r, cols + 1) = outward(v(r, cols), cols >= 2 ? v(r, cols - 1) : v(r, cols));
    }
    // Each corner continues the plane through its three neighbours, so the border rows and columns
    // have to be filled first. Neighbours 8 and 9 around an inner value of 10 give 7, unless the
    // floor is higher.
    v(0, 0) = std::max(v(0, 1) + v(1, 0) - v(1, 1), floor_value);
    v(0, cols + 1) = std::max(v(0, cols) + v(1, cols + 1) - v(1, cols), floor_value);
    v(rows + 1, 0) = std::max(v(rows + 1, 1) + v(rows, 0) - v(rows, 1), floor_value);
    v(rows + 1, cols + 1) = std::max(v(rows + 1, cols) + v(rows, cols + 1) - v(rows, cols), floor_value);

    // 4. Dense table, cell by cell.
    auto put = [&cache, span, ny](int32_t x, int32_t y, float value) {
      // Stored row by row with x running fastest, span values per row and x counted from the
      // section's start. ComputeForce indexes the table the same way.
      if (x >= cache.start && x < cache.end && y >= 0 && y < ny)
        cache.dense[static_cast<size_t>(x - cache.start) + static_cast<size_t>(span) * static_cast<size_t>(y)] =
            value;
    };
    // The rows + 2 by cols + 2 nodes enclose one cell fewer in each direction. Neighbouring cells
    // share their nodes, so the section is covered completely even where centres were truncated to
    // whole receivers.
    for (int32_t r = 0; r <= rows; ++r) {
      for (int32_t c = 0; c <= cols; ++c) {
        const int32_t x = cache.node_x[at(r, c)], y = cache.node_y[at(r, c)];
        FillCell(x, y, cache.node_x[at(r, c + 1)] - x, cache.node_y[at(r + 1, c)] - y, v(r, c), v(r, c + 1),
                 v(r + 1, c), v(r + 1, c + 1), put);
      }
    }
  }
}

void ForceEstimator::BuildEdgeWeights() {
  const int32_t nx = geometry_.receivers_x, ny = geometry_.receivers_y;
  // The reader keeps p inside 0 to 0.5; a record filled elsewhere is limited here so
  // that every grid point lies on the frame (NaN counts as the default).
  const double given = settings_.pos_of_near_edge;
  const float p = std::isnan(given) ? 0.125f : static_cast<float>(std::clamp(given, 0.0, 0.5));
  // Grid lines for both axes: with p 0.125 and 80 receivers they fall at 0, 10, 40, 70 and 80.
  const float fractions[5] = {0.0f, p, 0.5f, 1.0f - p, 1.0f};
  const float corner = static_cast<float>(settings_.weight_on_corner);
  const float near = static_cast<float>(settings_.weight_near_edge);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      grid_x_[r][c] = static_cast<int32_t>(static_cast<float>(nx) * fractions[c]);
      grid_y_[r][c] = static_cast<int32_t>(static_cast<float>(ny) * fractions[r]);
      const bool row_edge = r == 0 || r == 4, col_edge = c == 0 || c == 4;
      const bool row_near = r == 1 || r == 3, col_near = c == 1 || c == 3;
      // Only the corners and the edge nodes next to them carry weight. The middle of each edge and
      // every inner node are 0, so the weight fades away from the corners.
      grid_weight_[r][c] = (row_edge && col_edge) ? corner
                           : ((row_edge && col_near) || (row_near && col_edge)) ? near
                                                                                : 0.0f;
    }
  }
  // Without receivers there is no map to fill, though the grid above is still set.
  if (weight_map_.empty()) return;
  std::fill(weight_map_.begin(), weight_map_.end(), 0.0f);
  auto put = [this, nx, ny](int32_t x, int32_t y, float value) {
    if (x >= 0 && x < nx && y >= 0 && y < ny)
      weight_map_[static_cast<size_t>(x) + static_cast<size_t>(nx) * static_cast<size_t>(y)] = value;
  };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      FillCell(grid_x_[r][c], grid_y_[r][c], grid_x_[r][c + 1] - grid_x_[r][c], grid_y_[r + 1][c] - grid_y_[r][c],
               grid_weight_[r][c], grid_weight_[r][c + 1], grid_weight_[r + 1][c], grid_weight_[r + 1][c + 1], put);
    }
  }
}

void ForceEstimator::AccumulateFrame(const uint8_t* frame, size_t frame_size, const uint8_t* scale,
                                     size_t scale_size, int sample_width, int threshold) {
  if (profile_.empty()) return;
  const size_t nx = geometry_.receivers_x, ny = geometry_.receivers_y;
  const size_t sx = geometry_.samples_x, sy = geometry_.samples_y;
  const size_t width = sample_width > 0 ? static_cast<size_t>(sample_width) : 0;
  // Both buffers hold the samples of all x receivers followed by those of all y receivers, width
  // bytes each. Checking the full size once here lets the loops below and UpdateSectionStatistics
  // index without further tests.
  const size_t needed = (nx * sx + ny * sy) * width;
  if (!frame || !scale || width == 0 || sx == 0 || sy == 0 || frame_size < needed || scale_size < needed) {
    if (!warned_short_frame_) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("force data of %zu/%zu bytes does not hold %zu receivers (%zu bytes needed)\n",
                                     frame_size, scale_size, nx + ny, needed);
      warned_short_frame_ = true;
    }
    return;
  }

  std::fill(invalid_.begin(), invalid_.end(), 0);
  struct Axis {
    size_t first;       // first receiver in the profile
    size_t count;       // receivers
    size_t samples;     // per receiver
    size_t first_byte;  // of the axis in the buffers
  };
  const Axis axes[2] = {{0, nx, sx, 0}, {nx, ny, sy, nx * sx * width}};
  std::vector<uint8_t> bad;
  std::vector<int32_t> raw;
  for (const Axis& axis : axes) {
    // The bad flags need a pass of their own, because the next loop looks one receiver ahead as
    // well as back.
    bad.assign(axis.count, 0);
    raw.assign(axis.count, 0);
    for (size_t i = 0; i < axis.count; ++i) {
      // Reads one byte of the middle sample: with 5 samples per receiver and width 1, receiver 2
      // is read at 2 * 5 + 2 = 12 from the start of its axis.
      const size_t at = axis.first_byte + (i * axis.samples + axis.samples / 2) * width;
      const int f = frame[at], s = scale[at];
      // A receiver counts as bad when either level is under the threshold or the frame has lost
      // more than about half of the reference level: with s 200, f 99 is bad and f 100 is not.
      bad[i] = s < threshold || f < threshold || f < s / 2;
      raw[i] = f - s;
    }
    for (size_t i = 0; i < axis.count; ++i) {
      // The direct neighbours of a bad receiver are zeroed as well, but only within the same axis.
      const bool zero = bad[i] || (i > 0 && bad[i - 1]) || (i + 1 < axis.count && bad[i + 1]);
      // The zero goes into the history too, so a bad receiver's average sinks over the next frames
      // instead of holding its old value.
      const int32_t drop = zero ? 0 : raw[i];
      if (zero) invalid_[axis.first + i] = 1;
      History& history = histories_[axis.first + i];
      history.values.push_back(drop);
      history.sum += drop;
      if (history.values.size() > kProfileHistory) {
        history.sum -= history.values.front();
        history.values.pop_front();
      }
      // Divides by the values present, so the first frame counts in full. Differences of two bytes
      // stay within 255 either way, so the mean fits an int16.
      profile_[axis.first + i] = static_cast<int16_t>(history.sum / static_cast<int32_t>(history.values.size()));
    }
    // Negative values count by their size; the largest of them is dropped.
    size_t largest = axis.count;
    // Values -5, 3, -9 become 5, 3, 0. Positive values stay as they are and do not compete for the
    // largest, and on a tie the first one is dropped.
    for (size_t i = 0; i < axis.count; ++i) {
      int16_t& d = profile_[axis.first + i];
      if (d >= 0) continue;
      d = static_cast<int16_t>(-d);
      if (largest == axis.count || d > profile_[axis.first + largest]) largest = i;
    }
    if (largest != axis.count) profile_[axis.first + largest] = 0;
  }
  // Runs last, since it reads the finished profile and relies on the size check above for the
  // reference buffer.
  if (!caches_.empty()) UpdateSectionStatistics(scale, sample_width);
}

void ForceEstimator::UpdateSectionStatistics(const uint8_t* scale, int sample_width) {
  const size_t nx = geometry_.receivers_x, ny = geometry_.receivers_y;
  const size_t width = static_cast<size_t>(sample_width);
  struct Stats {
    int32_t max_drop = 0;
    float mean_drop = 0;
    float change = 0;
  };
  // Statistics over the receivers [from, to) of one axis.
  auto stats = [&](size_t first, size_t from, size_t to, size_t samples, size_t first_byte) {
    Stats out;
    // An empty range returns zeros; going on would divide by n = 0.
    if (to <= from) return out;
    double level2 = 0, dropped2 = 0, drops = 0;
    bool any = false;
    for (size_t i = from; i < to; ++i) {
      const double d = profile_[first + i];
      const double level = scale[first_byte + (i * samples + samples / 2) * width];
      level2 += level * level;
      // Adds the profile value back to the reference level, so that change below is the difference
      // of two root mean squares. Levels of 100 with a value of 10 at each receiver give 110 - 100
      // = 10.
      dropped2 += (level + d) * (level + d);
      drops += d;
      if (!any || static_cast<int32_t>(d) > out.max_drop) out.max_drop = static_cast<int32_t>(d);
      any = true;
    }
    const double n = static_cast<double>(to - from);
    out.mean_drop = static_cast<float>(drops / n);
    out.change = static_cast<float>(std::sqrt(dropped2 / n) - std::sqrt(level2 / n));
    return out;
  };
  const size_t sx = geometry_.samples_x, sy = geometry_.samples_y;
  // The y receivers are not divided into sections, so their statistics are computed once and
  // shared by all of them.
  const Stats y = stats(nx, 0, ny, sy, nx * sx * width);
  const bool x_longer = nx >= ny;
  for (ForceSectionCache& cache : caches_) {
    const size_t from = static_cast<size_t>(std::max(cache.start, 0));
    const size_t to = std::min(static_cast<size_t>(std::max(cache.end, 0)), nx);
    const Stats x = stats(0, from, to, sx, 0);
    const Stats& longer = x_longer ? x : y;
    const Stats& shorter = x_longer ? y : x;
    cache.max_drop_long = longer.max_drop;
    cache.max_drop_short = shorter.max_drop;
    cache.mean_drop_long = longer.mean_drop;
    cache.mean_drop_short = shorter.mean_drop;
    cache.level_change_short = shorter.change;
    // The weights add up to 1, so equal changes of 10 on both axes give 10, while 10 on the longer
    // axis alone gives about 8.2.
    cache.drop_measure = std::sqrt(0.33f * shorter.change * shorter.change + 0.67f * longer.change * longer.change);
  }
}

void ForceEstimator::TrackPoint(const FramePoint& point, int32_t kind) {
  if (!settings_.use) return;
  switch (kind) {
    case kTouchDown:
      // The first finger of a new contact starts from zero, so smoothing does not carry over the
      // force of the previous one.
      if (touches_.empty()) {
        force_ = 0;
        smoothed_ = 0;
        force_history_.clear();
      }
      // A repeated down keeps the point already stored, whereas a move overwrites it and also adds
      // a touch whose down was not seen.
      touches_.emplace(point.id, point);
      break;
    case kTouchMove:
      touches_[point.id] = point;
      break;
    case kTouchUp:
      touches_.erase(point.id);
      break;
    default:
      break;
  }
  if (!settings_.use_area_on_edge) return;
  if (kind == kTouchDown || kind == kTouchMove) {
    AreaStats& area = areas_[point.id];
    const float current = point.width * point.height;
    const int32_t previous = area.count;
    area.current = current;
    area.count = previous + 1;
    // Only the first init_count samples of a touch shape its baseline; later ones just update the
    // current area and the count.
    if (previous < settings_.init_count) {
      area.largest = std::max(area.largest, current);
      area.smallest = std::min(area.smallest, current);
      area.sum += current;
    }
    if (area.count == settings_.init_count) {
      // Leaves out one largest and one smallest sample: areas 4, 5, 6, 7 and 20 give (42 - 20 - 4)
      // / 3 = 6. With one or two samples nothing would remain, so the plain mean is used.
      area.baseline = area.count > 2 ? (area.sum - area.largest - area.smallest) / static_cast<float>(area.count - 2)
                                     : area.sum / static_cast<float>(area.count);
    }
  } else if (kind == kTouchUp) {
    areas_.erase(point.id);
  }
}

bool ForceEstimator::CellOf(const FramePoint& point, int32_t* t, int32_t* u) const {
  if (sx_ == 0 || sy_ == 0) return false;
  // Adding 0.5 before truncation rounds to the nearest cell: x 230 with x0 100 and sx 50 gives
  // 2.6, hence cell 3. The cell may lie outside the frame, so callers clamp it before indexing.
  return TruncToInt((point.x - static_cast<float>(x0_)) / static_cast<float>(sx_) + 0.5f, t) &&
         TruncToInt((point.y - static_cast<float>(y0_)) / static_cast<float>(sy_) + 0.5f, u);
}

bool ForceEstimator::ComputeForce(float multiplier, float* out) {
  if (!settings_.use) return false;
  // No touch is a valid result of 0 and returns true; it also keeps the division by the number of
  // touches below from meeting zero.
  if (touches_.empty()) {
    force_ = 0;
    smoothed_ = 0;
    if (out) *out = 0;
    return true;
  }
  const int32_t nx = geometry_.receivers_x, ny = geometry_.receivers_y;
  float force = 0;
  if (active_set_ && !caches_.empty()) {
    float sum = 0;
    for (const auto& [id, point] : touches_) {
      float m = 0;
      int32_t t = 0, u = 0;
      if (ny > 0 && CellOf(point, &t, &u)) {
        // A cell beyond the frame uses the table's nearest row.
        const int32_t row = std::clamp(u, 0, ny - 1);
        for (const ForceSectionCache& cache : caches_) {
          // Near a boundary two sections can both apply, and the larger force wins. A section from
          // 10 to 20 takes cells 5 to 24, reading its own nearest column for those outside.
          if (cache.dense.empty() || t < cache.start - kSectionReach || t >= cache.end + kSectionReach) continue;
          const int32_t column = std::clamp(t, cache.start, cache.end - 1);
          const int32_t span = cache.end - cache.start;
          const float value = cache.dense[static_cast<size_t>(column - cache.start) +
                                          static_cast<size_t>(span) * static_cast<size_t>(row)];
          // A measure of 12, a basic value of 2 and a table value of 20 give 0.5. As m starts at
          // 0, a measure below the basic value adds no force.
          if (value > 0) m = std::max(m, (cache.drop_measure - cache.basic) / value);
        }
      }
      sum += m;
    }
    // A mean over all touches, including those that found no section and counted as 0.
    force = sum / static_cast<float>(touches_.size());
  }

  if (settings_.use_area_on_edge && !weight_map_.empty()) {
    const float ratio = static_cast<float>(settings_.area_scale_ratio);
    for (const auto& [id, point] : touches_) {
      auto area = areas_.find(id);
      // The baseline is set by sample number init_count, so the area is used from the sample after
      // it.
      if (area == areas_.end() || area->second.count <= settings_.init_count) continue;
      // No area growth can be measured against a zero baseline or ratio.
      if (!(area->second.baseline > 0) || !(ratio > 0)) continue;
      int32_t t = 0, u = 0;
      if (!CellOf(point, &t, &u)) continue;
      const float e = weight_map_[static_cast<size_t>(std::clamp(t, 0, nx - 1)) +
                                  static_cast<size_t>(nx) * static_cast<size_t>(std::clamp(u, 0, ny - 1))];
      // Growth relative to the baseline, scaled by the ratio: from 6 to 9 with a ratio of 0.5
      // gives 1. A shrinking area counts as 0.
      const float g = std::max(0.0f, (area->second.current - area->second.baseline) / area->second.baseline / ratio);
      // The weight decides how much the area replaces the table force: e 0.25, force 0.4 and g 1
      // give 0.55. Each further touch blends into the result of the one before it.
      force = (1.0f - e) * force + e * std::min(1.0f, g);
    }
  }

  force *= multiplier;
  // The minimum is applied before the cap, so a min_force above 1 still ends at 1.
  if (static_cast<float>(settings_.min_force) > force) force = static_cast<float>(settings_.min_force);
  if (force > 1.0f) force = 1.0f;

  if (settings_.use_average) {
    const bool simple = settings_.average_algorithm == kForceAverageSimple ||
                        (settings_.average_algorithm == kForceAverageHistory && settings_.history_count < 3);
    if (simple) {
      // Half old, half new: a steady 0.8 starting from 0 yields 0.4, then 0.6, then 0.7.
      force = 0.5f * smoothed_ + 0.5f * force;
      smoothed_ = force;
    } else if (force_history_.size() < static_cast<size_t>(settings_.history_count)) {
      force = 0.5f * smoothed_ + 0.5f * force;
      smoothed_ = force;
      force_history_.push_back(force);
    } else {
      // Once full, the oldest entry makes room for the unsmoothed force and the plain mean is
      // returned.
      if (!force_history_.empty()) force_history_.pop_front();
      force_history_.push_back(force);
      float sum = 0;
      for (float value : force_history_) sum += value;
      force = sum / static_cast<float>(force_history_.size());
    }
  }
  force_ = force;
  if (out) *out = force;
  return true;
}

void ForceEstimator::LoadForceTable(const ForceTableSet& device_set) {
  // Kept even when not used now, because a later Configure falls back to it if no table file can
  // be read.
  device_set_ = std::make_unique<ForceTableSet>(device_set);
  if (!active_set_) {
    active_set_ = std::make_unique<ForceTableSet>(device_set);
    BuildSectionCaches();
  }
}

void ForceEstimator::AssignActiveSet(const ForceTableSet& set) {
  // Takes effect at once, but the next Configure replaces it if it finds a table file or a device
  // set.
  active_set_ = std::make_unique<ForceTableSet>(set);
  BuildSectionCaches();
}

void ForceEstimator::SetSectionValue(float value) {
  // Holds until the next accepted frame, when UpdateSectionStatistics computes the measure again.
  for (ForceSectionCache& cache : caches_) cache.drop_measure = value;
}

void ForceEstimator::Release() {
  // With the profile empty, AccumulateFrame returns at once until Configure sizes the buffers
  // again. The last force needs no reset here, since the first down after touches_ is emptied
  // clears it.
  profile_.clear();
  invalid_.clear();
  histories_.clear();
  weight_map_.clear();
  touches_.clear();
  areas_.clear();
  force_history_.clear();
  device_set_.reset();
  active_set_.reset();
  caches_.clear();
}
