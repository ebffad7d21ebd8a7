/*
 * Plays a scene as a device would, with handle reads and writes, plug changes and frame ticks all
 * working on shared state under mutex_, while cv_ wakes blocked readers and the pacer. Time moves
 * only in TickLocked, reached from PacerLoop, from AdvanceFrames, or in stepped mode from a read
 * with nothing waiting or a failed open. A tick applies the scene's removals, arrivals and events,
 * then queues a packet in fifo_ if a host is streaming. Commands leave their answers in
 * bulk_answers_ or hid_reports_, which BulkRead and HidRead drain. Plug changes are gathered as
 * Notices under the lock and passed to Notify after it is released, so a listener can query the
 * frame without deadlock.
 */
#include "platform/simframe/SimFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/simframe/SimLog.h"

namespace simframe {
namespace {

// Stops silently after `max` bytes to keep log lines short; the bytes 0x11, 0xBC give "11 BC".
std::string Hex(std::span<const uint8_t> bytes, size_t max = 8) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    if (i) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace

SimFrameIdentity MakeIdentity(Model model) {
  SimFrameIdentity id;
  id.model = model;
  id.usb_port = L"9-1";
  if (model == Model::kBulk) {
    id.product_id = kProductModelA;
    id.hardware_word = 0;
    // The range constructor widens the serial element by element, and the - 1 leaves out the
    // array's last element.
    id.serial = std::wstring(kSerialModelA, kSerialModelA + sizeof(kSerialModelA) - 1);
    id.bulk = L"usb#vid_7a3c&pid_0011#9-1#bulk";
    id.usb_device = L"usb#vid_7a3c&pid_0011#9-1";
  } else {
    id.product_id = kProductModelB;
    id.hardware_word = kHardwareWordModelB;
    id.serial = std::wstring(kSerialModelB, kSerialModelB + sizeof(kSerialModelB) - 1);
    id.hid_touch = L"hid#vid_7a3c&pid_0001&mi_00&col01#9-1#simframe0";
    id.hid_command = L"hid#vid_7a3c&pid_0001&mi_00&col02#9-1#simframe1";
    id.bulk = L"usb#vid_7a3c&pid_0001&mi_01#9-1#bulk";
    id.usb_device = L"usb#vid_7a3c&pid_0001#9-1";
  }
  return id;
}

// scene_ is declared first, so the later initializers can read it after the move. At 100 frames
// per second and 5 warm-up frames the period is 10 ms and frame 0 lies at scene time -50 ms.
SimFrame::SimFrame(Scene scene, SimFrameOptions options)
    : scene_(std::move(scene)),
      options_(options),
      identity_(MakeIdentity(scene_.model)),
      period_ms_(1000.0 / scene_.rate_fps),
      scene_origin_(scene_.warmup_frames),
      synth_(options.seed, options.noise),
      stored_(DefaultStoredBlock()),
      firmware_(scene_.firmware, scene_.high_density) {
  // Set before the thread starts, so the pacer cannot make a frame ahead of the first Release.
  held_ = options_.held;
  if (options_.pacing == Pacing::kPaced) pacer_.Start([this] { PacerLoop(); }, "simframe");
}

SimFrame::~SimFrame() { Stop(); }

// The flag changes under the lock so the pacer cannot miss it between its test and its wait. The
// join comes after the unlock because the pacer needs the mutex to leave its loop. Blocked readers
// wake too, but go back to waiting.
void SimFrame::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  pacer_.Join();
}

bool SimFrame::IsPlugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

// Needs mutex_ held. An open bulk handle is enough for model A; model B also needs the point
// stream switched on.
bool SimFrame::Streaming() const {
  if (!plugged_ || bulk_handles_ == 0) return false;
  return scene_.model == Model::kBulk || point_stream_;
}

// Only the first call sets time zero, so a later reopen continues the same timeline. held_since_
// is reset because time held before the start must not be credited by Release.
void SimFrame::StartTimelineLocked() {
  if (timeline_started_) return;
  timeline_started_ = true;
  timeline_start_ = std::chrono::steady_clock::now();
  held_since_ = timeline_start_;
  cv_.notify_all();
}

// The generation test keeps a handle dead after the frame is plugged in again; a plug alone never
// revives it.
bool SimFrame::HandleDead(const SimHandle& h) const {
  return !plugged_ || h.plug_generation_ != plug_generation_;
}

std::shared_ptr<SimHandle> SimFrame::Open(SimHandle::Kind kind, int* error, bool receives_reports) {
  Notices notices;
  std::shared_ptr<SimHandle> handle;
  {
    std::lock_guard lock(mutex_);
    if (!plugged_ || (kind == SimHandle::Kind::kHid && scene_.model == Model::kBulk)) {
      // A failed stepped open makes one frame, so a retry loop reaches the scene's plug. This call
      // still reports kNotFound even if its own tick plugs the frame.
      if (!plugged_ && options_.pacing == Pacing::kStepped && !done_) TickLocked(&notices);
      if (error) *error = kNotFound;
    } else {
      handle = std::make_shared<SimHandle>();
      handle->kind_ = kind;
      handle->plug_generation_ = plug_generation_;
      handle->receives_reports_ = receives_reports;
      if (kind == SimHandle::Kind::kBulk) {
        ++bulk_handles_;
        // Covers a model B host that starts the stream before opening bulk; in the other order
        // HandleHidCommand starts the timeline.
        if (Streaming()) StartTimelineLocked();
      }
      if (error) *error = 0;
    }
  }
  Notify(notices);
  return handle;
}

void SimFrame::Close(SimHandle& h) {
  std::lock_guard lock(mutex_);
  if (h.closed_) return;
  h.closed_ = true;
  // The unplug already forgot every bulk handle of its generation: a handle closed
  // while the frame is away must not count against the handles opened after the plug.
  if (h.kind_ == SimHandle::Kind::kBulk && plugged_ && h.plug_generation_ == plug_generation_) {
    --bulk_handles_;
    if (bulk_handles_ == 0) {
      bulk_answers_.clear();
      // The frames that waited go with the last reader: a lossless frame's clock, held
      // while they wait, goes on instead of stopping until a later open reads them.
      fifo_.clear();
    }
  }
  // Wakes reads blocked on this handle, which then see closed_ and return kAborted.
  cv_.notify_all();
}

int SimFrame::BulkRead(SimHandle& h, std::span<uint8_t> buffer, size_t* transferred) {
  *transferred = 0;
  Notices notices;
  int result = 0;
  {
    std::unique_lock lock(mutex_);
    // A read ends only if the epoch moves after this point: started at 4, it aborts when
    // CancelBulk makes it 5, while the next read starts at 5 and waits normally.
    const uint64_t epoch = h.cancel_epoch_;
    for (;;) {
      if (h.closed_) {
        result = kAborted;
        break;
      }
      if (h.cancel_epoch_ != epoch) {
        result = kAborted;
        break;
      }
      if (HandleDead(h)) {
        result = kGone;
        break;
      }
      // A fault takes the place of a frame read, so it waits until a frame is queued or can come,
      // and never hits a command answer. The queued frame stays for the next read.
      if (bulk_answers_.empty() && read_faults_ > 0 && (!fifo_.empty() || Streaming())) {
        --read_faults_;
        result = kReadFault;
        break;
      }
      Packet* packet = nullptr;
      if (!bulk_answers_.empty()) packet = &bulk_answers_.front();
      else if (!fifo_.empty()) packet = &fifo_.front();
      if (packet) {
        // The packet is removed whole below, so bytes that do not fit the buffer are lost rather
        // than kept for the next read.
        const size_t n = std::min(packet->size(), buffer.size());
        std::memcpy(buffer.data(), packet->data(), n);
        *transferred = n;
        if (!bulk_answers_.empty()) bulk_answers_.pop_front();
        else fifo_.pop_front();
        if (options_.lossless) cv_.notify_all();  // a held pacer may go on
        break;
      }
      // The tick may queue a packet, unplug the frame or add a read fault, so the loop starts over
      // with all its checks.
      if (options_.pacing == Pacing::kStepped && Streaming() && !held_) {
        StartTimelineLocked();
        TickLocked(&notices);
        continue;
      }
      cv_.wait(lock);
    }
  }
  // Runs before the return, so listeners called here have heard of a removal by the time the
  // caller sees kGone.
  Notify(notices);
  return result;
}

void SimFrame::CancelBulk(SimHandle& h) {
  std::lock_guard lock(mutex_);
  ++h.cancel_epoch_;
  cv_.notify_all();
}

int SimFrame::BulkWrite(SimHandle& h, std::span<const uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (h.closed_) return kInvalidHandle;
  if (HandleDead(h)) return kGone;
  static constexpr uint8_t kDescriptionRequest[] = {0x10, 0x02, 0x05, 0xFF};
  static constexpr uint8_t kConfigurationAnswer[] = {0x10, 0x09, 0x05, 0xFF};
  // The size test comes first because std::equal reads four bytes. Model B does not answer this
  // request: it is logged like other commands and still returns 0.
  if (scene_.model == Model::kBulk && data.size() >= 4 &&
      std::equal(data.begin(), data.begin() + 4, kDescriptionRequest)) {
    const auto packet = EncodeDescriptionPacket(scene_.bulk_firmware_major, scene_.bulk_firmware_minor,
                                                scene_.bulk_firmware_build);
    bulk_answers_.emplace_back(packet.begin(), packet.end());
    cv_.notify_all();
  } else if (data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, kConfigurationAnswer)) {
    // The host acknowledges a configuration packet: nothing to do.
  } else {
    SimLog(SimLogLevel::kInfo, "bulk command accepted: " + Hex(data));
  }
  return 0;
}

// Cancel is tested before removal, so a cancelled handle on an unplugged frame gives kAborted, not
// kGone. Each report goes to one read only, and a short buffer loses the rest of it.
int SimFrame::HidRead(SimHandle& h, uint8_t* buffer, size_t size, uint32_t* error) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (h.cancel_sticky_ || h.closed_) {
      if (error) *error = kAborted;
      return -1;
    }
    if (HandleDead(h)) {
      if (error) *error = kGone;
      return 0;
    }
    if (h.receives_reports_ && !hid_reports_.empty()) {
      const size_t n = std::min(size, kHidReportSize);
      std::memcpy(buffer, hid_reports_.front().data(), n);
      hid_reports_.pop_front();
      return static_cast<int>(n);
    }
    cv_.wait(lock);
  }
}

void SimFrame::CancelHid(SimHandle& h) {
  std::lock_guard lock(mutex_);
  // Never reset, so a cancel that falls between two reads still ends the next one; the handle can
  // read no more.
  h.cancel_sticky_ = true;
  cv_.notify_all();
}

// A return of 0 means the report was delivered, not that the command succeeded: a refusal comes
// back as an input report.
int SimFrame::HidWrite(SimHandle& h, std::span<const uint8_t> report) {
  std::lock_guard lock(mutex_);
  if (h.closed_) return kInvalidHandle;
  if (HandleDead(h)) return kGone;
  HandleHidCommand(report);
  return 0;
}

void SimFrame::QueueHidReport(const std::array<uint8_t, kHidReportSize>& report) {
  hid_reports_.push_back(report);
  cv_.notify_all();
}

// Needs mutex_ held. The command is copied into a zero-filled buffer, so the fixed offsets used
// below read zeros where a short report ends.
void SimFrame::HandleHidCommand(std::span<const uint8_t> c) {
  uint8_t cmd[kHidReportSize] = {};
  std::memcpy(cmd, c.data(), std::min(c.size(), kHidReportSize));
  // From here on 55 ED is handled exactly as 11 ED.
  if (cmd[0] == 0x55) cmd[0] = 0x11;
  const auto logged = [&] {
    SimLog(SimLogLevel::kInfo, "command accepted: " + Hex({cmd, kHidReportSize}));
  };
  std::vector<FrameReport> replies;
  // The stored-data upload (begun by 10 04) keeps its own units and close.
  const bool upload_part = uploading_ && cmd[0] == 0x10 && (cmd[1] == 0x03 || cmd[1] == 0x07);
  // The firmware sees a command first, and the branches below get only what it declines. Its
  // replies are queued in the order it gives them.
  if (scene_.model == Model::kHid && !upload_part && firmware_.Handle({cmd, kHidReportSize}, &replies)) {
    for (const FrameReport& r : replies) QueueHidReport(r);
    return;
  }
  if (cmd[0] == 0x11 && cmd[1] == 0xED) {
    QueueHidReport(EncodeHidDescriptionReport());
  } else if (cmd[0] == 0x11 && cmd[1] == 0xBC) {
    // Any third byte other than 01 stops the stream. Waiting frames are dropped then, so a later
    // start does not deliver old points.
    point_stream_ = cmd[2] == 0x01;
    if (!point_stream_) fifo_.clear();
    if (Streaming()) StartTimelineLocked();
    cv_.notify_all();
  } else if (cmd[0] == 0x10 && cmd[1] == 0x02 && cmd[2] == 0x02) {
    const size_t n = std::min<size_t>(cmd[3], 60);
    const uint32_t address = Le32(&cmd[4]);
    const uint64_t from = static_cast<uint64_t>(address) - kStoredDataAddress;
    // The address test must come first, since `from` wraps for an address below the base: 4 below
    // it with n = 8, from + n wraps round to 4 and would pass the size test. Address 0x080A0014
    // gives from = 16.
    if (address < kStoredDataAddress || from + n > stored_.size()) {
      SimLog(SimLogLevel::kError, "stored data read outside the block: " + Hex({cmd, 8}));
      auto abort = EncodeStoredDataStatus(0x00);
      abort[2] = 0x02;  // 02 00 02: the read is refused
      QueueHidReport(abort);
      return;
    }
    QueueHidReport(EncodeStoredDataAnswer({stored_.data() + from, n}));
  } else if (cmd[0] == 0x10 && cmd[1] == 0x04) {
    uploading_ = true;
    // Starts from a copy, so ranges the host does not send keep their present bytes, and stored_
    // stays unchanged until 10 07.
    upload_ = stored_;
    QueueHidReport(EncodeStoredDataStatus(0x03));
  } else if (cmd[0] == 0x10 && cmd[1] == 0x03) {
    if (!uploading_) {
      logged();
      return;
    }
    const uint32_t address = Le32(&cmd[4]);
    const uint32_t crc = Le32(&cmd[12]);
    const uint64_t from = static_cast<uint64_t>(address) - kStoredDataAddress;
    // The last offset a 48-byte chunk may start at is 0x1FFD0. One bad chunk ends the whole upload
    // and leaves stored_ as it was; the host must begin again with 10 04.
    if (crc != ChunkCrc(&cmd[16]) || address < kStoredDataAddress || from + 48 > 0x20000) {
      uploading_ = false;
      QueueHidReport(EncodeStoredDataStatus(0x04));
      return;
    }
    // A chunk may land past the end; the gap before it is filled with zeros.
    if (upload_.size() < from + 48) upload_.resize(from + 48, 0);
    std::memcpy(upload_.data() + from, &cmd[16], 48);
    QueueHidReport(EncodeStoredDataStatus(0x03));
  } else if (cmd[0] == 0x10 && cmd[1] == 0x07) {
    if (!uploading_) {
      logged();
      return;
    }
    uploading_ = false;
    // Keep the length word's worth of the uploaded bytes.
    const uint32_t length = upload_.size() >= 4 ? Le32(upload_.data()) : 0;
    // The length word does not count itself, so a length of 100 keeps 104 bytes.
    if (length + 4 <= upload_.size()) upload_.resize(length + 4);
    stored_ = upload_;
    QueueHidReport(EncodeStoredDataStatus(0x05));
  } else {
    logged();
  }
}

bool SimFrame::HidString(uint32_t index, std::wstring* text) const {
  if (scene_.model != Model::kHid) return false;
  switch (index) {
    case 3: *text = identity_.serial; return true;
    case 4: {
      // Only this string needs the lock, because the firmware behind it can change; the others are
      // fixed after construction.
      std::lock_guard lock(mutex_);
      *text = firmware_.String4();
      return true;
    }
    case 26: *text = L"KSIM program"; return true;
    case 6: *text = L"KSIM touch"; return true;
    case 17: *text = L"KSIM-17"; return true;
    case 18: *text = L"KSIM-18"; return true;
    case 19: *text = L"KSIM-19"; return true;
    case 159: *text = L"01" + std::wstring(30, L'0'); return true;
    default: return false;
  }
}

// next_event_ only moves forward, so events must be in time order: one listed after a later event
// waits for it. Everything due by t takes effect in the same frame.
void SimFrame::ApplyEventsLocked(double t) {
  using Kind = FrameEvent::Kind;
  while (next_event_ < scene_.events.size() && scene_.events[next_event_].t_ms <= t) {
    const FrameEvent& e = scene_.events[next_event_++];
    switch (e.kind) {
      case Kind::kPower:
        conditions_.power_word = static_cast<uint16_t>(e.value);
        break;
      case Kind::kDark:
        // Ranges add up until a kClear: first 10 with count 3 darkens 10, 11 and 12.
        for (int j = e.first; j < e.first + e.count; ++j) {
          if (e.y_side) conditions_.dark_y[j] = true;
          else conditions_.dark_x[j] = true;
        }
        break;
      case Kind::kAmbient:
        conditions_.ambient = static_cast<int>(e.value);
        break;
      case Kind::kClear:
        // The power word and pending read faults are not touched by a clear.
        conditions_.dark_x.fill(false);
        conditions_.dark_y.fill(false);
        conditions_.ambient = -1;
        break;
      case Kind::kReadFail:
        read_faults_ += e.count;
        break;
    }
  }
}

// Needs mutex_ held. Removals, arrivals and events come before the packet is built, so this frame
// already shows them.
void SimFrame::TickLocked(Notices* notices) {
  const int64_t f = static_cast<int64_t>(frames_made_++);
  if (options_.clock) {
    const auto at = [this](int64_t n) { return static_cast<uint32_t>(std::llround(n * period_ms_)); };
    // Advances by the difference of two rounded times, so whole milliseconds do not drift: at 60
    // frames per second the steps are 17, 16, 17, which make exactly 50 ms for three frames.
    options_.clock->Advance(at(f + 1) - at(f));
  }
  const double t = (f - scene_origin_) * period_ms_;
  last_scene_ms_ = t;
  if (t >= 0 && !done_) {
    // Due removals run before due arrivals, so when both fall in one tick the frame ends plugged
    // and handles from before are dead.
    while (next_unplug_ < scene_.unplug_ms.size() && scene_.unplug_ms[next_unplug_] <= t) {
      ++next_unplug_;
      UnplugLocked(notices);
    }
    while (next_plug_ < scene_.plug_ms.size() && scene_.plug_ms[next_plug_] <= t) {
      ++next_plug_;
      PlugLocked(notices);
    }
    ApplyEventsLocked(t);
    if (t >= scene_.end_ms + static_cast<double>(kTailAfterEndMs)) {
      if (!finished_) {
        // Stays set when looping, so WaitFinished returns at once after the first pass.
        finished_ = true;
        cv_.notify_all();
      }
      if (options_.loop) {
        // The next frame becomes scene time 0, so the warm-up is not repeated. Cursors, conditions
        // and faults start afresh, and a scene that ended unplugged is plugged in again.
        scene_origin_ = f + 1;
        next_unplug_ = next_plug_ = next_event_ = 0;
        conditions_ = FrameConditions{};
        read_faults_ = 0;
        if (!plugged_) PlugLocked(notices);
      } else {
        done_ = true;
        if (plugged_) UnplugLocked(notices);
      }
    }
  }
  // The frame still counts and the scene moves on, but nothing is queued. Forgetting the ids keeps
  // a later stream from opening with lift records for touches its reader never saw.
  if (!Streaming()) {
    previous_ids_.clear();
    return;
  }
  if (t >= 0 && !done_) TouchesAt(scene_, t, &touches_);
  else touches_.clear();
  if (options_.sawtooth_mm != 0) {
    // With 0.5 mm, a touch at 100 mm shows at 100.5 in even frames and 99.5 in odd ones; the clamp
    // keeps it on the surface.
    const double shift = (f % 2 == 0) ? options_.sawtooth_mm : -options_.sawtooth_mm;
    for (ActiveTouch& a : touches_) {
      a.x_mm = std::clamp(a.x_mm + shift, 0.0, kWidthMm);
      a.y_mm = std::clamp(a.y_mm + shift, 0.0, kHeightMm);
    }
  }

  Packet packet;
  if (scene_.model == Model::kBulk) {
    packet.resize(kMeasurementFrameSize);
    synth_.Build(touches_, packet.data());
    synth_.Apply(conditions_, packet.data());
  } else {
    points_.clear();
    std::vector<uint8_t> ids;
    for (const ActiveTouch& a : touches_) {
      points_.push_back({a.id, true, a.x_mm, a.y_mm, a.diameter_mm});
      ids.push_back(a.id);
    }
    for (uint8_t id : previous_ids_)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        // Lifted: one last record with the touch bit clear, where it was.
        points_.push_back({id, false, 0, 0, 0});
        for (const DevicePoint& p : last_points_)
          if (p.id == id) points_.back() = {id, false, p.x_mm, p.y_mm, p.diameter_mm};
      }
    // Only touches still down are remembered, so each lift is reported once. last_points_ supplies
    // the position for that record in the next frame.
    previous_ids_ = std::move(ids);
    last_points_.assign(points_.begin(), points_.end());
    packet = EncodePointPacket(points_, PointPacketTimeStamp(static_cast<uint64_t>(f), period_ms_));
  }
  // With four frames waiting, a fifth pushes out the oldest. A lossless pacer stops before that
  // point, but AdvanceFrames can still cause it.
  fifo_.push_back(std::move(packet));
  while (fifo_.size() > kMaxWaitingFrames) fifo_.pop_front();
  cv_.notify_all();
}

// Clears what the host had set up, so after a plug it must reopen and, on model B, start the
// stream again. An unfinished upload is lost, while stored_ survives. A second unplug does nothing
// and sends no notice.
void SimFrame::UnplugLocked(Notices* notices) {
  if (!plugged_) return;
  plugged_ = false;
  point_stream_ = false;
  uploading_ = false;
  bulk_answers_.clear();
  fifo_.clear();
  hid_reports_.clear();
  bulk_handles_ = 0;
  previous_ids_.clear();
  notices->push_back(false);
  cv_.notify_all();
}

void SimFrame::PlugLocked(Notices* notices) {
  if (plugged_) return;
  plugged_ = true;
  // Must differ from the generation of earlier handles, or they would work again once plugged_ is
  // true.
  ++plug_generation_;
  notices->push_back(true);
  cv_.notify_all();
}

// Leaves the scene's cursors alone, so a plug still due in the scene brings the frame back.
void SimFrame::Unplug() {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    UnplugLocked(&notices);
  }
  Notify(notices);
}

void SimFrame::Plug() {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    PlugLocked(&notices);
  }
  Notify(notices);
}

uint64_t SimFrame::AddPlugListener(std::function<void(bool)> listener) {
  std::lock_guard lock(listener_mutex_);
  listeners_.emplace_back(next_listener_, std::move(listener));
  return next_listener_++;
}

// Waits for a Notify in progress, so the listener is not called again once this returns.
void SimFrame::RemovePlugListener(uint64_t id) {
  std::lock_guard lock(listener_mutex_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void SimFrame::Notify(const Notices& notices) {
  if (notices.empty()) return;
  // Held while the listeners run, so a listener must not add or remove listeners, nor cause a plug
  // change itself: that would lock this mutex twice.
  std::lock_guard lock(listener_mutex_);
  for (bool plugged : notices)
    for (auto& [id, listener] : listeners_) listener(plugged);
}

// Returns false on a timeout. Waiting makes no frames, so in stepped mode another thread must
// drive the reads or AdvanceFrames.
bool SimFrame::WaitFinished(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return finished_; });
}

bool SimFrame::IsFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void SimFrame::Hold() {
  std::lock_guard lock(mutex_);
  // A repeated Hold keeps the first start time, so Release credits the whole span: held for 250
  // ms, later frames are due 250 ms later.
  if (!held_) held_since_ = std::chrono::steady_clock::now();
  held_ = true;
}

void SimFrame::Release() {
  std::lock_guard lock(mutex_);
  // The timeline moves on by the time held, so frames follow at their pace again. Timed
  // here rather than by the pacer: a pacer that is late to notice the hold would
  // credit only part of it, and frames would then come early.
  if (held_ && timeline_started_) timeline_start_ += std::chrono::steady_clock::now() - held_since_;
  held_ = false;
  cv_.notify_all();
}

void SimFrame::AdvanceFrames(int count) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    StartTimelineLocked();
    // Ignores held_ and makes the whole batch under one lock; listeners hear of its plug changes
    // in order, but only afterwards.
    for (int i = 0; i < count; ++i) TickLocked(&notices);
  }
  Notify(notices);
}

uint64_t SimFrame::FramesMade() const {
  std::lock_guard lock(mutex_);
  return frames_made_;
}

double SimFrame::SceneTimeMs() const {
  std::lock_guard lock(mutex_);
  return last_scene_ms_;
}

void SimFrame::WithFirmware(const std::function<void(ProgramFirmware&)>& use) {
  // `use` runs with the lock held, so it must not call methods of the frame that take it.
  std::lock_guard lock(mutex_);
  use(firmware_);
}

std::vector<uint8_t> SimFrame::StoredBlock() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

void SimFrame::PacerLoop() {
  Notices notices;
  std::unique_lock lock(mutex_);
  // Every wait is followed by a fresh pass through all the tests, because cv_ is shared and may
  // wake the pacer for something else.
  while (!stopping_) {
    if (!timeline_started_ || done_) {
      cv_.wait(lock);
      continue;
    }
    if (held_) {
      cv_.wait(lock);  // Release moves the timeline on by the time held
      continue;
    }
    if (options_.lossless && fifo_.size() >= static_cast<size_t>(kMaxWaitingFrames)) {
      // The timeline moves on by the time the reader kept the frame waiting.
      const auto waiting_from = std::chrono::steady_clock::now();
      cv_.wait(lock);
      timeline_start_ += std::chrono::steady_clock::now() - waiting_from;
      continue;
    }
    // Computed from the frame count rather than the previous frame, so lateness does not add up:
    // at 100 frames per second frame 300 is due 3,000,000 microseconds after the start. A late
    // pacer makes the overdue frames at once.
    const auto due = timeline_start_ + std::chrono::microseconds(static_cast<int64_t>(
                                           std::llround(frames_made_ * period_ms_ * 1000)));
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    TickLocked(&notices);
    if (!notices.empty()) {
      // Unlocked so listeners can call into the frame; the state may change meanwhile, which the
      // next pass picks up.
      lock.unlock();
      Notify(notices);
      notices.clear();
      lock.lock();
    }
  }
}

}  // namespace simframe
