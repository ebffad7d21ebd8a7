// The bulk data channel: opening, the four threads, the frame ring, history and
// raw-data log, idle pacing. Packet classification (ReadBulkPackets and its
// dispatch) is in BulkPacketClassification.cpp, frame decoding in
// BulkFrameDecoding.cpp.
#include "device/screen/BulkDataChannel.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/base/RuntimeTimings.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

using device::LogDeviceError;

constexpr uint32_t kKindHostDecodedFrame = 0x11223344;

std::string SerialUtf8(const CUsbKVScreen* owner) {
  return owner ? platform::WideToUtf8(owner->SerialText()) : std::string();
}

// A missing or unreadable value gives the default silently, while one outside the bounds gives the
// default and a log line. It is not pulled to the nearest bound: with low 3 and default 6, a
// stored 2 yields 6.
uint32_t BoundedSetting(const platform::RegistryKey& key, const char* name, uint32_t def, uint32_t low,
                 uint32_t high) {
  uint32_t value = def;
  if (key.ReadDword(name, &value) != platform::RegistryResult::kOk) return def;
  if (value < low || value > high) {
    LogDeviceError("registry value %s = %u is outside %u..%u; %u is used\n", name, value, low, high,
             def);
    return def;
  }
  return value;
}

}  // namespace

// A key that cannot be opened leaves the struct's own member defaults. The defaults passed below
// repeat those numbers, so a change to one must be made to the other, or a machine without the key
// behaves differently from one with an empty key.
BulkChannelSettings BulkChannelSettings::FromRegistry() {
  BulkChannelSettings s;
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, "software\\ondrel",
                                  &key) != platform::RegistryResult::kOk) {
    return s;
  }
  s.max_buffer_length = BoundedSetting(key, "max_buffer_length", 0x10000, 0x800, 0x40000);
  s.queue_length = BoundedSetting(key, "max_buffer_queue_length", 6, 3, 64);
  s.cali_count_frames = BoundedSetting(key, "cali_count_frames", 50, 0, 0x7FFFFFFF);
  s.log_raw_data_flag = BoundedSetting(key, "log_raw_data_flag", 0, 0, 0xFFFFFFFF);
  // The upper bound of 0xFFFF keeps the unsigned value well inside int32_t, so the cast cannot
  // turn it negative.
  s.light_error_threshold =
      static_cast<int32_t>(BoundedSetting(key, "light_error_thredhold", 8, 1, 0xFFFF));
  return s;
}

BulkDataChannel::BulkDataChannel(CUsbKVScreen* owner)
    : BulkDataChannel(owner, BulkChannelSettings::FromRegistry()) {}

BulkDataChannel::BulkDataChannel(CUsbKVScreen* owner, const BulkChannelSettings& settings)
    : owner_(owner), settings_(settings) {
  // Settings handed in directly have not passed BoundedSetting, so they are bounded here, and by
  // clamping: a queue length of 2 becomes 3, where the registry path would have taken 6. The
  // buffer sizes below rely on these limits.
  settings_.max_buffer_length = std::clamp<uint32_t>(settings_.max_buffer_length, 0x800, 0x40000);
  settings_.queue_length = std::clamp<uint32_t>(settings_.queue_length, 3, 64);
  if (settings_.light_error_threshold <= 0) settings_.light_error_threshold = 8;
  const size_t len = settings_.max_buffer_length;
  // Each slot has four bytes more than the longest payload, for the kind word QueueFrame puts in
  // front. At the default 0x10000 a slot is 0x10004 bytes.
  slots_.assign(settings_.queue_length, std::vector<uint8_t>(len + 4, 0));
  slot_lengths_.assign(settings_.queue_length, 0);
  history_.assign(kHistoryEntries, std::vector<uint8_t>());
  history_lengths_.assign(kHistoryEntries, 0);
  read_buffer_.assign(len, 0);
  // This must have the size of a slot, because HandOverQueuedFrames swaps the two buffers; a
  // smaller one would enter the ring and be overrun by a later full-length frame.
  current_.assign(len + 4, 0xFF);
  previous_.assign(len + 4, 0xFF);
  value_words_.assign(len / 4 + 2, 0);
  mode_record_.assign(kScanModeRecordBytes, 0);
  light_error_threshold_.store(settings_.light_error_threshold);
  auto_scaler_ = std::make_unique<AutoScaler>();
  if (settings_.log_raw_data_flag != 0) OpenRawLog();
  // The monotonic clock resolves far below a millisecond, so the whole-millisecond
  // resolution is 0 and the idle interval stays as set.
  timer_resolution_ = 0;
}

BulkDataChannel::~BulkDataChannel() {
  // Stop joins the data and processing threads first, so neither can still be using the log file
  // when it is closed.
  Stop();
  if (raw_log_) std::fclose(raw_log_);
}

std::wstring BulkDataChannel::DeviceFileName() const {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_file_name_;
}

bool BulkDataChannel::IsDeviceOpen() const {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_ != nullptr && device_->IsOpen();
}

// The caller gets its own reference, so a CloseDevice on another thread can drop the channel's
// pointer while a write or cancel is under way without destroying the object beneath it.
std::shared_ptr<platform::BulkChannel> BulkDataChannel::Device() const {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_;
}

void BulkDataChannel::CloseDevice() {
  std::shared_ptr<platform::BulkChannel> old;
  {
    // The pointer is detached under the mutex and closed after the mutex is released. A Close that
    // takes long therefore blocks no caller of Device or IsDeviceOpen, and the device mutex stays
    // a leaf.
    std::lock_guard<std::mutex> lock(device_mutex_);
    old.swap(device_);
  }
  if (old) old->Close();
}

int BulkDataChannel::WriteBulk(const uint8_t* data, size_t length) {
  auto device = Device();
  if (!device) return platform::kBulkErrorInvalidHandle;
  return device->Write({data, length}, nullptr);
}

int BulkDataChannel::ResetPipe() {
  auto device = Device();
  if (!device) return platform::kBulkErrorInvalidHandle;
  return device->ResetPipe();
}

void BulkDataChannel::CancelIo() {
  auto device = Device();
  if (device) device->CancelAll();
}

bool BulkDataChannel::OpenDevice(int tries) {
  const std::wstring name = DeviceFileName();
  // The stop flag counts on the data thread alone. Stop leaves it set, and Open and Reconnect
  // reach this method before it is cleared, so heeding it on their threads would make each
  // reopening after a Stop fail at once.
  const bool on_data_thread = data_thread_.IsCurrent();
  for (int i = 0; i < tries; ++i) {
    if (on_data_thread && stop_.load()) return false;
    uint32_t error = platform::kBulkErrorFileNotFound;
    std::shared_ptr<platform::BulkChannel> device;
    // An opener set on this channel wins over the process-wide factory, and libusb is used when
    // neither exists. The choice is made anew on each try.
    if (opener_) {
      device = opener_(name, &error);
    } else if (auto factory = platform::BulkFactory()) {
      device = factory(name, &error);
    } else {
      device = platform::OpenLibusbBulkChannel(name, &error);
    }
    if (device) {
      {
        std::lock_guard<std::mutex> lock(device_mutex_);
        device_ = std::move(device);
      }
      wake_.Reset();
      wake_valid_.store(true);
      return true;
    }
    last_error_.store(static_cast<int>(error));
    // The pause after a failure; a stop cuts it short.
    const uint32_t pause = device::CurrentRuntimeTimings().retry_ms;
    // The pause is slept in steps of at most 10 ms so that the data thread notices a stop quickly:
    // a retry_ms of 25 gives sleeps of 10, 10 and 5. It also follows the last failed try, so a
    // false return comes after the pause.
    for (uint32_t waited = 0; waited < pause && !(stop_.load() && on_data_thread);
         waited += 10) {
      platform::SleepMs(std::min<uint32_t>(10, pause - waited));
    }
  }
  return false;
}

// A thread that has returned from its function still has to be joined before its object can be
// started again. A running thread is left alone, since joining it would block, and so is the
// calling thread, which cannot join itself.
void BulkDataChannel::JoinEndedDataThread() {
  if (data_thread_.Joinable() && !data_thread_.IsRunning() && !data_thread_.IsCurrent()) {
    data_thread_.Join();
  }
}

bool BulkDataChannel::Open(const std::wstring& path, bool with_processing) {
  last_error_.store(-1);
  if (owner_ == nullptr) {
    LogDeviceError("the parent is NULL\n");
    return false;
  }
  JoinEndedDataThread();
  with_processing_ = with_processing;
  retry_stop_.store(false);
  CloseDevice();
  {
    std::lock_guard<std::mutex> lock(device_mutex_);
    // The name is written under the device mutex because DeviceFileName copies it under the same
    // mutex, possibly from another thread.
    device_file_name_ = path + platform::kBulkDeviceSuffix;
  }
  owner_->SetBulkPath(path);
  if (!OpenDevice(1)) return false;
  if (!StartThreads(true)) return false;
  owner_->ReadProperties();
  return true;
}

bool BulkDataChannel::StartProcessingThread() {
  if (processing_thread_.Joinable()) {
    // The processing thread can outlive a data thread that ended on a read failure, so a later
    // Reconnect finds it running and keeps it together with the frames still in the ring.
    if (processing_thread_.IsRunning()) return true;  // still serving the ring
    processing_thread_.Join();
  }
  // A stop signal left from an earlier run would end the new thread at its first wait, so it is
  // cleared before the start.
  processing_stop_.Reset();
  if (!processing_thread_.Start([this] { ProcessQueuedFrames(); }, "bulk-process")) return false;
  processing_thread_.SetPriority(platform::ThreadPriority::kTimeCritical);
  return true;
}

// The stop flag and the stop event are cleared before the thread exists, or it could end at once
// on an old request. On a false return the owner may still be marked as running; StartThreads and
// Reconnect answer with FailStart, which takes that back.
bool BulkDataChannel::StartDataThread() {
  stop_.store(false);
  JoinEndedDataThread();
  if (data_thread_.Joinable()) return false;  // a running data thread is not started twice
  data_stop_.Reset();
  owner_->SetChannelRunning(true);
  // Set ahead of the start, so IsDataThreadRunning is already true when the thread executes its
  // first instruction, and withdrawn if the start fails.
  data_running_.store(true);
  if (!data_thread_.Start([this] { ReadBulkPackets(); }, "bulk-data")) {
    data_running_.store(false);
    return false;
  }
  data_thread_.SetPriority(platform::ThreadPriority::kTimeCritical);
  return true;
}

bool BulkDataChannel::StartThreads(bool data_thread_too) {
  // The processing thread comes first, so that a reader for the ring has been started by the time
  // the data thread can queue a frame.
  if (with_processing_ && !StartProcessingThread()) {
    FailStart("create data thread fail\n");
    return false;
  }
  if (data_thread_too && !StartDataThread()) {
    FailStart("create proc thread fail\n");
    return false;
  }
  return true;
}

// This signals the threads without joining them, as it can run on the retry thread, which Stop
// waits for. Closing the device here also ends the use of it by a data thread that is still
// winding down.
void BulkDataChannel::FailStart(const char* message) {
  last_error_.store(platform::kBulkErrorGenFailure);
  LogDeviceError("%s", message);
  stop_.store(true);
  owner_->SetChannelRunning(false);
  data_stop_.Set();
  processing_stop_.Set();
  // The threads end by themselves on the events; Stop joins them.
  CloseDevice();
  wake_valid_.store(false);
}

// Used by OpenWithRetry for the first try and by RetryThread for the later ones. Until the
// interface path is found nothing on the channel has changed; from then on the old device is
// closed, and a failure leaves the channel without one.
bool BulkDataChannel::Reconnect() {
  std::wstring prefix;
  if (!owner_->ReadSerialPrefixText(&prefix)) {
    ErrorLogImpl::Instance().Write("get dev serial from parent fail\n");
    return false;
  }
  // The fourteenth character is passed on as its character code, not as a digit: '2' arrives as
  // 0x32. The size check keeps a shorter prefix from being read past its end and leaves the level
  // as it was.
  if (prefix.size() > 13) owner_->SetProtocolLevel(static_cast<uint16_t>(prefix[13]));
  std::wstring path;
  if (!owner_->FindBulkInterfacePath(&path)) {
    ErrorLogImpl::Instance().Write("search guid by sn fail\n");
    return false;
  }
  JoinEndedDataThread();
  CloseDevice();
  owner_->SetBulkPath(path);
  {
    std::lock_guard<std::mutex> lock(device_mutex_);
    device_file_name_ = path + platform::kBulkDeviceSuffix;
  }
  if (!OpenDevice(1)) {
    ErrorLogImpl::Instance().Write("reconnect server fail\n");
    return false;
  }
  if (with_processing_ && !StartProcessingThread()) {
    FailStart("create data thread fail\n");
    return false;
  }
  stop_.store(false);
  link_dead_.store(false);
  owner_->SendCommandBC();
  if (!StartDataThread()) {
    FailStart("create proc thread fail\n");
    return false;
  }
  return true;
}

void BulkDataChannel::PostOpenNotice(int code, bool as_text, bool as_list, int32_t value) {
  const std::wstring serial = owner_->SerialText();
  if (as_text) NotificationCenter::Instance().PostWideText(1, code, serial.c_str());
  if (as_list) {
    NotificationCenter::Instance().PostList(
        1, code, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(value, true)});
  }
}

bool BulkDataChannel::OpenWithRetry(bool with_processing) {
  last_error_.store(-1);
  if (owner_ == nullptr) return false;
  with_processing_ = with_processing;
  retry_stop_.store(false);
  if (Reconnect()) {
    PostOpenNotice(0, true, false, 0);
    ErrorLogImpl::Instance().Write(" open bulk device of %s ok\n", SerialUtf8(owner_).c_str());
    last_error_.store(0);
    return true;
  }
  LogDeviceError("open bulk device fail, retry...\n");
  PostOpenNotice(2, true, false, 0);
  if (retry_thread_.Joinable()) retry_thread_.Join();
  // A signal still standing would make RetryThread leave at its first wait with notice 3, without
  // one attempt.
  retry_stop_event_.Reset();
  if (!retry_thread_.Start([this] { RetryThread(); }, "bulk-retry")) {
    LogDeviceError("create retry thread fail:%d\n", last_error_.load());
  }
  return false;
}

// The wait on the stop event doubles as the pause between attempts, so Stop does not have to sit
// out retry_ms. The thread ends in one of two ways: notice 0 after a successful Reconnect, or
// notice 3 after a stop.
void BulkDataChannel::RetryThread() {
  int attempts = 0;
  bool noticed = false;
  while (!retry_stop_.load()) {
    if (retry_stop_event_.Wait(device::CurrentRuntimeTimings().retry_ms) || retry_stop_.load()) {
      PostOpenNotice(3, true, true, 0);
      return;
    }
    if (Reconnect()) {
      PostOpenNotice(0, true, true, 0);
      ErrorLogImpl::Instance().Write(" open bulk device of %s ok\n", SerialUtf8(owner_).c_str());
      return;
    }
    // The count restarts after every 60 failures, so the timeout line is logged again each time,
    // while notice 1 goes out once per run of the thread. With a retry_ms of 1000 that is a line
    // about once a minute, plus the time the attempts take.
    if (++attempts >= kRetryNoticeAt) {
      if (!noticed) {
        noticed = true;
        PostOpenNotice(1, false, true, static_cast<int32_t>(owner_->QueryDriverProblem()));
      }
      LogDeviceError(" open bulk device of %s timeout\n", SerialUtf8(owner_).c_str());
      attempts = 0;
    }
  }
  PostOpenNotice(3, true, true, 0);
}

void BulkDataChannel::Stop() {
  // Either thread would end up joining itself below and wait forever.
  if (data_thread_.IsCurrent() || processing_thread_.IsCurrent()) {
    LogDeviceError("the bulk channel cannot be stopped from its own thread\n");
    return;
  }
  retry_stop_.store(true);
  retry_stop_event_.Set();
  // The retry thread is joined before the others because its Reconnect can start both of them;
  // ended later, it could bring up a new data thread behind the joins below.
  if (retry_thread_.Joinable()) {
    ErrorLogImpl::Instance().Write("wait when stop the device here\n");
    retry_thread_.Join();
  }
  retry_stop_event_.Reset();
  with_processing_ = false;
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    // Cleared before the processing thread is told to end. Otherwise the data thread could still
    // take a light step and leave its segment output to a thread that is about to exit.
    serving_ = false;  // the data thread queues from now on
  }
  if (processing_thread_.Joinable()) {
    stop_.store(true);
    processing_stop_.Set();
    processing_thread_.Join();
  }
  if (data_thread_.Joinable()) {
    stop_.store(true);
    data_stop_.Set();
    wake_.Set();
    CancelIo();
    // Closing the device also ends a read that starts after the cancel; the data
    // thread sees the stop flag before it could open the device again.
    CloseDevice();
    data_thread_.Join();
  }
  wake_valid_.store(false);
  CloseDevice();
  // Frames read but not handed over before the stop are dropped with it.
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    read_index_ = write_index_ = 0;
    processing_busy_ = false;
    deferred_call_ = SegmentCall::kNone;
  }
  fault_timer_started_ = false;
  fault_count_ = 0;
  // The dump waits until the data and processing threads are joined, so the history is not
  // changing while it is written. The null check has to come first, since the hardware test calls
  // the owner.
  if (owner_ != nullptr && HardwareQualifiesForHistory()) DumpHistory();
  last_error_.store(0);
}

bool BulkDataChannel::HardwareQualifiesForHistory() const {
  return owner_->IsNewerThanHw03Fw17() != 0;
}

void BulkDataChannel::AddHistory(const uint8_t* frame, uint32_t n) {
  std::vector<uint8_t>& entry = history_[history_next_];
  // An entry gets its buffer at first use, so the full cost, 100 times 0x10000 bytes or about 6.5
  // MB at the default, arises after 100 frames and not at construction.
  if (entry.empty()) entry.assign(settings_.max_buffer_length, 0xFF);
  const uint32_t copy = std::min<uint32_t>(n, settings_.max_buffer_length);
  std::memcpy(entry.data(), frame, copy);
  history_lengths_[history_next_] = copy;
  history_next_ = (history_next_ + 1) % kHistoryEntries;
}

std::string BulkDataChannel::LogFolder() {
  const std::string folder = platform::JoinPath(platform::DataDir(), "log");
  platform::MakeDirectories(folder);
  return folder;
}

void BulkDataChannel::DumpHistory() {
  bool any = false;
  // With no frame recorded, the method returns before fopen with "wb" would empty the file of an
  // earlier run.
  for (uint32_t n : history_lengths_) any = any || n > 0;
  if (!any) return;
  const std::string path = platform::JoinPath(LogFolder(), "lastpackets.bin");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    LogDeviceError("cannot write %s\n", path.c_str());
    return;
  }
  for (int i = 0; i < kHistoryEntries; ++i) {
    if (history_lengths_[i] > 0) std::fwrite(history_[i].data(), 1, history_lengths_[i], file);
  }
  std::fclose(file);
}

void BulkDataChannel::OpenRawLog() {
  const std::string path = platform::JoinPath(LogFolder(), "rawdata.log");
  raw_log_ = std::fopen(path.c_str(), "wb");
  if (raw_log_ == nullptr) LogDeviceError("cannot write %s\n", path.c_str());
}

void BulkDataChannel::WriteRawLog(const uint8_t* packet, uint32_t n) {
  // A log that could not be opened is tried again with each packet. The flush after the write
  // hands each packet to the system, so it is not lost in the stdio buffer if the process ends
  // abruptly.
  if (raw_log_ == nullptr) OpenRawLog();
  if (raw_log_ == nullptr) return;
  std::fwrite(packet, 1, n, raw_log_);
  std::fflush(raw_log_);
}

int BulkDataChannel::FreeSlots() const {
  std::lock_guard<std::mutex> lock(ring_mutex_);
  const int q = static_cast<int>(settings_.queue_length);
  // Equal indexes mean an empty ring, so this case is answered apart: the formula below would give
  // 0. With 6 slots, read index 1 and write index 4 it gives (1 - 4 + 6) % 6 = 3. A completely
  // filled ring would look empty, which is why the writer has to stop earlier.
  if (read_index_ == write_index_) return q;
  return (static_cast<int>(read_index_) - static_cast<int>(write_index_) + q) % q;
}

int BulkDataChannel::QueuedFrames() const {
  std::lock_guard<std::mutex> lock(ring_mutex_);
  const int q = static_cast<int>(settings_.queue_length);
  return (static_cast<int>(write_index_) - static_cast<int>(read_index_) + q) % q;
}

void BulkDataChannel::QueueFrame(int n, const uint8_t* bytes, uint32_t kind) {
  const unsigned m = owner_->HardwareType();
  if ((m == 0x19 || m == 0x31) && (owner_->BuildWord() & 0x1000)) {
    const uint32_t now = platform::NowMs();
    // An acknowledgement restarts the one-second clock and is consumed by the exchange. Without
    // one, and while idle, the command goes out again once more than 1000 ms have passed, checked
    // as frames arrive and not by a timer.
    if (idle_ack_.exchange(false)) {
      idle_clock_ = now;
    } else if (idle_.load() && platform::ElapsedMs(now, idle_clock_) > 1000) {
      owner_->SendIdleCommand();
      idle_clock_ = now;
    }
  }
  if (n < 0 || static_cast<uint32_t>(n) > settings_.max_buffer_length) {
    bad_packet_.Log("frame of %d bytes does not fit a ring slot; dropped", n);
    return;
  }
  // Worked out before the ring mutex is taken, because it questions the owner and the ring mutex
  // must stay a leaf.
  const bool light_step_kind = TakesLightStepHere(kind);
  bool here = false;
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    // The turn: a processing thread that sleeps with nothing to do leaves the frame's
    // light step to this thread.
    here = light_step_kind && serving_ && !processing_busy_ && read_index_ == write_index_;
    if (!here) {
      std::vector<uint8_t>& slot = slots_[write_index_];
      // The kind goes in little-endian, so 0x11223344 is stored as 44 33 22 11, and the payload
      // starts at byte 4. The stored length counts both parts: a payload of 100 bytes is filed as
      // 104.
      device::PutLe32(slot.data(), kind);
      if (n > 0) std::memcpy(slot.data() + 4, bytes, static_cast<size_t>(n));
      slot_lengths_[write_index_] = static_cast<uint32_t>(n) + 4;
      write_index_ = (write_index_ + 1) % settings_.queue_length;
      processing_busy_ = true;
    }
  }
  if (here) {
    TakeLightStep(n, bytes, kind);
  } else {
    frame_ready_.Set();
  }
}

bool BulkDataChannel::TakesLightStepHere(uint32_t kind) const {
  if (kind != kKindHostDecodedFrame) return false;
  CUsbKVScreen& o = *owner_;
  const unsigned m = o.HardwareType();
  // Value words, extra data, ring blocks and the board check keep to the processing
  // thread, as do frames the panel computation may take.
  if (m == 0x07 || m == 0x12 || m == 0x16 || m == 0x17 || m == 0x39 || m == 0x40) return false;
  if (o.FirmwareWord() < 0x200 || !o.IsNewerThanHw03Fw17()) return false;
  return !(o.IsFirmwareLevel2() && o.PanelMath().IsInitialised());
}

void BulkDataChannel::TakeLightStep(int n, const uint8_t* bytes, uint32_t kind) {
  // The frame as a ring slot would hold it, in the current frame buffer, decoded as
  // the processing thread decodes a slot; only its segment output waits for that thread.
  device::PutLe32(current_.data(), kind);
  if (n > 0) std::memcpy(current_.data() + 4, bytes, static_cast<size_t>(n));
  light_step_here_ = true;
  // Cleared for each frame, so that a frame without segment output does not hand over the call of
  // the frame before.
  light_step_call_ = SegmentCall::kNone;
  owner_->OnBulkFrame(current_.data(), n + 4);
  light_step_here_ = false;
  if (light_step_call_ == SegmentCall::kNone) return;  // nothing for the parser: nobody wakes
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    // No earlier output can be overwritten here. The turn is taken while the busy flag is clear, a
    // deferred output sets that flag, and HandOverQueuedFrames clears it after the output has been
    // taken.
    deferred_call_ = light_step_call_;
    deferred_count_ = light_step_count_;
    processing_busy_ = true;
  }
  frame_ready_.Set();
}

void BulkDataChannel::QueueWrapped(const uint8_t* bytes, uint32_t n) {
  if (n > settings_.max_buffer_length) {
    bad_packet_.Log("wrapped frame of %u bytes does not fit a ring slot; dropped", n);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    // The bytes go to the start of the slot without a kind word in front, so the stored length is
    // n itself. A length of 0 still uses up a slot, which the hand-over then skips.
    if (n > 0) std::memcpy(slots_[write_index_].data(), bytes, n);
    slot_lengths_[write_index_] = n;
    write_index_ = (write_index_ + 1) % settings_.queue_length;
    processing_busy_ = true;
  }
  frame_ready_.Set();
}

// The status bits, the touch flag and both frame buffers are reset before serving_ is set. From
// that moment the data thread may take the turn and use the same state, so the reset must not move
// below it.
void BulkDataChannel::ProcessQueuedFrames() {
  {
    std::lock_guard<std::mutex> correction(correction_mutex_);
    shadows_.SetStatusBits(0);
  }
  touch_active_ = false;
  std::fill(current_.begin(), current_.end(), 0xFF);
  std::fill(previous_.begin(), previous_.end(), 0xFF);
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    serving_ = true;
  }
  for (;;) {
    const int which = platform::WaitAny({&processing_stop_, &frame_ready_}, platform::kInfinite);
    // Index 1 is the frame-ready event; anything else ends the thread, and frames still in the
    // ring are then left where they are.
    if (which != 1) break;
    processing_wakes_.fetch_add(1, std::memory_order_relaxed);
    HandOverQueuedFrames();
  }
  std::lock_guard<std::mutex> lock(ring_mutex_);
  serving_ = false;
}

void BulkDataChannel::ProcessQueuedFramesForTesting() {
  frame_ready_.Reset();
  HandOverQueuedFrames();
}

void BulkDataChannel::ServeRingForTesting(bool on) {
  std::lock_guard<std::mutex> lock(ring_mutex_);
  serving_ = on;
}

void BulkDataChannel::HandOverQueuedFrames() {
  // A light step's segment output first (it was deferred while the ring was empty),
  // then the frames queued when the hand-over starts (counted with the first one
  // taken), each taken under the ring mutex and handed over without it. A slot's
  // buffer is taken as it is: it becomes the current frame and the current frame's
  // buffer (of the same size) becomes the slot, which the next queued frame writes
  // over. The turn goes back to the data thread once the ring is empty.
  int count = -1;
  for (;;) {
    uint32_t length = 0;
    SegmentCall call = SegmentCall::kNone;
    int call_count = 0;
    {
      std::lock_guard<std::mutex> lock(ring_mutex_);
      if (deferred_call_ != SegmentCall::kNone) {
        call = deferred_call_;
        call_count = deferred_count_;
        deferred_call_ = SegmentCall::kNone;
      } else {
        if (count < 0) {
          const int q = static_cast<int>(settings_.queue_length);
          // Adding q keeps the result right after the write index has wrapped: with 6 slots, read
          // index 5 and write index 1, two frames wait, (1 - 5 + 6) % 6 = 2.
          count = (static_cast<int>(write_index_) - static_cast<int>(read_index_) + q) % q;
        }
        // Tested before the count, so that a pass which has taken its last frame and finds the
        // ring empty gives the turn back instead of leaving at the count check.
        if (read_index_ == write_index_) {  // done, or emptied by a stop
          processing_busy_ = false;
          break;
        }
        // The busy flag stays set on this way out, which keeps the data thread queueing behind the
        // frames that remain.
        if (count == 0) break;  // frames queued since: the frame-ready event is set
        --count;
        length = slot_lengths_[read_index_];
        current_.swap(slots_[read_index_]);
        read_index_ = (read_index_ + 1) % settings_.queue_length;
      }
    }
    if (call != SegmentCall::kNone) {
      std::lock_guard output(owner_->OutputMutex());
      CallSegmentOutput(call, call_count);
    } else if (length != 0) {
      owner_->OnBulkFrame(current_.data(), static_cast<int>(length));
    }
  }
}

void BulkDataChannel::CheckLinkThread() {
  while (!stop_.load()) {
    const uint32_t period = device::CurrentRuntimeTimings().link_check_ms;
    if (data_stop_.Wait(period)) break;
    if (stop_.load()) break;
    if (owner_->DeviceDataTransferState() == 3) continue;
    // The comparison is made once per period, so a stalled read is noticed after one to two
    // periods. With 3000 ms, a read that is 2000 ms old at one check passes and is caught at the
    // next, at 5000 ms.
    if (!read_pending_.load() ||
        platform::ElapsedMs(platform::NowMs(), read_clock_.load()) <= period) {
      continue;
    }
    const unsigned m = owner_->HardwareType();
    if (m == 0x40 || m == 0x22 || m == 0x39 || m == 0x35 || m == 0x33 || owner_->IsHwType19() ||
        owner_->IsHwType24() || owner_->IsHwType28() || owner_->IsHwType31()) {
      link_dead_.store(true);
      CancelIo();
    } else {
      owner_->ResetBulkPipe();
    }
  }
}

void BulkDataChannel::Pace() {
  if (!idle_.load()) return;
  // Whichever comes first ends the pause: a stop, the end of idling, or the interval. The first
  // two let the data thread react without waiting the interval out.
  platform::WaitAny({&data_stop_, &pacing_}, idle_interval_.load());
}

// The event is changed before the flag. When idling begins, a Pace that sees the flag set thus
// finds the old signal already cleared and really waits; when it ends, a waiting Pace is released
// at once.
void BulkDataChannel::SetIdle(bool on) {
  if (on == idle_.load()) return;
  if (on) {
    pacing_.Reset();
  } else {
    pacing_.Set();
  }
  idle_.store(on);
}

void BulkDataChannel::SetIdleFrameInterval(uint32_t ms) {
  // Rounds down: with a resolution of 15, an interval of 20 becomes 15, and one of 10 becomes 0,
  // which leaves no pause.
  if (timer_resolution_ > 0) ms -= ms % static_cast<uint32_t>(timer_resolution_);
  idle_interval_.store(ms);
}

void BulkDataChannel::SetLightErrorThreshold(int threshold) {
  if (threshold > 0) light_error_threshold_.store(threshold);
}

void BulkDataChannel::SetTimerResolutionForTesting(double resolution_ms) {
  timer_resolution_ = static_cast<int>(std::floor(resolution_ms - 0.5));
  if (timer_resolution_ > 0) SetIdleFrameInterval(idle_interval_.load());
}

size_t BulkDataChannel::SampleCount() const {
  return AutoScaler::SampleCount(MakeLightGeometry(*owner_));
}
