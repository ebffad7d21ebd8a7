// Points computed by the frame (or by the panel-math library on the host): device
// point packets into 18-byte point records for OnTouchPoints, point blocks for
// ProcessPointBlock, the panel-math path with its status answers, and the text form
// of a scan-mode record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/protocol/DeviceCommands.h"
#include "device/protocol/ScanModeText.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"

using device::Le16;
using device::Le32;

namespace {

// Stride of one point inside a packet, matching the offsets 0 to 15 read from r below; the records
// written out use kDevicePointBytes instead.
constexpr int kPointBytes = 16;
// The smallest packet with a point is 20 bytes: a 2-byte head, 16 bytes of point and a 2-byte
// counter. Anything shorter is read as a tail.
constexpr int kTailMax = 19;
// Limit for n + m together, which holds the answer body to 10 + 4 * 13 = 62 bytes.
constexpr int kMaxAnswerPairs = 13;

}  // namespace

void CUsbKVScreen::ProcessDevicePointPacket(const uint8_t* p, int length, int* empty_count) {
  if (p == nullptr || length < 0) return;
  const bool build6114 = IsHwType31Build6114() != 0;
  // Works the count out from the length when the count byte is 0, taking off the 2-byte head and a
  // 4-byte tail: 38 bytes give 32 / 16 = 2 points. The result stays below 16.
  const auto fill_count = [](int remaining) { return ((remaining - 6) % 256) / kPointBytes; };
  // 1. Empty packets: the first two in a row pass, the third and later do not.
  const bool carries = (length >= 20 && p[0] != 0) ||
                       (build6114 && length >= 6 && fill_count(length) != 0);
  if (empty_count != nullptr) {
    if (carries) {
      *empty_count = 0;
    } else {
      const int before = *empty_count;
      if (before < 2) ++*empty_count;
      // Leaves before the data log, so a dropped empty packet is not recorded; the counter rests
      // at 2 until a packet with points clears it.
      if (before >= 2) return;
    }
  }
  // 2. The USB data log.
  LogUsbData(6, p, static_cast<size_t>(length));
  uint8_t info_bytes[device::kDevicePointInfoBytes];
  device::DevicePointInfo info;
  if (length < 2) {
    bad_point_packet_.Log("frame sent a point packet of %d bytes; dropped", length);
    return;
  }
  // 3. A tail alone.
  if (length <= kTailMax) {
    device_frame_counter_.store(Le16(p));
    if (length >= 4) info.frame_value = Le16(p + 2);
    device::WriteDevicePointInfo(info, info_bytes);
    std::lock_guard lock(output_mutex_);
    OnTouchPoints(device_points_.data(), 0, info_bytes);
    return;
  }
  // 4. The info byte of the first sub-packet.
  const uint8_t ib = p[1];
  const unsigned t = M();
  // On other frames bit 3 is ignored and flag3 stays 0. The type 0x31 test also looks at the whole
  // build word: 0x1010 has B12 = 0x010, below 0x26, yet passes because it is at least 0x3EC.
  const bool use_flag3 = IsFirmwareLevel2() || (t == 0x19 && B12() >= 0x120) || t == 0x33 ||
                         (t == 0x31 && (B12() >= 0x26 || B() >= 0x3EC)) ||
                         (t == 0x24 && B12() >= 0x42);
  // For ib = 0x0D the mode is 2, bit 3 is set and bit0_clear is 0. These bits come from the first
  // sub-packet and hold for the whole packet.
  info.point_mode = static_cast<uint8_t>((ib >> 1) & 3);
  info.flag3 = use_flag3 ? static_cast<uint8_t>((ib >> 3) & 1) : 0;
  info.bit0_clear = (ib & 1) == 0 ? 1 : 0;
  // 5. First pass: the whole packet is checked before any point is delivered.
  const auto count_at = [&](int off) {
    int c = p[off];
    if (c == 0 && build6114) c = fill_count(length - off);
    return c;
  };
  int subs = 0, off = 0;
  while (length - off > kTailMax) {
    const int c = count_at(off);
    // Needs the 2-byte head, the points and at least a 2-byte counter after them. With 56 bytes
    // holding 1 and then 2 points, off goes 0, 18, 52 and leaves a 4-byte tail.
    if (length - off < kPointBytes * c + 4) {
      bad_point_packet_.Log("frame sent a point packet of %d bytes whose sub-packet claims %d "
                            "points; dropped",
                            length, c);
      return;
    }
    off += 2 + kPointBytes * c;
    ++subs;
  }
  if (length - off < 2) {
    bad_point_packet_.Log("frame sent a point packet of %d bytes without its tail; dropped",
                          length);
    return;
  }
  const uint16_t before = device_frame_counter_.load();
  const uint16_t tail_counter = Le16(p + off);
  if (length - off >= 4) info.frame_value = Le16(p + off + 2);
  // 6. The counter step per sub-packet.
  int step = static_cast<uint16_t>(tail_counter - before);
  // The 16-bit difference survives a counter wrap: from 0xFFFE to 0x0004 is 6, so three
  // sub-packets get 0x0000, 0x0002 and 0x0004. A remainder lost in the division is made up by the
  // last sub-packet, which takes the tail's counter.
  if (subs > 0) step /= subs;
  device::WriteDevicePointInfo(info, info_bytes);
  // 7. Second pass.
  off = 0;
  uint16_t counter = before;
  for (int k = 0; k < subs; ++k) {
    const int c = std::min(count_at(off), kDevicePointSlots);
    const uint8_t* src = p + off + 2;
    for (int i = 0; i < c; ++i) {
      const uint8_t* r = src + kPointBytes * i;
      uint8_t* slot = device_points_.data() + i * device::kDevicePointBytes;
      // Has to be read before WriteDevicePoints rewrites the slot. Slots go by position in the
      // sub-packet, not by point id.
      const uint8_t previous_type = slot[16];
      device::DevicePoint point;
      point.status = r[0] & 1;
      point.id = r[1];
      point.x = Le16(r + 2);
      point.y = Le16(r + 4);
      if (properties_.x_reverse == 1 || properties_.x_reverse == 3) point.x = 0x7FFF - point.x;
      // The codes work the other way round from x: y is mirrored for 0 and 2, so 0x1000 becomes
      // 0x6FFF.
      if (properties_.y_reverse == 0 || properties_.y_reverse == 2) point.y = 0x7FFF - point.y;
      point.width = Le16(r + 6);
      point.height = Le16(r + 8);
      point.reserved1 = Le16(r + 10);
      point.angle = Le16(r + 12);
      point.reserved2 = Le16(r + 14);
      int type = r[0] >> 4;
      if (type == 2 && previous_type != 7) type = previous_type;
      // Comes before the flag is added, so a type cleared here still ends as 0x10 when flag3 is
      // set.
      if (info.point_mode == 2 && (ib & 1)) type = 0;
      if (info.flag3) type += 0x10;
      point.flags = static_cast<uint8_t>(type);
      device::WriteDevicePoints(&point, 1, slot);
    }
    counter = static_cast<uint16_t>(counter + step);
    if (k == subs - 1) counter = tail_counter;
    std::lock_guard lock(output_mutex_);
    // Stored under the lock and ahead of the call, so that a slot reading DeviceFrameCounter sees
    // the value of its own sub-packet.
    device_frame_counter_.store(counter);
    OnTouchPoints(device_points_.data(), c, info_bytes);
    // Steps by the unclamped count, as the first pass did, so both passes find the same sub-packet
    // starts.
    off += 2 + kPointBytes * count_at(off);
  }
  device_frame_counter_.store(tail_counter);
}

void CUsbKVScreen::ProcessPointRange4(const uint8_t* body, int length) {
  if (body == nullptr || length < 4) return;
  // Bytes short of a whole block are ignored: a length of 30 gives 3 blocks and leaves 2 bytes.
  // The buffer size caps the rest.
  const int count = std::min<int>((length - 4) / 8, static_cast<int>(point_blocks_.size() / 8));
  std::memcpy(point_blocks_.data(), body + 4, static_cast<size_t>(count) * 8);
  std::lock_guard lock(output_mutex_);
  ProcessPointBlock(point_blocks_.data(), count);
}

bool CUsbKVScreen::ProcessPanelMathPacket(const uint8_t* frame, int length) {
  // 1.
  if (!IsFirmwareLevel2() || !panel_math_.IsInitialised()) return false;
  if (frame == nullptr || length < 4) return false;
  // 2. The mode word.
  const int s = panel_math_.GetStatus();
  // QueueCommandDEOn sets 1 and QueueCommandDEOff sets -1; the change is completed here once the
  // library's status is non-zero, to 2 or -2. Until then frames are still computed. Completing a
  // stop answers status 0 and hands the frame back to the caller, while completing a start goes on
  // with this same frame.
  switch (panel_mode_.load()) {
    case -2:
    case 0:
      return false;
    case -1:
      if (s != 0) {
        panel_math_.Goto9Axis();
        SendCommand(device::MakePanelStatusAnswer(0));
        panel_mode_.store(-2);
        return false;
      }
      break;
    case 1:
      if (s != 0) {
        panel_mode_.store(2);
        panel_math_.Return9Axis();
        panel_status_ = -1;
        panel_previous_status_ = -1;
      }
      break;
    default:
      break;
  }
  // 3. By kind.
  const DeviceProperties& props = properties_;
  const int lx = props.x_led_count, ly = props.y_led_count;
  if (panel_work_.empty()) {
    panel_work_.assign(std::max<size_t>(channel_->Settings().max_buffer_length, PANELMATH_OUT_BYTES),
                       0);
  }
  int e = 0;
  bool suppress = false;
  // Stays -1 unless the library writes a status; then no answer goes out and the previous status
  // is kept.
  panel_status_ = -1;
  const uint32_t kind = Le32(frame);
  switch (kind) {
    case PANELMATH_LEVEL_FRAME:
      e = panel_math_.PDCalculate(frame, length, panel_work_.data(), &panel_status_,
                                  status_record_.data());
      suppress = true;
      break;
    case PANELMATH_LARGE_FRAME: {
      // A private copy, because the frame is const and the window case below moves bytes within
      // it.
      panel_frame_.assign(frame, frame + length);
      uint8_t* f = panel_frame_.data();
      if (!panel_math_.PrepareReference(true, f, length, panel_previous_status_, lx, ly,
                                        status_record_.data())) {
        bad_point_packet_.Log("frame sent a large frame of %d bytes that does not match its "
                              "geometry (status %d); dropped",
                              length, panel_previous_status_);
        return true;
      }
      int count = 0;
      const int shift = lx + ly + 7;
      if ((panel_previous_status_ == 2 || panel_previous_status_ == 3)) {
        if (shift + 9 > length) {
          bad_point_packet_.Log("frame sent a large window frame of %d bytes; dropped", length);
          return true;
        }
        // Cuts the shift bytes that follow the 9-byte head by moving the head up against the rest.
        // With 100 and 60 LEDs shift is 167, so a frame of 1000 bytes is passed on as 833.
        // PrepareReference has to see the uncut frame first.
        std::memmove(f + shift, f, 9);
        e = panel_math_.Calculate4K(f + shift, length - shift, panel_work_.data(), &panel_status_,
                                    status_record_.data(), &count, panel_points_.data());
      } else {
        e = panel_math_.Calculate4K(f, length, panel_work_.data(), &panel_status_,
                                    status_record_.data(), &count, panel_points_.data());
      }
      // The count comes from the library and is used as a byte length, so it is bounded by the
      // buffer first.
      panel_point_bytes_ = std::clamp(count, 0, static_cast<int>(panel_points_.size()));
      if (panel_point_bytes_ > 4) ProcessPointRange4(panel_points_.data(), panel_point_bytes_);
      panel_point_bytes_ = 0;
      break;
    }
    case PANELMATH_THIRD_FRAME:
      e = panel_math_.TACalculate(frame, length, panel_work_.data(), &panel_status_,
                                  status_record_.data(), (ly + 90) / 192);
      suppress = true;
      break;
    default:
      return false;
  }
  // 4. The points the library computed.
  e = std::min(e, static_cast<int>(panel_work_.size()));
  // The first 4 bytes are skipped, so a result of 8 or fewer would leave no more than a bare tail.
  if (e > 8) {
    ProcessDevicePointPacket(panel_work_.data() + 4, e - 4, &channel_->EmptyPacketCounter());
  }
  // 5. The status answer.
  const int32_t status = panel_status_;
  if (status == 0 || status == 1 || status == 5) {
    if (!suppress) SendCommand(device::MakePanelStatusAnswer(static_cast<uint8_t>(status)));
  } else if (status == 2 || status == 3) {
    const int32_t* w = status_record_.data();
    const int words = static_cast<int>(status_record_.size());
    const int32_t n = w[4] & 0xFF;
    // The second count sits behind the n pairs and is also the last of the four bytes sent after
    // them. For n = 2 the pairs are w[5] to w[8], m is w[12] and its pairs start at w[13]. An n
    // that points past the record gives -1 and no answer.
    const int32_t m = 8 + 2 * n < words ? w[8 + 2 * n] & 0xFF : -1;
    if (m < 0 || n + m > kMaxAnswerPairs || 10 + 2 * n + 2 * m > words) {
      bad_panel_answer_.Log("panel math asked for %d + %d windows; no answer sent", n, m);
    } else {
      std::vector<uint8_t> body;
      body.push_back(0x02);
      for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(w[i]));
      body.push_back(static_cast<uint8_t>(n));
      const auto put16 = [&body](int32_t v) {
        body.push_back(static_cast<uint8_t>(v));
        body.push_back(static_cast<uint8_t>(v >> 8));
      };
      for (int i = 0; i < n; ++i) {
        put16(w[5 + 2 * i]);
        put16(w[6 + 2 * i]);
      }
      for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(w[5 + 2 * n + i]));
      for (int j = 0; j < m; ++j) {
        // The second set is numbered after the X LEDs: with lx = 100, position 5 is sent as 105.
        put16(w[9 + 2 * n + 2 * j] + lx);
        put16(w[10 + 2 * n + 2 * j] + lx);
      }
      if (auto answer = device::MakePanelAnswer(body)) SendCommand(*answer);
    }
  }
  // 6.
  if (status != -1) panel_previous_status_ = status;
  return true;
}

// ---- Scan-mode text ----

void FormatScanModeText(const uint8_t* record, std::string* text) {
  static const char* const kNames[] = {"7Axis", "7AxisAnti", "4K", "1.5mm", "AutoScale", "Palm"};
  text->clear();
  if (record == nullptr) return;
  char piece[64];
  const int mode = record[0];
  if (mode < 6) {
    std::snprintf(piece, sizeof(piece), "mode:%s\t", kNames[mode]);
  } else {
    std::snprintf(piece, sizeof(piece), "mode:%d\t", mode);
  }
  *text += piece;
  // There is no length to check against, so the record must hold 6 + 4 * k bytes.
  const int k = std::min<int>(Le16(record + 4), kScanModeMaxEntries);
  if (k == 0) return;
  std::snprintf(piece, sizeof(piece), "cnt:%d\t", k);
  *text += piece;
  for (int i = 0; i < k; ++i) {
    // 0x0A03012C prints as "[300 -> 3, max:10] ".
    const uint32_t v = Le32(record + 6 + 4 * i);
    std::snprintf(piece, sizeof(piece), "[%d -> %d, max:%d] ", static_cast<int>(v & 0xFFFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24));
    *text += piece;
  }
}
