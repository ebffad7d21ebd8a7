/*
 * Touch events pass through two threads here: SendFrame filters, maps and collects points on the
 * caller's thread until a frame end arrives, and SendLoop writes the finished records to the sink
 * on its own. In between, FrameEnd runs the double-tap correction and, for finger frames, the
 * writing optimiser, then BuildFrames sorts points into the pen, contact or relay output. Pen
 * state and collected points are guarded by frame_mutex_, tuning values and stroke state by
 * options_mutex_, the queue by queue_mutex_. A sink must be attached before StartSending, events
 * are refused until open_ is set, and CloseDevice joins the thread before it gives up the sink.
 */
#include "gestures/digitizer/DigitizerDevice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemUtilities.h"
#include "gestures/base/ErrorLine.h"
#include "gestures/digitizer/DigitizerActions.h"
#include "gestures/digitizer/WindowsVersion.h"

namespace JY_KV_Service {
namespace {

constexpr int32_t kFrameBeginKind = 4;
constexpr int32_t kFrameEndKind = 5;
constexpr int32_t kMaxToolClass = 15;

std::atomic<bool> g_pool_destroying{false};

// Option switches are integers, so 0 and negative values both count as off.
bool IsOn(int32_t flag) { return flag > 0; }

// Truncates toward zero into int32; NaN gives 0, out-of-range values saturate.
int32_t TruncateToInt32(double v) {
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined behaviour in C++.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// SetOptions returns early when this is true, so a field added to DigitizerOptionSet must be
// compared here too, or a change to that field alone would be ignored.
bool SameOptions(const DigitizerOptionSet& a, const DigitizerOptionSet& b) {
  return a.dbclick_enable == b.dbclick_enable && a.dbclick_interval == b.dbclick_interval &&
         a.dbclick_dis == b.dbclick_dis && a.writing_enable == b.writing_enable &&
         a.max_length_of_pen_up == b.max_length_of_pen_up && a.max_wait_frame_count == b.max_wait_frame_count &&
         a.ratio_area_decrease_to == b.ratio_area_decrease_to && a.send_passive_pen == b.send_passive_pen;
}

// With these values both corrections stay out of the way: dbclick_enable 0 stops ApplyDoubleTap,
// and writing_enable 0 makes RunWritingOptimizer return at once.
DigitizerOptionSet InitialOptions() {
  DigitizerOptionSet o;
  o.dbclick_enable = 0;
  o.dbclick_interval = -1;
  o.dbclick_dis = -1.0;
  o.writing_enable = 0;
  o.max_length_of_pen_up = -1.0;
  o.max_wait_frame_count = -1;
  o.ratio_area_decrease_to = -1.0;
  o.send_passive_pen = 0;
  return o;
}

PointClicker::Point ToContact(const PointItem& p) { return {p.id, p.x, p.y, p.width, p.height}; }

// Kind and class are left alone, so a correction can move or resize a point but cannot turn a move
// into a down or a finger into a pen.
void TakeContact(PointItem& p, const PointClicker::Point& c) {
  p.id = c.id;
  p.x = c.x;
  p.y = c.y;
  p.width = c.width;
  p.height = c.height;
}

}  // namespace

DigitizerDevice::DigitizerDevice(int32_t relay_id)
    : relay_id_(relay_id),
      clock_(&platform::CurrentClock()),
      link_(&DigitizerRelayLink::Instance()),
      relay_probe_([] { return IsRelayProgramRunning(); }),
      options_(InitialOptions()) {
  // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix, so the device starts with the
  // identity transform.
  for (int i = 0; i < 4; ++i) transform_[static_cast<size_t>(i * 5)] = 1.0;
}

DigitizerDevice::~DigitizerDevice() { CloseDevice(); }

void DigitizerDevice::SetPoolDestroying(bool destroying) { g_pool_destroying.store(destroying); }
bool DigitizerDevice::PoolDestroying() { return g_pool_destroying.load(); }

void DigitizerDevice::SetRelayProbeForTesting(std::function<bool()> probe) { relay_probe_ = std::move(probe); }

// ---- settings ----

void DigitizerDevice::RecomputeDistances() {
  const int64_t sum = int64_t{width_mm_} + height_mm_;
  if (sum == 0) return;  // no size: the distances stay as they were
  // Converts millimetres to report units, using 65536 units for width plus height together. For a
  // 600 x 400 mm screen the scale is 65.536, so a dbclick_dis of 5 gives 327 and a
  // max_length_of_pen_up of 10 gives 655, squared 429025.
  const double scale = 65536.0 / static_cast<double>(sum);
  click_distance_ = TruncateToInt32(options_.dbclick_dis * scale);
  // Held in 64 bits so that the square cannot overflow before it is saturated.
  const int64_t pen_up = TruncateToInt32(options_.max_length_of_pen_up * scale);
  pen_up_distance_squared_ = SaturateToInt32(pen_up * pen_up);
}

void DigitizerDevice::SetPhysicalSize(int32_t width_mm, int32_t height_mm) {
  std::lock_guard lock(options_mutex_);
  width_mm_ = width_mm;
  height_mm_ = height_mm;
  RecomputeDistances();
}

void DigitizerDevice::SetOptions(const DigitizerOptionSet& options) {
  std::lock_guard frame_lock(frame_mutex_);
  std::lock_guard lock(options_mutex_);
  // Applying the same options again must not reach ClearLastDown below, which would break a double
  // tap in progress.
  if (SameOptions(options, options_)) return;
  if (IsOn(options_.writing_enable) && !IsOn(options.writing_enable)) {
    // Once writing is off, RunWritingOptimizer returns early and no longer empties the collector,
    // so waiting batches are sent now. The frame lock is needed because BuildFrames changes the
    // pen state.
    for (const auto& frame : batches_.Take()) BuildFrames(frame);
    tracks_.clear();
    holds_.clear();
  }
  if (clicker_) clicker_->ClearLastDown();
  options_ = options;
  send_passive_pen_.store(options.send_passive_pen);
  if (width_mm_ != 0 && height_mm_ != 0) RecomputeDistances();
}

void DigitizerDevice::SetTransform(const double* values, int32_t count) {
  if (values == nullptr || count <= 0) return;
  std::lock_guard lock(frame_mutex_);
  // A count below 16 replaces just the leading values and keeps the rest of the current matrix.
  std::copy_n(values, std::min<int32_t>(count, 16), transform_.begin());
}

void DigitizerDevice::SetMode(const DigitizerMode& mode) {
  relay_use_.store(mode.use);
  relay_port_.store(mode.port);
  if (!IsWindows8OrLater()) return;
  const bool use = (mode.use & 0xFF) != 0;
  if (use) {
    // Probed at once, so that BuildFrames need not wait for the periodic recheck in SendFrame
    // before it can choose the relay.
    relay_present_.store(relay_probe_ && relay_probe_());
    relay_check_time_.store(clock_->NowMs());
  }
  link_->SetWanted(mode.use, mode.port);
  // This device's mode must be recorded before AnyRelayMode is asked below, or a device leaving
  // relay mode would still count itself.
  link_->SetRelayMode(RelayId(), use);
  if (use) {
    link_->Start();
  } else if (!link_->AnyRelayMode()) {
    // Only when no other device still wants the relay: its contacts would be lost.
    link_->Stop();
  }
}

void DigitizerDevice::SetOutputFlag(uint8_t barrel_eraser) { output_flag_.store(barrel_eraser); }

bool DigitizerDevice::SendsPassivePen() const { return send_passive_pen_.load() > 0; }

DigitizerOptionSet DigitizerDevice::Options() const {
  std::lock_guard lock(options_mutex_);
  return options_;
}

int32_t DigitizerDevice::ClickDistance() const {
  std::lock_guard lock(options_mutex_);
  return click_distance_;
}

int32_t DigitizerDevice::PenUpDistanceSquared() const {
  std::lock_guard lock(options_mutex_);
  return pen_up_distance_squared_;
}

int32_t DigitizerDevice::PenMode() const {
  std::lock_guard lock(frame_mutex_);
  return pen_mode_;
}

// ---- the frame path ----

bool DigitizerDevice::IsPenClass(int32_t c) const {
  // Classes 2 and 6 are pens in any case; 1 and 4 are pens while send_passive_pen is on and are
  // treated as fingers otherwise.
  return c == 2 || c == 6 || ((c == 1 || c == 4) && SendsPassivePen());
}

std::pair<int32_t, int32_t> DigitizerDevice::MapPoint(double x, double y) const {
  const std::array<double, 16>& m = transform_;
  // The matrix is stored by columns, and the third column is skipped because a touch has no z. The
  // weight w is 1 for an affine transform; with the identity, x = 100.5 becomes 101 and x = 100.4
  // becomes 100.
  const double w = m[3] * x + m[7] * y + m[15];
  auto finish = [w](double numerator) -> int32_t {
    if (w == 0.0) return 0;
    const double v = numerator / w;
    if (!std::isfinite(v)) return 0;
    const double rounded = std::trunc(v + 0.5);
    if (rounded <= 0.0) return 0;
    if (rounded >= kDigitizerMaxCoordinate) return kDigitizerMaxCoordinate;
    return static_cast<int32_t>(rounded);
  };
  return {finish(m[0] * x + m[4] * y + m[12]), finish(m[1] * x + m[5] * y + m[13])};
}

void DigitizerDevice::AddPoint(const TouchPointData& event) {
  PointItem item = MakeTouchPoint(event);
  const auto [x, y] = MapPoint(static_cast<double>(event.x), static_cast<double>(event.y));
  item.x = x;
  item.y = y;
  collected_.push_back(item);
}

bool DigitizerDevice::SendFrame(const TouchPointData& e) {
  if (!open_.load() || e.point_class > kMaxToolClass) return false;
  std::lock_guard lock(frame_mutex_);
  if (e.kind == kFrameBeginKind) return true;
  if (e.kind == kFrameEndKind) {
    FrameEnd(e);
    return true;
  }
  if (IsWindows8OrLater() && (relay_use_.load() & 0xFF) != 0) {
    if (e.kind == kActionDown) {
      const uint32_t now = clock_->NowMs();
      // The relay program is probed again only when no touch is down, so this recheck cannot
      // switch a running touch between relay and reports halfway.
      if (relay_touches_.empty() && platform::ElapsedMs(now, relay_check_time_.load()) > kRelayRecheckMs) {
        relay_present_.store(relay_probe_ && relay_probe_());
        relay_check_time_.store(now);
      }
      relay_touches_.insert(e.id);
    } else if (e.kind == kActionUp) {
      relay_touches_.erase(e.id);
    }
  }
  const bool pen = IsPenClass(e.point_class);
  if (pen_mode_ == 0) {
    if (!pen) {
      switch (e.kind) {
        case kActionDown: {
          TouchPointData kept = e;
          kept.digitizer.reset();  // the event refers to this device: no cycle
          fingers_[e.id] = kept;
          AddPoint(e);
          break;
        }
        case kActionMove: {
          auto it = fingers_.find(e.id);
          // A finger that is not in the map has no open contact here, for example because a pen
          // lifted it. Its remaining moves and its up are dropped until it goes down again.
          if (it == fingers_.end()) break;
          it->second = e;
          it->second.digitizer.reset();
          AddPoint(e);
          break;
        }
        case kActionUp: {
          auto it = fingers_.find(e.id);
          if (it == fingers_.end()) break;
          fingers_.erase(it);
          AddPoint(e);
          break;
        }
        default:
          AddPoint(e);
          break;
      }
      return true;
    }
    // Lifts are made from the last raw event of each finger and pass through AddPoint like real
    // ones. They enter the same frame ahead of the pen point, so no finger contact is left
    // hanging.
    for (const auto& [id, finger] : fingers_) {
      TouchPointData up = finger;
      up.kind = kActionUp;
      AddPoint(up);
    }
    fingers_.clear();
    pen_mode_ = 1;
    AddPoint(e);
    return true;
  }
  // Fingers are swallowed while a pen is in use, and the caller still gets true.
  if (e.point_class == 0) return true;
  if (e.kind == kActionDown) pens_.insert(e.id);
  if (e.kind == kActionUp) {
    pens_.erase(e.id);
    // The mode ends before the lift is added below, so that last pen event still reaches the
    // report.
    if (pens_.empty()) pen_mode_ = 0;
  }
  AddPoint(e);
  return true;
}

void DigitizerDevice::ApplyDoubleTap() {
  if (!IsOn(options_.dbclick_enable) || !clicker_) return;
  // A tap pair needs frames with exactly one point; an empty frame or a second contact forgets the
  // earlier down.
  if (collected_.size() != 1) {
    clicker_->ClearLastDown();
    return;
  }
  PointItem& p = collected_.front();
  const int32_t interval = options_.dbclick_interval;
  switch (p.kind) {
    case kActionDown: {
      PointClicker::Point point = ToContact(p);
      clicker_->OnDown(point, interval, click_distance_);
      tap_down_time_ = clock_->NowMs();
      TakeContact(p, point);
      break;
    }
    case kActionMove: {
      const PointClicker::Point& down = clicker_->LastDown();
      const int64_t dx = int64_t{p.x} - down.x;
      const int64_t dy = int64_t{p.y} - down.y;
      const int64_t reach = int64_t{click_distance_} * click_distance_;
      // Small jitter in a pending second tap is pinned to its down position. With a click distance
      // of 327 the limit is 106929: an offset of (200, 200) gives 80000 and is pinned, (300, 200)
      // gives 130000 and passes unchanged.
      if (clicker_->PendingDouble() && platform::DiffMs(clock_->NowMs(), tap_down_time_) < interval &&
          dx * dx + dy * dy <= reach) {
        TakeContact(p, down);
      }
      break;
    }
    case kActionUp: {
      PointClicker::Point copy = ToContact(p);
      // The adjusted copy is used only for the second click of a pair; otherwise the real lift
      // position stays.
      if (clicker_->IsClick(copy, interval, click_distance_) == 2) TakeContact(p, copy);
      break;
    }
    default:
      break;
  }
}

void DigitizerDevice::RunWritingOptimizer() {
  if (!IsOn(options_.writing_enable) || options_.max_wait_frame_count <= 0) return;
  const size_t max_wait = static_cast<size_t>(options_.max_wait_frame_count);
  for (PointItem p : collected_) {
    StrokeTrack& t = tracks_[p.id];
    std::deque<PointItem>& q = holds_[p.id];
    if (!t.Active()) t.Init(p);
    switch (p.kind) {
      case kActionDown:
        batches_.Add(p);
        break;
      case kActionMove: {
        const int64_t dx = int64_t{t.predicted.x} - p.x;
        const int64_t dy = int64_t{t.predicted.y} - p.y;
        // A move is normal when it is far from the predicted point or its area has not shrunk
        // much. With an average area of 400 and a ratio of 0.5, a 10 x 15 contact (150) near the
        // prediction is held back, while 20 x 12 (240) passes.
        const bool normal = dx * dx + dy * dy >= pen_up_distance_squared_ ||
                            static_cast<double>(t.averageArea) * options_.ratio_area_decrease_to <=
                                static_cast<double>(p.width) * static_cast<double>(p.height);
        if (normal) {
          if (q.empty()) {
            batches_.Add(p);
          } else {
            batches_.Add(std::vector<PointItem>(q.begin(), q.end()));
          }
          q.clear();
          t.Update(p);
        } else {
          q.push_back(p);
          // While moves are held, the oldest one is sent in place of the newest, so the contact
          // still yields a point. With max_wait 2 and held moves A, B, C, D, the output is A, A,
          // A, B.
          p = q.front();
          if (q.size() > max_wait) {
            q.pop_front();
            t.Update(p);
          }
          batches_.Add(p);
        }
        break;
      }
      case kActionUp:
        // The lift is placed at the track's last point and the held moves are discarded, so a
        // shrinking contact does not draw a tail as it leaves the surface.
        p.x = t.last.x;
        p.y = t.last.y;
        batches_.Add(p);
        q.clear();
        t.Reset();
        break;
      default:
        break;
    }
  }
  // The batches now stand in for the collected points; without this, FrameEnd would send the same
  // points a second time.
  collected_.clear();
  for (const auto& frame : batches_.Take()) BuildFrames(frame);
}

void DigitizerDevice::FrameEnd(const TouchPointData& e) {
  {
    std::lock_guard lock(options_mutex_);
    ApplyDoubleTap();
    const bool finger_class =
        e.point_class == 0 || ((e.point_class == 1 || e.point_class == 4) && !SendsPassivePen());
    if (finger_class) RunWritingOptimizer();
  }
  BuildFrames(collected_);
  collected_.clear();
}

void DigitizerDevice::BuildFrames(const std::vector<PointItem>& points) {
  if (points.empty()) return;
  const bool use_relay = IsWindows8OrLater() && (relay_use_.load() & 0xFF) != 0 && relay_present_.load();
  const bool passive = SendsPassivePen();
  DigitizerFrame f;
  std::vector<PointItem> relay;
  for (const PointItem& p : points) {
    const int32_t c = p.pointClass;
    // Passive pen classes 1 and 4 fall through to the finger branch unless send_passive_pen is on.
    // Classes outside 0, 1, 2, 4 and 6 produce no output.
    if (c != 0 && (passive || (c != 1 && c != 4))) {
      if (c == 1 || c == 2 || c == 4 || c == 6) {
        // One pen is reported at a time: the first to go down owns the slot until it lifts, and
        // others are ignored. The output flag is latched here, so SetOutputFlag during a stroke
        // takes effect at the next pen down.
        if (pen_id_ == -1 && p.kind == kActionDown) {
          pen_id_ = p.id;
          pen_flag_ = output_flag_.load();
        }
        if (p.id == pen_id_) {
          f.AddPen(p, pen_flag_);
          if (p.kind == kActionUp) {
            pen_id_ = -1;
            pen_flag_ = 0;
          }
        }
      }
    } else if (use_relay) {
      relay.push_back(p);
    } else {
      f.AddContact(p);
    }
    // A full record is queued at once and its counts cleared, so a large batch spreads over
    // several records instead of overrunning the slots.
    if (f.contactCount > kFrameContactSlots - 1) {
      QueueFrame(f);
      f.ClearCounts();
    }
  }
  QueueFrame(f);
  if (use_relay) {
    const int32_t relay_id = RelayId();
    link_->AddPoints(relay_id, relay);
    if (link_->ShouldSend(relay_id)) link_->Send();
  }
}

void DigitizerDevice::QueueFrame(const DigitizerFrame& frame) {
  {
    std::lock_guard lock(queue_mutex_);
    frame_queue_.Push(frame);
  }
  queue_cv_.notify_one();
}

// ---- opening, sending, closing ----

void DigitizerDevice::AttachSink(std::unique_ptr<platform::DigitizerSink> sink) {
  sink_ = std::move(sink);
  if (sink_) sink_->WriteReport(MakeOpenReport());
}

bool DigitizerDevice::StartSending() {
  if (!sink_) return false;
  link_->AddSource(RelayId());
  {
    std::lock_guard lock(options_mutex_);
    clicker_ = std::make_shared<PointClicker>(*clock_);
  }
  {
    std::lock_guard lock(queue_mutex_);
    // CloseDevice leaves this flag set, so a reopened device must reset it before its thread
    // starts.
    stop_ = false;
  }
  if (!send_thread_.Start([this] { SendLoop(); }, "digitizer send")) {
    LogError(" create send data thread fail\n");
    link_->RemoveSource(RelayId());
    sink_->Close();
    sink_.reset();
    return false;
  }
  // Set last, so SendFrame accepts nothing before the clicker and the send thread exist.
  open_.store(true);
  return true;
}

bool DigitizerDevice::OpenWithoutSendThreadForTesting(std::unique_ptr<platform::DigitizerSink> sink) {
  std::lock_guard close_lock(close_mutex_);
  if (sink_ || !sink) return false;
  AttachSink(std::move(sink));
  link_->AddSource(RelayId());
  {
    std::lock_guard lock(options_mutex_);
    clicker_ = std::make_shared<PointClicker>(*clock_);
  }
  open_.store(true);
  return true;
}

void DigitizerDevice::WriteQueuedFramesForTesting() {
  DigitizerFrame frame;
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      if (!frame_queue_.Pop(frame)) return;
    }
    WriteFrameReports(frame, *sink_);
  }
}

void DigitizerDevice::SendLoop() {
  DigitizerFrame frame;
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      // Pop fails here only when stop_ is set and the queue is empty, so frames queued before a
      // close are still written. Writing happens outside the lock, so a slow sink does not hold up
      // QueueFrame.
      queue_cv_.wait(lock, [this] { return stop_ || frame_queue_.Size() > 0; });
      if (!frame_queue_.Pop(frame)) return;  // stopped and drained
    }
    WriteFrameReports(frame, *sink_);
  }
}

void DigitizerDevice::CloseDevice() {
  std::lock_guard close_lock(close_mutex_);
  // Makes a repeated close harmless, such as the destructor running after a subclass has already
  // closed the device.
  if (!sink_) return;
  open_.store(false);
  if (!PoolDestroying()) {
    link_->RemoveSource(RelayId());
    std::lock_guard lock(frame_mutex_);
    relay_touches_.clear();
  }
  {
    std::lock_guard lock(queue_mutex_);
    // Changed under the queue lock so that the send thread cannot miss the wake-up between testing
    // its condition and going to sleep.
    stop_ = true;
  }
  queue_cv_.notify_one();
  if (send_thread_.Joinable()) {
    ErrorLogImpl::Instance().Write("wait in digitizer device...\n");
    send_thread_.Join();
    ErrorLogImpl::Instance().Write("done\n");
  }
  // The send thread uses sink_ without a lock, so the sink may be closed and released only after
  // the join.
  sink_->Close();
  sink_.reset();
}

}  // namespace JY_KV_Service
