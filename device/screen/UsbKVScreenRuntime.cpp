// The screen at run time: open and close, the command routes, the maximum-light
// handshake thread, the description request and its property thread, and the slots
// and senders that need the bulk channel.
#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "device/base/FirmwareCompatibility.h"
#include "device/base/RuntimeTimings.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/hid/StylusDevice.h"
#include "device/light/AutoScaler.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemServices.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

// The screen's own command routes: direct on the HID side, the command ring, or one
// write on the bulk pipe.
class ScreenCommandSender final : public device::ICommandSender {
 public:
  explicit ScreenCommandSender(CUsbKVScreen* screen) : screen_(screen) {}
  bool IsHidOpen() const override { return screen_->IsHidHandleOpen(); }
  bool IsBulkOpen() const override { return screen_->Channel().IsDeviceOpen(); }
  // The result means different things by route. Direct and bulk return what the write returned,
  // while the ring returns 0 once the command is queued, before it has gone out.
  int Deliver(const UsbCommandReport& command) override {
    switch (command.route) {
      case device::CommandRoute::kDirect:
        return screen_->WriteHidCommand(command);
      case device::CommandRoute::kRing:
        screen_->CommandRing().Push(command.bytes.data(), command.length);
        return 0;
      case device::CommandRoute::kBulk:
        return screen_->Channel().WriteBulk(command.bytes.data(), command.length);
    }
    return device::kHandleNotOpen;
  }

 private:
  CUsbKVScreen* screen_;
};

std::string Stamped(const char* format) {
  char line[128];
  std::snprintf(line, sizeof line, format, GetTimeStampString().c_str());
  return line;
}

// Types in this list get their bulk pipe reset and their description through a USB string read
// instead of the ordinary request; ResetBulkPipe does nothing for the others.
bool IsResetPulseType(unsigned m) { return m == 0x10 || m == 0x13 || m == 0x18 || m == 0x29; }

}  // namespace

CUsbKVScreen::CUsbKVScreen()
    : point_buffer_(kPointBufferBytes, 0),
      ml_start_(std::make_unique<platform::Event>()),
      ml_stop_(std::make_unique<platform::Event>()),
      ml_answer_(std::make_unique<platform::Event>()),
      ml_stop2_(std::make_unique<platform::Event>()),
      ml_done_(std::make_unique<platform::Event>()),
      ml_cancel_(std::make_unique<platform::Event>()),
      property_stop_(std::make_unique<platform::Event>()),
      handshake_thread_(std::make_unique<platform::Thread>()),
      property_thread_(std::make_unique<platform::Thread>()) {
  BuildAxisTables();
  blocks_.resize(kMaxAxes);
  device_points_.assign(kDevicePointSlots * device::kDevicePointBytes, 0);
  point_blocks_.assign(kPointBufferBytes, 0);
  panel_points_.assign(kPointBufferBytes, 0);
  ml_step_ = std::make_unique<platform::Event>();
  own_sender_ = std::make_unique<ScreenCommandSender>(this);
  sender_ = own_sender_.get();
  channel_ = std::make_unique<BulkDataChannel>(this);
  usb_data_log_ = std::make_unique<device::UsbDataLog>();
  SetDefaultReportSinks();
  // Started last, because the thread uses the events and the sender set up above. A failed start
  // is logged, and the screen still gets constructed.
  if (!handshake_thread_->Start([this] { MaxLightHandshakeThread(); }, "max-light")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("create max light thread fail\n");
  }
}

CUsbKVScreen::~CUsbKVScreen() {
  // Notifications go first, so that no interface arrival reopens the channel while the rest is
  // being taken down.
  UnregisterDeviceNotifications();
  Close();
  channel_.reset();
  // The handshake thread waits in two places, for a start and for an answer, each with its own
  // stop event. Both are set so that Join() returns wherever the thread is.
  ml_stop_->Set();
  ml_stop2_->Set();
  handshake_thread_->Join();
  properties_valid_.store(0);
}

bool CUsbKVScreen::IsBulkOnlyPath(const std::wstring& path) {
  // The ids are searched in a lower-case copy, since the letter case of a device path can vary.
  std::wstring lower(path.size(), L'\0');
  std::transform(path.begin(), path.end(), lower.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return lower.find(L"vid_7a3c&pid_0011") != std::wstring::npos;
}

// Returns a copy made under the lock, so the caller's text stays intact when an arrival or removal
// changes the path meanwhile.
std::wstring CUsbKVScreen::BulkPath() const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  return bulk_path_;
}

void CUsbKVScreen::SetBulkPath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(path_mutex_);
  bulk_path_ = path;
}

void CUsbKVScreen::SetReportSinks(DeviceReportSink common, DeviceReportSink frame) {
  common_report_ = std::move(common);
  frame_report_ = std::move(frame);
}

void CUsbKVScreen::CommonReport(const std::string& text) const {
  if (common_report_) common_report_(text);
}

void CUsbKVScreen::FrameReport(const std::string& text) const {
  if (frame_report_) frame_report_(text);
}

platform::Event& CUsbKVScreen::MaxLightStartEvent() { return *ml_start_; }
platform::Event& CUsbKVScreen::MaxLightAnswerEvent() { return *ml_answer_; }
platform::Event& CUsbKVScreen::MaxLightDoneEvent() { return *ml_done_; }
platform::Event& CUsbKVScreen::MaxLightCancelEvent() { return *ml_cancel_; }
platform::Event& CUsbKVScreen::MaxLightStepEvent() { return *ml_step_; }

// ---- Open and close ----

int CUsbKVScreen::Open(const std::wstring& path) {
  ResetForOpen();
  if (IsBulkOnlyPath(path)) {
    SetBulkOnly(true);
    if (auto topology = platform::TopologyBackend()) bulk_node_ = topology->ParentNodeOfPath(path);
    if (!channel_->Open(path, true)) return -1;
    GetStylusDevice().AddListener(this);
    return 0;
  }
  const int error = OpenHidSide(path);
  if (error != 0) return error;
  // An incompatible firmware is announced but does not stop the opening. The value packs both
  // words: firmware 0x0130 with build 0x0154 is sent as 0x01300154.
  if (!IsFirmwareCompatible(firmware_word_, feature_bytes_.data())) {
    NotificationCenter::Instance().PostInt(
        4, 1, static_cast<int32_t>((static_cast<uint32_t>(firmware_word_) << 16) | build_word_));
  }
  if (IsHidHandleOpen()) {
    SendCommand(device::MakeCommandBCAtOpen());
    if (IsFirmwareLevel1()) {
      QueueCommandDEOff();
      if (IsHwType31Feature4()) SendCommand(device::MakeCommand40(false));
    }
  }
  // Firmware below 0x130 delivers its touches in HID reports, so the bulk channel is opened from
  // that version on.
  if (firmware_word_ >= 0x130) channel_->OpenWithRetry(true);
  GetStylusDevice().AddListener(this);
  return 0;
}

// The event is reset only after the join; earlier, the thread could miss the stop. Left set, it
// would end the next property thread at its first wait.
void CUsbKVScreen::StopPropertyThread() {
  property_stop_->Set();
  property_thread_->Join();
  property_stop_->Reset();
}

// The property thread is stopped first because it sends commands over the channel and the HID
// side, which close after it. Setting the cancel event releases a caller still waiting in
// MeasureMaxLight, which then returns false.
void CUsbKVScreen::Close() {
  StopPropertyThread();
  channel_->Stop();
  channel_running_.store(false);
  ml_cancel_->Set();
  SetBulkPath(L"");
  CloseHidSide();
  GetStylusDevice().RemoveListener(this);
}

// ---- The maximum-light handshake ----

void CUsbKVScreen::MaxLightHandshakeThread() {
  for (;;) {
    // Index 1 is the start event. Any other result, a stop or a failed wait, ends the thread.
    if (platform::WaitAny({ml_stop_.get(), ml_start_.get()}, platform::kInfinite) != 1) return;
    for (int attempt = 0; attempt < 30; ++attempt) {
      SendCommand(device::MakeMaxLightRequest());
      max_light_requests_.fetch_add(1);
      const int which = platform::WaitAny({ml_stop2_.get(), ml_answer_.get()},
                                          device::CurrentRuntimeTimings().handshake_ms);
      // A stop during the answer wait ends the thread at once; a timeout matches neither test and
      // leads to the next attempt.
      if (which == 0) return;
      if (which == 1) {
        ml_done_->Set();
        break;
      }
    }
  }
}

// ---- Description request and the property thread ----

void CUsbKVScreen::SendDescriptionRequest(bool repeat) {
  const unsigned m = M();
  if (bulk_only_ || m == 0x25) {
    SendCommand(device::MakeBulkDescriptionRequest());
    return;
  }
  if (!IsHidHandleOpen()) return;
  if (IsResetPulseType(m)) {
    // The pulse and the pipe reset belong to the first request. Repeats just read the string
    // again, so a running channel is not reset each time.
    if (!repeat) {
      SendCommand10On();
      SendCommand10Off();
      ResetBulkPipe();
      channel_->StartEvent().Set();
      platform::SleepMs(100);
    }
    ReadHidDescriptionString();
    return;
  }
  // A repeat is preceded by the on/off pair for every type that gets here; on the first try just
  // the two listed types do so, and only from build 0x1000.
  if (repeat || ((m == 0x09 || m == 0x11) && B() >= 0x1000)) {
    SendCommand10On();   // followed by its 100 ms pause
    SendCommand10Off();
  }
  SendCommand(device::MakeDescriptionRequest());
}

// Asks once and waits up to 10 x 10 ms. If no description has come by then, the property thread
// takes over and keeps asking, so the caller is held for a short time only.
void CUsbKVScreen::ReadProperties() {
  // Cleared before the request, so a description from earlier cannot be taken for the answer.
  ClearDescriptionReceived();
  CommonReport(Stamped("%s ReadProp\n"));
  SendDescriptionRequest(false);
  for (int i = 0; i < 10 && !DescriptionReceived(); ++i) platform::SleepMs(10);
  // A property thread that is already running keeps asking by itself, so no second one is started.
  if (DescriptionReceived() || property_thread_->IsRunning()) return;
  property_thread_->Join();  // one that ended by itself
  property_stop_->Reset();
  if (!property_thread_->Start([this] { PropertyThread(); }, "properties")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("create property thread fail\n");
  }
}

bool CUsbKVScreen::IsPropertyThreadRunning() const { return property_thread_->IsRunning(); }

void CUsbKVScreen::PropertyThread() {
  while (!DescriptionReceived()) {
    // The wait is both the pause between requests and the way to stop: it returns true when the
    // stop event is set.
    if (property_stop_->Wait(device::CurrentRuntimeTimings().property_ms)) return;
    // Tested again because the description may have come during the wait, which makes another
    // request needless.
    if (DescriptionReceived()) return;
    SendDescriptionRequest(true);
  }
}

// Returns 0 both when the driver has no problem and when the node cannot be found or read, so 0
// alone does not prove a working driver.
uint32_t CUsbKVScreen::QueryDriverProblem() {
  auto topology = platform::TopologyBackend();
  const uint32_t own = NodeOfScreen();
  if (!topology || own == 0) return 0;
  uint32_t node = own;
  // A device with a HID side has its bulk interface on the next sibling node; a bulk-only one is
  // looked up on its own node.
  if (!bulk_only_ && M() != 0x25) node = topology->NextSibling(own, nullptr);
  uint32_t problem = 0;
  if (node == 0 || !topology->NodeProblem(node, &problem)) return 0;
  return problem;
}

// Takes the first bulk interface of the next sibling node. On false the caller's path is left as
// it was.
bool CUsbKVScreen::FindBulkInterfacePath(std::wstring* path) {
  auto topology = platform::TopologyBackend();
  if (!topology || NodeOfScreen() == 0) return false;
  const uint32_t sibling = topology->NextSibling(NodeOfScreen(), nullptr);
  if (sibling == 0) return false;
  const auto found =
      topology->InterfacesOfNode(platform::DeviceInterfaceClass::kBulkDriver, sibling);
  if (found.empty()) return false;
  *path = found.front();
  return true;
}

// ---- Senders that need the channel ----

void CUsbKVScreen::SetIdle(bool on) {
  // The idle command goes out only when idling begins; the channel is told of both changes.
  if (on) SendIdleCommand();
  channel_->SetIdle(on);
}

void CUsbKVScreen::SetIdleFrameInterval(uint32_t ms) { channel_->SetIdleFrameInterval(ms); }

void CUsbKVScreen::SetLightErrorThreshold(int threshold) {
  channel_->SetLightErrorThreshold(threshold);
}

void CUsbKVScreen::ResetBulkPipe() {
  if (!IsResetPulseType(M())) return;
  channel_->ResetPipe();
  // Raises the skip count to at least 10 after a reset but does not lower it: 5 becomes 10, 100
  // stays.
  if (frame_skip_count_.load() < 10) frame_skip_count_.store(10);
}

void CUsbKVScreen::RestartAutoScale() {
  if (AutoScaler* scaler = channel_->ChannelAutoScaler()) scaler->Restart();
}

void CUsbKVScreen::StopAutoScale() {
  if (AutoScaler* scaler = channel_->ChannelAutoScaler()) scaler->Hold();
}

// ---- Light tables ----

void CUsbKVScreen::SetAxisCounts(int x_axes, int y_axes) {
  device::LockUnlessHeld output(output_mutex_);
  if (const std::string fault = GeometryFault(properties_.x_led_count, properties_.y_led_count,
                                              x_axes, y_axes, firmware_word_, build_word_);
      !fault.empty()) {
    bad_axis_counts_.Log("frame's axis counts refused, counts kept: %s", fault.c_str());
    return;
  }
  const int old_x = properties_.x_axis_count;
  const int old_y = properties_.y_axis_count;
  // The geometry of the last applied description, which can differ from the present counts once a
  // frame has changed them.
  const LightGeometry applied = [&] {
    LightGeometry g = MakeLightGeometry(*this);
    g.ax = last_applied_.x_axis_count;
    g.ay = last_applied_.y_axis_count;
    g.lx = last_applied_.x_led_count;
    g.ly = last_applied_.y_led_count;
    return g;
  }();
  int header = 0, data = 0;
  // Read before the counts change, so the header size passed to the merge belongs to the old
  // layout.
  GetFrameSizes(&header, &data);
  properties_.x_axis_count = static_cast<uint16_t>(std::clamp(x_axes, 0, kMaxAxes));
  properties_.y_axis_count = static_cast<uint16_t>(std::clamp(y_axes, 0, kMaxAxes));
  BuildAxisTables();
  // The stored frame sizes were worked out for the old counts and have to be computed anew.
  frame_sizes_valid_ = false;
  lights_.MergeAxisCounts(applied, old_x, old_y, properties_.x_axis_count,
                          properties_.y_axis_count, static_cast<size_t>(header));
  if (WantsGainTable()) lights_.RestartGainState(MakeLightGeometry(*this));
}

// Goes back to the counts of the last applied description. The result tells that they differed;
// SetAxisCounts may still refuse them. The lock spans the comparison and the change, so the counts
// cannot move in between.
bool CUsbKVScreen::FollowAppliedAxisCounts() {
  device::LockUnlessHeld output(output_mutex_);
  if (last_applied_.x_axis_count == properties_.x_axis_count &&
      last_applied_.y_axis_count == properties_.y_axis_count) {
    return false;
  }
  SetAxisCounts(last_applied_.x_axis_count, last_applied_.y_axis_count);
  return true;
}

bool CUsbKVScreen::FollowFrameAxisCounts(int x_axes, int y_axes) {
  device::LockUnlessHeld output(output_mutex_);
  if (x_axes == properties_.x_axis_count && y_axes == properties_.y_axis_count) return false;
  SetAxisCounts(x_axes, y_axes);
  return true;
}

void CUsbKVScreen::ApplyMaxLight(std::span<uint8_t> table) {
  device::LockUnlessHeld output(output_mutex_);
  int header = 0, data = 0;
  GetFrameSizes(&header, &data);
  lights_.ApplyMaxLight(table, MakeLightGeometry(*this), static_cast<size_t>(header));
}

void CUsbKVScreen::OnGainComplete(const uint8_t* data, size_t length) {
  {
    device::LockUnlessHeld output(output_mutex_);
    lights_.OnGainComplete(data, length, MakeLightGeometry(*this), frame_report_);
  }
  // Set after the tables are finished and the lock is released, so whoever sees the flag finds the
  // gain data in place.
  gain_received_.store(true);
}

std::optional<UsbCommandReport> CUsbKVScreen::RunGainAdjustment(
    std::span<const uint8_t> reference, std::span<const uint8_t> samples) {
  device::LockUnlessHeld output(output_mutex_);
  return lights_.RunGainAdjustment(reference, samples, frame_report_);
}

// ---- Hooks the HID report, panel-math and device data paths fill in ----

void CUsbKVScreen::OnBulkDataArrived() {}
void CUsbKVScreen::RequestBulkCheck() { device::RequestBulkDeviceCheck(BulkPath()); }

// ---- Slot bodies ----

void CUsbKVScreen::OnBulkFrame(const uint8_t* frame, int length) {
  channel_->ProcessFrame(frame, length);
}

void CUsbKVScreen::DecodeFrame(const uint8_t* reference_block, int length) {
  if (reference_block == nullptr || length <= 0 || AveragingFlag()) return;
  device::LockUnlessHeld output(output_mutex_);  // held already on the processing thread
  // One geometry for both: the channel's sample count is the scaler's for it.
  const LightGeometry geometry = MakeLightGeometry(*this);
  // Samples take two bytes on types 16 and 20 and one elsewhere; the product is capped at the
  // table size below.
  const size_t copy = AutoScaler::SampleCount(geometry) * (IsHwType16or20() ? 2 : 1);
  lights_.DecodeFrame(reference_block, static_cast<size_t>(length), geometry,
                      channel_->LightErrorThreshold(), std::min(copy, LightTables::kTableBytes));
}

namespace {

// Interface paths name the same interface whatever the letter case of their text.
bool IsSameInterfacePath(const std::wstring& path, const std::wstring& ours) {
  // BulkPath() is empty while no channel is open, so an empty path must not count as a match.
  return !path.empty() && CompareNoCaseW(path, ours) == 0;
}

}  // namespace

// An interface that is already ours is just logged. Any other arrival triggers a new attempt,
// provided the HID side is open and the firmware uses the bulk channel; the arriving path itself
// is not handed over.
void CUsbKVScreen::OnBulkInterfaceArrival(const std::wstring& path) {
  if (IsSameInterfacePath(path, BulkPath())) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("already open!\n");
    return;
  }
  if (IsHidHandleOpen() && firmware_word_ >= 0x130) channel_->OpenWithRetry(true);
}

void CUsbKVScreen::OnBulkInterfaceRemoval(const std::wstring& path) {
  if (!IsSameInterfacePath(path, BulkPath())) return;
  if (firmware_word_ >= 0x130) channel_->Stop();
  // Cleared so that the same path, when it arrives again, is not taken for one already open.
  SetBulkPath(L"");
}
