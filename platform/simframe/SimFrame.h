// The simulated touch frame: one frame of model A (bulk-only raw levels) or model B
// (HID commands and device-computed points over bulk) playing a scene.
//
// It answers what a frame answers: the identity (ids, serial, HID strings, paths),
// the description on request, the stored data block and its upload, and it streams
// one packet per frame (model A: measurement frames while its bulk interface is
// open; model B: point packets between 11 BC 01 and 11 BC 00).
//
// Time. Frame n lies at n periods (1000 / rate ms) after the stream first started;
// scene time 0 is the frame after the warm-up. After `end` the frame sends 500 ms
// of untouched frames, then WaitFinished returns and the frame unplugs (or, when
// looping, plays the scene again from time 0).
//   kPaced    frames are made in real time by a thread of the frame; a reader that
//             falls behind loses the oldest (at most 4 wait, like a device FIFO).
//             With `held`, no frame is made until Release() and the timeline waits
//             meanwhile (frames then follow at their pace, never in a burst). A given
//             FakeClock is advanced one period per frame made, so the process clock
//             of a test follows the frames as a device's time follows its frames.
//   kStepped  for tests: a read that finds nothing waiting makes the next frame at
//             once and advances the given FakeClock by one period. While the frame
//             is unplugged, each failed open advances one period too (so a reopen
//             loop reaches the scene's plug), and AdvanceFrames moves time by hand.
//             With `held`, reads make no frame until Release(): a test opens the
//             whole engine first, so no frame of the scene goes by before the
//             engine is ready to take it, however slow the machine.
// Answers to commands are read before any frame; a blocked read wakes for them.
//
// Unplug (by the scene or by Unplug) fails pending and later operations of every
// handle with kGone, fails opens with kNotFound and tells the plug listeners; Plug
// brings it back with the same paths (handles from before stay gone).
//
// Thread-safe. The owner destroys it after every handle is closed.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/ProgramFirmware.h"
#include "platform/simframe/Scene.h"

namespace simframe {

enum class Pacing { kPaced, kStepped };

struct SimFrameOptions {
  Pacing pacing = Pacing::kPaced;
  platform::FakeClock* clock = nullptr;  // advanced one period per frame made
  bool loop = false;
  // Noise. `noise`: model A's beam samples jitter by -2..+2 levels every frame.
  // `sawtooth_mm`: every touch is shown `sawtooth_mm` to the right and below its scene
  // position in even frames and as far to the left and above in odd ones (both
  // models), the back-and-forth a real frame puts on a touch; 0 = none.
  bool noise = false;
  double sawtooth_mm = 0;
  uint32_t seed = 1;
  // No frame is made until Release(): by a read (kStepped) or by the frame's thread
  // (kPaced, whose timeline waits while held).
  bool held = false;
  // kPaced: while kMaxWaitingFrames frames wait unread, no frame is made and the scene's
  // clock waits with the reader, so a reader that falls behind loses no frame.
  bool lossless = false;
};

// Error numbers (the Win32 numbers the device layer knows).
inline constexpr int kNotFound = 2;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kAborted = 995;
inline constexpr int kReadFault = 31;  // a bulk read the frame failed (scene `readfail`)
inline constexpr int kGone = 1167;

inline constexpr uint16_t kVendorId = 0x7A3C;
inline constexpr uint16_t kProductModelA = 0x0011;
inline constexpr uint16_t kProductModelB = 0x0001;
inline constexpr uint16_t kHardwareWordModelB = 0x0300;
inline constexpr uint32_t kDriverVariant = 0x400;
inline constexpr uint32_t kStoredDataAddress = 0x080A0004;
inline constexpr int kMaxWaitingFrames = 4;
inline constexpr uint32_t kTailAfterEndMs = 500;

// What identifies the frame on the bus. Paths follow the platform's path forms.
struct SimFrameIdentity {
  Model model = Model::kBulk;
  uint16_t vendor_id = kVendorId;
  uint16_t product_id = kProductModelA;
  uint16_t hardware_word = 0;
  std::wstring serial;
  std::wstring usb_port;      // "9-1"
  std::wstring hid_touch;     // model B: interface 0, collection 1 (0x0D / 0x04)
  std::wstring hid_command;   // model B: interface 0, collection 2 (0x8C / 0x01)
  std::wstring bulk;          // model A: the bulk-only path; model B: interface 1
  std::wstring usb_device;    // the whole device
};

// One open use of the frame (a HID or bulk handle of a back end).
class SimHandle {
 public:
  enum class Kind { kHid, kBulk };
  Kind kind() const { return kind_; }

 private:
  friend class SimFrame;
  Kind kind_ = Kind::kBulk;
  uint64_t plug_generation_ = 0;
  uint64_t cancel_epoch_ = 0;    // bulk: CancelAll ends reads started before it
  bool cancel_sticky_ = false;   // HID: CancelRead ends every later read
  bool closed_ = false;
  bool receives_reports_ = true;  // HID: the command collection reads the reports
};

class SimFrame {
 public:
  SimFrame(Scene scene, SimFrameOptions options = {});
  ~SimFrame();
  SimFrame(const SimFrame&) = delete;
  SimFrame& operator=(const SimFrame&) = delete;

  const SimFrameIdentity& Identity() const { return identity_; }
  const Scene& GetScene() const { return scene_; }
  const SimFrameOptions& Options() const { return options_; }
  bool IsPlugged() const;

  // Opens the HID (model B only) or bulk side. Null with kNotFound when the frame is
  // unplugged or has no such side. Of the HID handles only those with
  // `receives_reports` (the command collection's) read the frame's input reports;
  // the others' reads wait for a cancel or the frame's removal.
  std::shared_ptr<SimHandle> Open(SimHandle::Kind kind, int* error, bool receives_reports = true);
  // Ends the handle's pending operations (kAborted) and releases it.
  void Close(SimHandle& handle);

  // Bulk: the next answer or frame. 0 with *transferred set (a packet longer than
  // the buffer is cut), or kGone, kAborted, kInvalidHandle.
  int BulkRead(SimHandle& handle, std::span<uint8_t> buffer, size_t* transferred);
  int BulkWrite(SimHandle& handle, std::span<const uint8_t> data);
  // Ends the bulk reads pending now on the handle.
  void CancelBulk(SimHandle& handle);

  // HID: the next input report; the byte count, 0 when the frame has gone, -1 with
  // kAborted after CancelHid.
  int HidRead(SimHandle& handle, uint8_t* buffer, size_t size, uint32_t* error);
  void CancelHid(SimHandle& handle);
  // One output report (the command bytes first). 0 or kGone.
  int HidWrite(SimHandle& handle, std::span<const uint8_t> report);
  // HID string `index` of model B; false when there is none.
  bool HidString(uint32_t index, std::wstring* text) const;

  void Unplug();
  void Plug();
  // Called (outside the frame's lock, on the thread that caused it) with true on
  // each arrival and false on each removal. Returns an id for RemovePlugListener.
  uint64_t AddPlugListener(std::function<void(bool plugged)> listener);
  void RemovePlugListener(uint64_t id);

  // Waits up to `timeout_ms` real milliseconds for the scene's end (plus its tail).
  bool WaitFinished(uint32_t timeout_ms);
  bool IsFinished() const;

  // From Hold() (or a start with `held`) until Release(), no frame is made (stepped
  // reads wait, the paced timeline waits); answers to commands still come.
  // AdvanceFrames still works.
  void Hold();
  void Release();
  // Stepped mode: makes `count` frames (delivered to the FIFO when streaming).
  void AdvanceFrames(int count);
  // Frames made so far, and the scene time of the last one (negative in warm-up).
  uint64_t FramesMade() const;
  double SceneTimeMs() const;

  // Ends the paced mode's frame thread (frames then come no more). Safe to call more
  // than once; the destructor calls it.
  void Stop();

  // The stored block as it is now (length word first).
  std::vector<uint8_t> StoredBlock() const;

  // Model B's program-mode firmware (flash, key, faults), under the frame's lock.
  void WithFirmware(const std::function<void(ProgramFirmware&)>& use);

 private:
  using Packet = std::vector<uint8_t>;
  using Notices = std::vector<bool>;
  bool Streaming() const;
  void TickLocked(Notices* notices);
  void UnplugLocked(Notices* notices);
  void PlugLocked(Notices* notices);
  void Notify(const Notices& notices);
  void StartTimelineLocked();
  void PacerLoop();
  void HandleHidCommand(std::span<const uint8_t> c);
  void QueueHidReport(const std::array<uint8_t, kHidReportSize>& report);
  bool HandleDead(const SimHandle& h) const;
  void ApplyEventsLocked(double t);

  const Scene scene_;
  const SimFrameOptions options_;
  SimFrameIdentity identity_;
  const double period_ms_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool plugged_ = true;
  uint64_t plug_generation_ = 1;
  int bulk_handles_ = 0;
  bool point_stream_ = false;  // model B: between 11 BC 01 and 11 BC 00
  bool held_ = false;
  std::deque<Packet> bulk_answers_;
  std::deque<Packet> fifo_;
  std::deque<std::array<uint8_t, kHidReportSize>> hid_reports_;

  // Timeline.
  bool timeline_started_ = false;
  std::chrono::steady_clock::time_point timeline_start_;
  std::chrono::steady_clock::time_point held_since_;  // while held_ (and the timeline started)
  uint64_t frames_made_ = 0;
  int64_t scene_origin_ = 0;  // frame index of scene time 0 in this pass
  double last_scene_ms_ = -1;
  size_t next_unplug_ = 0;
  size_t next_plug_ = 0;
  size_t next_event_ = 0;
  FrameConditions conditions_;
  int read_faults_ = 0;  // frame reads still to fail with kReadFault
  bool finished_ = false;
  bool done_ = false;  // the scene has ended and the frame will not come back
  std::vector<ActiveTouch> touches_;
  std::vector<uint8_t> previous_ids_;
  std::vector<DevicePoint> points_;
  std::vector<DevicePoint> last_points_;
  FrameSynth synth_;

  // Stored data.
  std::vector<uint8_t> stored_;
  std::vector<uint8_t> upload_;
  bool uploading_ = false;
  ProgramFirmware firmware_;

  std::vector<std::pair<uint64_t, std::function<void(bool)>>> listeners_;
  uint64_t next_listener_ = 1;
  std::mutex listener_mutex_;

  bool stopping_ = false;
  platform::Thread pacer_;
};

// The identity of a frame of `model`.
SimFrameIdentity MakeIdentity(Model model);

}  // namespace simframe
