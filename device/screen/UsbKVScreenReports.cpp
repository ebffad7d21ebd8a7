// HID input reports and the small device-event handlers of the screen: the two
// report tables, the HID report stream assembler, the raw-axis and maximum-light
// chunks, the stylus and non-USB point listeners, and the screen's own auto scaler.
#include <algorithm>
#include <bit>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/hid/StylusDevice.h"
#include "device/light/AutoScaler.h"
#include "device/light/LightGeometry.h"
#include "device/protocol/DeviceCommands.h"
#include "device/protocol/ReportSubstitution.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "platform/Event.h"

using device::Le16;
using device::Le32;

namespace {

constexpr int kHidReport = 64;  // bytes
// A full 64-byte report less its four leading bytes: id, sub-id and a 16-bit chunk number.
constexpr int kChunkBytes = 60;
constexpr int kStreamPayload = 60;
// Twenty groups of three bytes, of which two are used. In a 64-byte report the last group is read
// at bytes 62 and 63, so it still fits.
constexpr int kRawTriples = 20;

}  // namespace

// ---- Report tables ----

void CUsbKVScreen::OnInputReport(const uint8_t* report, int length) {
  if (report == nullptr || length <= 0) return;
  LogUsbData(2, report, static_cast<size_t>(length));
  const uint8_t id = report[0];
  // A missing byte reads as -1, which equals no byte value, so a one-byte report matches none of
  // the sub-ids.
  const int b1 = length > 1 ? report[1] : -1;
  if (IsNewerThanHw03Fw17()) {
    if (id == 0x06 && b1 == 0x06) {
      HandleMaxLightChunk(report, length);
      return;
    }
    if (id == 0x06 && b1 == 0x3F) {
      const int b2 = length > 2 ? report[2] : -1;
      if (b2 == 0x03) {
        HandleCommandReplyReport(report, length);
      } else if (b2 == 0x01) {
        OnCommandDone();
      }
      // A 06 3F report ends here whatever its third byte is, so the common table below does not
      // see it on newer frames.
      return;
    }
    if (id == 0x02) {
      HandleStoredDataReport(report, length);
      return;
    }
  }
  if (id == 0x06) {
    switch (b1) {
      case 0x03:  // data ready: the handshake thread starts its 11 BE requests
        if (IsEarlyHwGroup()) ml_start_->Set();
        return;
      case 0x05:  // step acknowledged: the answer the handshake thread waits for
        if (IsEarlyHwGroup()) {
          ml_answer_->Set();
          ml_step_->Set();
        }
        return;
      case 0x01:
      case 0x02:
        HandleRawAxisReport(report, length);
        return;
      case 0xD6:
        OnCommandAck();
        return;
      default:
        return;
    }
  }
  if (id != 0x03) return;
  // The decoded copy; short reports are read as if zero-padded to 64 bytes.
  uint8_t copy[kHidReport] = {};
  const int n = std::min(length, kHidReport);
  copy[0] = 3;
  uint8_t raw[kHidReport] = {};
  std::memcpy(raw, report, static_cast<size_t>(n));
  // The id byte stays out of the substitution: copy[0] is set by hand and the remaining 63 bytes
  // are translated. Going through the zeroed raw buffer keeps the read inside 64 bytes when the
  // report is shorter.
  SubstituteReportBytes(copy + 1, raw + 1, kHidReport - 1);
  if (firmware_word_ < 0x130) {
    // The FF FF mark is tested on the decoded copy, but the description handler gets the report as
    // it arrived, with its real length. The touch handler takes the decoded copy.
    if (copy[1] == 0xFF && copy[2] == 0xFF) {
      ApplyOldestDescription(report, static_cast<size_t>(length));
    } else {
      HandleOldestTouchReport(copy);
    }
  } else {
    HandleReportStream(copy);
  }
}

void CUsbKVScreen::HandleCommandReplyReport(const uint8_t* report, int length) {
  // Two sets of eight 16-bit words follow a 3-byte head: 3 + 16 + 16 = 35 bytes. The first set
  // starts at byte 3, the second at byte 19.
  if (length < 35) {
    bad_report_.Log("frame sent a command reply of %d bytes; dropped", length);
    return;
  }
  std::array<uint16_t, 8> a{}, b{};
  bool any = false;
  for (int i = 0; i < 8; ++i) {
    a[i] = Le16(report + 3 + 2 * i);
    b[i] = Le16(report + 19 + 2 * i);
    any = any || b[i] != 0;
  }
  // A reply whose second set is all zero is dropped without a call.
  if (any) OnCommandReply(a, b);
}

// Places one 60-byte chunk in the current light table by its number. The chunk that reaches the
// end of the data also copies the current table to the saved one, so until then the saved table
// keeps its earlier values.
void CUsbKVScreen::HandleMaxLightChunk(const uint8_t* report, int length) {
  if (length < 4 + kChunkBytes) {
    bad_report_.Log("frame sent a maximum-light chunk of %d bytes; dropped", length);
    return;
  }
  const unsigned i = Le16(report + 2);
  if (i == 0xFFFF) return;
  std::vector<uint8_t>& current = lights_.Current();
  // One byte per LED and axis, capped by the table size. With 5 Y axes of 20 LEDs and 5 X axes of
  // 30, t is 250: chunk 4 starts at 240, and since 300 >= 250 it is the last and contributes 10
  // bytes.
  const size_t t = std::min<size_t>(
      static_cast<size_t>(properties_.y_axis_count) * properties_.y_led_count +
          static_cast<size_t>(properties_.x_axis_count) * properties_.x_led_count,
      current.size());
  const uint8_t* data = report + 4;
  if (i == 0) {
    std::memcpy(current.data(), data, std::min<size_t>(kChunkBytes, current.size()));
    return;
  }
  // Chunk i lies at 60 x i, the offset the bound test and the last length use.
  const size_t o = static_cast<size_t>(kChunkBytes) * i;
  // Drops chunks that start past the data. The length t - o below relies on this, as it is
  // unsigned and would wrap.
  if (o >= t) return;
  if (o + kChunkBytes >= t) {
    std::memcpy(current.data() + o, data, t - o);
    std::vector<uint8_t>& saved = lights_.Saved();
    std::copy_n(current.begin(), std::min(current.size(), saved.size()), saved.begin());
    channel_->ClearMaxLightSkipCount();
  } else {
    std::memcpy(current.data() + o, data, kChunkBytes);
  }
}

// Asks the frame for raw axis data and prepares the buffer that HandleRawAxisReport fills. Returns
// false, with the buffer untouched, when there is no sender or the HID side is closed.
bool CUsbKVScreen::StartRawAxisData() {
  if (sender_ == nullptr || !sender_->IsHidOpen()) return false;
  SendCommand(device::MakeRawAxisStart());
  // The HID reader fills the buffer. The exception recording starts it from under the
  // output mutex too (saving hardware data when a property record arrives).
  device::LockUnlessHeld lock(output_mutex_);
  const DeviceProperties& p = properties_;
  raw_axis_leds_ = static_cast<size_t>(p.x_led_count) + p.y_led_count;
  // One byte per LED plus one per LED and axis, for both sides. With 30 X LEDs, 20 Y LEDs and 5
  // axes each this is 180 + 120 = 300 bytes, the first 50 of them the LED part.
  raw_axis_.assign((static_cast<size_t>(p.x_axis_count) + 1) * p.x_led_count +
                       (static_cast<size_t>(p.y_axis_count) + 1) * p.y_led_count,
                   0);
  return true;
}

void CUsbKVScreen::HandleRawAxisReport(const uint8_t* report, int length) {
  // An empty buffer means no start has sized it yet, so there is nowhere to put the data.
  if (raw_axis_.empty()) return;
  if (length < 5) return;
  // The buffer's own layout: L LED bytes, then the axis bytes up to its size T. A
  // description since the start may give other counts; they are not looked at here.
  const size_t t = raw_axis_.size();
  const size_t l = std::min(raw_axis_leds_, t);
  // Position of the report's first group. Group k belongs to position p0 + k, which makes each
  // report independent of how many came before it.
  const size_t p0 = Le16(report + 2);
  for (int k = 0; k < kRawTriples; ++k) {
    const int at = 5 + 3 * k;
    if (at + 1 >= length) return;
    const size_t index = p0 + static_cast<size_t>(k);
    // Only the first L positions have an LED byte; later groups carry just an axis byte.
    if (index < l) raw_axis_[index] = report[at + 1];
    // The first position past the axis bytes marks the end of the data. With T = 300 and L = 50,
    // position 249 fills the last byte and position 250 triggers the recording.
    if (l + index >= t) {
      RecordRawData(raw_axis_.data(), static_cast<int>(t));
      return;
    }
    raw_axis_[l + index] = report[at];
  }
}

// ---- The 03 forms ----

void CUsbKVScreen::HandleOldestTouchReport(const uint8_t* copy) {
  // Without axis counts there is no geometry to process against.
  if (properties_.x_axis_count == 0 || properties_.y_axis_count == 0) return;
  int offset = 3;
  const int counts[2] = {std::min<int>(copy[1], properties_.x_max_points),
                         std::min<int>(copy[2], properties_.y_max_points)};
  for (int side = 0; side < 2; ++side) {
    AxisScanBlock& block = blocks_[side];
    // Only entries that lie inside the report are taken.
    const int count =
        std::min({counts[side], (kHidReport - offset) / 4, kAxisScanMaxRuns});
    block.block_index = static_cast<uint8_t>(side);
    block.kind = side;
    block.slope = 0;
    block.run_count = static_cast<uint16_t>(std::max(count, 0));
    block.second_count = 0;
    if (count > 0) {
      std::memcpy(reinterpret_cast<uint8_t*>(block.runs), copy + offset,
                  static_cast<size_t>(count) * 4);
      offset += 4 * count;
    }
  }
  ProcessAxisValues(blocks_.data(), 2);
}

// Puts the assembler back to its start state and reports zero blocks, so half-collected axes are
// not processed. It also clears resync, which is why callers set that flag after this call and not
// before.
void CUsbKVScreen::StreamFault() {
  stream_.resync = false;
  stream_.blocks = 0;
  stream_.axis0_block = -1;
  stream_.first_y_block = -1;
  stream_.position = 0;
  stream_.expected = 0;
  stream_.last_sequence = 0xFF;
  ProcessAxisValues(blocks_.data(), 0);
}

// Joins reports into records and records into a frame. Each report has a sequence byte, a 16-bit
// payload length and up to 60 payload bytes; records may span reports, so the partly filled record
// stays in stream_ between calls. Sequence FF marks the last report of a frame.
void CUsbKVScreen::HandleReportStream(const uint8_t* copy) {
  StreamAssembler& st = stream_;
  const uint8_t s = copy[1];
  const int n = Le16(copy + 2);
  // FF may come at any point. Otherwise the number must follow the last one: after 4 comes 5, and
  // after the closing FF the next frame starts at 0.
  const bool in_order = s == 0xFF || s == static_cast<uint8_t>(st.last_sequence + 1) ||
                        (st.last_sequence == 0xFF && s == 0);
  if (!in_order || st.resync) {
    StreamFault();
    // Skipping goes on until a report with FF, which is itself dropped; the report after it starts
    // a new frame. When the faulty report is already the last one, nothing is left to skip.
    st.resync = s != 0xFF;
    return;
  }
  if (n > kStreamPayload) {
    bad_report_.Log("frame's report stream announced %d bytes in one report; resynchronising",
                    n);
    StreamFault();
    st.resync = s != 0xFF;
    return;
  }
  const int axes = main_x_ + main_y_;
  const uint8_t* payload = copy + 4;
  int left = n;
  while (left > 0) {
    // Fewer than four bytes means the record's head is still incomplete. The body length is known
    // only once all four are in.
    if (st.position < 4) {
      const int take = std::min(4 - st.position, left);
      std::memcpy(st.record.data() + st.position, payload, static_cast<size_t>(take));
      st.position += take;
      payload += take;
      left -= take;
      // The report ended inside the head; the next report continues from this position.
      if (st.position < 4) break;
      const uint8_t* head = st.record.data();
      int body = 0;
      // An FF FF head gives its body length in bytes 2 and 3. For an axis record it is four bytes
      // per run, so 3 runs make 12 bytes. An axis number out of range leaves body at 0, and just
      // the head is consumed.
      if (head[0] == 0xFF && head[1] == 0xFF) {
        body = Le16(head + 2);
      } else if (head[0] < axes) {
        body = 4 * head[1];
      }
      // Checked before any body byte is copied, because the copies below trust st.expected to stay
      // inside the record buffer.
      if (4 + body > kStreamRecordBytes) {
        bad_report_.Log("frame's report stream announced a record of %d bytes; resynchronising",
                        4 + body);
        StreamFault();
        st.resync = s != 0xFF;
        return;
      }
      st.expected = body;
    } else {
      const int take = std::min(st.expected, left);
      std::memcpy(st.record.data() + st.position, payload, static_cast<size_t>(take));
      st.position += take;
      st.expected -= take;
      payload += take;
      left -= take;
    }
    // Outside both branches, because a record without a body is complete as soon as its head is.
    if (st.position >= 4 && st.expected == 0) StreamRecordComplete();
  }

  if (s == 0xFF) {
    if (st.blocks > 0) {
      // Axis 0 to block 0, then the first Y axis to block 1. The Y axis' position is
      // followed through the first exchange: a Y axis that sat in block 0 is where
      // axis 0 was.
      const int axis0 = st.axis0_block;
      int first_y = st.first_y_block;
      if (axis0 != -1 && axis0 != 0) {
        // If the first Y axis arrived in block 0 and axis 0 in block 1, this swap already puts
        // both in place: first_y becomes 1 and the second swap is skipped.
        std::swap(blocks_[axis0], blocks_[0]);
        if (first_y == 0) first_y = axis0;
      }
      if (first_y != -1 && first_y != 1) std::swap(blocks_[first_y], blocks_[1]);
      ProcessAxisValues(blocks_.data(), st.blocks);
      st.blocks = 0;
      st.axis0_block = -1;
      st.first_y_block = -1;
    }
    // A record still unfinished when the frame closes is dropped; the next frame begins with a new
    // head.
    st.last_sequence = 0xFF;
    st.position = 0;
    st.expected = 0;
  } else {
    st.last_sequence = s;
  }
}

// Turns a finished record into the next free axis block, or passes it on as a description. The
// blocks pile up in arrival order until the closing report hands them over.
void CUsbKVScreen::StreamRecordComplete() {
  StreamAssembler& st = stream_;
  const uint8_t* r = st.record.data();
  // Taken before the position is cleared, since the limits below need the record's real size.
  const int size = st.position;
  st.position = 0;
  st.expected = 0;
  if (r[0] == 0xFF && r[1] == 0xFF) {
    ApplyHidDescription(r, static_cast<size_t>(size));
    return;
  }
  const int axes = main_x_ + main_y_;
  const int axis = r[0];
  // Records for an unknown axis, and any beyond the number of blocks the frame can have, are left
  // out.
  if (axis >= axes || st.blocks >= axes || st.blocks >= kMaxAxes) return;
  const bool x_side = axis < main_x_;
  const int max_points = x_side ? properties_.x_max_points : properties_.y_max_points;
  const int count = std::min({int{r[1]}, max_points, (size - 4) / 4, kAxisScanMaxRuns});
  AxisScanBlock& block = blocks_[st.blocks];
  block.block_index = static_cast<uint8_t>(axis);
  block.run_count = static_cast<uint16_t>(count);
  block.slope = static_cast<int16_t>(Le16(r + 2));
  block.second_count = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(block.runs), r + 4, static_cast<size_t>(count) * 4);
  // Kind 0 is axis 0, 1 the first Y axis, 2 another X axis and 3 another Y axis. With five X axes,
  // axes 0, 3, 5 and 7 get kinds 0, 2, 1 and 3. The block numbers of the first two are kept for
  // the exchange at the end of the frame.
  if (axis == 0) {
    block.kind = 0;
    st.axis0_block = st.blocks;
  } else if (axis == main_x_) {
    block.kind = 1;
    st.first_y_block = st.blocks;
  } else {
    block.kind = x_side ? 2 : 3;
  }
  ++st.blocks;
}

// ---- Small device-event handlers ----

void CUsbKVScreen::OnAxisReport(const uint8_t* data, int length) {
  if (FrameLogging() && data != nullptr && length > 0) {
    LogUsbData(7, data, static_cast<size_t>(length));
  }
}

void CUsbKVScreen::OnModeReport(const uint8_t* packet, int length) {
  if (packet == nullptr || length < 8) return;
  LogUsbData(10, packet, static_cast<size_t>(length));
  // Bytes 4 to 7 are the bits of a little-endian float: 00 00 80 3F gives 1.0.
  const float value = std::bit_cast<float>(Le32(packet + 4));
  std::lock_guard lock(output_mutex_);
  SetSectionValue(value);
}

// Loads a stored light table into both the current and the saved table, then applies the maximum
// light to the whole current table. A block shorter than the table leaves the bytes behind it
// unchanged.
void CUsbKVScreen::OnDeviceDataBlock(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  std::vector<uint8_t>& current = lights_.Current();
  std::vector<uint8_t>& saved = lights_.Saved();
  const size_t n = std::min(static_cast<size_t>(length), current.size());
  std::memcpy(current.data(), data, n);
  std::memcpy(saved.data(), data, std::min(n, saved.size()));
  ApplyMaxLight(current);
  // The flag is cleared before the call, so later blocks update the tables without reporting light
  // levels again.
  if (first_light_levels_) {
    first_light_levels_ = false;
    OnLightLevels(data, length);
  }
}

void CUsbKVScreen::StoreDeviceData(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  std::vector<uint8_t>& result = lights_.AutoScaleResult();
  std::memcpy(result.data(), data, std::min(static_cast<size_t>(length), result.size()));
}

bool CUsbKVScreen::IsStylusDeviceOpen() const { return GetStylusDevice().IsOpen(); }

void CUsbKVScreen::OnStylusData(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  std::lock_guard lock(output_mutex_);
  LogUsbData(5, data, static_cast<size_t>(length));
  const auto hand_on = [this](int stylus, unsigned v) {
    // Maps the raw value to a falling scale: 0 gives 1.0, 1024 gives 0.5 and 2048 gives 0. Larger
    // values are passed on negated, so 3000 becomes -3000.
    float p = v <= 2048 ? (2048.0f - static_cast<float>(v)) / 2048.0f : -static_cast<float>(v);
    SetForceParameter(stylus, std::min(p, 1.0f));
  };
  if (length >= 5 && data[0] == 0x03 && data[1] == 0x03 && data[2] == 0x08) {
    hand_on(0, Le16(data + 3));
    return;
  }
  if (length > 2 && data[1] == 1) {
    constexpr int kRecord = 21;
    // Takes whole 21-byte records only; a cut-off tail is ignored. The first record without the
    // two 1 marks ends the list.
    for (int at = 0; at + kRecord <= length; at += kRecord) {
      const uint8_t* r = data + at;
      if (r[1] != 1 || r[2] != 1) break;
      hand_on(r[0], Le16(r + 6));
    }
  }
}

// Logs the points in a packed form, then hands the originals to OnTouchPoints and returns its
// result. The scratch buffer must hold 4 + 16 bytes per logged point, up to 4084; without scratch
// or info the logging is skipped and the points still go on.
int CUsbKVScreen::HandleTouchPoints(const uint8_t* points, int count, const uint8_t* info,
                                    uint8_t* scratch, uint16_t counter) {
  if (points == nullptr || count < 0) return 0;
  count = std::min(count, kDevicePointSlots);
  if (scratch != nullptr && info != nullptr) {
    // The record counts its points in one byte: a 256th point stays out of the log
    // (the parser still gets it).
    const int logged = std::min(count, 255);
    uint8_t* s = scratch;
    s[0] = static_cast<uint8_t>(logged);
    // Packs three info bytes into one. With info[2] = 2, info[3] = 1 and info[4] = 0 the result is
    // 4 + 8 + 1 = 13.
    s[1] = static_cast<uint8_t>((info[3] != 0 ? 8 : 0) + (info[4] == 0 ? 1 : 0) +
                                (info[2] & 3) * 2);
    for (int i = 0; i < logged; ++i) {
      const uint8_t* p = points + i * device::kDevicePointBytes;
      uint8_t* o = s + 2 + 16 * i;
      // Folds byte 16 of the point into the upper half of the first byte, so the logged point fits
      // in 16 bytes.
      o[0] = static_cast<uint8_t>((p[0] & 1) + p[16] * 16);
      std::memcpy(o + 1, p + 1, 15);
    }
    device::PutLe16(s + 2 + 16 * logged, counter);
    LogUsbData(6, s, 4 + 16 * static_cast<size_t>(logged));
  }
  device_frame_counter_.store(counter);
  return OnTouchPoints(points, count, info);
}

// ---- The screen's own auto scaler ----

void CUsbKVScreen::OnScanFrame(const uint8_t* packet, int length) {
  if (packet == nullptr || length < 12) return;
  if (FrameLogging()) LogUsbData(9, packet, static_cast<size_t>(length));
  // Under the output mutex: the geometry, the scan buffers and the auto-scale result
  // (which OnScanFrameData reads) change only under it.
  std::lock_guard lock(output_mutex_);
  const DeviceProperties& p = properties_;
  const int lx = p.x_led_count, ly = p.y_led_count, ax = p.x_axis_count, ay = p.y_axis_count;
  const int w = IsHwType16or20() ? 2 : 1;
  const size_t h = static_cast<size_t>(lx + ly) * w + 12;
  // Built on the first packet, when the LED and axis counts are at hand. The line buffer keeps
  // that size, and the range check below compares it with the present counts.
  if (!scan_scaler_) {
    scan_line_.assign(static_cast<size_t>(lx + ly), 0);
    scan_frame_.assign(channel_->Settings().max_buffer_length, 0);
    scan_scaler_ = std::make_unique<AutoScaler>();
    const LightGeometry geometry = MakeLightGeometry(*this);
    const size_t header = SendsLedLevelFrames() ? 6 : h;
    scan_scaler_->Configure(geometry, IsFirmwareLevel1() != 0, IsHwType16or20() != 0, header,
                            channel_->LightErrorThreshold(), AutoScaler::SampleCount(geometry),
                            run_limit_, lights_.Mask());
  }
  const int x_from = Le16(packet + 4), x_to = Le16(packet + 6);
  const int y_from = Le16(packet + 8), y_to = Le16(packet + 10);
  const int line = static_cast<int>(scan_line_.size());
  const int x_count = x_to - x_from, y_count = y_to - y_from;
  const int data = length - 12;
  // Everything the two copies depend on is tested here: ranges that run forward, enough payload
  // after the 12-byte head, and ends inside the LED counts. The end values are exclusive.
  if (x_count < 0 || y_count < 0 || x_count + y_count > data || x_from + x_count > lx ||
      y_from + y_count > ly || lx + ly != line) {
    bad_report_.Log("frame sent a scan frame with ranges %d-%d, %d-%d; dropped", x_from, x_to,
                    y_from, y_to);
    return;
  }
  std::memcpy(scan_line_.data() + x_from, packet + 12, static_cast<size_t>(x_count));
  std::memcpy(scan_line_.data() + lx + y_from, packet + 12 + x_count,
              static_cast<size_t>(y_count));
  // Only a packet with the whole Y range closes a line; packets with fewer Y values just fill in
  // their part and wait.
  if (y_count != ly) return;
  const size_t need = h + static_cast<size_t>(lx) * ax + static_cast<size_t>(ly) * ay;
  if (need > scan_frame_.size()) {
    bad_report_.Log("scan frame of %zu bytes does not fit the packet size; dropped", need);
    return;
  }
  // Each LED's value goes to its middle axis: with 5 axes that is column 2. The LED's other
  // columns are not written here.
  for (int i = 0; i < lx; ++i) scan_frame_[h + static_cast<size_t>(i) * ax + ax / 2] = scan_line_[i];
  for (int i = 0; i < ly; ++i) {
    scan_frame_[h + static_cast<size_t>(lx) * ax + static_cast<size_t>(i) * ay + ay / 2] =
        scan_line_[lx + i];
  }
  if (!scan_scaler_->IsStopped()) {
    std::vector<uint8_t>& table = lights_.AutoScaleResult();
    if (scan_scaler_->Update(scan_frame_.data(), scan_frame_.size(), table.data(),
                             table.size())) {
      LogUsbData(8, table.data(), table.size());
    }
    // Until the scaler has a result, no frame is passed on. Once it is stopped, this whole step is
    // bypassed.
    if (!scan_scaler_->HasResult()) return;
  }
  const size_t h0 = SendsLedLevelFrames() ? 6 : h;
  // For one-byte samples this equals the size checked above: with 30 and 20 LEDs and 5 axes each,
  // 120 + 180 + 12 = 312, the same as 62 + 150 + 100.
  const size_t total = static_cast<size_t>(w) * (static_cast<size_t>(ly) * (ay + 1) +
                                                 static_cast<size_t>(ax + 1) * lx) + 12;
  if (total <= h0 || total > scan_frame_.size()) return;
  OnScanFrameData(scan_frame_.data() + h0, static_cast<int>(total - h0));
}
