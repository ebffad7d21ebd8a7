// A digitizer output: turns a screen's touch events into 64-byte digitizer reports
// (or, in relay mode, hands finger contacts to the relay link).
//
// The screen calls SendFrame on its processing thread for every event (frame begin,
// points, frame end). Points are mapped into 0..32767 through the transform and
// collected; at frame end the double-tap correction and the writing optimiser may
// change them, and BuildFrames packs them into DigitizerFrame records that the
// device's send thread writes to its sink. SendFrame itself only maps, collects and
// queues: no write happens on the screen's thread.
//
// Pen mode: a pen going down lifts every finger, then only pen events pass until the
// pens have lifted again.
//
// Locks, in order: frameLock (the collected points, pen mode, the transform, the
// relay touches), optionsLock (options, derived distances, clicker, optimiser
// state), queueLock (the frame queue and the send thread's stop flag); the relay
// link's own locks come after all of them. Settings that the screen reads on its
// own thread (send_passive_pen, the relay mode) are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gestures/base/PointItem.h"
#include "gestures/digitizer/DigitizerFrame.h"
#include "gestures/digitizer/DigitizerRelayLink.h"
#include "gestures/digitizer/WritingOptimizer.h"
#include "gestures/input/PointClicker.h"
#include "platform/Clock.h"
#include "platform/DigitizerSink.h"
#include "platform/Thread.h"
#include "records/DigitizerDevice.h"

namespace JY_KV_Service {

inline constexpr uint16_t kDigitizerVendorId = 0x7A3C;
inline constexpr uint16_t kVirtualDigitizerProductId = 0x0002;
inline constexpr uint16_t kPhysicalDigitizerProductId = 0x0001;
inline constexpr uint16_t kDigitizerUsagePage = 0xFF00;
inline constexpr uint16_t kDigitizerUsage = 1;
inline constexpr int32_t kRelayRecheckMs = 10000;

class DigitizerDevice : public IDigitizerDevice {
 public:
  explicit DigitizerDevice(int32_t relay_id = -1);
  // Closes the device (CloseDevice) if a subclass has not.
  ~DigitizerDevice() override;
  DigitizerDevice(const DigitizerDevice&) = delete;
  DigitizerDevice& operator=(const DigitizerDevice&) = delete;

  void SetPhysicalSize(int32_t width_mm, int32_t height_mm) override;
  void SetOptions(const DigitizerOptionSet& options) override;
  void SetTransform(const double* values, int32_t count) override;
  void SetMode(const DigitizerMode& mode) override;
  void SetOutputFlag(uint8_t barrel_eraser) override;
  bool SendsPassivePen() const override;
  bool SendFrame(const TouchPointData& event) override;

  bool IsOpen() const { return open_.load(); }
  int32_t RelayId() const { return relay_id_.load(); }

  // Copies the event, maps its position and appends it to the frame being collected.
  void AddPoint(const TouchPointData& event);
  // The transform applied to one position: each coordinate rounded and limited to
  // 0..32767; 0 when the division has no finite result (w = 0, NaN or infinity).
  // Reads the transform unguarded: the frame path calls it under frameLock, others
  // only while no frame is being sent.
  std::pair<int32_t, int32_t> MapPoint(double x, double y) const;

  // Registers with the relay link, creates the clicker and starts the send thread;
  // false (logged) when the thread cannot be started. The sink must be attached.
  bool StartSending();
  // Shared by every close: leaves the relay link (unless the pool is shutting down),
  // stops the send thread after it has written every queued frame, closes the sink.
  void CloseDevice();

  // While set (the pool is shutting down), closing devices leave the relay link alone.
  static void SetPoolDestroying(bool destroying);
  static bool PoolDestroying();

  DigitizerOptionSet Options() const;
  int32_t ClickDistance() const;
  int32_t PenUpDistanceSquared() const;
  int32_t PenMode() const;

  // Benchmarks and tests without the send thread: the device opens on `sink` with no
  // thread, and queued frames are written on the caller's thread.
  bool OpenWithoutSendThreadForTesting(std::unique_ptr<platform::DigitizerSink> sink);
  void WriteQueuedFramesForTesting();

  // Test hooks: the clock (before the device opens) and the relay-program test.
  void SetClockForTesting(const platform::Clock& clock) { clock_ = &clock; }
  void SetRelayProbeForTesting(std::function<bool()> probe);
  void SetRelayLinkForTesting(DigitizerRelayLink& link) { link_ = &link; }

 protected:
  // Takes the sink of an opened device and writes the open report to it.
  void AttachSink(std::unique_ptr<platform::DigitizerSink> sink);
  void SetRelayId(int32_t relay_id) { relay_id_.store(relay_id); }
  const platform::Clock& Clock() const { return *clock_; }
  // Whether the relay program runs (the probe of SetRelayProbeForTesting in tests).
  bool RelayProgramRunning() const { return relay_probe_ && relay_probe_(); }

 private:
  bool IsPenClass(int32_t tool_class) const;
  void FrameEnd(const TouchPointData& event);
  void ApplyDoubleTap();                // optionsLock held
  void RunWritingOptimizer();           // optionsLock held
  void BuildFrames(const std::vector<PointItem>& points);
  void QueueFrame(const DigitizerFrame& frame);
  void RecomputeDistances();            // optionsLock held
  void SendLoop();

  std::atomic<int32_t> relay_id_;
  const platform::Clock* clock_;
  DigitizerRelayLink* link_;
  std::function<bool()> relay_probe_;

  std::mutex close_mutex_;  // open and close against each other
  std::atomic<bool> open_{false};
  std::unique_ptr<platform::DigitizerSink> sink_;  // set while open; written by the send thread

  // frameLock
  mutable std::mutex frame_mutex_;
  std::vector<PointItem> collected_;
  std::array<double, 16> transform_{};
  std::set<int32_t> relay_touches_;
  std::map<int32_t, TouchPointData> fingers_;
  std::set<int32_t> pens_;
  int32_t pen_mode_ = 0;
  int32_t pen_id_ = -1;
  uint8_t pen_flag_ = 0;

  // optionsLock
  mutable std::mutex options_mutex_;
  DigitizerOptionSet options_;
  int32_t click_distance_ = 0;
  int32_t pen_up_distance_squared_ = 0;
  int32_t width_mm_ = 0;
  int32_t height_mm_ = 0;
  std::shared_ptr<PointClicker> clicker_;
  uint32_t tap_down_time_ = 0;
  PointBatchCollector batches_;
  std::unordered_map<int16_t, StrokeTrack> tracks_;
  std::unordered_map<int16_t, std::deque<PointItem>> holds_;

  std::atomic<int32_t> send_passive_pen_{0};
  std::atomic<int32_t> relay_use_{0};
  std::atomic<int32_t> relay_port_{kDefaultRelayPort};
  std::atomic<uint8_t> output_flag_{0};
  std::atomic<bool> relay_present_{false};
  std::atomic<uint32_t> relay_check_time_{0};

  // queueLock
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  DigitizerFrameQueue frame_queue_;
  bool stop_ = false;
  platform::Thread send_thread_;
};

}  // namespace JY_KV_Service
