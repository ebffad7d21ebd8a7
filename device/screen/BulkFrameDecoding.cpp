// The processing thread's half: one queued frame into the owner's parser slots.
#include <algorithm>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "platform/Clock.h"

using device::Le16;
using device::Le32;

namespace {

constexpr uint32_t kKindFramePacket = 0x11223344;
constexpr uint32_t kKindPoints = 0x82828282;
constexpr uint32_t kKindPointRange = 0x84848484;
constexpr uint32_t kKindBeamList = 0x85858585;
constexpr uint32_t kKindScanMode = 0x9A9A9A9A;
constexpr uint32_t kKindDevicePoints = 0x50425942;

}  // namespace

void BulkDataChannel::ProcessFrame(const uint8_t* frame, int length) {
  if (frame == nullptr || length < 4) return;
  CUsbKVScreen& o = *owner_;
  const uint32_t kind = Le32(frame);
  const unsigned m = o.HardwareType();
  const uint32_t n = static_cast<uint32_t>(length);

  // 1. Board check.
  ++frame_counter_;
  if (frame_counter_ > 100 && kind == kKindFramePacket && (m == 0x39 || m == 0x40) &&
      o.BuildWord() > 6) {
    bool bad = false;
    {
      std::lock_guard output(o.OutputMutex());  // the check reads the geometry
      bad = o.CheckBoardSignal(frame, length);
    }
    if (bad) {
      frame_counter_ = 0;
      o.RunComPowerTest();
      return;
    }
  }
  // 2. Panel computation.
  if (o.ProcessPanelMathPacket(frame, length)) return;

  if (o.FirmwareWord() < 0x200) {
    // 3. A run of 64-byte reports; a short last one is zero-padded.
    for (uint32_t off = 0; off < n; off += 64) {
      uint8_t report[64] = {};
      std::memcpy(report, frame + off, std::min<uint32_t>(64, n - off));
      std::lock_guard lock(o.OutputMutex());
      o.OnInputReport(report, 64);
    }
  } else if (m == 0x12 || m == 0x17) {
    // 4. Value words.
    const uint32_t c = Le16(frame);
    if (c != 0) {
      const uint32_t bytes = std::min<uint32_t>(c * 4, n - 4);
      std::memcpy(value_words_.data(), frame + 4, bytes);
      touch_active_ = true;
      std::lock_guard lock(o.OutputMutex());
      o.OnValueWords(value_words_.data(), static_cast<int>(bytes));
    } else if (touch_active_) {
      touch_active_ = false;
      const uint32_t release = ShadowExtractor::kReleaseWord;
      std::lock_guard lock(o.OutputMutex());
      o.OnValueWords(&release, 4);
    }
  } else if (m == 0x16) {
    // 5. Extra data.
    const int count = std::min<int>(Le16(frame), length - 4);
    std::lock_guard lock(o.OutputMutex());
    o.OnExtraData(frame + 4, count);
  } else if (!o.IsNewerThanHw03Fw17()) {
    // 6. The whole frame as value words.
    std::memcpy(value_words_.data(), frame, n);
    std::lock_guard lock(o.OutputMutex());
    o.OnValueWords(value_words_.data(), length);
  } else {
    // 7. By kind.
    std::vector<uint8_t>& points = o.PointBuffer();
    switch (kind) {
      case kKindPoints: {
        const uint32_t bytes =
            std::min<uint32_t>(n >= 8 ? n - 8 : 0, CUsbKVScreen::kPointBufferBytes);
        if (bytes) std::memcpy(points.data(), frame + 8, bytes);
        std::lock_guard lock(o.OutputMutex());
        o.ProcessPointBlock(points.data(), static_cast<int>(bytes / 8));
        break;
      }
      case kKindPointRange:
        o.ProcessPointRange4(frame + 4, length - 4);
        break;
      case kKindBeamList: {
        uint32_t count = n >= 8 ? (n - 8) / 4 : 0;
        count = std::min<uint32_t>(count, CUsbKVScreen::kPointBufferBytes / 8);
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t* e = frame + 8 + 4 * i;
          const unsigned v = Le16(e);
          uint8_t* r = points.data() + 8 * i;
          device::PutLe16(r, static_cast<uint16_t>(v >> 7));
          device::PutLe16(r + 2, static_cast<uint16_t>((v >> 7) + ((v >> 1) & 0x3F) - 32));
          r[4] = static_cast<uint8_t>(v & 1);
          r[5] = e[2];
          r[6] = e[3];
          r[7] = 0;
        }
        std::lock_guard lock(o.OutputMutex());
        o.ProcessPointBlock(points.data(), static_cast<int>(count));
        break;
      }
      case kKindScanMode: {
        if (n < 12) break;
        std::fill(mode_record_.begin(), mode_record_.end(), 0);
        uint32_t entries = std::min<uint32_t>(Le16(frame + 10) / 4, (n - 12) / 4);
        entries = std::min<uint32_t>(entries, kScanModeMaxEntries);
        device::PutLe32(mode_record_.data(), frame[9]);
        device::PutLe16(mode_record_.data() + 4, static_cast<uint16_t>(entries));
        // Entries packed right after the count, where FormatScanModeText reads them.
        std::memcpy(mode_record_.data() + 6, frame + 12, entries * 4);
        std::lock_guard lock(o.OutputMutex());
        o.OnScanModeChange(mode_record_.data());
        break;
      }
      case kKindDevicePoints:
        if (n >= 8) o.ProcessDevicePointPacket(frame + 8, length - 8, &empty_packets_);
        touch_active_ = true;
        break;
      case kKindFramePacket:
        DecodeMeasurement(frame, length);
        break;
      default:
        break;  // measurement kinds and others have served the data thread only
    }
  }
  // 8. The frame just handled is the previous frame of the next one.
  if (frame == current_.data()) {
    current_.swap(previous_);
  } else {
    std::memcpy(previous_.data(), frame, std::min<size_t>(n, previous_.size()));
  }
}

void BulkDataChannel::DecodeMeasurement(const uint8_t* frame, int length) {
  CUsbKVScreen& o = *owner_;
  // The whole frame under the output mutex: it reads the geometry and the light
  // tables, and its slots are called under it. The correction mutex comes inside.
  std::lock_guard output(o.OutputMutex());
  const DeviceProperties& p = o.Properties();
  const int w = o.IsHwType16or20() ? 2 : 1;
  const int lx = p.x_led_count, ly = p.y_led_count;
  const int ax = p.x_axis_count, ay = p.y_axis_count;
  int data = 6;
  if (!o.IsHwType19Group()) {
    o.DecodeFrame(frame + 6, length - 6);
    data += (lx + ly) * w + 6;
  }
  int header = 0, data_size = 0;
  o.GetFrameSizes(&header, &data_size);
  if (data > length) {
    bad_packet_.Log("measurement frame of %d bytes ends inside its header", length);
    return;
  }
  o.OnAxisReport(frame + data, length - data);
  if (o.IsNotHw03to08()) {
    const bool wide = o.HardwareType() == 0x25 || (o.IsHwGroup24to35() && !o.SendsLedLevelFrames());
    const long off = wide ? static_cast<long>(ax + 1) * lx + static_cast<long>(ay + 1) * ly + header
                          : static_cast<long>(ax) * lx + static_cast<long>(ay) * ly + header;
    if (data + off + 2 <= length) o.SetTrailingStatusWord(Le16(frame + data + off));
  }
  // The three buffers are indexed alike from the first main sample: the frame and
  // the previous frame at the header size from their data start, the light table
  // from its own start. The shadow pass holds small changes in the frame itself,
  // which is the channel's current frame buffer (or a caller's writable copy).
  uint8_t* start = const_cast<uint8_t*>(frame) + data + header;
  const int further = std::max(0, data_size - header);
  int count = 0;
  uint32_t status = 0;
  {
    std::lock_guard<std::mutex> correction(correction_mutex_);
    std::vector<uint8_t>& table = o.Lights().Current();
    ShadowExtractor::Frame f;
    f.current = start;
    f.current_length = static_cast<size_t>(std::max(0, length - data - header));
    const size_t prev_at = std::min(previous_.size(), static_cast<size_t>(data + header));
    f.previous = previous_.data() + prev_at;
    f.previous_length = previous_.size() - prev_at;
    f.table = table.data();
    f.table_length = table.size();
    count = o.HardwareType() == 0x07 ? shadows_.ExtractBlocks(f)
                                     : shadows_.ExtractSegments(f, 0, further);
    status = shadows_.StatusBits();
  }
  // Signal fault: after 10 s, the 1000th frame whose last 16 frames all fell or all rose.
  const uint32_t now = platform::NowMs();
  if (!fault_timer_started_) {
    fault_timer_started_ = true;
    fault_clock_ = now;
  } else if (platform::ElapsedMs(now, fault_clock_) >= kSignalFaultDelayMs) {
    if ((status & 0xFFFFu) == 0xFFFFu || (status >> 16) == 0xFFFFu) {
      if (++fault_count_ == kSignalFaultFrames) {
        {
          std::lock_guard<std::mutex> correction(correction_mutex_);
          shadows_.SetStatusBits(0);
        }
        if (data_rate_state_.load() == 0) o.OnSignalFault();
      }
    }
  }
  const SegmentCall call = SegmentOutputCall(count);
  if (light_step_here_) {
    // The data thread's light step: the processing thread makes the call.
    light_step_call_ = call;
    light_step_count_ = count;
  } else {
    CallSegmentOutput(call, count);
  }
}

BulkDataChannel::SegmentCall BulkDataChannel::SegmentOutputCall(int count) {
  if (count > 0) {
    touch_active_ = true;
    return SegmentCall::kSegments;
  }
  if (!touch_active_) return SegmentCall::kNone;
  touch_active_ = false;
  return SegmentCall::kRelease;
}

void BulkDataChannel::CallSegmentOutput(SegmentCall call, int count) {
  // The caller holds the output mutex and the frame turn: the extractor's words and
  // blocks are written only by the turn's DecodeMeasurement.
  CUsbKVScreen& o = *owner_;
  const bool ring = o.HardwareType() == 0x07;
  switch (call) {
    case SegmentCall::kNone:
      break;
    case SegmentCall::kSegments:
      if (ring) {
        o.OnValueWords(reinterpret_cast<const uint32_t*>(shadows_.Blocks()), count);
      } else {
        o.OnValueWords(shadows_.Words(), count * 4);
      }
      break;
    case SegmentCall::kRelease: {
      // Words carry a release word; ring blocks say it with an empty frame.
      const uint32_t release = ShadowExtractor::kReleaseWord;
      o.OnValueWords(&release, ring ? 0 : 4);
      break;
    }
  }
}
