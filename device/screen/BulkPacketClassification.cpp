// The bulk data thread: reads one packet at a time, classifies it by its kind word
// and handles it on this thread or files it into the frame ring.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "device/base/ByteReader.h"
#include "device/base/RuntimeTimings.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/BulkChannel.h"
#include "platform/Clock.h"

using device::Le16;
using device::Le32;

namespace {

// The thread body resets its rate state, may start a link-check thread, then loops: open the
// device if needed, wait for room in the ring, read, classify, and sleep 1 ms when a packet
// brought nothing to queue. Measurement frames take the longest path: length check against the
// geometry, data-rate check, ambient subtraction, gain and scaler work, recording, pacing and
// queueing. The output mutex guards the geometry and light tables, the correction mutex guards the
// scaler and ambient state, and the output mutex is taken first wherever both are needed. Commands
// go out and frames are queued with both released in the measurement path.
constexpr uint32_t kKindConfiguration = 0x434F4E46;
constexpr uint32_t kKindTransform = 0x768798A9;
constexpr uint32_t kKindSegmentTable = 0x28282828;
constexpr uint32_t kKindWrapped = 0x425A0001;
constexpr uint32_t kKindFrame = 0x11223344;
constexpr uint32_t kKindFrameAxes = 0x46415354;
constexpr uint32_t kKindFrameB = 0x31303135;
constexpr uint32_t kKindFrameC = 0x33445566;
constexpr uint32_t kKindIdleAck = 0x11111111;
constexpr uint32_t kKindScanFrame = 0x778899AA;
constexpr uint32_t kKindModeReport = 0x8989DDDD;
constexpr uint32_t kKindMaxLight = 0xAABBCCDD;
// These kinds are queued before the beam-sample length test, because their size does not depend on
// the LED and axis counts.
constexpr uint32_t kDeviceComputedKinds[] = {0x50425942, 0x9A9A9A9A, 0x85858585, 0x84848484,
                                             0x82828282, 0x80808080, 0x88888888};

bool IsMeasurementKind(uint32_t kind) {
  return kind == kKindFrame || kind == kKindFrameAxes || kind == kKindFrameB ||
         kind == kKindFrameC;
}

bool IsDeviceComputedKind(uint32_t kind) {
  return std::find(std::begin(kDeviceComputedKinds), std::end(kDeviceComputedKinds), kind) !=
         std::end(kDeviceComputedKinds);
}

// The format must hold exactly one %s, which receives the time stamp. A result longer than 127
// characters is cut by snprintf.
std::string StampedLine(const char* format) {
  char line[128];
  std::snprintf(line, sizeof line, format, GetTimeStampString().c_str());
  return line;
}

}  // namespace

// Sets how much one read asks for: the whole configured buffer on newer devices, otherwise at most
// kSmallReadBytes. Both cases stay within max_buffer_length.
uint32_t BulkDataChannel::ReadSize() const {
  if (owner_->IsNewerThanHw03Fw17()) return settings_.max_buffer_length;
  return std::min<uint32_t>(kSmallReadBytes, settings_.max_buffer_length);
}

// Sends at most one queued command per call, and the read loop calls it once after each successful
// read. The entry is peeked, sent and only then popped, so it stays in the ring while the send
// runs.
void BulkDataChannel::SendQueuedCommand() {
  CommandPacketRing& ring = owner_->CommandRing();
  UsbCommandReport command;
  const size_t n = ring.Peek(command.bytes.data(), command.bytes.size());
  if (n == 0) return;
  command.length = static_cast<uint8_t>(std::min<size_t>(n, command.bytes.size()));
  command.route = device::CommandRoute::kDirect;
  command.pause_ms = 0;
  owner_->SendCommand(command);  // skipped when the HID side is not open
  ring.Pop();
}

void BulkDataChannel::ReadBulkPackets() {
  // Each run starts from the low class with no rate window open, so a class confirmed in an
  // earlier run cannot influence CheckDataRate.
  data_rate_state_.store(kDataRateLow);
  rate_started_ = false;
  rate_summing_ = false;
  rate_frames_ = 0;
  rate_sum_ = 0;
  rate_class_ = kDataRateLow;
  read_clock_.store(platform::NowMs());
  owner_->SetPaused(false);
  scaler_waiting_ = false;
  bool link_thread = false;
  const unsigned m = owner_->HardwareType();
  if (!owner_->IsBulkOnly() && m != 0x25) {
    if (owner_->IsBulkCheckedGroup() || m == 0x10 || m == 0x13 || owner_->IsHwType18or29()) {
      if (m == 0x10 || m == 0x13 || m == 0x29 || m == 0x18) {
        // These types do not read until start_event_ is set. WaitAny gives the index of the
        // signalled event, so any result but 1 means stop, and the thread leaves before it has
        // started anything that needs joining.
        if (platform::WaitAny({&data_stop_, &start_event_}, platform::kInfinite) != 1) {
          data_running_.store(false);
          return;
        }
      }
      // A link thread left from an earlier run must be joined before the same thread object is
      // started again.
      if (link_thread_.Joinable()) link_thread_.Join();
      if (link_thread_.Start([this] { CheckLinkThread(); }, "bulk-link")) {
        link_thread = true;
      } else {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("create check bulk thread fail\n");
      }
    }
  }
  if (owner_->IsHwType09From026()) owner_->SendCommand(device::MakeCommandEA(0));

  bool read_failed = false;
  const bool ended_early = !RunReadLoop(&read_failed);
  if (link_thread) {
    // The loop can also end through a failed open or read, with no stop requested, so the event is
    // raised here before the join.
    data_stop_.Set();
    link_thread_.Join();
  }
  // An early end means that the device could not be opened. Only the running flag is cleared; the
  // channel state and the recheck below are left for runs that got past opening.
  if (ended_early) {
    data_running_.store(false);
    return;
  }
  owner_->SetChannelRunning(false);
  // Bulk-only devices ask for a new bulk check after a failed read. The handle is closed and
  // wake_valid_ cleared, so a later run of the loop has to open the device again.
  if (read_failed && !stop_.load() && (owner_->IsBulkOnly() || m == 0x25)) {
    owner_->RequestBulkCheck();
    CloseDevice();
    wake_valid_.store(false);
  }
  work_copy_.clear();
  work_copy_.shrink_to_fit();
  data_running_.store(false);
}

// Returns false only when the device cannot be opened. A stop and a failed read both return true,
// and read_failed tells them apart: it is set only if no stop was requested when the read failed.
bool BulkDataChannel::RunReadLoop(bool* read_failed) {
  uint8_t* buffer = read_buffer_.data();
  while (!stop_.load()) {
    auto device = wake_valid_.load() ? Device() : nullptr;
    if (!device) {
      if (!OpenDevice(kReopenTries)) return false;  // the thread ends at once
      owner_->SendCommandBC();
      continue;
    }
    // Reading pauses while two or fewer slots are free, so a packet is not taken from the device
    // when there may be no room to file it.
    if (FreeSlots() <= 2) {
      platform::SleepMs(10);
      continue;
    }
    const uint32_t size = ReadSize();
    // The clock is stamped before the pending flag is raised, so another thread that sees the flag
    // also sees the start time of this read and not of the one before.
    read_clock_.store(platform::NowMs());
    read_pending_.store(true);
    size_t got = 0;
    const int error = device->Read({buffer, size}, &got);
    read_pending_.store(false);
    if (error != 0) {
      // A pending I/O result and errors during a stop are not reported. A dead link gets its own
      // report, in addition to the one for the read error.
      if (error != platform::kBulkErrorIoPending && !stop_.load()) {
        owner_->OnBulkReadResult(false, buffer, static_cast<int>(size), error);
      }
      if (link_dead_.load()) {
        owner_->OnBulkReadResult(false, buffer, static_cast<int>(size),
                                 platform::kBulkErrorLinkDead);
      }
      *read_failed = !stop_.load();
      if (*read_failed) {
        // An unplugged frame ends its reads this way: logged, but not as an error.
        if (error != platform::kBulkErrorDeviceNotConnected) ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("bulk read failed: %d\n", error);
      }
      return true;
    }
    owner_->OnBulkReadResult(true, buffer, static_cast<int>(size), 0);
    if (stop_.load()) return true;
    // The count is clamped to the requested size, so no later step looks beyond what the read was
    // allowed to fill.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(got, size));
    if (n >= 6) owner_->OnBulkDataArrived();
    if (owner_->DescriptionReceived()) SendQueuedCommand();
    if (n == 0) {
      platform::SleepMs(1);
      continue;
    }
    if (settings_.log_raw_data_flag != 0) WriteRawLog(buffer, n);
    if (Dispatch(buffer, n) == Step::kSleep) platform::SleepMs(1);
  }
  return true;
}

// The order of the tests matters: packets that need no properties come first, then those with
// their own layout, and last the ones measured against the geometry. kSleep makes the loop rest 1
// ms before the next read, while kNext reads again at once.
BulkDataChannel::Step BulkDataChannel::Dispatch(uint8_t* packet, uint32_t n) {
  CUsbKVScreen& o = *owner_;
  const unsigned m = o.HardwareType();
  if (n < 4) {
    short_packet_.Log("bulk packet of %u bytes has no kind word; dropped", n);
    return Step::kSleep;
  }
  const uint32_t kind = Le32(packet);
  const bool bulk_only = o.IsBulkOnly() || m == 0x25;

  // 1. Configuration packets of bulk-only frames.
  if (kind == kKindConfiguration && bulk_only) {
    // The same kind word has two uses. Until the description is known, 02 01 01 carries it from
    // byte 8 on; afterwards 09 01 09 releases all touches and is answered. Other combinations are
    // ignored.
    if (o.PropertiesValid() && o.DescriptionReceived()) {
      if (n >= 7 && packet[4] == 0x09 && packet[5] == 0x01 && packet[6] == 0x09) {
        o.ReleaseAllTouches();
        o.SendCommand(device::MakeConfigurationAnswer());
      }
    } else if (n >= 7 && packet[4] == 0x02 && packet[5] == 0x01 && packet[6] == 0x01) {
      if (n >= 8 + CUsbKVScreen::kDescriptionBlockSize) {
        o.ApplyBulkDescription(packet + 8, CUsbKVScreen::kDescriptionBlockSize);
      } else {
        short_packet_.Log("device description of %u bytes is short; dropped", n);
      }
    }
    return Step::kSleep;
  }
  // 2. The oldest frames: every packet is a frame.
  if ((m < 0x03 || (m == 0x03 && o.BuildWord() < 0x12)) && !o.IsBulkOnly()) {
    Pace();
    // The kind word is passed separately, so the payload starts at byte 4 and its length is n - 4.
    QueueFrame(static_cast<int>(n - 4), packet + 4, kind);
    return Step::kNext;
  }
  // 3. Device transform.
  if (kind == kKindTransform) {
    if (n >= 72) {
      double coefficients[8];
      // Eight little-endian doubles start at byte 8, and coefficient i begins at 8 + 8 * i. The
      // last one covers bytes 64 to 71, hence the minimum of 72. Assembling the bits by shifts
      // avoids unaligned reads.
      for (int i = 0; i < 8; ++i) {
        uint64_t bits = 0;
        for (int b = 7; b >= 0; --b) bits = (bits << 8) | packet[8 + 8 * i + b];
        std::memcpy(&coefficients[i], &bits, sizeof bits);
      }
      o.SetDeviceTransform(coefficients, 8);
    } else {
      short_packet_.Log("device transform of %u bytes is short; dropped", n);
    }
    return Step::kSleep;
  }
  // 4. Nothing more before the properties are known.
  if (!o.PropertiesValid()) return Step::kSleep;
  // 5. Segment table.
  if (kind == kKindSegmentTable && n >= 6 && packet[5] == 1) {
    HandleSegmentTable(packet, n);
    return Step::kSleep;
  }
  // 6. Wrapped frame.
  if (kind == kKindWrapped) {
    QueueWrapped(packet + 4, n - 4);
    return Step::kNext;
  }
  // 7. Axis counts that follow the frame.
  if (kind == kKindFrame && o.IsHwType09From026()) {
    o.FollowAppliedAxisCounts();
  } else if (kind == kKindFrameAxes && n >= 6) {
    const int x = packet[4], y = packet[5];
    if (x < 1 || y < 1 || x + y > CUsbKVScreen::kMaxAxes) {
      bad_packet_.Log("frame announces %d and %d axes; counts kept", x, y);
    } else {
      o.FollowFrameAxisCounts(x, y);
    }
  }
  // 8. Gain table answer.
  if (o.WantsGainTable() && kind == kKindConfiguration && n >= 6 && packet[4] == 0xE9 &&
      packet[5] == 0xE9) {
    o.OnGainComplete(packet + 6, n - 6);
  }
  // 9. Idle acknowledgement.
  if (o.SupportsIdleCommand() && kind == kKindIdleAck) {
    idle_ack_.store(true);
    return Step::kNext;
  }
  // 10. Device-computed data.
  if (IsDeviceComputedKind(kind)) {
    Pace();
    QueueFrame(static_cast<int>(n - 4), packet + 4, kind);
    return Step::kNext;
  }
  // 11. Scan frames and mode reports.
  if (kind == kKindScanFrame) {
    o.OnScanFrame(packet, static_cast<int>(n));
    return Step::kNext;
  }
  if (kind == kKindModeReport) {
    if (n >= 8) {
      o.OnModeReport(packet, static_cast<int>(n));
    } else {
      short_packet_.Log("mode report of %u bytes is short; dropped", n);
    }
    return Step::kNext;
  }
  // 12. Too short for the beam samples.
  const uint64_t beams = [&o] {
    std::lock_guard output(o.OutputMutex());  // the geometry
    const DeviceProperties& p = o.Properties();
    const uint64_t w = o.IsHwType16or20() ? 2 : 1;
    return (uint64_t{p.y_axis_count} * p.y_led_count + uint64_t{p.x_axis_count} * p.x_led_count) * w;
  }();
  if (n < beams) {
    char line[64];
    std::snprintf(line, sizeof line, "invalid usb data length 1:%u\n", n);
    o.FrameReport(line);
    short_packet_.Log("bulk packet of %u bytes is shorter than the beam samples (%llu)", n,
                      static_cast<unsigned long long>(beams));
    return Step::kSleep;
  }
  // 13. Maximum-light answer.
  if (kind == kKindMaxLight) return HandleMaxLightAnswer(packet, n);
  // 14 and 15. Measurement frames.
  return HandleMeasurementFrame(packet, n, kind);
}

// Stores the two runs of records, each in reverse order. With first = 2 and second = 3, records 0
// and 1 go to slots 1 and 0, and records 2, 3 and 4 go to slots 4, 3 and 2.
void BulkDataChannel::HandleSegmentTable(const uint8_t* packet, uint32_t n) {
  if (n < 14) {
    short_packet_.Log("segment table of %u bytes is short; dropped", n);
    return;
  }
  CUsbKVScreen::SegmentTable& table = owner_->Segments();
  const int first = Le16(packet + 8);
  const int second = Le16(packet + 10);
  int count = std::min(first + second, CUsbKVScreen::kSegmentTableRecords);
  const int present = static_cast<int>((n - 14) / CUsbKVScreen::kSegmentRecordBytes);
  // The count is cut to the records that are really in the packet, so the copy loop stays inside
  // it. table.first and table.second keep the announced values, so their sum can exceed
  // table.count.
  if (present < count) {
    short_packet_.Log("segment table announces %d records, holds %d", count, present);
    count = present;
  }
  table.first = static_cast<uint16_t>(first);
  table.second = static_cast<uint16_t>(second);
  table.count = static_cast<uint16_t>(count);
  for (int i = 0; i < count; ++i) {
    const int slot = i < first ? first - i - 1 : first + count - i - 1;
    if (slot < 0 || slot >= CUsbKVScreen::kSegmentTableRecords) continue;
    std::memcpy(table.records[slot].data(), packet + 14 + i * CUsbKVScreen::kSegmentRecordBytes,
                CUsbKVScreen::kSegmentRecordBytes);
  }
}

// Writes the scaler's result into the current light table, copies it to the saved one and
// announces it. HandleMaxLightAnswer calls this with the output mutex held and
// HandleMeasurementFrame without it, which is why the lock is conditional. The caller must not
// hold the correction mutex.
void BulkDataChannel::ApplyAutoScaleTable() {
  CUsbKVScreen& o = *owner_;
  // The output mutex (the light tables) before the correction mutex (the scaler).
  device::LockUnlessHeld output(o.OutputMutex());
  LightTables& lights = o.Lights();
  {
    std::lock_guard<std::mutex> correction(correction_mutex_);
    auto_scaler_->ApplyTable(lights.Current().data(), lights.Current().size());
  }
  lights.Saved() = lights.Current();
  o.LogUsbData(3, lights.Current().data(), lights.Current().size());
  o.ApplyMaxLight(lights.Current());
}

BulkDataChannel::Step BulkDataChannel::HandleMaxLightAnswer(const uint8_t* packet, uint32_t n) {
  CUsbKVScreen& o = *owner_;
  max_light_clock_ = platform::NowMs();
  // While skips remain, each answer only uses one up and restarts the clock. With a count of 2,
  // the first two answers are passed over and the third is taken.
  if (max_light_skip_.load() > 0) {
    max_light_skip_.fetch_sub(1);
    return Step::kNext;
  }
  {
    std::lock_guard output(o.OutputMutex());  // the light tables
    LightTables& lights = o.Lights();
    bool scale = false;
    {
      std::lock_guard<std::mutex> correction(correction_mutex_);
      scale = !auto_scaler_->IsStopped();
    }
    // The table comes from the packet itself, after the kind word, for early types in mode 0.
    // Otherwise it comes from the scaler if that is still running, and if not, the current table
    // stays as it is.
    if (o.ModeValue() == 0 && (o.IsEarlyHwGroup() || o.HardwareType() == 0x03)) {
      const size_t copy = std::min<size_t>(n - 4, lights.Current().size());
      std::memcpy(lights.Current().data(), packet + 4, copy);
    } else if (scale) {
      ApplyAutoScaleTable();
    }
    const size_t copy = std::min<size_t>(n, lights.Current().size());
    std::memcpy(lights.Saved().data(), lights.Current().data(), copy);
    o.LogUsbData(3, lights.Current().data(), lights.Current().size());
    o.ApplyMaxLight(lights.Current());
    std::lock_guard<std::mutex> correction(correction_mutex_);
    ambient_.RequestRestart(true);
  }
  o.FrameReport(StampedLine("%s getMaxLightComplete\n"));
  o.SendCommand(device::MakeMaxLightTaken());
  max_light_skip_.store(0);
  return Step::kNext;
}

BulkDataChannel::Step BulkDataChannel::HandleMeasurementFrame(uint8_t* packet, uint32_t n,
                                                              uint32_t kind) {
  CUsbKVScreen& o = *owner_;
  // A measurement frame that arrives while answers are still to be skipped ends the wait on later
  // hardware: the scaler's table is applied and the skip count is cleared.
  if (max_light_skip_.load() > 0 && o.IsLaterHwGroup()) {
    ApplyAutoScaleTable();
    max_light_skip_.store(0);
    std::lock_guard<std::mutex> correction(correction_mutex_);
    ambient_.RequestRestart(false);
  }
  // The frame is checked and corrected on the geometry and the light tables, which
  // change only under the output mutex. It is not held while the data-rate check,
  // the recorder and the pacing run.
  const auto geometry_now = [&o] {
    const DeviceProperties& p = o.Properties();
    return std::array<uint64_t, 4>{p.x_led_count, p.y_led_count, p.x_axis_count, p.y_axis_count};
  };
  std::unique_lock output(o.OutputMutex());
  const std::array<uint64_t, 4> geometry = geometry_now();
  output.unlock();
  const uint64_t w = o.IsHwType16or20() ? 2 : 1;
  const uint64_t lx = geometry[0], ly = geometry[1];
  // A frame holds 12 fixed bytes, one extra row per LED direction and one row per axis. With 10 x
  // and 6 y LEDs, 2 x and 3 y axes and one-byte samples, full is 3 * 10 + 4 * 6 + 12 = 66 and
  // header is 16 + 12 = 28.
  const uint64_t full = ((geometry[2] + 1) * lx + (geometry[3] + 1) * ly) * w + 12;
  const uint64_t header = (lx + ly) * w + 12;
  // A short frame is always dropped. A longer one passes only on types outside hardware 03 to 08,
  // so 70 bytes where 66 are expected is accepted there and refused on the others.
  if (n < full || (n != full && !o.IsNotHw03to08())) {
    char line[64];
    std::snprintf(line, sizeof line, "invalid usb data length 2:%u\n", n);
    o.FrameReport(line);
    short_packet_.Log("measurement frame of %u bytes, %llu expected; dropped", n,
                      static_cast<unsigned long long>(full));
    return Step::kSleep;
  }
  if (!IsMeasurementKind(kind)) return Step::kSleep;
  if (o.IsEarlyHwGroup() && o.Paused()) return Step::kNext;
  if (o.FrameSkipCount() > 0) {
    o.SetFrameSkipCount(o.FrameSkipCount() - 1);
    return Step::kNext;
  }
  // History is kept before the rate check, so it also holds frames which that check withholds.
  AddHistory(packet, n);
  if (!CheckDataRate(packet, n)) return Step::kNext;
  output.lock();
  // The mutex was free during the rate check, so the counts may have changed since n was checked.
  // Correcting the frame with other counts would use wrong offsets, so it is dropped.
  if (geometry_now() != geometry) {
    output.unlock();
    bad_packet_.Log("frame of %u bytes arrived as the geometry changed; dropped", n);
    return Step::kNext;
  }

  std::optional<UsbCommandReport> gain_command;
  bool light_levels = false;
  bool held_back = false;
  const uint8_t* levels = nullptr;
  size_t levels_size = 0;
  {
    std::lock_guard<std::mutex> correction(correction_mutex_);
    if (o.HardwareType() == 0x07) {
      ambient_.SubtractAmbientRing(packet, n);
    } else {
      const bool two_byte = o.IsHwType16or20() != 0;
      const bool group19 = o.IsHwType19Group() != 0;
      const bool averaging = o.AveragingFlag();
      const bool scaler_running = o.IsLaterHwGroupOrForced() && !auto_scaler_->IsStopped();
      const bool gain_active = o.WantsGainTable() && !o.Lights().Gains().IsIdle();
      uint8_t* target = packet;
      // With averaging on, the gain and scaler steps work on a copy that is taken and
      // ambient-corrected before AverageReference sees the packet. Without averaging, target is
      // the packet itself, corrected in place below.
      if (averaging && (scaler_running || gain_active)) {
        if (work_copy_.size() < settings_.max_buffer_length) {
          work_copy_.assign(settings_.max_buffer_length, 0);
        }
        std::memcpy(work_copy_.data(), packet, n);
        target = work_copy_.data();
        if (!group19) {
          if (two_byte) {
            ambient_.SubtractAmbient16(target, n);
          } else {
            ambient_.SubtractAmbient(target, n);
          }
        }
      }
      if (!group19) {
        if (averaging) ambient_.AverageReference(packet, n);
        if (two_byte) {
          ambient_.SubtractAmbient16(packet, n);
        } else {
          ambient_.SubtractAmbient(packet, n);
        }
      }
      if (o.WantsGainTable()) {
        // The command is only kept here and is sent once both mutexes are released. The first span
        // is the extra LED row from byte 6, the second the axis samples from header to the end.
        gain_command = o.RunGainAdjustment({target + 6, static_cast<size_t>((lx + ly) * w)},
                                           {target + header, static_cast<size_t>(n - header)});
      }
      if (scaler_running) {
        LightTables& lights = o.Lights();
        std::vector<uint8_t>& table = (!group19 && !averaging) ? lights.Saved() : lights.Current();
        if (auto_scaler_->Update(target, n, table.data(), table.size())) {
          o.LogUsbData(3, table.data(), table.size());
        }
        // Frames are held back until the scaler has a result. The first frame after that clears
        // the waiting flag and announces the light levels once, then continues like any other.
        if (!auto_scaler_->HasResult()) {
          scaler_waiting_ = true;  // this frame goes no further
          held_back = true;
        } else if (scaler_waiting_) {
          scaler_waiting_ = false;
          light_levels = true;
          levels = table.data();
          levels_size = table.size();
        }
      }
    }
  }
  // The slot under the output mutex, with the correction mutex released.
  if (light_levels) o.OnLightLevels(levels, static_cast<int>(levels_size));
  output.unlock();
  if (gain_command) o.SendCommand(*gain_command);
  if (held_back) return Step::kNext;

  o.RecordRawData(packet, static_cast<int>(n));
  // Frames are recorded but not queued while the maximum-light answer is awaited. On the listed
  // types, more than 1000 ms without an answer triggers the on and off commands and a pipe reset.
  // Restarting the clock spaces these attempts by over a second.
  if (max_light_skip_.load() > 0) {
    const uint32_t now = platform::NowMs();
    if ((o.IsHwType10or13() || o.IsHwType18or29()) &&
        platform::ElapsedMs(now, max_light_clock_) > 1000) {
      o.SendCommand10On();
      o.SendCommand10Off();
      o.ResetBulkPipe();
      o.FrameReport(StampedLine("%s reset HBY here\n"));
      max_light_clock_ = now;
    }
    return Step::kNext;
  }
  Pace();
  // This group's frames are queued without the leading LED row. Compared with the usual start at
  // byte 4, (lx + ly) * w + 6 more bytes are left out, 22 for 16 one-byte LEDs. That is the amount
  // DecodeMeasurement adds to its data offset for the other types only.
  if (o.IsHwType19Group() && !o.SendsLedLevelFrames()) {
    const uint32_t from = static_cast<uint32_t>(header - 2);
    QueueFrame(static_cast<int>(n - from), packet + from, kind);
  } else {
    QueueFrame(static_cast<int>(n - 4), packet + 4, kind);
  }
  return Step::kNext;
}

// Returns false when the frame must go no further, which happens only on type 0x11 with a nonzero
// word at byte 4. On other types it tracks the rate class and lets every frame through. The caller
// has released the output mutex, which is taken here for the release call.
bool BulkDataChannel::CheckDataRate(const uint8_t* frame, uint32_t n) {
  CUsbKVScreen& o = *owner_;
  const unsigned m = o.HardwareType();
  const unsigned v = n >= 6 ? Le16(frame + 4) : 0;
  const uint32_t now = platform::NowMs();
  if (m == 0x11) {
    const int state = v != 0 ? 1 : 0;
    data_rate_state_.store(state);
    o.OnDataRateState(state);
    if (state == 1) {
      const uint32_t release = 0xFFFFFFFFu;
      {
        std::lock_guard lock(o.OutputMutex());
        o.OnValueWords(&release, 4);
      }
      // Recorded here because the caller returns on false before it reaches its own recording.
      o.RecordRawData(frame, static_cast<int>(n));
      return false;
    }
    return true;
  }
  const bool reports = o.VersionModel().ReportsPowerState();
  if (!rate_started_) {
    rate_started_ = true;
    rate_clock_ = now;
    rate_frames_ = 0;
    rate_summing_ = false;
    if (reports) return true;
  }
  // Devices that do not report a power state have no class to compute, so kDataRateNone is
  // announced again whenever more than 5 seconds have passed.
  if (!reports) {
    ++rate_frames_;
    if (platform::ElapsedMs(now, rate_clock_) > 5000) {
      data_rate_state_.store(kDataRateNone);
      o.OnDataRateState(kDataRateNone);
      rate_clock_ = now;
      rate_frames_ = 0;
    }
    return true;
  }
  // Both limits are inclusive: 736 is low, 737 and 2320 are middle, and 2321 is high.
  auto classify = [](uint64_t value) {
    return value <= 736 ? kDataRateLow : value <= 2320 ? kDataRateMiddle : kDataRateHigh;
  };
  const uint32_t elapsed = platform::ElapsedMs(now, rate_clock_);
  if (elapsed <= 4000) return true;
  // After 4 quiet seconds one frame is compared with the confirmed class. A match announces it and
  // restarts the clock. A mismatch only starts a sum and leaves the clock running, so a single odd
  // value seldom changes the class.
  if (!rate_summing_) {
    const int c = classify(v);
    if (c == rate_class_) {
      data_rate_state_.store(c);
      o.OnDataRateState(c);
      rate_clock_ = now;
      return true;
    }
    rate_summing_ = true;
    rate_sum_ = v;
    rate_frames_ = 1;
  } else {
    rate_sum_ += v;
    ++rate_frames_;
  }
  // The average decides once 5 seconds have passed. With values 1000, 600 and 500 after a low
  // class, the first opens the sum, but 2100 / 3 = 700 is still low. If the frame that opens the
  // sum is already past 5 seconds, it decides alone.
  if (elapsed > 5000) {
    const int c = classify(rate_sum_ / std::max<uint32_t>(1, rate_frames_));
    data_rate_state_.store(c);
    o.OnDataRateState(c);
    rate_class_ = c;
    rate_clock_ = now;
    rate_summing_ = false;
    rate_sum_ = 0;
    rate_frames_ = 0;
  }
  return true;
}
