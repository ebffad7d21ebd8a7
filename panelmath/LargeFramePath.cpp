/*
 * Finds one touch as a rectangle from a panel's beam readings and chooses which sensor windows to
 * ask for next. Calculate drives it once per packet: it gathers the parts of a full frame, learns
 * reference levels from the first frames, then compares later window frames with them, solves the
 * rectangle and writes the next request into the record. Runs of blocked beams pass from the scan
 * to the solver in members that are cleared beforehand. Repeated misses start a fallback sweep
 * that relearns references window by window. Calls must follow packet order, since tags, counters
 * and references carry over.
 */
#include "panelmath/LargeFramePath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "panelmath/TouchTracker.h"

namespace panelmath {
namespace {

constexpr int kAccumulationBytes = LargeFramePath::kReferenceBytes + 64;

}  // namespace

LargeFramePath::LargeFramePath()
    : reference_(new uint8_t[kReferenceBytes]()),
      accumulation_(new uint8_t[kAccumulationBytes]()),
      boxes_(kMaxRectangles),
      merged_(kMaxRectangles) {
  Reset();
}

// Puts learning back to its start: the next frame handled merely triggers a new request. The runs
// of the last scan are left alone, because Calculate clears them before each scan.
void LargeFramePath::Reset() {
  std::memset(reference_.get(), 0, kReferenceBytes);
  accumulated_ = 0;
  accumulation_overflow_ = false;
  part_counter_ = 0;
  first_call_ = true;
  initialised_ = false;
  learned_ = 0;
  relearn_counter_ = 0;
  good_windows_ = 0;
  window_state_ = 2;
  window_first_ = window_end_ = 0;
  request_ = WindowRequest{};
  touch_ = previous_ = TouchRect{};
  side_count_ = 0;
}

// Writes FillRecord's layout in 11 values, with a range on one axis and a range count of 0 on the
// other. State 1 has no window: it answers -1 and leaves the record untouched.
int LargeFramePath::WindowStateRecord(int frame_tag, int* record) const {
  if (window_state_ == 1) return -1;
  const int c = 5;
  const int r2[11] = {frame_tag - 1, 1, 1, c, 1, window_first_, window_end_, 1, 1, c, 0};
  const int r3[11] = {frame_tag - 1, 1, 1, c, 0, 1, 1, c, 1, window_first_, window_end_};
  if (record) std::memcpy(record, window_state_ == 2 ? r2 : r3, sizeof r2);
  return 3;
}

// Moves the fallback window one step: along x in state 2, along y in state 3, then a rest in state
// 1. With nx two and a half steps long, x gives three windows, the last of half a step, before y
// begins. A result of 0 marks the end of the sweep.
int LargeFramePath::StepWindowState(int nx, int ny, int frame_tag, int* record) {
  switch (window_state_) {
    case 1:
      window_state_ = 2;
      window_first_ = 0, window_end_ = std::min(kWindowStep, nx);
      WindowStateRecord(frame_tag, record);
      return -1;  // the status word stays as it is
    case 2:
      window_first_ = window_end_;
      if (window_first_ >= nx) {
        window_state_ = 3;
        window_first_ = 0, window_end_ = std::min(kWindowStep, ny);
      } else {
        window_end_ = std::min(window_first_ + kWindowStep, nx);
      }
      return WindowStateRecord(frame_tag, record);
    default:
      window_first_ = window_end_;
      if (window_first_ >= ny) {
        window_state_ = 1;
        return 0;
      }
      window_end_ = std::min(window_first_ + kWindowStep, ny);
      return WindowStateRecord(frame_tag, record);
  }
}

// The length depends on the ranges: 9 fixed values and 2 for each range, so 13 with one range on
// each axis. The caller's buffer must hold that many.
void LargeFramePath::FillRecord(int frame_tag, int* record) const {
  if (!record) return;
  int at = 0;
  record[at++] = frame_tag;
  record[at++] = 1;
  record[at++] = 1;
  record[at++] = request_.channels;
  record[at++] = request_.ranges_x;
  for (int r = 0; r < request_.ranges_x; ++r) record[at++] = request_.x[r][0], record[at++] = request_.x[r][1];
  record[at++] = 1;
  record[at++] = 1;
  record[at++] = request_.channels;
  record[at++] = request_.ranges_y;
  for (int r = 0; r < request_.ranges_y; ++r) record[at++] = request_.y[r][0], record[at++] = request_.y[r][1];
}

// Returns true while frames go into learning, and false once kLearnFrames have been taken in and
// the caller may detect. The very first call drops its data, because whole rows have not been
// asked for before it.
bool LargeFramePath::LearnWindows(const uint8_t* data, int size) {
  if (!initialised_) {
    initialised_ = true;
    learned_ = 0;
    touch_ = previous_ = TouchRect{};
    request_ = WindowRequest{1, 1, {{0, params_.nx}}, {{0, params_.ny}}, kRowSamples, 1};
    return true;
  }
  if (learned_ >= kLearnFrames) return false;
  const int leds = params_.nx + params_.ny;
  const int rows = std::min(leds, std::min(size, kReferenceBytes) / kRowSamples);
  for (int at = 0; at < rows * kRowSamples; ++at) {
    const int level = data[at];
    // The first frame is copied and later ones are blended in: a stored 100 and a reading of 200
    // give 0.3 * 200 + 0.7 * 100 = 130. The cast cuts off the fraction.
    reference_[at] = learned_ == 0 ? static_cast<uint8_t>(level)
                                   : static_cast<uint8_t>(0.3 * level + 0.7 * reference_[at]);
  }
  ++learned_;
  request_ = WindowRequest{1, 1, {{0, params_.nx}}, {{0, params_.ny}}, learned_ < kLearnFrames ? kRowSamples : 5,
                           learned_ < kLearnFrames ? 1 : 3};
  return true;
}

// Walks the readings in the order they were requested: x ranges, then y ranges, with one row of c
// samples per receiver i. For each offset j it keeps the first run of blocked partners p.
void LargeFramePath::ScanWindows(const uint8_t* data, int size) {
  int pos = 0;
  const int c = request_.channels, half = c / 2;
  for (int axis = 0; axis < 2; ++axis) {
    const int n = axis ? params_.ny : params_.nx;
    const int ranges = axis ? request_.ranges_y : request_.ranges_x;
    for (int r = 0; r < ranges; ++r) {
      const int first = axis ? request_.y[r][0] : request_.x[r][0];
      const int end = axis ? request_.y[r][1] : request_.x[r][1];
      for (int i = first; i < end; ++i) {
        // pos advances in the loop header, so a skipped sample still uses up its place in the
        // data; moving it behind the checks would shift the readings after the first skip.
        for (int j = -half; j <= half; ++j, ++pos) {
          const int p = i + j;
          if (p < first || p >= end || p < 0 || p >= n || pos >= size) continue;
          const uint8_t* ref = Reference(axis, i, j);
          if (!ref) continue;
          const int level = data[pos];
          if (side_count_ < PANELMATH_MAX_SIDE_READINGS)
            side_[side_count_++] = PanelSideReading{static_cast<uint16_t>(i), static_cast<uint16_t>(p),
                                                    static_cast<uint8_t>(axis), *ref, static_cast<uint8_t>(level), 0};
          int& start = run_start_[axis][j + kHalfSpan];
          int& run_end = run_end_[axis][j + kHalfSpan];
          // A beam with a reference under 30 is too weak to judge: it may carry on a run that
          // reaches it but cannot start one or count as blocked.
          if (*ref < 30) {
            if (start >= 0 && p == run_end + 1) run_end = p;
            continue;
          }
          // A beam is blocked at 60 percent of its reference or less: with a reference of 100, a
          // level of 61 is lit and 60 is blocked.
          if (level * 10 > *ref * 6) continue;  // lit
          ++blocked_[axis];
          if (j >= -1 && j <= 1 && central_[axis] < 0) central_[axis] = i;
          if (start < 0) {
            start = run_end = p;
          } else if (p == run_end + 1) {
            run_end = p;
          } else {
            ++extra_runs_[axis];
          }
        }
      }
    }
  }
}

// Each pair of an x offset and a y offset that both have a run gives two slanted bands; their
// overlap inside the panel is one estimate of the touch. The merged box with the highest support
// wins. Returns false, with touch_ unchanged, when no pair overlaps.
bool LargeFramePath::SolveRectangle() {
  const float lx = static_cast<float>(params_.LengthX()), ly = static_cast<float>(params_.LengthY());
  const float x_low = static_cast<float>(params_.marginXLow), y_low = static_cast<float>(params_.marginYLow);
  Box* boxes = boxes_.data();
  int count = 0;
  for (int jx = 0; jx <= kRowSamples; ++jx) {
    if (run_start_[0][jx] < 0) continue;
    for (int jy = 0; jy <= kRowSamples; ++jy) {
      if (run_start_[1][jy] < 0 || count >= kMaxRectangles) continue;
      const int ox = jx - kHalfSpan, oy = jy - kHalfSpan;
      // Receiver-edge spans of both runs (partners p, receivers p - offset).
      const float xs = x_low + (run_start_[0][jx] - ox) * float(kPitch), xe = x_low + (run_end_[0][jx] - ox + 1) * float(kPitch);
      const float ys = y_low + (run_start_[1][jy] - oy) * float(kPitch), ye = y_low + (run_end_[1][jy] - oy + 1) * float(kPitch);
      const float tx = static_cast<float>(ox * kPitch), ty = static_cast<float>(oy * kPitch);
      PointF poly[12] = {{0, 0}, {lx, 0}, {lx, ly}, {0, ly}}, out[12];
      int size = 4;
      // Inside both bands: the opposite sides of their outside half-planes.
      const HalfPlane planes[4] = {{xs, 0, -tx, -ly}, {xe, 0, tx, ly}, {lx, ys, lx, -ty}, {lx, ye, -lx, ty}};
      for (const HalfPlane& plane : planes) {
        bool whole;
        size = size > 0 ? std::min(ClipPolygon(plane, poly, size, out, &whole), 11) : 0;
        std::copy(out, out + size, poly);
      }
      if (size == 0) continue;
      const PointCandidate s = PolygonStats(poly, size);
      boxes[count++] = Box{s.min_x, s.min_y, s.max_x, s.max_y, 1};
    }
  }
  // Overlapping rectangles merge into their common part.
  Box* merged = merged_.data();
  int merged_count = 0;
  for (int b = 0; b < count; ++b) {
    Box* into = nullptr;
    for (int m = 0; m < merged_count && !into; ++m) {
      const Box& k = merged[m];
      // Strict comparisons keep boxes apart that merely share an edge. Merging x spans 10 to 20
      // and 15 to 30 leaves 15 to 20, so later boxes must meet this smaller core.
      if (boxes[b].x0 < k.x1 && k.x0 < boxes[b].x1 && boxes[b].y0 < k.y1 && k.y0 < boxes[b].y1) into = &merged[m];
    }
    if (!into) {
      merged[merged_count++] = boxes[b];
      continue;
    }
    into->x0 = std::max(into->x0, boxes[b].x0), into->x1 = std::min(into->x1, boxes[b].x1);
    into->y0 = std::max(into->y0, boxes[b].y0), into->y1 = std::min(into->y1, boxes[b].y1);
    ++into->support;
  }
  const Box* best = nullptr;
  for (int m = 0; m < merged_count; ++m)
    if (!best || merged[m].support > best->support) best = &merged[m];
  if (!best) return false;
  touch_ = TouchRect{(best->x0 + best->x1) / 2, (best->y0 + best->y1) / 2, (best->x1 - best->x0) / 2,
                     (best->y1 - best->y0) / 2};
  return true;
}

void LargeFramePath::NextWindows() {
  if (!touch_.Valid()) {
    request_ = WindowRequest{1, 1, {{0, params_.nx}}, {{0, params_.ny}}, 5, 3};
    return;
  }
  const float x_low = static_cast<float>(params_.marginXLow), y_low = static_cast<float>(params_.marginYLow);
  const float edge = 5.0f * kPitch;
  const float ux = touch_.x - x_low, uy = touch_.y - y_low;
  stable_ = ux >= edge && ux <= (params_.nx - 5) * float(kPitch) && uy >= edge &&
            uy <= (params_.ny - 5) * float(kPitch) && !(extra_runs_[0] > 4 && extra_runs_[1] > 4);
  small_ = 2 * touch_.half_w < kPitch || 2 * touch_.half_h < kPitch;
  const int channels = small_ ? 27 : 11;
  // A larger touch spanning 40.2 to 43.6 pitches gives 40 - 5 = 35 to 44 + 5 = 49, with the end
  // exclusive. A small one takes 13 LEDs on each side of its first blocked near-straight beam, or
  // 5 around its centre if there was none.
  auto range = [&](float centre, float half, int n, int central, int out[2]) {
    if (small_) {
      const int around = central >= 0 ? central : static_cast<int>(centre / kPitch);
      const int reach = central >= 0 ? 13 : 5;
      out[0] = around - reach, out[1] = around + reach + 1;
    } else {
      out[0] = static_cast<int>(std::floor((centre - half) / kPitch)) - channels / 2;
      out[1] = static_cast<int>(std::ceil((centre + half) / kPitch)) + channels / 2;
    }
    out[0] = std::clamp(out[0], 0, n);
    out[1] = std::clamp(out[1], 0, n);
  };
  request_ = WindowRequest{};
  request_.ranges_x = request_.ranges_y = 1;
  range(ux, touch_.half_w, params_.nx, central_[0], request_.x[0]);
  range(uy, touch_.half_h, params_.ny, central_[1], request_.y[0]);
  request_.channels = channels;
  request_.status = 2;
}

void LargeFramePath::FeedTracker(TouchTracker& tracker) const {
  PointCandidate c;
  c.x = touch_.x, c.y = touch_.y;
  c.width = static_cast<int16_t>(std::clamp(2 * touch_.half_w, 0.0f, 32767.0f));
  c.height = static_cast<int16_t>(std::clamp(2 * touch_.half_h, 0.0f, 32767.0f));
  c.area = c.width * c.height;
  c.priority = 2;
  c.min_x = touch_.x - touch_.half_w, c.max_x = touch_.x + touch_.half_w;
  c.min_y = touch_.y - touch_.half_h, c.max_y = touch_.y + touch_.half_h;
  one_touch_.Clear();
  one_touch_.Append(c);
  PanelParams p = params_;
  p.marginXLow = p.marginXHigh = p.marginYLow = p.marginYHigh = 60;
  uint8_t records[PANELMATH_OUT_BYTES];
  // The rectangle stands on its own: no shadow lists to check it against.
  tracker.TrackFrame(one_touch_, p, 30.0, records, ScanCoverage{0, 0});
}

// Blocked counts of 5 and 1 with a dark run of three LEDs pass; 5 and 2 do not, as the shadow must
// be nearly absent on one axis.
bool LargeFramePath::SwitchTest(const FixedList<DarkRun>& dark_runs, int blocked_x, int blocked_y) {
  bool wide = false;
  for (const DarkRun& run : dark_runs) wide = wide || run.last - run.first + 1 >= 3;
  const bool lopsided = (blocked_x > 3 && blocked_y < 2) || (blocked_x < 2 && blocked_y > 3);
  return (dark_runs.Size() >= 4 || wide) && lopsided;
}

// LEDs are numbered x first and y from nx on. More than 2 LEDs of a run inside the request add a
// bonus of 10, so a run with 3 inside scores 13 and passes alone, while two runs with 2 each score
// 4 and fail.
bool LargeFramePath::WindowTest(const FixedList<DarkRun>& dark_runs, const WindowRequest& request, int nx) {
  if (request.ranges_x == 0 || request.ranges_y == 0) return false;
  int sum = 0;
  for (const DarkRun& run : dark_runs) {
    int inside = 0;
    for (int p = run.first; p <= run.last; ++p) {
      bool in = false;
      for (int r = 0; r < request.ranges_x && !in; ++r) in = p >= request.x[r][0] && p < request.x[r][1];
      for (int r = 0; r < request.ranges_y && !in; ++r) in = p >= nx + request.y[r][0] && p < nx + request.y[r][1];
      inside += in;
    }
    sum += inside + (inside > 2 ? 10 : 0);
  }
  return sum > 4;
}

// Blends readings half and half into the references: 100 stored and 80 read give 90. When the
// sweep has just ended, first equals end and the loop does nothing.
void LargeFramePath::RelearnFallbackWindow(const uint8_t* data, int size) {
  // The window's readings from this packet's data, laid out as a window frame.
  const int axis = window_state_ == 3 ? 1 : 0;
  const int n = axis ? params_.ny : params_.nx;
  int pos = 0;
  for (int i = window_first_; i < window_end_; ++i) {
    for (int j = -2; j <= 2; ++j, ++pos) {
      const int p = i + j;
      if (p < 0 || p >= n || pos >= size) continue;
      uint8_t* ref = Reference(axis, i, j);
      if (!ref) continue;
      const int level = data[pos];
      if (level < 0.3 * *ref) break;
      *ref = static_cast<uint8_t>(0.5 * level + 0.5 * *ref);
    }
  }
}

// Returns the number of bytes written to out: 24 when a touch was found and out is not null,
// otherwise 0. Needs len of at least 2, as the packet's last two bytes are copied to the end of
// the output.
int LargeFramePath::Calculate(const PanelParams& params, const uint8_t* packet, int len, const uint8_t* frame,
                              int frame_bytes, NineAxisFlags flags, int* frame_tag, uint8_t* out, int* status,
                              int* record, int* extra_count, uint8_t* extra) {
  const bool nine_axis = *flags.nine_axis;
  params_ = params;
  // One more than the number of parts gathered, since the counter starts at 1 and wraps to 0: 1200
  // LEDs give 1200 / 500 + 2 = 4, so three parts make a frame.
  packets_per_frame_ = (params.nx + params.ny) / 500 + 2;
  const uint8_t sequence[2] = {packet[len - 2], packet[len - 1]};
  const int data_size = std::max(frame_bytes - 1, 0);
  const uint8_t* window_data = frame + 1;

  uint8_t output[PANELMATH_OUT_BYTES];
  int output_length = 6;
  auto finish = [&]() {
    first_call_ = false;
    if (output_length <= 8 || out == nullptr) return 0;
    std::memcpy(out, output, static_cast<size_t>(output_length));
    return output_length;
  };

  // The packet after a fallback request is taken as that window's data and not as a normal frame,
  // so this has to come before the tag check.
  if (relearn_counter_ < 0) {
    relearn_counter_ = 0;
    RelearnFallbackWindow(window_data, data_size);
    const int value = WindowStateRecord(*frame_tag, record);
    if (status && value >= 0) *status = value;
    return 0;
  }
  // A packet with an unexpected tag is not used; outside nine-axis mode the last request is
  // repeated. The first call accepts any tag.
  if (frame[0] != *frame_tag && !first_call_) {
    if (!nine_axis) {
      FillRecord(*frame_tag, record);
      if (status) *status = request_.status;
    } else if (status) {
      *status = 0;
    }
    return finish();
  }

  const uint8_t* data = window_data;
  int size = data_size;
  bool have_frame = true;
  if (part_counter_ > 0) {
    const int add = std::max(frame_bytes - 2, 0);
    if (accumulated_ + add > kAccumulationBytes) {
      accumulation_overflow_ = true;
    } else {
      std::memcpy(accumulation_.get() + accumulated_, frame + 2, static_cast<size_t>(add));
      accumulated_ += add;
    }
    part_counter_ = (part_counter_ + 1) % packets_per_frame_;
    have_frame = part_counter_ == 0 && !accumulation_overflow_;
    data = accumulation_.get();
    size = accumulated_;
  }

  side_count_ = 0;
  bool found = false, detected = false;
  if (part_counter_ == 0 && have_frame) {
    for (int a = 0; a < 2; ++a) {
      std::fill(run_start_[a], run_start_[a] + kRowSamples + 1, -1);
      std::fill(run_end_[a], run_end_[a] + kRowSamples + 1, -1);
      blocked_[a] = extra_runs_[a] = 0;
      central_[a] = -1;
    }
    previous_ = touch_;
    touch_ = TouchRect{};
    if (!LearnWindows(data, size)) {
      detected = true;
      if (good_windows_ < 1000000) ++good_windows_;
      ScanWindows(data, size);
      if (extra_runs_[0] + extra_runs_[1] < 6 && blocked_[0] > 0 && blocked_[1] > 0) found = SolveRectangle();
      NextWindows();
    }
  }
  if (extra) {
    std::memset(extra, PANELMATH_SIDE_BLOCK_BYTE, 4);
    std::memcpy(extra + 4, side_, sizeof(PanelSideReading) * static_cast<size_t>(side_count_));
  }
  if (extra_count) *extra_count = 4 + 8 * side_count_;

  std::memset(output, 0, sizeof output);
  output[0] = 0x42, output[1] = 0x59, output[2] = 0x42, output[3] = 0x50;
  if (detected && !found) {
    // The first five scanned frames do not count. After that the eleventh miss since the last
    // touch or fallback asks for a window, and -1 marks the next packet as its answer.
    if (good_windows_ > 5) ++relearn_counter_;
    if (relearn_counter_ > 10) {
      relearn_counter_ = -1;
      const int value = StepWindowState(params.nx, params.ny, *frame_tag, record);
      if (status && value >= 0) *status = value;
      output_length = 8;
      return finish();
    }
  }
  if (found) {
    uint16_t scaled[4];
    TouchTracker::ToPanelScale(params, touch_.x, touch_.y, 2 * touch_.half_w, 2 * touch_.half_h, scaled);
    output[4] = 1;
    uint8_t* r = output + 6;
    r[0] = stable_ ? 1 : 0;
    r[1] = 0;
    for (int i = 0; i < 4; ++i) r[2 + 2 * i] = static_cast<uint8_t>(scaled[i]), r[3 + 2 * i] = static_cast<uint8_t>(scaled[i] >> 8);
    output_length = 22;
    relearn_counter_ = 0;
    *flags.companion = false;
  }
  output[output_length++] = sequence[0];
  output[output_length++] = sequence[1];

  *frame_tag = *frame_tag % 128 + 1;
  FillRecord(*frame_tag, record);
  if (status) *status = request_.status;
  auto restart = [&]() {
    *frame_tag = 1;
    // FillRecord has already stored the advanced tag, so the record is brought back to 1 along
    // with it.
    if (record) record[0] = 1;
    part_counter_ = 1;
    accumulated_ = 0;
    accumulation_overflow_ = false;
  };
  if (request_.status == 1) {
    if (part_counter_ == 0)
      restart();
    else if (status)
      *status = -1;
  }

  if (detected) {
    const bool switch_test = SwitchTest(*flags.dark_runs, blocked_[0], blocked_[1]);
    bool switched = false;
    if (request_.status != 0) {
      *flags.nine_axis = switch_test;
      if (*flags.companion && switch_test && status) *status = 0;
      switched = switch_test;
    } else if (found && stable_) {
      if (flags.tracker) FeedTracker(*flags.tracker);
      restart();
      *flags.nine_axis = true;
      *flags.companion = switch_test;
      switched = true;
    }
    // A touch whose request covers enough of the dark runs goes to the tracker, nine-axis mode is
    // switched on, and status becomes 0 in place of the window request.
    if (!switched && found && WindowTest(*flags.dark_runs, request_, params.nx)) {
      if (flags.tracker) FeedTracker(*flags.tracker);
      *flags.nine_axis = true;
      if (status) *status = 0;
    }
  }
  return finish();
}

}  // namespace panelmath
