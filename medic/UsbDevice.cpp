/*
 * Takes a touch frame from opening through its admission checks to working, then hands its frames,
 * axis runs, USB counts and verdicts to the event sink. Open starts the check steps, and each
 * PollState carries them as far as the device's answers allow; sampling and the USB state report
 * start only in the working state. Control calls are serialised by control_mutex_, while device
 * callbacks take only the mutex of the data they touch. The request flags are atomics read first
 * without a lock and then, for samplings, again under the mutex, because a stop may come in
 * between.
 */
#include "medic/UsbDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "device/base/FirmwareCompatibility.h"
#include "device/base/SafeFileName.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/screen/BulkDataChannel.h"
#include "foundation/ErrorLogImpl.h"
#include "medic/ReportLog.h"
#include "medic/SerialPrefixes.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/Paths.h"
#include "platform/Win32Error.h"

namespace JY_ANE {

namespace {

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalValue;

bool HardwareTypeIn(unsigned v, std::initializer_list<unsigned> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// The device tree is walked at most this deep (a tree with a loop ends here).
constexpr int kMaxTreeDepth = 64;
// A node's description and id are cut to what the system's 512-byte buffers hold.
constexpr size_t kMaxNodeTextBytes = 511;

std::string TreeNodeText(const std::wstring& text) {
  std::string narrow = device::NarrowFromWide(text);
  if (narrow.size() > kMaxNodeTextBytes) narrow.resize(kMaxNodeTextBytes);
  return narrow;
}

// Frames with more axis blocks than a frame can have are cut to this many.
constexpr int kMaxAxisBlocks = CUsbKVScreen::kMaxAxes;

}  // namespace

const char* DeviceStateText(int32_t state) {
  switch (state) {
    case kDeviceInit: return "init";
    case kDeviceOpenning: return "openning";
    case kDeviceWorking: return "working";
    case kDevicePlugout: return "plugout";
    case kDeviceClosed: return "closed";
    default: return "";
  }
}

const char* CheckStepText(int32_t step) {
  switch (step) {
    case kStepOk: return "ok";
    case kStepGettingProperty: return "getting_property";
    case kStepSnIncompatible: return "sn_incompatible";
    case kStepFirmwareIncompatible: return "firmware_incompatible";
    case kStepOpenningBulk: return "openning_bulk";
    case kStepCheckingPower: return "checking_power";
    case kStepPowerFailed: return "power_failed";
    default: return "";
  }
}

UsbDevice::UsbDevice(platform::Clock* clock)
    : clock_(clock), current_properties_(std::make_unique<DeviceProperties>()) {}

UsbDevice::~UsbDevice() {
  OnDeviceDisconnected();
  // No device thread may reach this object's slots once its members go.
  UnregisterDeviceNotifications();
  Close();
  {
    std::lock_guard frame(frame_mutex_);
    if (frame_request_.exchange(false)) DiscardRecording();
    analyser_.reset();
  }
  {
    std::lock_guard data(data_mutex_);
    current_properties_ = std::make_unique<DeviceProperties>();
  }
  SetDeviceParamHooks(DeviceParamHooks{});
  std::lock_guard result(result_mutex_);
  last_check_result_ = kCheckUnknown;
}

// A clock passed to the constructor drives the power wait and the USB state period; the pause in
// Repower sleeps on the platform regardless.
uint32_t UsbDevice::Now() const { return clock_ != nullptr ? clock_->NowMs() : platform::NowMs(); }

std::string UsbDevice::SerialForReport() const { return device::NarrowFromWide(SerialText()); }

std::string UsbDevice::OpenedPathText() const {
  std::wstring path = DevicePath();
  if (path.empty()) path = BulkPath();
  return device::NarrowFromWide(path);
}

void UsbDevice::SetEventCallback(DeviceEventCallback callback, void* user_data) {
  sink_.SetEventCallback(callback, user_data);
}

// ---- Open, close and the admission checks ----

int UsbDevice::Open(const std::wstring& path) {
  std::lock_guard control(control_mutex_);
  // Both flags are cleared before the device is opened, so that a power report of the previous
  // frame is not taken for this one's, and one that arrives during the open is kept.
  power_reported_.store(false);
  power_sufficient_.store(false);
  const int result = OpenDevice(path);
  const std::string path_text = device::NarrowFromWide(path);
  if (result != 0) {
    ReportLogPrintf("[ERROR]Open device of [%s] failed:%d at %s\n", path_text.c_str(), result,
                    GetTimeStampString().c_str());
    return result;
  }
  ReportLogPrintf("[DeviceConnected:%s, at:%s \n [path:%s]]\n", SerialForReport().c_str(),
                  GetTimeStampString().c_str(), path_text.c_str());
  LogCurrentDevice();
  // A bulk-only open asks for the description itself.
  if (!IsBulkOnlyPath(path)) ReadProperties();
  {
    // The step is reset before the state becomes kDeviceOpenning. PollState advances the checks
    // only in that state, so in the other order a poll from another thread could find the previous
    // frame's kStepOk and declare the new frame working without any check.
    std::lock_guard state(state_mutex_);
    check_step_ = kStepGettingProperty;
  }
  SetModeValue(1);
  {
    std::lock_guard state(state_mutex_);
    device_state_ = kDeviceOpenning;
  }
  PollState();
  return 0;
}

bool UsbDevice::AnySideOpen() { return IsHidHandleOpen() || Channel().IsDeviceOpen(); }

int UsbDevice::OnDeviceDisconnected() {
  std::lock_guard control(control_mutex_);
  // The close forgets the frame's identity: the cancel event names the frame that went.
  const std::string serial = SerialForReport();
  if (PollState() == kDeviceClosed) {
    // Nothing to report; but a read failure may have given 4 with the frame still
    // held, or the bulk side may be retrying its open: stop it all the same, and end
    // a sampling (a request left on would make the next one after a new Open a no-op).
    Close();
    CancelLocked(serial);
    return 0;
  }
  ReportLogPrintf("[DeviceDisconnected:%s, at %s \n [Path:%s]]\n", serial.c_str(),
                  GetTimeStampString().c_str(), OpenedPathText().c_str());
  Close();
  CancelLocked(serial);
  SetState(kDeviceClosed);
  return 0;
}

// With neither the HID nor the bulk side open, the state is forced to closed. Otherwise only
// kDeviceOpenning is moved on; a closed or plugout state set by a failed read stays as it is
// although a handle is still open.
int32_t UsbDevice::PollState() {
  const bool open = AnySideOpen();
  std::lock_guard state(state_mutex_);
  if (!open) {
    device_state_ = kDeviceClosed;
    return device_state_;
  }
  if (device_state_ == kDeviceOpenning) AdvanceChecks();
  return device_state_;
}

// Runs with state_mutex_ held by PollState. It loops so that one poll can pass several steps, and
// returns where it must wait for the device. A failed step returns too, leaving the state at
// kDeviceOpenning, so later polls come back to the same failed step and write no second report
// line.
void UsbDevice::AdvanceChecks() {
  for (;;) {
    switch (static_cast<CheckStep>(check_step_)) {
      case kStepOk:
        device_state_ = kDeviceWorking;
        return;
      case kStepGettingProperty: {
        // This wait has no time limit of its own, unlike the power wait below.
        if (!DescriptionReceived()) return;
        const uint16_t type_word = FirmwareWord();
        if (!IsFirmwareCompatible(type_word, FeatureBytes().data())) {
          check_step_ = kStepFirmwareIncompatible;
          ReportLogPrintf("[InCompatible] firmware incompatible:[0x%x]\n\n", type_word);
          return;
        }
        const std::string serial = SerialForReport();
        if (!IsSerialCompatible(serial)) {
          check_step_ = kStepSnIncompatible;
          ReportLogPrintf("[InCompatible] serial number incompatible:[%s]\n\n", serial.c_str());
          return;
        }
        check_step_ = kStepOpenningBulk;
        break;
      }
      case kStepOpenningBulk:
        if (!Channel().IsDeviceOpen()) return;
        // The power wait is timed from the poll that first sees the bulk side open, so a slow open
        // does not use it up.
        power_wait_start_ = Now();
        check_step_ = kStepCheckingPower;
        // A frame that cannot report its power would run into the time limit; setting both flags
        // lets the next step pass at once.
        if (!SupportsPowerReport()) {
          power_sufficient_.store(true);
          power_reported_.store(true);
        }
        break;
      case kStepCheckingPower:
        if (!power_reported_.load()) {
          if (platform::ElapsedMs(Now(), power_wait_start_) > power_wait_limit_ms_.load()) {
            check_step_ = kStepPowerFailed;
            ReportLogPrintf("[PowerFailed]\n\n");
          }
          return;
        }
        if (!power_sufficient_.load()) {
          check_step_ = kStepPowerFailed;
          ReportLogPrintf("[PowerFailed]\n\n");
          return;
        }
        check_step_ = kStepOk;
        break;
      case kStepSnIncompatible:
      case kStepFirmwareIncompatible:
      case kStepPowerFailed:
        return;
    }
  }
}

int32_t UsbDevice::SetState(int32_t state) {
  std::lock_guard lock(state_mutex_);
  const int32_t previous = device_state_;
  device_state_ = state;
  return previous;
}

int32_t UsbDevice::CurrentState() const {
  std::lock_guard lock(state_mutex_);
  return device_state_;
}

int32_t UsbDevice::CurrentCheckStep() const {
  std::lock_guard lock(state_mutex_);
  return check_step_;
}

int32_t UsbDevice::LastCheckResult() const {
  std::lock_guard lock(result_mutex_);
  return last_check_result_;
}

DeviceProperties UsbDevice::CurrentProperties() const {
  std::lock_guard lock(data_mutex_);
  return *current_properties_;
}

bool UsbDevice::SupportsPowerReport() const { return VersionModel().ReportsPowerState(); }

// Types 0x09 and 0x11 qualify only with a build word below 0x1000: type 0x09 with build 0x0FFF
// does, with 0x1000 it does not.
bool UsbDevice::IsRepowerType() const {
  const unsigned m = HardwareType();
  if (m >= 0x03 && m <= 0x07) return true;
  if (HardwareTypeIn(m, {0x10, 0x13, 0x12, 0x14, 0x18, 0x29, 0x22, 0x39})) return true;
  return HardwareTypeIn(m, {0x09, 0x11}) && BuildWord() < 0x1000;
}

// Sleeps on the calling thread. Both sampling starts call it with control_mutex_ held, so other
// control calls wait out the pause.
void UsbDevice::Repower() {
  SendCommand10On();
  platform::SleepMs(kRepowerPauseMs);
  SendCommand10Off();
}

// ---- Sampling requests ----

bool UsbDevice::StartFrameSampling(int32_t frames) {
  std::lock_guard control(control_mutex_);
  if (PollState() != kDeviceWorking) return false;
  if (frames < 1 || frames > kMaxSamplingFrames) {
    ReportLogPrintf("[ERROR]frame sampling of %d frames refused (1 to %d)\n", frames,
                    kMaxSamplingFrames);
    return false;
  }
  bool repower = false;
  {
    std::lock_guard frame(frame_mutex_);
    // A sampling already running counts as success and keeps its own frame count; the new number
    // is ignored.
    if (frame_request_.load()) return true;
    const int32_t last = LastCheckResult();
    // The frame is switched off and on only when the last verdict was a broken connection or
    // board, unlike a live sampling, which does it for each start on these types.
    repower = IsRepowerType() && (last == kCheckConnectionBroken || last == kCheckPcbBroken);
    // The properties as they are now: the description is in, but the device layer may
    // still be completing them (OnHardwareProperties rebuilds a running analyser).
    analyser_ = std::make_unique<AxisDataAnalyser>(CurrentProperties());
  }
  // Commands and the recorder's start go out with no mutex of this class held: the HID
  // reader holds the output mutex when it hands a frame to RecordRawData.
  if (repower) Repower();
  SendCommandBC();
  const std::string name = device::SafeFileNamePiece(SerialText());
  std::string path;
  // Without a usable name the path stays empty, and the sampling still runs and is judged.
  if (name.empty()) {
    ReportLogPrintf("[ERROR]serial number [%s] names no file: the sampled frames are not saved\n",
                    SerialForReport().c_str());
  } else {
    const std::string folder = ReportFolder();
    platform::MakeDirectories(folder);
    path = platform::JoinPath(folder, name + ".jyg");
  }
  StartRecording(path, frames + kSkipFrames);
  // The end count and path are set under the same lock as the request, so RecordRawData cannot see
  // the request on with the end of an earlier sampling. For 10 frames the end is 10 + kSkipFrames.
  std::lock_guard frame(frame_mutex_);
  recording_end_ = frames + kSkipFrames;
  sampling_path_ = path;
  frame_request_.store(true);
  return true;
}

void UsbDevice::CancelFrameSampling() {
  std::lock_guard control(control_mutex_);
  CancelLocked(SerialForReport());
}

// Called with control_mutex_ held. The cancel event goes out only if a sampling was on, but the
// recording is discarded either way. The serial is passed in because after a close it can no
// longer be read from the device.
void UsbDevice::CancelLocked(const std::string& serial) {
  std::lock_guard frame(frame_mutex_);
  if (frame_request_.load()) {
    sink_.RaiseEvent(kCancelFrameEvent, ExternalArray{ExternalValue(serial)});
  }
  frame_request_.store(false);
  DiscardRecording();
}

std::string UsbDevice::SamplingFilePath() const {
  std::lock_guard frame(frame_mutex_);
  return sampling_path_;
}

bool UsbDevice::StartLiveSampling() {
  std::lock_guard control(control_mutex_);
  if (PollState() != kDeviceWorking) return false;
  {
    std::lock_guard axis(axis_mutex_);
    // axis_mutex_ is released again before the commands go out; control_mutex_, still held, keeps
    // a second start or a stop from coming in meanwhile.
    if (axis_request_.load()) return true;
  }
  if (IsRepowerType()) Repower();
  SendCommandBC();
  const DeviceProperties p = CurrentProperties();
  // Negative counts become 0 here, since the cast would turn them into huge sizes.
  const auto count = [](int32_t n) { return static_cast<size_t>(std::max(0, n)); };
  std::lock_guard axis(axis_mutex_);
  live_leds_.assign(count(p.X) + count(p.Y), 0);
  // One level for each LED on each of its axes: with X 4, XAxis 3, Y 2 and YAxis 3 there are 6
  // LEDs and 4*3 + 2*3 = 18 levels.
  live_levels_.assign(count(p.X) * count(p.XAxis) + count(p.Y) * count(p.YAxis), 0);
  axis_request_.store(true);
  return true;
}

void UsbDevice::StopLiveSampling() {
  std::lock_guard control(control_mutex_);
  // RecordRawData holds this mutex while it hands on a live frame, so once this returns no further
  // live frame goes to the sink.
  std::lock_guard axis(axis_mutex_);
  axis_request_.store(false);
}

bool UsbDevice::StartUsbStateReport() {
  std::lock_guard control(control_mutex_);
  if (PollState() != kDeviceWorking) return false;
  std::lock_guard usb(usb_mutex_);
  // Only the window counts start afresh; the totals run on. Calling this while the report is on
  // restarts the window.
  window_reads_ = 0;
  window_failures_ = 0;
  last_usb_state_time_ = Now();
  usb_state_report_.store(true);
  return true;
}

void UsbDevice::StopUsbStateReport() {
  std::lock_guard control(control_mutex_);
  std::lock_guard usb(usb_mutex_);
  usb_state_report_.store(false);
}

// ---- Per frame ----

bool UsbDevice::ZeroLedValues() const { return VersionModel().IsHwType19Group(); }

bool UsbDevice::UnpackHandedOn(const uint8_t* frame, int length, std::vector<int>* leds,
                               std::vector<int>* levels) {
  const bool ok = UnpackFrame(frame, length, leds, levels);
  // These types' LED values mean nothing to the analysis: zeros are handed on.
  if (ZeroLedValues()) std::fill(leds->begin(), leds->end(), 0);
  return ok;
}

void UsbDevice::RaiseFrameData(const std::string& serial, const std::vector<int>& leds,
                               const std::vector<int>& levels) {
  // OnHardwareProperties replaces the sink's properties under the same mutex, so they do not
  // change in the middle of handing on a frame.
  std::lock_guard data(data_mutex_);
  sink_.RaiseFrameData(serial, leds, levels);
}

// The caller holds frame_mutex_ and has checked that analyser_ is set. The result is stored, and
// its mutex released, before the event is raised, so a receiver that asks for LastCheckResult gets
// this verdict.
void UsbDevice::RaiseVerdict(const std::string& serial) {
  const CheckResult result = analyser_->Judge();
  {
    std::lock_guard lock(result_mutex_);
    last_check_result_ = result.state;
  }
  ReportLogPrintf("CheckResult:[%s],%s\n", serial.c_str(), CheckResultText(result).c_str());
  sink_.RaiseEvent(kPcbStateEvent,
                   ExternalArray{ExternalValue(serial), ExternalValue(result.state),
                                 ExternalValue(result.side), ExternalValue(result.axis),
                                 ExternalValue(result.number)});
}

// Each path through here gives the frame to the recorder once. It is then handed on at most once:
// to the sampling if that uses it, else to the live sampling, else to a plain recording. Frames
// that a sampling skips at its start can therefore still be shown live.
void UsbDevice::RecordRawData(const uint8_t* frame, int length) {
  bool used = false;
  if (frame_request_.load()) {
    std::lock_guard lock(frame_mutex_);
    if (frame_request_.load()) {
      const int seen_before = SeenCount();
      UsbKVScreenWithLog::RecordRawData(frame, length);
      const int seen = SeenCount();
      const int recorded = RecordedCount();
      std::string serial;
      // A frame the recorder left out (too short) is neither analysed nor shown.
      if (seen != seen_before && seen > kSkipFrames && recorded + kSkipFrames <= recording_end_) {
        serial = SerialForReport();
        if (UnpackHandedOn(frame, length, &frame_leds_, &frame_levels_)) {
          if (analyser_) analyser_->AddFrame(frame_leds_, frame_levels_);
          RaiseFrameData(serial, frame_leds_, frame_levels_);
        }
        used = true;
      }
      // For a sampling of 10 frames, recording_end_ is 10 + kSkipFrames: frames are used while
      // RecordedCount() is at most 10, and the request ends with the verdict when it reaches 10.
      // The request is cleared first, so the verdict is raised once.
      if (recorded + kSkipFrames >= recording_end_) {
        frame_request_.store(false);
        if (serial.empty()) serial = SerialForReport();
        if (analyser_) RaiseVerdict(serial);
      }
    } else {
      // The sampling ended while this thread waited for the mutex; the recorder still gets the
      // frame.
      UsbKVScreenWithLog::RecordRawData(frame, length);
    }
  } else {
    UsbKVScreenWithLog::RecordRawData(frame, length);
  }
  if (used) return;

  if (axis_request_.load()) {
    std::lock_guard lock(axis_mutex_);
    if (axis_request_.load()) {
      const std::vector<int> none;
      const std::string serial = SerialForReport();
      if (UnpackHandedOn(frame, length, &live_leds_, &live_levels_)) {
        RaiseFrameData(serial, live_leds_, live_levels_);
      } else {
        // A frame that cannot be unpacked is still announced to the live side, with empty lists.
        RaiseFrameData(serial, none, none);
      }
      used = true;
    }
  }
  if (used) return;

  // A plain recording (not a sampling) shows the frames it keeps.
  if (IsRecording() && SeenCount() > kSkipFrames) {
    std::vector<int> leds, levels;
    if (UnpackHandedOn(frame, length, &leds, &levels)) RaiseFrameData(SerialForReport(), leds, levels);
  }
}

void UsbDevice::OnRecordCompleted(const std::string& serial) {
  sink_.RaiseEvent(kFrameDataEvent,
                   ExternalArray{ExternalValue(serial), ExternalValue("Completion")});
}

void UsbDevice::OnDataRateState(int state) {
  CUsbKVScreen::OnDataRateState(state);
  if (state == 0 || state == 3) {
    power_sufficient_.store(true);
  } else if (state == 1 || state == 2) {
    power_sufficient_.store(false);
  } else {
    bad_power_value_.Log("[UsbDevice] power state %d from the device layer is out of range; "
                         "ignored",
                         state);
  }
  // Stored after the sufficiency flag, because AdvanceChecks reads that flag as soon as it sees a
  // report.
  power_reported_.store(true);
}

// Equal error codes are counted as a run, so that a lasting failure does not flood the report.
// With errors 5, 5, 7 the count reaches 2, and the 7 writes a summary of the run of 5 before it
// starts its own run at 1. Good reads in between do not end a run.
void UsbDevice::OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error) {
  CUsbKVScreen::OnBulkReadResult(ok, buffer, size, error);
  std::lock_guard usb(usb_mutex_);
  if (!ok) {
    ++window_failures_;
    ++total_failures_;
    const std::string serial = SerialForReport();
    if (error == last_read_error_) {
      // The count stops at its maximum instead of overflowing.
      if (same_error_count_ < INT32_MAX) ++same_error_count_;
    } else {
      if (same_error_count_ > 0) {
        ReportLogPrintf("[Readfailed] %s: cur error:%d, last error:(%d,%s) count: %d, at %s\n",
                        serial.c_str(), error, last_read_error_,
                        platform::Win32ErrorName(static_cast<uint32_t>(last_read_error_)),
                        same_error_count_, last_error_time_.c_str());
      }
      last_error_time_ = GetTimeStampString();
      last_read_error_ = error;
      same_error_count_ = 1;
    }
    // The first kReadFailLines failures of a run each get a line, after that only each
    // kReadFailLineEvery-th one, with the count.
    if (same_error_count_ <= kReadFailLines) {
      ReportLogPrintf("[Readfailed] %s: error:%d\n", serial.c_str(), error);
    } else if (same_error_count_ % kReadFailLineEvery == 0) {
      ReportLogPrintf("[Readfailed] %s: error:%d (%d times)\n", serial.c_str(), error,
                      same_error_count_);
    }
    // Takes state_mutex_ while usb_mutex_ is held, so code that holds state_mutex_ must not take
    // usb_mutex_. The state changes without closing the device; OnDeviceDisconnected does the
    // closing, also when it finds the state closed already.
    SetState(error == kErrorDeviceGone || error == kErrorDeviceNotConnected ? kDevicePlugout
                                                                            : kDeviceClosed);
  }
  // Failed reads count here too: 8 good and 2 failed reads give 10 reads and 2 failures.
  ++window_reads_;
  ++total_reads_;
  if (!usb_state_report_.load()) return;
  const uint32_t now = Now();
  // The period is checked only when a read result arrives, so without reads no state event is
  // raised.
  if (platform::ElapsedMs(now, last_usb_state_time_) <= kUsbStatePeriodMs) return;
  sink_.RaiseEvent(kUsbStateEvent,
                   ExternalArray{ExternalValue(SerialForReport()), ExternalValue(window_failures_),
                                 ExternalValue(window_reads_), ExternalValue(total_failures_),
                                 ExternalValue(total_reads_)});
  last_usb_state_time_ = now;
  window_reads_ = 0;
  window_failures_ = 0;
}

void UsbDevice::ProcessAxisValues(const AxisScanBlock* blocks, int count) {
  CUsbKVScreen::ProcessAxisValues(blocks, count);
  if (!axis_request_.load() || blocks == nullptr || count <= 0) return;
  std::lock_guard axis(axis_mutex_);
  if (!axis_request_.load()) return;
  if (count > kMaxAxisBlocks) {
    bad_axis_block_.Log("[UsbDevice] %d axis blocks in one frame; the first %d are reported",
                        count, kMaxAxisBlocks);
    count = kMaxAxisBlocks;
  }
  // The event carries the serial, the number of x values, the number of y values, then all x and
  // all y values as start and length pairs. An x block with runs (3,2) and (10,1) and a y block
  // with (5,4) give 4, 2, 3, 2, 10, 1, 5, 4 after the serial. The two numbers count values, not
  // runs.
  std::vector<int32_t> x_values, y_values;
  for (int i = 0; i < count; ++i) {
    const AxisScanBlock& block = blocks[i];
    if (block.kind != 0 && block.kind != 1) continue;
    std::vector<int32_t>& out = block.kind == 0 ? x_values : y_values;
    int runs = block.run_count;
    // Limits the index into block.runs; a negative count needs no care, since the loop below then
    // does not run.
    if (runs > kAxisScanMaxRuns) {
      bad_axis_block_.Log("[UsbDevice] axis block with %d runs; the first %d are reported", runs,
                          kAxisScanMaxRuns);
      runs = kAxisScanMaxRuns;
    }
    for (int r = 0; r < runs; ++r) {
      out.push_back(block.runs[r].start);
      out.push_back(block.runs[r].length);
    }
  }
  ExternalArray values;
  values.reserve(3 + x_values.size() + y_values.size());
  values.emplace_back(SerialForReport());
  values.emplace_back(static_cast<int32_t>(x_values.size()));
  values.emplace_back(static_cast<int32_t>(y_values.size()));
  for (int32_t v : x_values) values.emplace_back(v);
  for (int32_t v : y_values) values.emplace_back(v);
  sink_.RaiseEvent(kAxisDataEvent, values);
}

void UsbDevice::OnHardwareProperties(const ::DeviceProperties& properties) {
  // The base class goes first, because the record below is built from this object and not from the
  // argument.
  CUsbKVScreen::OnHardwareProperties(properties);
  const DeviceProperties record = MakeDeviceProperties(*this);
  {
    // A sampling started between the description and its completed properties would
    // judge no frame (their sizes differ): its analyser starts again with these.
    std::lock_guard frame(frame_mutex_);
    if (analyser_) analyser_ = std::make_unique<AxisDataAnalyser>(record);
  }
  std::lock_guard data(data_mutex_);
  *current_properties_ = record;
  sink_.SetProperties(record);
}

// ---- Report lines ----

void UsbDevice::LogCurrentDevice() {
  const uint16_t type_word = FirmwareWord();
  char firmware[32];
  // Type word 0x0312 with build 0x0045 is written as 3.12.0045.
  std::snprintf(firmware, sizeof(firmware), "%x.%02X.%04X", type_word >> 8, type_word & 0xFF,
                BuildWord());
  ReportLogPrintf("[CurrentDevice: SN:[%s], Firmware:[%s]\n", SerialForReport().c_str(), firmware);
  std::wstring path = DevicePath();
  if (path.empty()) path = BulkPath();
  LogUsbTree(path);
}

void UsbDevice::LogUsbTree(const std::wstring& path) {
  std::vector<std::string> nodes;  // from the device's parent up
  auto topology = platform::TopologyBackend();
  uint32_t node = device::GetParentDevInst(path);
  // The walk ends at a node of 0 or at the depth limit, and starts at the parent, so the device
  // itself is not listed.
  while (node != 0 && static_cast<int>(nodes.size()) < kMaxTreeDepth) {
    std::wstring description, id;
    const std::string d =
        topology->NodeDescription(node, &description) ? TreeNodeText(description) : "Unknown Product";
    const std::string i =
        topology->NodeDeviceId(node, &id) ? TreeNodeText(id) : "Unknown Device ID";
    nodes.push_back(d + " ## " + i);
    node = topology->ParentNode(node, nullptr);
  }
  ReportLogPrintf("[USB Tree: ]\n");
  std::string prefix;
  // Written from the root down with one more dash for each level: three nodes give "-", "--" and
  // "---" before their texts.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    prefix += '-';
    ReportLogPrintf("%s%s\n", prefix.c_str(), it->c_str());
  }
  ReportLogPrintf("\n");
}

void UsbDevice::LogCurrentState() {
  const int32_t state = PollState();
  const int32_t step = CurrentCheckStep();
  const std::string serial = SerialForReport();
  ReportLogPrintf("[LogCurrentState] SN: %s, state:%s, preparing:%s\n", serial.c_str(),
                  DeviceStateText(state), CheckStepText(step));
  int32_t last_error = 0, same = 0, failures = 0, reads = 0;
  std::string error_time;
  {
    // The counts are copied together under the mutex, so they belong to one moment, and the lines
    // are written after it is released.
    std::lock_guard usb(usb_mutex_);
    last_error = last_read_error_;
    same = same_error_count_;
    failures = total_failures_;
    reads = total_reads_;
    error_time = last_error_time_;
  }
  if (same > 0) {
    ReportLogPrintf("  [Readfailed] with error:(%d,%s) count: %d, at %s\n", last_error,
                    platform::Win32ErrorName(static_cast<uint32_t>(last_error)), same,
                    error_time.c_str());
  }
  // A single failure in all gets no line here; the pair shows failures first, then all reads.
  if (failures > 1) {
    ReportLogPrintf("  [UsbState] read failed on total:(%d,%d) at %s\n", failures, reads,
                    GetTimeStampString().c_str());
  }
  ReportLogPrintf("[LogCurrentState done]\n");
}

}  // namespace JY_ANE
