// The output end of the screen: the tracker's point events become the owner's touch
// events.
//
// Per point event (OutputPoints): outside-area filter, the touch-sequence bookkeeping
// (sequence flags, auto scaling, application strategy), force tracking, width and
// height smoothing, the fast-move flag, then either the stylus processor or the frame's
// point list. At the frame end the list (or the stylus processor's rows) goes through
// the frame-filter plug-ins (OutputFrame), smoothing and click optimisation
// (SmoothAndEmit), and is emitted as bracketed frames (EmitFrameBegin, EmitPoint per
// point: anti-jitter, outside-area filter, mapping, border check, finger filter) into
// the event batch, which calls the owner's callback.
#include <cmath>
#include <cstring>

#include "device/base/RateLimitedError.h"
#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"

namespace {

constexpr int32_t kMaxTouchId = 127;
constexpr float kReleaseMatchTime = 10.0f;

device::RateLimitedError& BadIdLog() {
  static device::RateLimitedError log;
  return log;
}

device::RateLimitedError& NoPluginIdLog() {
  static device::RateLimitedError log;
  return log;
}

device::RateLimitedError& BadKindLog() {
  static device::RateLimitedError log;
  return log;
}

// The tracker's record as a point. A touch found in the touch image carries the
// pixel index of its centre, and pixel i covers [i, i + 1) of the image: its centre
// lies half a pixel further on (else every such touch came out half a pixel up and
// to the left). Device-computed points are positions already.
FramePoint PointFromRecord(const touchlib::FingerEventRecord& record, bool from_image) {
  FramePoint p;
  static_assert(sizeof(record) <= sizeof(p));
  std::memcpy(static_cast<void*>(&p), &record, sizeof(record));
  if (from_image) {
    p.x += 0.5f;
    p.y += 0.5f;
    p.box_center_x += 0.5f;
    p.box_center_y += 0.5f;
  }
  return p;
}

// A float truncated to an unsigned event field; NaN and values below 0 give 0, values
// beyond the range the largest value.
uint32_t TruncateUnsigned(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967040.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

int32_t NextFrameNumber(int32_t counter) {
  return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

bool IsPointKind(int kind) { return kind == kTouchDown || kind == kTouchMove || kind == kTouchUp; }

}  // namespace

// ---- Tracker listener and point sink ----

void CCvScreen::OnFingerDown(touchlib::FingerEventRecord record) {
  FramePoint p = PointFromRecord(record, point_source_mode_ == 1);
  p.time = running_time_stamp_;
  if (point_sink_) point_sink_(p, kTouchDown);
}

void CCvScreen::OnFingerUpdate(touchlib::FingerEventRecord record) {
  FramePoint p = PointFromRecord(record, point_source_mode_ == 1);
  p.time = running_time_stamp_;
  if (point_sink_) point_sink_(p, kTouchMove);
}

void CCvScreen::OnFingerUp(touchlib::FingerEventRecord record) {
  FramePoint p = PointFromRecord(record, point_source_mode_ == 1);
  p.time = running_time_stamp_;
  if (point_sink_) point_sink_(p, kTouchUp);
}

void CCvScreen::ResetPointSink() {
  point_sink_ = [this](const FramePoint& point, int kind) { PointSink(point, kind); };
}

void CCvScreen::PointSink(const FramePoint& point, int kind) {
  FramePoint copy;
  std::memcpy(static_cast<void*>(&copy), &point, kFramePointDataBytes);
  OutputPoints(copy, kind);
}

void CCvScreen::LogText(const std::string& line) {
  if (text_log_callback_ == nullptr) return;
  const std::string copy = line;
  text_log_callback_(copy, text_log_context_);
}

void CCvScreen::SetOutputSwitches(int32_t passive_pen, int32_t border_touch, float pressure_ratio) {
  passive_pen_option_.store(passive_pen);
  border_touch_option_.store(border_touch);
  pressure_scale_.store(pressure_ratio < 0.0f ? 1.0f : pressure_ratio);
}

// Ids outside 0..127 would index the per-id tables out of range: dropped and logged.
bool CCvScreen::ShouldDropId(int32_t id, int kind) {
  if (id >= 0 && id <= kMaxTouchId) return false;
  BadIdLog().Log("touch event (kind %d) with id %d outside 0..127 dropped", kind, id);
  return true;
}

// ---- Collecting a frame's points ----

void CCvScreen::RecomputeSequenceFlags() {
  const std::shared_ptr<IDigitizerDevice> digitizer = digitizer_.load();
  switch (passive_pen_option_.load()) {
    case 2:
      passive_pen_ = feature_bit0_;
      break;
    case 1:
      passive_pen_ = (firmware_level1_ && !resolution_mode2_ && !hc_mode_.load()) ||
                     settings_.stylus.use_passive_pen_on_non_4K;
      break;
    default:
      passive_pen_ = false;
      break;
  }
  if (digitizer && passive_pen_) passive_pen_ = digitizer->SendsPassivePen();
  switch (border_touch_option_.load()) {
    case 1:
      border_check_on_ = true;
      break;
    case 2:
      border_check_on_ = border_check_;
      break;
    default:
      border_check_on_ = false;
      break;
  }
  stylus_open_ = IsStylusDeviceOpen();
}

void CCvScreen::OutputPoints(const FramePoint& point, int kind) {
  if (kind != kFrameEnd && !IsPointKind(kind)) {
    BadKindLog().Log("touch event of unknown kind %d dropped", kind);
    return;
  }
  if (kind != kFrameEnd && ShouldDropId(point.id, kind)) return;
  FramePoint p = point;
  int k = kind;
  // 1. Touches that leave the screen area.
  if (k != kFrameEnd && UsesOutsideAreaFilter() && FilterOutsideArea(p, k)) return;
  // 2. The touch sequence.
  if (k == kTouchDown) {
    if (ids_down_.empty()) {
      RecomputeSequenceFlags();
      StopAutoScale();
    }
    FramePoint mapped;
    MapToOutputSpace(mapped, p);
    strategy_selector_.SelectForPoint(mapped.x, mapped.y);
    ids_down_.insert(p.id);
  } else if (k == kTouchUp) {
    if (ids_down_.erase(p.id) != 0 && ids_down_.empty()) RestartAutoScale();
  }
  // 3. Force.
  if (settings_.force.use && feature_bit0_) {
    bool computed = false;
    float force = -1.0f;
    {
      std::lock_guard<std::mutex> lock(stylus_mutex_);
      force_estimator_.TrackPoint(p, k);
      if (k == kFrameEnd) computed = force_estimator_.ComputeForce(pressure_scale_.load(), &force);
    }
    if (computed) {
      last_force_ = force;
      if (settings_.force.act_as_stylus) SetForceParameter(0, force);
    }
  }
  // 4. Width and height.
  if (k != kFrameEnd) width_height_smoother_.Update(p.id, k, p.width, p.height);
  // 5.
  points_output_ = true;
  // 6. Fast single touch.
  if (k != kFrameEnd && settings_.fast_single && single_blob_frame_) {
    const double speed = settings_.fast_single_speed * geometry_.k_out / static_cast<double>(0.01f);
    const double moved = static_cast<double>(p.smoothed_delta_x) * p.smoothed_delta_x +
                         static_cast<double>(p.smoothed_delta_y) * p.smoothed_delta_y;
    if (moved > speed * speed) fast_move_ = true;
  }
  // 7. (p is not read again: the point takes its kind in place.)
  FramePoint& c = p;
  c.kind = k;
  // 8. Stylus path.
  if (settings_.stylus.use && (stylus_open_ || passive_pen_)) {
    if (k == kFrameEnd) {
      stylus_processor_.SetCurrentTime(running_time_stamp_);
      drained_.clear();
      stylus_processor_.queue().Drain(drained_);
      FramePointRows rows;
      rows.swap(drained_);
      for (FramePointList& row : rows) {
        for (FramePoint& q : row) stylus_processor_.UpdateSpeedFactor(q);
      }
      for (const FramePointList& row : rows) OutputFrame(row);
      return;
    }
    std::lock_guard<std::mutex> lock(stylus_mutex_);
    bool all_idle = true;
    for (const PenEntry& e : stylus_candidates_) {
      if (!(e.pressure >= 0.0f && e.pressure < 0.00001f)) all_idle = false;
    }
    if (all_idle && last_force_ >= 0.0f) c.pressure = last_force_;
    stylus_processor_.ProcessFrame(c, stylus_candidates_, running_time_stamp_, passive_pen_);
    return;
  }
  // 9. Plain path.
  if (k == kFrameEnd) {
    std::vector<FramePoint> list;
    list.swap(frame_points_);
    OutputFrame(list);
    list.clear();
    if (frame_points_.empty()) frame_points_.swap(list);  // keep the capacity
    return;
  }
  if (last_force_ >= 0.0f) c.pressure = last_force_;
  frame_points_.push_back(c);
}

// ---- Frame-filter plug-ins ----

size_t CCvScreen::SourceHash::operator()(int32_t source) const {
  uint32_t hash = 2166136261u;
  const auto value = static_cast<uint32_t>(source);
  for (int i = 0; i < 4; ++i) {
    hash ^= (value >> (8 * i)) & 0xFFu;
    hash *= 16777619u;
  }
  return hash;
}

int32_t CCvScreen::RemapPluginPointId(int32_t source, int32_t id, int32_t kind) {
  if (id < 0 || id >= 256 || source <= 15) return -1;
  auto [it, inserted] = plugin_ids_.try_emplace(source);
  if (inserted) it->second.fill(-1);
  int32_t& entry = it->second[static_cast<size_t>(id)];
  switch (kind) {
    case kTouchDown: {
      if (!tracker_) return -1;
      int32_t fresh = tracker_->id_bitmap().AcquireLowest();
      if (fresh > kMaxTouchId) {
        tracker_->id_bitmap().Release(fresh);
        fresh = -1;
      }
      entry = fresh;
      return fresh;
    }
    case kTouchMove:
      return entry;
    case kTouchUp: {
      const int32_t mapped = entry;
      if (tracker_) {
        if (mapped >= 0 && mapped == tracker_->first_finger_id()) tracker_->set_first_finger_id(-1);
        tracker_->id_bitmap().Release(mapped);
      }
      entry = -1;
      return mapped;
    }
    default:
      return 0;
  }
}

void CCvScreen::OutputFrame(const std::vector<FramePoint>& list) {
  if (!filter_plugins_.HasPlugins()) {
    SmoothAndEmit(list);
    return;
  }
  std::vector<FramePoint> scaled = list;
  for (FramePoint& p : scaled) ScaleToOutput(p);
  std::vector<std::vector<FramePoint>> results = filter_plugins_.FilterPoints(scaled);
  std::vector<FramePoint> out;
  std::vector<FramePoint> held_ups;
  auto remap = [this, &out](FramePoint p) {
    const int32_t id = RemapPluginPointId(p.point_class, p.id, p.kind);
    if (id < 0) {
      NoPluginIdLog().Log("plug-in point (class %d, id %d) got no touch id; dropped", p.point_class,
                          p.id);
      return;
    }
    p.id = id;
    out.push_back(p);
  };
  for (std::vector<FramePoint>& result : results) {
    out.clear();
    held_ups.clear();
    for (FramePoint& p : result) {
      ScaleFromOutput(p);
      if (p.point_class < 16) {
        out.push_back(p);
      } else if (p.kind == kTouchUp) {
        held_ups.push_back(p);
      } else {
        remap(p);
      }
    }
    for (const FramePoint& p : held_ups) remap(p);
    SmoothAndEmit(out);
  }
}

// ---- Smoothing, click optimisation and emission ----

void CCvScreen::RefreshRateFactor() {
  const int32_t target = settings_.smooth_config.expected_min_fps;
  if (target <= 0 || frame_rate_samples_ <= 10) return;
  const uint32_t now = platform::NowMs();
  if (!rate_clock_noted_) {
    rate_clock_ = now;
    rate_clock_noted_ = true;
    return;
  }
  if (platform::ElapsedMs(now, rate_clock_) <= 1000) return;
  const double sum = frame_rate_sum_;
  const int64_t whole = (sum > 0 && sum < 9.0e18) ? static_cast<int64_t>(sum) : 0;
  const int64_t average = whole / frame_rate_samples_;
  frame_rate_sum_ = static_cast<double>(average * 10);
  frame_rate_samples_ = 10;
  rate_clock_ = now;
  if (average <= 0) return;  // no rate measured: the factor stays
  const float factor = static_cast<float>(target) / static_cast<float>(average) + 0.5f;
  if (!(factor < 2.0e9f)) return;
  smoothing_stage_.SetRateValue(static_cast<int32_t>(factor));
}

void CCvScreen::SmoothAndEmit(const std::vector<FramePoint>& list) {
  const bool click = settings_.click_optimize;
  if (settings_.smooth) {
    RefreshRateFactor();
    for (const FramePoint& p : list) smoothing_stage_.AddPoint(p);
    // The rows are taken out of the screen while in use and put back with their
    // storage, so a warm frame allocates none.
    FramePointRows rows;
    rows.swap(rows_);
    const size_t row_count = smoothing_stage_.TakeFrameInto(rows);
    for (size_t r = 0; r < row_count; ++r) {
      const FramePointList& row = rows[r];
      if (!click) {
        EmitPointList(row);
        continue;
      }
      click_optimizer_.ProcessFrame(row);
      EmitClickRows();
    }
    rows_.swap(rows);
    return;
  }
  if (!click) {
    EmitFrameBegin(running_time_stamp_);
    for (const FramePoint& p : list) EmitPoint(p, p.kind);
    EmitPoint(MakeFrameEndRecord(frame_counter_), kFrameEnd);
    return;
  }
  click_optimizer_.ProcessFrame(list);
  EmitClickRows();
}

void CCvScreen::EmitClickRows() {
  FramePointRows rows;
  rows.swap(click_rows_);  // put back with its storage, as in SmoothAndEmit
  const size_t n = click_optimizer_.queue().DrainInto(rows);
  for (size_t r = 0; r < n; ++r) EmitPointList(rows[r]);
  click_rows_.swap(rows);
}

void CCvScreen::EmitPointList(const std::vector<FramePoint>& list) {
  EmitFrameBegin(running_time_stamp_);
  for (const FramePoint& p : list) EmitPoint(p, p.kind);
  EmitPoint(MakeFrameEndRecord(frame_counter_), kFrameEnd);
}

void CCvScreen::EmitFrameBegin(int32_t time) {
  anti_jitter_.SetFrameTime(frame_interval_);
  if (output_callback_ == nullptr) return;
  frame_counter_ = NextFrameNumber(frame_counter_);
  TouchPointData event;
  event.id = frame_counter_;
  event.kind = kFrameBegin;
  event.x = static_cast<uint32_t>(time);
  event.digitizer = digitizer_.load();
  event_batch_.Entry(event, output_callback_, output_context_);
}

void CCvScreen::EmitPoint(FramePoint point, int kind) {
  int k = kind;
  anti_jitter_.Process(point, k);
  if (k != kFrameEnd) {
    if (ShouldDropId(point.id, k)) return;
    if (UsesOutsideAreaFilter() && FilterOutsideArea(point, k)) return;
    MapToOutputSpace(point, point);
    uint8_t& out_of_range = out_of_range_[static_cast<size_t>(point.id)];
    if (border_check_on_) {
      const bool outside = point.x <= 0.0f || point.x >= 32767.0f || point.y <= 0.0f ||
                           point.y >= 32767.0f;
      if (outside) {
        if (out_of_range != 0) {
          // Released when it left the area: nothing more until it comes back; its own
          // up ends the bookkeeping.
          if (k == kTouchUp) out_of_range = 0;
          return;
        }
        if (k == kTouchDown) {
          out_of_range = 1;  // never reported; it goes down when it enters the area
          return;
        }
        if (k == kTouchMove) out_of_range = 1;
        k = kTouchUp;
      } else {
        if (out_of_range != 0) {
          out_of_range = 0;
          if (k == kTouchUp) return;  // its up went out when it left the area
          k = kTouchDown;              // re-entry is a new down
        }
      }
    } else {
      out_of_range = 0;
    }
    if (finger_filter_.Process(point, k)) return;
  }
  if (output_callback_ == nullptr) return;
  TouchPointData event;
  event.point_class = point.point_class;
  event.id = point.id;
  event.kind = k;
  event.x = TruncateUnsigned(point.x);
  event.y = TruncateUnsigned(point.y);
  event.width = TruncateUnsigned(point.width);
  event.height = TruncateUnsigned(point.height);
  event.pressure = std::isfinite(point.pressure) ? point.pressure : 0.0f;
  event.time = point.time;
  event.angle = std::isfinite(point.angle) ? point.angle : 0.0f;
  event.device_flags = point.device_flags;
  event.auxiliary = point.auxiliary;
  event.digitizer = digitizer_.load();
  event_batch_.Entry(event, output_callback_, output_context_);
}

// ---- Flush and release ----

void CCvScreen::FlushTracker() {
  if (tracker_) {
    if (firmware_level1_ && point_source_mode_ != 1) {
      point_source_mode_ = 1;
      tracker_->SetFingers(FingersFromStoredMap());
      tracker_->RunMatch(kReleaseMatchTime);
    }
    tracker_->SetNoLight(true);
    tracker_->ClearFrameBlobs();
    tracker_->RunMatch(kReleaseMatchTime);
    tracker_->UpdateFingerIds();
    tracker_->SetNoLight(false);
  }
  if (points_output_) {
    OutputPoints(MakeFrameEndRecord(frame_counter_), kFrameEnd);
    points_output_ = false;
  }
}

void CCvScreen::SendReleaseFrames() {
  const std::shared_ptr<IDigitizerDevice> digitizer = digitizer_.load();
  if (!digitizer) {
    release_pending_.store(true);
    return;
  }
  std::lock_guard output_lock(OutputMutex());
  FlushTracker();
  TouchPointData event;
  const int kinds[2][3] = {{kFrameBegin, kTouchDown, kFrameEnd}, {kFrameBegin, kTouchUp, kFrameEnd}};
  for (const auto& frame : kinds) {
    frame_counter_ = NextFrameNumber(frame_counter_);
    event.id = frame_counter_;
    for (int kind : frame) {
      event.kind = kind;
      digitizer->SendFrame(event);
    }
  }
  release_pending_.store(false);
}

void CCvScreen::ReleaseAllTouches() {
  std::lock_guard<std::mutex> lock(digitizer_mutex_);
  SendReleaseFrames();
}

void CCvScreen::StoreDigitizer(std::shared_ptr<IDigitizerDevice> device) {
  std::lock_guard<std::mutex> lock(digitizer_mutex_);
  digitizer_.store(std::move(device));
}

void CCvScreen::SetDigitizer(std::shared_ptr<IDigitizerDevice> device) {
  {
    std::lock_guard<std::mutex> lock(digitizer_mutex_);
    digitizer_.store(device);
  }
  if (device) {
    // The settings and the geometry change when the frame's properties arrive on its
    // reader thread: read them under the output lock, hand them on outside it.
    bool calibrate = false;
    decltype(settings_.calibration_params) params{};
    DigitizerMode mode;
    int32_t width_mm = 0;
    int32_t height_mm = 0;
    {
      device::LockUnlessHeld lock(OutputMutex());
      calibrate = settings_.digitizer_calibration;
      params = settings_.calibration_params;
      mode = DigitizerMode{settings_.digitizer_inject ? 1 : 0, settings_.digitizer_inject_port};
      width_mm = geometry_.phys_x;
      height_mm = geometry_.phys_y;
    }
    if (calibrate) device->SetTransform(params.data(), static_cast<int32_t>(params.size()));
    device->SetMode(mode);
    device->SetPhysicalSize(width_mm, height_mm);
  }
  std::lock_guard<std::mutex> lock(digitizer_mutex_);
  if (release_pending_.load()) SendReleaseFrames();
}
