// The per-frame path of the parser screen: axis blocks in, touch image drawn, blobs
// found and handed to the tracker, the frame's bookkeeping done.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "device/base/RateLimitedError.h"
#include "parser/CvScreen.h"
#include "parser/SinglePointGeometry.h"

using parser::SlopeTable;
using touchlib::CBlob;

namespace {

device::RateLimitedError& BlockCountError() {
  static device::RateLimitedError error;
  return error;
}

device::RateLimitedError& RunCountError() {
  static device::RateLimitedError error;
  return error;
}

device::RateLimitedError& SecondCountError() {
  static device::RateLimitedError error;
  return error;
}

// The run word of the beam mapping: start in the low 16 bits, the length (as stored,
// so a negated length fails the mapping's range test) in the high 16 bits.
uint32_t RunWord(const AxisScanRun& run) {
  return static_cast<uint32_t>(run.start) |
         (static_cast<uint32_t>(static_cast<uint16_t>(run.length)) << 16);
}

bool AllZero(int32_t a, int32_t b, int32_t c) { return a == 0 && b == 0 && c == 0; }

}  // namespace

bool CCvScreen::SlopeInXRange(int32_t slope) const {
  const AxisIgnorerConfig& a = settings_.axis_ignorer;
  return slope >= a.x_slope_min && slope <= a.x_slope_max;
}

bool CCvScreen::SlopeInYRange(int32_t slope) const {
  const AxisIgnorerConfig& a = settings_.axis_ignorer;
  return slope >= a.y_slope_min && slope <= a.y_slope_max;
}

double CCvScreen::DefaultPeriodForInterval() const {
  const double period =
      configured_frame_rate_ > 0 ? 1000.0 / configured_frame_rate_ : DefaultFramePeriodMs();
  return period > 0 ? period : 10.0;
}

// ---- One frame ----

void CCvScreen::ProcessAxisValues(const AxisScanBlock* blocks, int count) {
  device::LockUnlessHeld lock(OutputMutex());
  // 1. Nothing until the geometry is ready, nor from a frame that has gone.
  if (!geometry_ready_.load() || !tracker_ || frame_gone_.load()) return;
  if (blocks == nullptr || count < 0) count = 0;
  if (count > kMaxFrameBlocks) {
    BlockCountError().Log("frame of %d axis blocks; only the first %d are parsed", count,
                          kMaxFrameBlocks);
    count = kMaxFrameBlocks;
  }
  // 2. This frame's counters start at zero.
  prev_x_beam_count_ = x_beam_count_;
  prev_y_beam_count_ = y_beam_count_;
  prev_xy_beam_count_ = xy_beam_count_;
  x_beam_count_ = y_beam_count_ = xy_beam_count_ = 0;
  // 3. The frame interval.
  frame_interval_ = MeasureFrameInterval();
  // 4. Tracking comes back from the device-point path.
  if (firmware_level1_ && point_source_mode_ != 1) HandBackFromDevicePoints();
  // 5 and 6. The blocks as the frame path reads them.
  const AxisScanBlock* frame = PrepareBlocks(blocks, count);
  // 7 and 8. Fast single touch.
  if (fast_single_) RunFastSingleTouch(frame, count);
  single_blob_frame_ = false;
  fast_move_ = false;
  // 9 and 10.
  RenderTouchImage(frame, count);
  DetectAxisBlobs(frame_interval_);
}

float CCvScreen::MeasureFrameInterval() {
  const uint8_t type = HardwareType();
  const bool system_clock = type >= 0x03 && type <= 0x08;
  if (system_clock) {
    const platform::Clock& clock = frame_clock_ ? *frame_clock_ : platform::CurrentClock();
    return MeasureFrameIntervalAt(static_cast<uint16_t>(clock.NowMs()), false);
  }
  return MeasureFrameIntervalAt(DeviceFrameCounter(), true);
}

float CCvScreen::MeasureFrameIntervalAt(uint16_t clock, bool device_clock) {
  const uint16_t elapsed = static_cast<uint16_t>(clock - last_frame_clock_);
  last_frame_clock_ = clock;
  double ms = device_clock ? elapsed / 100.0 : std::max(2.5, static_cast<double>(elapsed));
  if (ms < 0.0001) ms = DefaultPeriodForInterval();
  const int32_t rate = static_cast<int32_t>(1000.0 / ms);
  if (rate >= 26 && rate <= 400) {
    frame_rate_sum_ += rate;
    ++frame_rate_samples_;
    if (frame_rate_samples_ > 60) {
      frame_rate_sum_ = frame_rate_sum_ / frame_rate_samples_ * 10;
      frame_rate_samples_ = 10;
    }
  }
  return static_cast<float>(ms / 100.0);
}

void CCvScreen::HandBackFromDevicePoints() {
  point_source_mode_ = 1;
  first_list_seen_ = false;
  smoothing_stage_.SetDevicePointFlag(multipoints_4k_);
  stylus_processor_.SetConfig(stylus_config_);
  const std::vector<touchlib::CFinger> fingers = FingersFromStoredMap();
  tracker_->SetFingers(fingers);
  tracker_->RunMatch(frame_interval_);
  tracker_->SetFingers(fingers);
  edge_reflection_.RecordZoneHits(tracker_->current_blobs());
}

const AxisScanBlock* CCvScreen::PrepareBlocks(const AxisScanBlock* blocks, int count) {
  // Every frame is copied into the work buffer with its counts bounded, so nothing
  // after this reads past a block's arrays; the copy is then the one that the weak-run
  // and edge-reflection steps may change.
  const bool whole_second = HardwareType() == 0x07;  // the second section holds lists
  const bool weak_as_normal = settings_.take_weak_led_as_normal;
  const bool edge = edge_reflection_.enabled();
  for (int i = 0; i < count; ++i) {
    const AxisScanBlock& from = blocks[i];
    AxisScanBlock& to = work_blocks_[static_cast<size_t>(i)];
    to.block_index = from.block_index;
    to.axis_tag = from.axis_tag;
    to.kind = from.kind;
    to.slope = from.slope;
    to.run_count = from.run_count;
    if (to.run_count > kAxisScanMaxRuns) {
      RunCountError().Log("axis block with %u runs; only %d are parsed", from.run_count,
                          kAxisScanMaxRuns);
      to.run_count = kAxisScanMaxRuns;
    }
    std::memcpy(to.runs, from.runs, sizeof(AxisScanRun) * to.run_count);
    to.second_count = from.second_count;
    if (whole_second) {
      std::memcpy(to.second, from.second, sizeof(to.second));
    } else {
      if (to.second_count > kAxisScanMaxSecondRecords) {
        SecondCountError().Log("axis block with %u extra-axis records; only %d are parsed",
                               from.second_count, kAxisScanMaxSecondRecords);
        to.second_count = kAxisScanMaxSecondRecords;
      }
      std::memcpy(to.second, from.second, sizeof(AxisSecondRecord) * to.second_count);
    }
    // 5. A weak run becomes an ordinary one.
    if (weak_as_normal) {
      for (int r = 0; r < to.run_count; ++r) to.runs[r].flag &= ~2;
    }
    // 6. The edge reflection filter on the main axes and the slopes next to them.
    if (edge) {
      const bool near_main = to.slope == 1 || to.slope == -1;
      if (to.kind == 0 || (to.kind == 2 && near_main)) {
        edge_reflection_.ApplyToAxis(edge_reflection_.zones_x(), to);
      } else if (to.kind == 1 || (to.kind == 3 && near_main)) {
        edge_reflection_.ApplyToAxis(edge_reflection_.zones_y(), to);
      }
    }
  }
  return work_blocks_.data();
}

void CCvScreen::RunFastSingleTouch(const AxisScanBlock* blocks, int count) {
  int32_t x = 0;
  int32_t y = 0;
  if (fast_single_mode_) {
    CountMainAxisRuns(blocks, count, &x, &y);
    if (x > 1 || y > 1) {
      SendCommandEA(0);
      fast_single_mode_ = false;
    }
  } else if (single_blob_frame_ && fast_move_) {
    CountMainAxisRuns(blocks, count, &x, &y);
    if (x == 1 && y == 1) {
      SendCommandEA(1);
      fast_single_mode_ = true;
    }
  }
}

void CCvScreen::CountMainAxisRuns(const AxisScanBlock* blocks, int count, int32_t* x_count,
                                  int32_t* y_count) const {
  int32_t x = 0;
  int32_t y = 0;
  int mains = 0;
  for (int i = 0; i < count && mains < 2; ++i) {
    const AxisScanBlock& b = blocks[i];
    if (b.kind != 0 && b.kind != 1) continue;
    ++mains;
    const bool x_axis = b.kind == 0;
    if (x_axis ? !SlopeInXRange(b.slope) : !SlopeInYRange(b.slope)) continue;
    const int runs = std::min<int>(b.run_count, kAxisScanMaxRuns);
    int32_t n = 0;
    for (int r = 0; r < runs; ++r) {
      if (b.runs[r].flag != 2) ++n;
    }
    (x_axis ? x : y) += n;
  }
  if (x_count) *x_count = x;
  if (y_count) *y_count = y;
}

void CCvScreen::BuildAxisData(const AxisScanBlock* blocks, int count,
                              std::vector<ImageAxisData>& x_axes,
                              std::vector<ImageAxisData>& y_axes,
                              std::vector<touchlib::XYBeam>& beams) {
  // The records of the lists are written over in place, and so are their runs: a frame
  // like the last one allocates nothing and moves no record. Records the frame does
  // not fill go back to the spare ones at the end.
  size_t x_count = 0;
  size_t y_count = 0;
  for (int i = 0; i < count; ++i) {
    const AxisScanBlock& b = blocks[i];
    const int runs = std::min<int>(b.run_count, kAxisScanMaxRuns);
    max_run_count_ = std::max(max_run_count_, runs);
    if (b.kind >= 0 && b.kind <= 3) {
      const bool x_axis = b.kind == 0 || b.kind == 2;
      if (x_axis ? !SlopeInXRange(b.slope) : !SlopeInYRange(b.slope)) continue;
      const SlopeTable* t = x_axis ? XTableForSlope(b.slope) : YTableForSlope(b.slope);
      if (t == nullptr) continue;
      const std::vector<SlopeTable>& tables = x_axis ? x_tables_ : y_tables_;
      std::vector<ImageAxisData>& list = x_axis ? x_axes : y_axes;
      size_t& filled = x_axis ? x_count : y_count;
      if (filled == list.size()) list.push_back(TakeSpareAxis());
      ImageAxisData& axis = list[filled++];
      axis.kind = static_cast<int16_t>(b.kind);
      axis.slope = b.slope;
      axis.slope_index = static_cast<int32_t>(t - tables.data());
      axis.tangent = t->tangent;
      axis.axis_tag = b.axis_tag;
      // The beam mapping of MapAxisBeam, with the slope's table found once for the block
      // rather than once per run.
      const bool newer = geometry_.newer_hardware;
      size_t kept = 0;
      for (int r = 0; r < runs; ++r) {
        cvimage::PixelPoint first;
        cvimage::PixelPoint second;
        int32_t width = 0;
        const uint32_t word = RunWord(b.runs[r]);
        const int flag = b.runs[r].flag;
        const bool mapped =
            newer ? (x_axis ? MapXAxisBeam(b.slope, t->entry, word, flag, &first, &second, &width)
                            : MapYAxisBeam(b.slope, t->entry, word, flag, &first, &second, &width))
                  : (x_axis ? MapXAxisBeamScaled(b.slope, t->entry, word, flag, &first, &second,
                                                 &width)
                            : MapYAxisBeamScaled(b.slope, t->entry, word, flag, &first, &second,
                                                 &width));
        if (!mapped || width <= 0) continue;
        if (kept == axis.runs.size()) axis.runs.emplace_back();
        AxisRun& run = axis.runs[kept++];
        run.start = static_cast<int16_t>(x_axis ? first.x : first.y);
        run.end = static_cast<int16_t>(run.start + width);
        run.flag = static_cast<int16_t>(b.runs[r].flag);
        run.blob_hits.clear();
      }
      axis.runs.resize(kept);
    } else if (b.kind >= 4 && b.kind <= 7) {
      if (!settings_.axis_ignorer.xy_all) BuildExtraAxisBeams(b, beams);
    }
  }
  RecycleAxes(x_axes, x_count);
  RecycleAxes(y_axes, y_count);
}

void CCvScreen::RecycleAxes(std::vector<ImageAxisData>& axes, size_t keep) {
  for (size_t a = keep; a < axes.size(); ++a) spare_axes_.push_back(std::move(axes[a]));
  axes.resize(std::min(keep, axes.size()));
}

ImageAxisData CCvScreen::TakeSpareAxis() {
  if (spare_axes_.empty()) return {};
  ImageAxisData axis = std::move(spare_axes_.back());
  spare_axes_.pop_back();
  axis.runs.clear();
  return axis;
}

void CCvScreen::RenderTouchImage(const AxisScanBlock* blocks, int count) {
  const AxisIgnorerConfig& ignorer = settings_.axis_ignorer;
  // 1. Nothing blocked now or in the previous frame: the image keeps its content.
  if (AllZero(prev_x_beam_count_, prev_y_beam_count_, prev_xy_beam_count_)) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
      const AxisScanBlock& b = blocks[i];
      if (b.kind == 0 || b.kind == 2) {
        if (SlopeInXRange(b.slope)) sum += b.run_count;
      } else if (b.kind == 1 || b.kind == 3) {
        if (SlopeInYRange(b.slope)) sum += b.run_count;
      } else if (b.kind >= 4 && b.kind <= 7) {
        if (!ignorer.xy_all) sum += b.second_count;
      }
    }
    if (sum == 0) return;
  }
  // 2 to 4.
  ++drawn_frames_;
  parser::ClearTouchImage(touch_image_);
  max_run_count_ = 0;
  beams_.clear();
  BuildAxisData(blocks, count, x_axes_, y_axes_, beams_);
  // 5 and 6. The main-axis segments; a frame blocked over the whole area draws nothing.
  const bool main_axis = settings_.parse_with_main_axis;
  if (main_axis) {
    if (hooks_.build_segments) BuildMainAxisSegments(x_axes_, y_axes_, merge_distance_);
    if (x_segments_.size() == 1 && x_segments_[0].length >= geometry_.active_width &&
        y_segments_.size() == 1 && y_segments_[0].length >= geometry_.active_height) {
      x_segments_.clear();
      y_segments_.clear();
      return;
    }
  }
  // 7.
  const bool normalised = DrawAxisBeams(touch_image_, x_axes_, y_axes_, beams_, &x_beam_count_,
                                        &y_beam_count_, &xy_beam_count_, true);
  // 8. A missing direction becomes one whole-range segment.
  if (main_axis) {
    if (y_segments_.empty() && !ignorer.x_all && !x_segments_.empty()) {
      y_segments_.push_back({0, static_cast<uint16_t>(geometry_.height), 0});
    } else if (x_segments_.empty() && !ignorer.y_all && !y_segments_.empty()) {
      x_segments_.push_back({0, static_cast<uint16_t>(geometry_.width), 0});
    }
  }
  // 9. (Done while drawing when the segments allowed it; step 8 then changed nothing,
  // both directions having segments.)
  if (!normalised) FinishTouchImage(touch_image_);
  // 10. The lit beams of hardware type 0x07.
  if (HardwareType() == 0x07 && !(main_axis && x_segments_.empty() && y_segments_.empty())) {
    for (int i = 0; i < count; ++i) EraseClearBeams(touch_image_, blocks[i]);
  }
}

// ---- Blobs ----

void CCvScreen::ExtractBlobs(int32_t* contour_count, std::vector<CBlob>& blobs) {
  touchlib::BlobStages& stages = tracker_->stages();
  const cvimage::ImageView8 image = touch_image_.ReadView();
  int32_t contours = 0;
  blobs.clear();
  if (!settings_.frog_capture) {
    if (!settings_.parse_with_main_axis) {
      blobs = stages.FindBlobs(image, contours);
    } else {
      // The tracker widens each range by a pixel on either side; the ranges are
      // narrowed by as much first, so that the search looks exactly at the
      // normalised rectangles and not at the raw counts just outside them.
      std::vector<touchlib::PixelRange>& xs = roi_x_;
      std::vector<touchlib::PixelRange>& ys = roi_y_;
      xs.clear();
      ys.clear();
      for (const CPointData& s : x_segments_) xs.push_back({s.start + 1, s.length - 2});
      for (const CPointData& s : y_segments_) ys.push_back({s.start + 1, s.length - 2});
      stages.FindBlobsInRois(image, xs, ys, contours, blobs);
    }
  } else {
    blobs = stages.FindBlobs(image, contours);
    const int32_t previous = tracker_->previous_blob_count();
    const int32_t now = static_cast<int32_t>(blobs.size());
    if (previous <= settings_.frog_max_blob_count && now < previous) {
      // A touch that vanished between frames may still shade the raw counts.
      const float ratio = FrogPixelCounts() ? 0.67f : 1.0f;
      int32_t merged_contours = 0;
      stages.FindAndMergeBlobs(image, std::abs(now - previous),
                               static_cast<float>(frog_radius_squared_), blobs, merged_contours,
                               ratio);
    }
    // The raw image becomes the previous one (the next frame's drawing rewrites the
    // raw image whole).
    previous_raw_image_.pixels().swap(raw_image_.pixels());
  }
  if (contour_count) *contour_count = contours;
}

bool CCvScreen::FrogPixelCounts() {
  const int32_t w = raw_image_.width();
  const int32_t h = raw_image_.height();
  if (previous_raw_image_.width() != w || previous_raw_image_.height() != h ||
      difference_image_.width() != w || difference_image_.height() != h ||
      reference_image_.width() != w || reference_image_.height() != h) {
    return false;
  }
  const int32_t min_cover = settings_.frog_min_cover_axis_count;
  bool counted = false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* raw = raw_image_.Row(y);
    const uint8_t* before = previous_raw_image_.Row(y);
    const uint8_t* ref = reference_image_.Row(y);
    uint8_t* diff = difference_image_.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t d = std::max(0, raw[x] - before[x]);
      diff[x] = static_cast<uint8_t>(d);
      if (d <= 64 && d >= min_cover && d >= 0.6 * (ref[x] & 0xBF)) counted = true;
    }
  }
  return counted;
}

CCvScreen::BlobSizeLimits CCvScreen::CurrentBlobSizeLimits() const {
  // The hand-over keeps both blocks converted to pixels: the pen widths per direction
  // and the single-point working copy's distances.
  BlobSizeLimits l;
  l.pen_width_x = stylus_config_.max_pen_width;
  l.pen_width_y = stylus_config_.current_max_pen_width;
  l.max_phy_width = single_point_.max_phy_width;
  l.min_finger_axis_width = single_point_.min_finger_axis_width;
  l.min_certain_finger_axis_width = single_point_.min_certain_finger_axis_width;
  l.min_count_of_finger_axis = single_point_.min_count_of_finger_axis;
  return l;
}

void CCvScreen::FitBlobSize(std::vector<CBlob>& blobs) const {
  FitBlobSizeWith(blobs, CurrentBlobSizeLimits());
}

namespace {

// The new extent of one side: `size` scaled by `factor`, or `target` itself for a box
// of no size (which no factor can grow).
double Scaled(double size, double factor, double target) {
  return size > 0 ? size * factor : target;
}

}  // namespace

void CCvScreen::FitBlobSizeWith(std::vector<CBlob>& blobs, const BlobSizeLimits& limits) {
  for (CBlob& blob : blobs) {
    bool finger = false;
    int32_t wide = 0;
    for (const int32_t w : blob.segment_widths) {
      if (w >= limits.min_certain_finger_axis_width) {
        finger = true;
        break;
      }
      if (w >= limits.min_finger_axis_width) ++wide;
    }
    if (wide >= limits.min_count_of_finger_axis) finger = true;
    const double dx = static_cast<double>(blob.box_right) - blob.box_left;
    const double dy = static_cast<double>(blob.box_bottom) - blob.box_top;
    double fx = 1;
    double fy = 1;
    double tx = dx;
    double ty = dy;
    if (finger) {
      const double px = limits.pen_width_x + 1;
      const double py = limits.pen_width_y + 1;
      if (dx >= px && dy >= py) continue;
      if (dx < px) {
        fx = dx > 0 ? px / dx : 1;
        tx = px;
      }
      if (dy < py) {
        fy = dy > 0 ? py / dy : 1;
        ty = py;
      }
    } else {
      if (blob.retrieved == 0) continue;
      const double m = limits.max_phy_width;
      if (m > dx && m > dy) continue;
      if (dx >= m) {
        fx = dx > 0 ? m / dx : 1;
        tx = m;
      }
      if (dy >= m) {
        fy = dy > 0 ? m / dy : 1;
        ty = m;
      }
    }
    const double half_x = Scaled(dx, fx, tx) * 0.5;
    const double half_y = Scaled(dy, fy, ty) * 0.5;
    blob.box_left = static_cast<float>(blob.x - half_x);
    blob.box_right = static_cast<float>(blob.x + half_x);
    blob.box_top = static_cast<float>(blob.y - half_y);
    blob.box_bottom = static_cast<float>(blob.y + half_y);
    const int32_t cx = (blob.rect_left + blob.rect_right) / 2;
    const int32_t cy = (blob.rect_top + blob.rect_bottom) / 2;
    const double rw = static_cast<double>(blob.rect_right) - blob.rect_left;
    const double rh = static_cast<double>(blob.rect_bottom) - blob.rect_top;
    const auto ihx = static_cast<int32_t>(Scaled(rw, fx, tx) * 0.5);
    const auto ihy = static_cast<int32_t>(Scaled(rh, fy, ty) * 0.5);
    blob.rect_left = cx - ihx;
    blob.rect_right = cx + ihx;
    blob.rect_top = cy - ihy;
    blob.rect_bottom = cy + ihy;
    blob.area = (blob.box_right - blob.box_left) * (blob.box_bottom - blob.box_top);
  }
}

bool CCvScreen::HasEnoughAxes(int32_t x_count, int32_t y_count) const {
  const SinglePointOptimizeConfig& s = single_point_;
  if (x_count < s.min_x_axis_count || y_count < s.min_y_axis_count) return false;
  const int32_t limit = s.min_total_axis_count > 0
                            ? std::min(s.threshold_axis_count, s.min_total_axis_count)
                            : s.threshold_axis_count;
  return x_count + y_count >= limit;
}

FramePoint CCvScreen::MakeFrameEndRecord(int32_t frame_counter) {
  FramePoint end;
  std::memset(static_cast<void*>(&end), 0, sizeof(end));
  end.id = frame_counter;
  end.device_flags = 0xFF;
  end.kind = kFrameEnd;
  return end;
}

namespace {

// Each blob's axis widths: the widths of the runs whose blob-hit list names it. The
// lists keep their memory (blobs take lists earlier frames' blobs dropped), so they
// are filled in one pass.
void FillAxisWidths(std::vector<CBlob>& blobs, const std::vector<ImageAxisData>& x_axes,
                    const std::vector<ImageAxisData>& y_axes, touchlib::CBlobTracker& tracker) {
  for (CBlob& blob : blobs) {
    std::vector<int32_t>& widths = blob.segment_widths;
    widths.clear();
    if (widths.capacity() == 0) widths = tracker.TakeBlobIndexList();
  }
  // The blobs' place and count are taken once: an append writes through pointers that
  // could otherwise be the list's own members, which every hit would then read again.
  CBlob* const found = blobs.data();
  const size_t count = blobs.size();
  for (const auto* list : {&x_axes, &y_axes}) {
    for (const ImageAxisData& axis : *list) {
      for (const AxisRun& run : axis.runs) {
        const int32_t width = run.end - run.start;
        for (const int32_t hit : run.blob_hits) {
          if (hit >= 0 && static_cast<size_t>(hit) < count) {
            found[static_cast<size_t>(hit)].segment_widths.push_back(width);
          }
        }
      }
    }
  }
}

}  // namespace

void CCvScreen::DetectAxisBlobs(float frame_interval) {
  touchlib::CBlobTracker& tracker = *tracker_;
  const bool now_empty = AllZero(x_beam_count_, y_beam_count_, xy_beam_count_);
  // 1 and 2.
  if (now_empty && AllZero(prev_x_beam_count_, prev_y_beam_count_, prev_xy_beam_count_)) return;
  if (now_empty) tracker.SetNoLight(true);
  // 3 and 4.
  tracker.ClearFrameBlobs();
  int32_t contours = 0;
  // Kept with its memory: the tracker takes the blobs over element by element.
  std::vector<CBlob>& blobs = frame_blobs_;
  ExtractBlobs(&contours, blobs);
  // 5.
  const bool type29 = IsType29Class() != 0;
  const bool single = single_point_.use && single_point_.threshold_axis_count > 0 &&
                      static_cast<int32_t>(blobs.size()) <= single_point_.max_blob_count_to_enable;
  const int32_t axis_hint = max_run_count_ - 1;
  const int32_t depth =
      std::clamp(single_point_.max_iteration_count, 0, kMaxSinglePointDepth);
  // Tracks the frame's blobs against the given axes and beams and hands them over.
  const auto track = [&](std::vector<CBlob>& found, const std::vector<ImageAxisData>& xs,
                         const std::vector<ImageAxisData>& ys,
                         const std::vector<touchlib::XYBeam>& bs) {
    tracker.TrackBlobsInPlace(found, axis_hint, xs, ys, bs);
    FitBlobSize(found);
    tracker.AddBlobs(std::move(found));
  };
  if (!type29 && !single) {
    // 6.
    track(blobs, x_axes_, y_axes_, beams_);
  } else {
    // 7.
    std::vector<ImageAxisData>& xs = work_x_;
    std::vector<ImageAxisData>& ys = work_y_;
    std::vector<touchlib::XYBeam>& bs = work_beams_;
    // The count below fills every blob list.
    CopyRunsWithoutHits(x_axes_, xs);
    CopyRunsWithoutHits(y_axes_, ys);
    bs = beams_;
    std::vector<int32_t>& count_a = beam_count_a_;
    std::vector<int32_t>& count_b = beam_count_b_;
    bool any = false;
    tracker.stages().CountBeamsPerBlob(blobs, count_a, count_b, any, xs, ys, bs);
    FillAxisWidths(blobs, xs, ys, tracker);
    if (type29) {
      std::vector<CBlob> kept;
      for (size_t i = 0; i < blobs.size(); ++i) {
        if (count_a[i] + count_b[i] > 1) kept.push_back(blobs[i]);
      }
      track(kept, xs, ys, bs);
    } else {
      std::vector<ImageAxisData>& xs2 = work_x2_;
      std::vector<ImageAxisData>& ys2 = work_y2_;
      // The single-point search gets what ReleaseCoveredRuns leaves of the counted
      // runs, copied straight from them (the split reads them before it replaces
      // them), and only when it searches at all: with enough runs no blob covers.
      const bool search =
          SinglePointSearchStarts(parser::CountUncoveredActiveRuns(xs),
                                  parser::CountUncoveredActiveRuns(ys), depth);
      if (search) {
        parser::CopyUncoveredRuns(xs, KeptCoveredSlope(true), xs2);
        parser::CopyUncoveredRuns(ys, KeptCoveredSlope(false), ys2);
        std::erase_if(bs, [](const touchlib::XYBeam& b) { return !b.blob_hits.empty(); });
      }
      if (settings_.split_axis > 0) {
        SplitAxesAtBlobs(blobs, xs, ys, settings_.split_axis, xs, ys);
      }
      if (search) {
        std::vector<CBlob> more = FindSinglePoints(xs2, ys2, bs, depth);
        blobs.insert(blobs.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
      }
      track(blobs, xs, ys, beams_);
      if (tracker.current_blobs().empty() && HasEnoughAxes(x_beam_count_, y_beam_count_)) {
        std::vector<CBlob> again = FindSinglePoints(x_axes_, y_axes_, beams_, depth);
        FitBlobSize(again);
        tracker.AddBlobs(std::move(again));
      }
    }
  }
  const size_t blob_count = tracker.current_blobs().size();
  // 8.
  if (log_blob_count_ && blob_count > 0) {
    char line[64];
    std::snprintf(line, sizeof(line), "%d axis blob cnt: %d\n", frame_counter_,
                  static_cast<int>(blob_count));
    LogText(line);
  }
  // 9 and 10.
  edge_reflection_.RecordZoneHits(tracker.current_blobs());
  if (fast_single_ && blob_count == 1 && tracker.current_blobs()[0].retrieved == 0) {
    single_blob_frame_ = true;
  }
  // 11. The running time stamp.
  running_time_stamp_ += static_cast<int32_t>(frame_interval * 100);
  if (!touch_present_) RaisePendingTimes(running_time_stamp_);
  touch_present_ = true;
  // 12. Frames right after waking from idle are not matched.
  if (idle_frame_countdown_.load() <= 0) {
    tracker.RunMatch(frame_interval);
    tracker.UpdateFingerIds();
    StoreFingerMap();
  }
  // 13.
  if (now_empty) tracker.SetNoLight(false);
  // 14. The frame end: 100 zero bytes, the frame counter first, 255 at byte 64.
  if (points_output_) {
    OutputPoints(MakeFrameEndRecord(frame_counter_), kFrameEnd);
    points_output_ = false;
    ++frame_ends_sent_;
  }
  // 15. The idle hook while touches are there.
  if (!tracker.current_blobs().empty()) {
    RunFrameIdleHook();
  } else {
    touch_present_ = false;
  }
  // 16. Touch mode: 11 DE 01 once each time its condition becomes true.
  const bool touch_mode = firmware_level1_ && !hc_mode_.load() && contours < touch_mode_point_count_;
  if (touch_mode && !touch_mode_command_sent_) QueueCommandDEOn();
  touch_mode_command_sent_ = touch_mode;
}
