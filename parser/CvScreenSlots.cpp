// The device-event slots of the parser's screen: status notices, stylus pressure,
// raw data and tables for the force estimator, light levels, the device transform,
// the per-application strategy and the device settings applied after a property
// change.
#include <algorithm>
#include <cmath>

#include "device/protocol/ForceTableSet.h"
#include "device/screen/BulkDataChannel.h"
#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"
#include "platform/BulkChannel.h"

namespace {

// Each byte becomes one wide character, with no decoding of multi-byte text. The unsigned char
// matters: 0xE9 becomes 0x00E9, where a signed char could turn negative first.
std::wstring Widen(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// The exchange sets the flag and returns its old value in one step, so when several threads meet
// the same fault only one writes. Each kind of fault needs its own flag, or the first kind would
// silence the others.
void LogErrorOnce(std::atomic<bool>& logged, const char* text) {
  if (logged.exchange(true)) return;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", text);
}

std::array<double, 16> Identity() {
  std::array<double, 16> m{};
  m[0] = m[5] = m[10] = m[15] = 1.0;
  return m;
}

int32_t Pick(int32_t value, int32_t fallback, int32_t unset) { return value == unset ? fallback : value; }

}  // namespace

// ---- Notices ----

void CCvScreen::KeepNotice(const NotifyMessage& message) {
  std::lock_guard<std::mutex> lock(notice_mutex_);
  notices_.insert(message);
}

void CCvScreen::QueueNoticeText(int32_t category, int32_t code, const std::string& text) {
  if (notification_center_ == nullptr) return;
  KeepNotice(notification_center_->PostText(category, code, text.c_str()));
}

std::vector<NotifyMessage> CCvScreen::KeptNotices() const {
  std::lock_guard<std::mutex> lock(notice_mutex_);
  return {notices_.begin(), notices_.end()};
}

// Posts the kept notices again with code 3, changed on a copy because the kept ones are const
// here. The list is emptied even without a notification center. notice_mutex_ stays held during
// Post, so Post must not lead back into KeepNotice on the same thread.
void CCvScreen::FlushNotices() {
  std::lock_guard<std::mutex> lock(notice_mutex_);
  for (const NotifyMessage& kept : notices_) {
    NotifyMessage copy = kept;
    copy.SetCode(3);
    if (notification_center_ != nullptr) notification_center_->Post(copy);
  }
  notices_.clear();
}

std::wstring CCvScreen::DeviceSerialText() const {
  std::wstring serial = CUsbHid::SerialText();
  if (serial.empty()) serial = Widen(Properties().SerialText());
  return serial;
}

void CCvScreen::OnDataRateState(int state) {
  if (state == kDataRateNoneState || state == data_rate_state_) return;
  // The state is stored before the notice is queued, so a repeat stays silent even if there was no
  // notification center the first time.
  data_rate_state_ = state;
  std::string narrow;
  for (wchar_t c : DeviceSerialText()) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  QueueNoticeText(7, state != 0 ? 1 : 0, narrow);
}

void CCvScreen::OnSignalFault() {
  // The counter rises only after a notice was posted, so a fault met without a notification center
  // does not use up the single notice.
  if (signal_fault_notices_ > 0 || notification_center_ == nullptr) return;
  const std::wstring serial = DeviceSerialText();
  KeepNotice(notification_center_->PostWideText(8, 1, serial.c_str()));
  ++signal_fault_notices_;
}

void CCvScreen::OnBulkReadResult(bool ok, const uint8_t*, int, int error) {
  if (ok) {
    frame_gone_.store(false);
  } else if (error == platform::kBulkErrorDeviceNotConnected && !frame_gone_.exchange(true)) {
    ReleaseTouchesOfGoneFrame();
  }
  // Success counts as error 0, so failure and recovery share one comparison. Starting from 0, the
  // results 5, 5, ok post two lists: one for the first 5 and one with value 0. These are not kept
  // for FlushNotices.
  const int32_t value = ok ? 0 : error;
  if (value == last_bulk_error_) return;
  last_bulk_error_ = value;
  if (notification_center_ == nullptr) return;
  const std::wstring serial = DeviceSerialText();
  notification_center_->PostList(260, ok ? 0 : 1,
                                 {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(value)});
}

void CCvScreen::OnHidDeviceGone() {
  if (!frame_gone_.exchange(true)) ReleaseTouchesOfGoneFrame();
}

void CCvScreen::OnInputReport(const uint8_t* report, int length) {
  // Cleared before the base class handles the report, because frames are dropped while the flag is
  // set.
  frame_gone_.store(false);
  UsbKVScreenWithLog::OnInputReport(report, length);
}

// The frame went away mid-stream: nothing more comes from it, so every touch it left
// down ends here, one up each. Frames it sent before it went and that still wait in
// the ring are stale now; the frame path drops them until a read succeeds again.
void CCvScreen::ReleaseTouchesOfGoneFrame() {
  device::LockUnlessHeld output(OutputMutex());
  ErrorLogImpl::Instance().Write("frame removed mid-stream: %zu touches released\n", ids_down_.size());
  FlushTracker();
}

// ---- Stylus pressure ----

void CCvScreen::SetForceParameter(int index, float value) {
  if (index < 0) return;
  if (!std::isfinite(value)) {
    LogErrorOnce(bad_pressure_logged_, "pen pressure that is not a number; dropped\n");
    return;
  }
  float p = value;
  const std::vector<double>& v = settings_.stylus.fragments;
  // The fragments are bounds in rising order, and each one passed adds c to the result. With {0.2,
  // 0.5, 0.8, 1.0}, c is 0.25; p = 0.35 passes only 0.2, so k = 1, s = 0.25 and the result is 0.15
  // / 0.3 * 0.25 + 0.25 = 0.375.
  if (geometry_ready_.load() && settings_.stylus.use_fragment && p >= 0.00001f && !v.empty()) {
    const size_t n = v.size();
    const float c = 1.0f / static_cast<float>(n);
    size_t k = 0;
    float s = 0;
    while (k < n && v[k] < p) {
      s += c;
      ++k;
    }
    if (k == 0) {
      p = static_cast<float>(p * c / v[0]);  // v[0] >= p > 0 here
    } else if (k == n) {
      p = 1.0f;
    } else {
      // In the last segment 1.0 replaces the last fragment as the bound and the step is doubled,
      // so the result can pass 1; the min below cuts it back. An empty span gives 1 instead of a
      // division by zero.
      const double d = k < n - 1 ? v[k] : 1.0;
      const double step = k < n - 1 ? c : 2.0 * c;
      const double span = d - v[k - 1];
      p = span > 0 ? static_cast<float>((p - v[k - 1]) / span * step + s) : 1.0f;
    }
  }
  p = std::min(p, 1.0f);
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  const int32_t now = running_time_stamp_;
  auto it = std::find_if(stylus_candidates_.begin(), stylus_candidates_.end(),
                         [index](const PenEntry& e) { return e.pen_id == index; });
  if (it == stylus_candidates_.end()) {
    PenEntry entry;
    entry.pen_id = index;
    entry.last_time = -1;
    entry.time = -1;
    entry.pressure = 0;
    stylus_candidates_.push_back(entry);
    return;
  }
  if (p >= 0) {
    if (it->time == -1) it->time = now;
    it->pressure = p;
    it->last_time = now;
  }
}

std::vector<PenEntry> CCvScreen::PenCandidates() const {
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  return stylus_candidates_;
}

// ---- Force estimator ----

// Reached from OnAxisReport and OnScanFrameData, which the device layer calls under
// the output mutex: the reference table and the frame sizes change only under it.
void CCvScreen::FeedForceData(const std::vector<uint8_t>& reference, const uint8_t* data, int length) {
  if (!settings_.force.use || !HasFeatureBit0() || data == nullptr || length <= 0) return;
  int header = 0;
  int data_size = 0;
  GetFrameSizes(&header, &data_size);
  if (header < 0 || header > length || static_cast<size_t>(header) > reference.size()) {
    bad_force_data_.Log("frame data of %d bytes is shorter than its %d-byte header; not used for force",
                        length, header);
    return;
  }
  // The same header length is skipped in the data and in the reference, so both start at the same
  // payload offset. The check above keeps the two unsigned subtractions from wrapping.
  const size_t h = static_cast<size_t>(header);
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  force_estimator_.AccumulateFrame(data + h, static_cast<size_t>(length) - h, reference.data() + h,
                                   reference.size() - h, IsHwType16or20() ? 2 : 1,
                                   Channel().LightErrorThreshold());
}

void CCvScreen::OnAxisReport(const uint8_t* data, int length) {
  // Fed first, so the estimator gets the reference table as it stood before the base class handles
  // this report.
  FeedForceData(Lights().Current(), data, length);
  CUsbKVScreen::OnAxisReport(data, length);
}

void CCvScreen::OnScanFrameData(const uint8_t* data, int length) {
  FeedForceData(Lights().AutoScaleResult(), data, length);
}

void CCvScreen::SetSectionValue(float value) {
  if (!std::isfinite(value)) {
    LogErrorOnce(bad_section_value_logged_, "section value that is not a number; dropped\n");
    return;
  }
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  const ForceTableSet* active = force_estimator_.ActiveSet();
  // Without section caches and an active set that has sections, the value is dropped, not kept for
  // later.
  if (force_estimator_.SectionCaches().empty() || active == nullptr || active->sections.empty()) return;
  force_estimator_.SetSectionValue(value);
}

void CCvScreen::LoadForceTable(const ForceTableSet& table) {
  // FeedForceData accumulates under the same lock, so a table cannot be loaded halfway through a
  // frame.
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  force_estimator_.LoadForceTable(table);
}

bool CCvScreen::CopyForceSectionStatistics(int section, int32_t ints[2], float floats[4]) const {
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  const ForceTableSet* active = force_estimator_.ActiveSet();
  const auto& caches = force_estimator_.SectionCaches();
  // The two lists may differ in length, so the index is checked against the shorter one. On false
  // the output arrays stay untouched.
  if (active == nullptr || caches.empty() || section < 0 ||
      static_cast<size_t>(section) >= std::min<size_t>(active->sections.size(), caches.size())) {
    return false;
  }
  const ForceSectionCache& cache = caches[static_cast<size_t>(section)];
  ints[0] = cache.max_drop_long;
  ints[1] = cache.max_drop_short;
  floats[0] = cache.mean_drop_long;
  floats[1] = cache.mean_drop_short;
  floats[2] = cache.drop_measure;
  floats[3] = cache.level_change_short;
  return true;
}

void CCvScreen::AssignForceTable(const ForceTableSet& table) {
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  force_estimator_.AssignActiveSet(table);
}

// ---- Light levels and the device transform ----

void CCvScreen::OnLightLevels(const uint8_t*, int) {
  // In hc mode the early return keeps this slot from undoing the DE-off command that
  // ApplyAppStrategy queued on entering the mode.
  if (!IsFirmwareLevel1() || hc_mode_.load()) return;
  if (de_capability_ > 0) QueueCommandDEOn();
  if (settings_.multipoints_4k) multipoints_4k_ = true;
}

void CCvScreen::SetDeviceTransform(const double* a, int count) {
  if (a == nullptr || count < 8 || !std::all_of(a, a + 8, [](double x) { return std::isfinite(x); })) {
    LogErrorOnce(bad_transform_logged_, "device sent a transform that is short or not finite; kept the old one\n");
    return;
  }
  // The eight values are a 3x3 plane transform whose last element is fixed at 1, spread over a 4x4
  // matrix that leaves the third axis alone. Read by rows, {1, 0, 5, 0, 1, 7, 0, 0} puts the
  // shifts 5 and 7 at t[3] and t[7].
  std::array<double, 16> t = Identity();
  t[0] = a[0];
  t[1] = a[1];
  t[3] = a[2];
  t[4] = a[3];
  t[5] = a[4];
  t[7] = a[5];
  t[12] = a[6];
  t[13] = a[7];
  t[15] = 1.0;
  if (!StoreDeviceTransform(t)) return;
  // Read back after the store, so the plug-ins get the device matrix together with the calibration
  // in force.
  const OutputTransforms now = Transforms();
  filter_plugins_.UpdateCalibration(now.device.data(), now.calibration.data(), choices_.reverse,
                                    choices_.orientation);
}

bool CCvScreen::SetScreenCalibration(const double* values, int count) {
  if (values == nullptr || count < 16 ||
      !std::all_of(values, values + 16, [](double x) { return std::isfinite(x); })) {
    LogErrorOnce(bad_calibration_logged_, "calibration that is short or not finite; kept the old one\n");
    return false;
  }
  Matrix4 c;
  std::copy(values, values + 16, c.begin());
  return SetScreenCalibration(c);
}

CCvScreen::OutputTransforms CCvScreen::Transforms() const {
  OutputTransforms t;
  t.device = Identity();
  t.calibration = Identity();
  // Each matrix is loaded once, so the test and the copy use the same one even if another thread
  // stores a new one meanwhile. device_set tells a missing transform from a stored identity.
  if (const auto d = device_transform_.load()) {
    t.device = *d;
    t.device_set = true;
  }
  if (const auto c = calibration_.load()) t.calibration = *c;
  return t;
}

// ---- Strategy and device settings ----

void CCvScreen::ApplyAppStrategy(const AppStrategy& entry, const AppStrategy& defaults) {
  const bool level1 = IsFirmwareLevel1() != 0;
  const int32_t smoothing = level1 ? Pick(entry.smooth_algorithm_for_4K, defaults.smooth_algorithm_for_4K,
                                          kSmoothingNotGiven)
                                   : Pick(entry.smooth_algorithm, defaults.smooth_algorithm, kSmoothingNotGiven);
  smoothing_stage_.SetMode(smoothing);
  click_optimizer_.SetEnabled(Pick(entry.click_optimize, defaults.click_optimize, -1) == 1);
  if (const std::shared_ptr<IDigitizerDevice> digitizer = Digitizer()) {
    digitizer->SetOutputFlag(Pick(entry.is_barrel_eraser, defaults.is_barrel_eraser, -1) == 1 ? 1 : 0);
  }
  if (level1) multipoints_4k_ = Pick(entry.enter_mulitipoints_4k, defaults.enter_mulitipoints_4k, -1) == 1;
  if (IsHwType31Feature4()) {
    const bool hf = Pick(entry.enter_hftable_mode, defaults.enter_hftable_mode, -1) == 1;
    filter_plugins_.EnableHFTableFilter(hf);
    hf_table_mode_ = hf;
  }
  const bool hc = Pick(entry.enter_hc_mode, defaults.enter_hc_mode, -1) == 1;
  // An unchanged mode ends here, so moving between applications with the same mode queues no
  // further DE commands.
  if (hc == hc_mode_.load()) return;
  hc_mode_ = hc;
  if (hc) {
    QueueCommandDEOff();
    de_off_sent_ = true;
  } else {
    de_off_sent_ = false;
    if (level1 && de_capability_ > 0) QueueCommandDEOn();
  }
}

void CCvScreen::ApplyDeviceSettings(const ParserSettings& s) {
  // The run limit reaches the channel's auto scaler when the description path
  // configures it, right after this call.
  SetParserRunLimit(s.max_auto_scale_count);
  SetModeValue(option_enable_auto_scale_ && s.auto_scale ? 1 : 0);
  SetAveragingFlag(!option_enable_auto_scale_ || s.average_environment_light);
  SetGainAdjustOption(s.auto_gain ? 1 : 0);
  if (s.auto_gain) QueueCommandE9();
  // A positive option wins, 0 leaves the frame rate alone, and a negative one asks for the default
  // of the settings. Option -1 with default 100 sends 100 and sets a period of 10 ms, which
  // ConvertAntiJitter later uses as its fallback interval.
  const int32_t fps = option_fps_ > 0 ? option_fps_ : (option_fps_ < 0 && s.default_fps > 0 ? s.default_fps : 0);
  if (fps > 0) {
    SendFrameRate(fps);
    stage_options_.frame_period_ms = 1000.0f / static_cast<float>(fps);
  }
  if (s.dynamic_axis) QueueCommandDB(s.dynamic_axis_ignore_y ? 1 : 0);
  SetLightErrorThreshold(s.light_error_threshold);
  SetWeakLedTables(s.weak_led ? 1 : 0, s.weak_led_x_top, s.weak_led_x_bottom, s.weak_led_y_left,
                   s.weak_led_y_right);
  if (s.weak_led) ErrorLogImpl::Instance().Write("**** set weak_led here\n");
  SetFrameLogging(s.log_led_data);
}
