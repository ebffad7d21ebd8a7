// The screen's vendor bulk data channel.
//
// One channel belongs to one CUsbKVScreen (its owner) for the owner's whole life. It
// opens the frame's bulk interface, reads packets on the data thread and classifies
// them (ReadBulkPackets), files data frames into a small ring, and hands each frame
// to the owner's OnBulkFrame on the processing thread, which decodes it
// (ProcessFrame). It recovers when the interface disappears (retry thread) and when
// a read hangs (link check thread).
//
// States: closed -> opening (Open directly, or OpenWithRetry) -> running (data
// thread, optionally processing thread, optionally link check thread) -> stopped
// (Stop). A data thread that ends by itself (read failure) leaves the channel
// closed; it is joined by the next Stop, Open or the destructor.
//
// Locks: the owner's output mutex (geometry, light tables, parser slots) before the
// correction mutex; the ring and device mutexes are leaves. The data thread holds
// the output mutex while it checks and corrects a frame, never while it paces,
// records or queues it; the processing thread holds it for each frame it decodes.
//
// The frame turn: a measurement frame that the host decodes (kind 0x11223344 on the
// segment-word path) needs the processing thread only when it has something for the
// parser. While the processing thread sleeps with nothing queued, the data thread
// takes the frame's light step itself (light tables, force data, shadow extraction,
// status bits, signal fault: ProcessFrame as the processing thread would run it) and
// wakes the processing thread only to hand it the frame's segment words or release
// (OnValueWords), so a frame without shadows wakes nobody. The state of that step
// (current and previous frame, touch-active flag, counters, the extractor's words)
// belongs to whichever thread holds the turn, and the turn passes under the ring
// mutex only: the data thread takes it when a processing thread serves the ring and
// has no work (`processing_busy_` clear, ring empty) and gives it back by queueing;
// the processing thread gives it back when it has emptied the ring. Frames and their
// slot calls so keep arrival order whichever thread runs them.
//
// Threads and owners: the channel owns and joins all four of its threads. Stop,
// Open, OpenWithRetry and the destructor are called from one controlling thread;
// Stop from the data or processing thread is refused (logged).
//
// The frame ring: `queue_length` slots of `max_buffer_length` bytes. The writer
// (data thread) never lets it fill: while 2 or fewer slots are free it waits 10 ms
// instead of reading, so at most queue_length - 2 frames wait and none already read
// is dropped. A slot holds the kind word and the bytes that followed it in the
// packet (the packet as read), or, for a wrapped frame, the wrapped bytes as they are.
//
// Registry HKLM "software\ondrel", read once by the constructor: max_buffer_length
// (0x10000, kept within 0x800..0x40000), max_buffer_queue_length (6, 3..64),
// cali_count_frames (50), log_raw_data_flag (0), light_error_thredhold (8). A value
// outside its bounds takes the default and is logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/light/AmbientCorrection.h"
#include "device/light/AutoScaler.h"
#include "device/light/ShadowExtraction.h"
#include "platform/BulkChannel.h"
#include "platform/Event.h"
#include "platform/Thread.h"

class CUsbKVScreen;

// The record OnScanModeChange receives for a frame of kind 0x9A9A9A9A: the mode
// (32-bit), the entry count (16-bit), two zero bytes, then up to 128 entries of four
// bytes (a 16-bit word and two bytes), all little-endian.
inline constexpr size_t kScanModeMaxEntries = 128;
inline constexpr size_t kScanModeRecordBytes = 8 + 4 * kScanModeMaxEntries;

struct BulkChannelSettings {
  uint32_t max_buffer_length = 0x10000;
  uint32_t queue_length = 6;
  uint32_t cali_count_frames = 50;
  uint32_t log_raw_data_flag = 0;
  int32_t light_error_threshold = 8;

  // The registry's values, bounded as the header says.
  static BulkChannelSettings FromRegistry();
};

// Data-rate states reported through OnDataRateState.
enum BulkDataRateState { kDataRateHigh = 0, kDataRateMiddle = 1, kDataRateLow = 2, kDataRateNone = 3 };

class BulkDataChannel {
 public:
  static constexpr int kHistoryEntries = 100;
  static constexpr uint32_t kSegmentWordBytes = 0x8000;
  static constexpr uint32_t kSegmentRecordBytes = 0x58400;
  static constexpr uint32_t kSmallReadBytes = 2048;
  static constexpr int kReopenTries = 10;
  static constexpr int kRetryNoticeAt = 60;
  static constexpr uint32_t kIdleInterval = 20;
  static constexpr uint32_t kSignalFaultDelayMs = 10000;
  static constexpr int kSignalFaultFrames = 1000;

  // Opens a bulk channel by path; 0 with the channel, else null and an error.
  using Opener = std::function<std::shared_ptr<platform::BulkChannel>(const std::wstring& path,
                                                                      uint32_t* error)>;

  explicit BulkDataChannel(CUsbKVScreen* owner);
  BulkDataChannel(CUsbKVScreen* owner, const BulkChannelSettings& settings);
  ~BulkDataChannel();
  BulkDataChannel(const BulkDataChannel&) = delete;
  BulkDataChannel& operator=(const BulkDataChannel&) = delete;

  // Direct open of a bulk-only path: opens the device once, starts the threads and
  // asks the owner for its properties. False (last error set, logged) on failure.
  bool Open(const std::wstring& path, bool with_processing);
  // The bulk side of a HID-opened screen: one Reconnect, else the retry thread
  // (notices 2, then 0/1/3 as it goes). True only when the first try opened it.
  bool OpenWithRetry(bool with_processing);
  // Finds the bulk interface through the owner's HID device and opens it.
  bool Reconnect();
  // Ends every thread, closes the device and writes log/lastpackets.bin (the last
  // packets read, raw bytes). Refused from the channel's own data or processing thread.
  void Stop();
  // Opens the device file `tries` times, retry_ms apart. True when open.
  bool OpenDevice(int tries = 1);

  // Files one frame: the kind word followed by `n` bytes.
  void QueueFrame(int n, const uint8_t* bytes, uint32_t kind);
  // Decodes one frame as queued (kind word first) into the owner's slots.
  void ProcessFrame(const uint8_t* frame, int length);

  // One plain write on the bulk pipe. 0, or a platform/BulkChannel.h error number.
  int WriteBulk(const uint8_t* data, size_t length);
  // The pipe reset control code. 0, or an error number.
  int ResetPipe();
  bool IsDeviceOpen() const;
  bool IsDataThreadRunning() const { return data_running_.load(); }
  int LastError() const { return last_error_.load(); }

  // Idle pacing (the run event and pause state of the screen's SetIdle).
  void SetIdle(bool on);
  bool IsIdle() const { return idle_.load(); }
  // Cut to a multiple of the timer resolution when that is positive.
  void SetIdleFrameInterval(uint32_t ms);
  uint32_t IdleInterval() const { return idle_interval_.load(); }
  // Ignored when not positive.
  void SetLightErrorThreshold(int threshold);
  int LightErrorThreshold() const { return light_error_threshold_.load(); }
  // Whole milliseconds of the system timer resolution, as the idle interval uses it.
  int TimerResolution() const { return timer_resolution_; }
  // Takes a resolution in milliseconds (15.625 gives 15) and rounds the idle interval.
  void SetTimerResolutionForTesting(double resolution_ms);

  platform::Event& StartEvent() { return start_event_; }
  AutoScaler* ChannelAutoScaler() { return auto_scaler_.get(); }
  AmbientCorrection& Ambient() { return ambient_; }
  ShadowExtractor& Shadows() { return shadows_; }
  // Guards the corrections (ambient, shadows, auto scaler) against the threads that
  // use and configure them. Taken inside the owner's output mutex when both are
  // needed, never the other way round (see the lock order in UsbKVScreen.h).
  std::mutex& CorrectionMutex() { return correction_mutex_; }
  const BulkChannelSettings& Settings() const { return settings_; }
  // Samples per frame the auto scaler reads.
  size_t SampleCount() const;
  int MaxLightSkipCount() const { return max_light_skip_.load(); }
  void ClearMaxLightSkipCount() { max_light_skip_.store(0); }
  int DataRateState() const { return data_rate_state_.load(); }
  // The empty-packet counter of the device point packets (processing thread only).
  int& EmptyPacketCounter() { return empty_packets_; }

  // The path of the device file (with the driver suffix).
  std::wstring DeviceFileName() const;
  // Opens device files through `opener` instead of the process's back-end set.
  void SetOpenerForTesting(Opener opener) { opener_ = std::move(opener); }
  // The data thread's work on one packet read (classification and, for frames,
  // correction and queueing), and the processing thread's hand-over of every queued
  // frame, on the calling thread: for tests and benchmarks while the channel's own
  // threads do not run.
  void DispatchPacketForTesting(uint8_t* packet, uint32_t n) { Dispatch(packet, n); }
  void ProcessQueuedFramesForTesting();
  // Lets the calling thread of DispatchPacketForTesting take light steps itself, as
  // the data thread does while a processing thread serves the ring (off by default
  // without the channel's threads, so every frame is queued).
  void ServeRingForTesting(bool on);
  // How often the processing thread has woken for the ring (a seam for tests that
  // count wake-ups).
  uint64_t ProcessingWakeCount() const { return processing_wakes_.load(std::memory_order_relaxed); }

  // How many frames the ring holds now, and how many slots are free for the writer
  // (all of them when empty; it reads only while more than 2 are free).
  int QueuedFrames() const;
  int FreeSlots() const;

 private:
  enum class Step { kNext, kSleep };

  std::shared_ptr<platform::BulkChannel> Device() const;
  void CloseDevice();
  void CancelIo();
  bool StartProcessingThread();
  bool StartDataThread();
  bool StartThreads(bool data_thread_too);
  void FailStart(const char* message);
  static std::string LogFolder();
  void OpenRawLog();
  void JoinEndedDataThread();
  void ReadBulkPackets();
  // False when the thread must end at once (the device could not be reopened).
  bool RunReadLoop(bool* read_failed);
  Step Dispatch(uint8_t* packet, uint32_t n);
  Step HandleMaxLightAnswer(const uint8_t* packet, uint32_t n);
  Step HandleMeasurementFrame(uint8_t* packet, uint32_t n, uint32_t kind);
  void HandleSegmentTable(const uint8_t* packet, uint32_t n);
  void QueueWrapped(const uint8_t* bytes, uint32_t n);
  // Whether a queued frame of `kind` could be decoded by the data thread (the
  // host-decoded measurement path, without board check, panel math or ring blocks).
  bool TakesLightStepHere(uint32_t kind) const;
  // The frame's light step on the data thread (it holds the turn); queues the
  // frame's segment output for the processing thread when there is some.
  void TakeLightStep(int n, const uint8_t* bytes, uint32_t kind);
  bool CheckDataRate(const uint8_t* frame, uint32_t n);
  void ApplyAutoScaleTable();
  void Pace();
  void SendQueuedCommand();
  void WriteRawLog(const uint8_t* packet, uint32_t n);
  void AddHistory(const uint8_t* frame, uint32_t n);
  void DumpHistory();
  void ProcessQueuedFrames();
  void HandOverQueuedFrames();
  void CheckLinkThread();
  void RetryThread();
  // Category 1 notice: as wide text (the serial) and/or as a list (the serial, then
  // `value` with its compare-as-equal flag).
  void PostOpenNotice(int code, bool as_text, bool as_list, int32_t value);
  void DecodeMeasurement(const uint8_t* frame, int length);
  // What the segment output of a frame calls OnValueWords with: the extractor's
  // words or blocks (count), or the release.
  enum class SegmentCall { kNone, kSegments, kRelease };
  SegmentCall SegmentOutputCall(int count);
  void CallSegmentOutput(SegmentCall call, int count);
  uint32_t ReadSize() const;
  bool HardwareQualifiesForHistory() const;

  CUsbKVScreen* const owner_;
  BulkChannelSettings settings_;
  Opener opener_;

  // Device.
  mutable std::mutex device_mutex_;
  std::shared_ptr<platform::BulkChannel> device_;
  std::wstring device_file_name_;
  std::atomic<bool> wake_valid_{false};
  std::atomic<int> last_error_{-1};

  // Threads and their flags.
  platform::Thread data_thread_, processing_thread_, retry_thread_, link_thread_;
  std::atomic<bool> data_running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> link_dead_{false};
  std::atomic<bool> retry_stop_{true};
  std::atomic<bool> with_processing_{false};
  platform::Event retry_stop_event_;
  platform::Event frame_ready_, data_stop_, processing_stop_, pacing_;
  platform::Event wake_;
  platform::Event start_event_;

  // Ring, and the frame turn it passes (see the header comment).
  mutable std::mutex ring_mutex_;
  std::vector<std::vector<uint8_t>> slots_;
  std::vector<uint32_t> slot_lengths_;
  uint32_t read_index_ = 0, write_index_ = 0;
  bool serving_ = false;          // a processing thread serves the ring
  bool processing_busy_ = false;  // it has frames or a deferred output to handle
  SegmentCall deferred_call_ = SegmentCall::kNone;  // a light step's output, waiting
  int deferred_count_ = 0;
  std::atomic<uint64_t> processing_wakes_{0};

  // History and raw-data log.
  std::vector<std::vector<uint8_t>> history_;
  std::vector<uint32_t> history_lengths_;
  int history_next_ = 0;
  std::FILE* raw_log_ = nullptr;

  // Data thread state.
  std::vector<uint8_t> read_buffer_;
  std::vector<uint8_t> work_copy_;
  std::atomic<int> max_light_skip_{3};
  uint32_t max_light_clock_ = 0;
  std::atomic<int> data_rate_state_{kDataRateLow};
  bool rate_started_ = false;
  uint32_t rate_clock_ = 0;
  uint32_t rate_frames_ = 0;
  uint64_t rate_sum_ = 0;
  bool rate_summing_ = false;
  int rate_class_ = kDataRateLow;
  std::atomic<uint32_t> read_clock_{0};
  std::atomic<bool> read_pending_{false};
  std::atomic<bool> idle_{false};
  std::atomic<uint32_t> idle_interval_{kIdleInterval};
  std::atomic<bool> idle_ack_{false};
  uint32_t idle_clock_ = 0;
  std::atomic<int> light_error_threshold_{8};
  int timer_resolution_ = 0;
  bool scaler_waiting_ = false;

  // Processing thread state (the frame turn's: see the header comment).
  bool light_step_here_ = false;  // the data thread runs the frame: segment output deferred
  SegmentCall light_step_call_ = SegmentCall::kNone;
  int light_step_count_ = 0;
  std::vector<uint8_t> current_, previous_;
  bool touch_active_ = false;
  int empty_packets_ = 0;
  uint32_t frame_counter_ = 0;
  uint32_t fault_clock_ = 0;
  bool fault_timer_started_ = false;
  int fault_count_ = 0;
  std::vector<uint32_t> value_words_;
  std::vector<uint8_t> mode_record_;

  // Corrections.
  std::mutex correction_mutex_;
  std::unique_ptr<AutoScaler> auto_scaler_;
  AmbientCorrection ambient_;
  ShadowExtractor shadows_;

  device::RateLimitedError short_packet_;
  device::RateLimitedError bad_packet_;
};
