// The device description in its three forms, the property block it fills and the
// services derived from the properties.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/base/ByteReader.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "platform/Paths.h"

using device::Le16;
using device::LogDeviceError;

namespace {

// Two BCD digits of a plain number (its last two decimal digits).
uint16_t Bcd2(unsigned v) { return static_cast<uint16_t>(((v / 10 % 10) << 4) | (v % 10)); }

// Four BCD digits of a plain number, thousands in the top nibble.
uint16_t Bcd4(unsigned v) {
  // 1234 splits into 12 and 34 and gives 0x1234. Digits above the thousands drop out: 12345 gives
  // 0x2345.
  return static_cast<uint16_t>((Bcd2(v / 100) << 8) | Bcd2(v % 100));
}

}  // namespace

// ---- Count checks: what a description carries, bounded before anything changes ----

bool CUsbKVScreen::CheckBulkDescription(const uint8_t* block) const {
  const uint8_t* d = block;
  // The words come from the new block, since the members still describe the frame as last applied.
  // A word of 2 at 436 and a byte of 17 at 401 give 0x0217. ApplyBulkDescription repeats this
  // calculation, and the two must stay the same or the check judges another geometry than the one
  // applied.
  const auto firmware = static_cast<uint16_t>((Bcd2(Le16(d + 436)) << 8) | Bcd2(d[401]));
  const uint16_t build = Bcd4(Le16(d + 438) % 10000);
  const int y_axes = Type29ClassOf(firmware, build) ? 0 : d[10] - 1;  // as applied
  // The block is still raw here, so the X axis count is reduced by one as the apply step will do.
  // An empty text means the geometry is accepted.
  const std::string fault =
      GeometryFault(Le16(d + 5), Le16(d + 7), d[9] - 1, y_axes, firmware, build);
  if (fault.empty()) return true;
  bad_description_.Log("device description refused: %s", fault.c_str());
  return false;
}

bool CUsbKVScreen::CheckHidDescription(const uint8_t* record) const {
  const uint8_t* r = record;
  // The record brings no firmware or build word, so it is judged by the words already held; they
  // must be set before it arrives.
  const int y_axes = IsType29Class() ? 0 : Le16(r + 26);  // as applied
  const std::string fault = GeometryFault(Le16(r + 20), Le16(r + 22), Le16(r + 24), y_axes,
                                          firmware_word_, build_word_);
  if (fault.empty()) return true;
  bad_description_.Log("device description record refused: %s", fault.c_str());
  return false;
}

bool CUsbKVScreen::CheckOldestDescription(const uint8_t* report) const {
  const bool leds = firmware_word_ >= 0x110;  // older reports carry no LED counts
  // The report gives no axis counts, so 1 and 1 stand in for them in the check.
  const std::string fault = GeometryFault(leds ? Le16(report + 20) : 0,
                                          leds ? Le16(report + 22) : 0, 1, 1, firmware_word_,
                                          build_word_);
  if (fault.empty()) return true;
  bad_description_.Log("oldest device description refused: %s", fault.c_str());
  return false;
}

// Only the flags are cleared; the old property values stay until the next description overwrites
// them.
void CUsbKVScreen::ResetForOpen() {
  properties_valid_.store(0);
  flag_byte_known_ = false;
}

bool CUsbKVScreen::ApplyBulkDescription(const uint8_t* block, size_t size) {
  // All refusals come before the first member changes, so a bad block leaves the earlier
  // description in force.
  if (!IsHwType25OrForced()) return false;  // only bulk-only frames and type 0x25
  if (block == nullptr || size != kDescriptionBlockSize) {
    LogDeviceError("device description block of %zu bytes refused\n", size);
    return false;
  }
  // The block states one axis more than is used. A zero would wrap to 255 in the subtraction
  // below.
  if (block[9] == 0 || block[10] == 0) {
    LogDeviceError("device description with axis counts %u/%u refused\n", block[9], block[10]);
    return false;
  }
  // The geometry changes only under the output mutex (the bulk data thread brings
  // this block while the processing thread decodes frames on the geometry).
  device::LockUnlessHeld output(output_mutex_);
  if (!CheckBulkDescription(block)) return false;
  std::memcpy(description_.data(), block, kDescriptionBlockSize);
  // The stored copy holds the reduced counts, so code that reads description_ must not subtract
  // again: a byte of 6 in the block is kept as 5.
  description_[9] = static_cast<uint8_t>(description_[9] - 1);
  description_[10] = static_cast<uint8_t>(description_[10] - 1);
  const uint8_t* d = description_.data();

  DeviceProperties& p = properties_;
  p.x_axis_count = d[9];
  p.y_axis_count = d[10];
  p.x_led_count = p.x_resolution = Le16(d + 5);
  p.y_led_count = p.y_resolution = Le16(d + 7);
  p.x_offset = d[13];
  p.y_offset = d[14];
  // Fixed values, not read from the block; the switch in UpdateDeviceProperties leaves this pair
  // unchanged.
  p.x_reverse = 2;
  p.y_reverse = 3;
  p.x_receiver_margin = d[375];
  p.x_emitter_margin = d[376];
  p.y_receiver_margin = d[377];
  p.y_emitter_margin = d[378];

  // Set before UpdateDeviceProperties, whose firmware branches depend on these words.
  firmware_word_ = static_cast<uint16_t>((Bcd2(Le16(d + 436)) << 8) | Bcd2(d[401]));
  build_word_ = Bcd4(Le16(d + 438) % 10000);

  // Clears the whole field, so a shorter serial leaves no characters of a longer one behind it.
  std::memset(p.serial, 0, sizeof(p.serial));
  // Byte 4 selects the layout: below 2 the serial is 11 characters at 390 to 400, otherwise 13
  // characters at 440 to 452.
  if (d[4] < 2) {
    std::memcpy(p.serial, d + 390, 10);
    p.serial[10] = static_cast<char>(d[400]);
  } else {
    std::memcpy(p.serial, d + 440, 12);
    p.serial[12] = static_cast<char>(d[452]);
  }
  std::wstring serial(kDeviceSerialBytes, L'\0');
  for (size_t i = 0; i < kDeviceSerialBytes; ++i) {
    // The step through uint8_t keeps bytes from 0x80 up from being sign-extended into other wide
    // characters.
    serial[i] = static_cast<wchar_t>(static_cast<uint8_t>(p.serial[i]));
  }
  SetSerial(serial);

  // Taken before UpdateDeviceProperties rewrites the reverse codes and axis count, so it keeps the
  // values as the frame sent them.
  last_applied_ = properties_;
  // Raised once the block and the words are in place: a thread that sees the flag
  // sees them too.
  description_received_.store(1);
  UpdateDeviceProperties();
  return true;
}

bool CUsbKVScreen::ApplyHidDescription(const uint8_t* record, size_t size) {
  // The word at 2 counts the bytes after the first four, so the shortest record of 47 bytes states
  // 43. The size is tested before anything is read, and 47 bytes cover the last field, the flag
  // byte at 46.
  if (record == nullptr || size < 47 || size > 256 || record[0] != 0xFF || record[1] != 0xFF ||
      size != 4u + Le16(record + 2)) {
    LogDeviceError("device description record of %zu bytes (stated %d) refused\n", size,
                   record != nullptr && size >= 4 ? 4 + Le16(record + 2) : -1);
    return false;
  }
  device::LockUnlessHeld output(output_mutex_);  // held already on the HID reader
  if (!CheckHidDescription(record)) return false;
  DeviceProperties& p = properties_;
  p.x_length = Le16(record + 4);
  p.y_length = Le16(record + 6);
  p.x_led_count = Le16(record + 20);
  p.y_led_count = Le16(record + 22);
  p.x_axis_count = Le16(record + 24);
  p.y_axis_count = Le16(record + 26);
  p.x_max_points = Le16(record + 28);
  p.y_max_points = Le16(record + 30);
  // Newer frames use the LED counts as resolution; the others send it in words of its own at 32
  // and 34.
  if (IsNewerThanHw03Fw17()) {
    p.x_resolution = Le16(record + 20);
    p.y_resolution = Le16(record + 22);
  } else {
    p.x_resolution = Le16(record + 32);
    p.y_resolution = Le16(record + 34);
  }
  p.x_reverse = record[36];
  p.y_reverse = record[37];
  p.x_receiver_margin = record[38];
  p.x_emitter_margin = record[39];
  p.y_receiver_margin = record[40];
  p.y_emitter_margin = record[41];
  // Offsets are signed: 0xFFFE means -2.
  p.x_offset = static_cast<int16_t>(Le16(record + 42));
  p.y_offset = static_cast<int16_t>(Le16(record + 44));

  if (IsFirmwareModeCapable()) {
    p.flag_byte = record[46];
    flag_byte_known_ = true;
    if (IsFirmwareLevel2()) {
      int mode = 0;
      // Any result but a successful read of mode 1 clears the 4K flag, so it cannot linger from an
      // earlier record.
      is_4k_ = GetResolutionMode(&mode) && mode == 1 ? 1 : 0;
    }
  }

  const unsigned m = M();
  // For these values the serial comes from the record. For the others the serial already known is
  // copied in, cut to 12 characters and padded with zeros.
  if ((m >= 0x03 && m <= 0x09) || m == 0x11 || m == 0x12 || m == 0x14) {
    std::memcpy(p.serial, record + 8, 12);
  } else {
    const std::wstring serial = SerialText();
    for (size_t i = 0; i < 12; ++i) {
      p.serial[i] = i < serial.size() ? static_cast<char>(serial[i] & 0xFF) : '\0';
    }
  }
  // Terminates the text, since both branches may fill all 12 characters before it.
  p.serial[12] = 0;

  last_applied_ = properties_;
  description_received_.store(1);
  UpdateDeviceProperties();
  return true;
}

bool CUsbKVScreen::ApplyOldestDescription(const uint8_t* report, size_t size) {
  // Byte 34 is the last one read, hence the minimum of 35.
  if (report == nullptr || size < 35 || size > 64) {
    LogDeviceError("oldest device description of %zu bytes refused\n", size);
    return false;
  }
  device::LockUnlessHeld output(output_mutex_);  // held already on the HID reader
  if (!CheckOldestDescription(report)) return false;
  // Starts from defaults, so fields that this report lacks do not keep values from an earlier
  // description.
  properties_ = DeviceProperties{};
  DeviceProperties& p = properties_;
  p.x_length = Le16(report + 4);
  p.y_length = Le16(report + 6);
  std::memcpy(p.serial, report + 8, 12);
  if (firmware_word_ >= 0x110) {
    p.x_led_count = Le16(report + 20);
    p.y_led_count = Le16(report + 22);
  }
  // The resolution and reverse bits count only with the 0xABCD marker in front of them; otherwise
  // they keep their defaults.
  if (firmware_word_ >= 0x120 && Le16(report + 28) == 0xABCD) {
    p.x_resolution = Le16(report + 30);
    p.y_resolution = Le16(report + 32);
    // Bit 0 is X and bit 1 is Y: a byte of 0x02 gives X 0 and Y 1.
    p.x_reverse = report[34] & 0x01;
    p.y_reverse = (report[34] >> 1) & 0x01;
  }
  description_received_.store(1);
  // This path does not go through UpdateDeviceProperties, so none of the work for newer frames,
  // such as the history and the stored data transfer, is started here.
  BuildAxisTables();
  OnHardwareProperties(properties_);
  return true;
}

// Normalises the properties and rebuilds what depends on them. The lock is taken only if this
// thread does not hold it yet, so the apply methods can call in while holding it.
void CUsbKVScreen::UpdateDeviceProperties() {
  device::LockUnlessHeld output(output_mutex_);
  DeviceProperties& p = properties_;
  // Codes 3 to 7 are folded into pairs of X and Y values. Both are set together: 5, for example,
  // becomes X 3 and Y 1 whatever Y was sent.
  switch (p.x_reverse) {
    case 3:
    case 6:
      p.x_reverse = 0;
      p.y_reverse = 2;
      break;
    case 4:
    case 7:
      p.x_reverse = 2;
      p.y_reverse = 3;
      break;
    case 5:
      p.x_reverse = 3;
      p.y_reverse = 1;
      break;
    default:
      break;
  }
  // The description checks count on this zero; it has to precede the layout and the tables.
  if (IsType29Class()) p.y_axis_count = 0;
  BuildLedLayout();
  BuildAxisTables();
  // Comes after the tables are built: they run with the values from the switch, while
  // OnHardwareProperties and later code get 2 and 3. Moving it changes what the tables are built
  // from.
  if (firmware_word_ >= 0x200 && firmware_word_ <= 0x2FF) {
    p.x_reverse = 2;
    p.y_reverse = 3;
  }
  const bool newer = IsNewerThanHw03Fw17() != 0;
  if (newer) platform::MakeDirectories(platform::JoinPath(platform::DataDir(), "Reserved"));
  OnHardwareProperties(properties_);
  if (newer) {
    // Four bytes for each LED: 100 X and 60 Y LEDs give entries of 640 bytes. The assign below
    // drops the earlier history, whose entries may have another size.
    const size_t entry_bytes = 4u * (static_cast<size_t>(p.x_led_count) + p.y_led_count);
    history_.assign(kHistoryEntries, std::vector<uint8_t>(entry_bytes, 0));
    StartDeviceDataTransfer();
    ConfigureChannelCorrections();
    // The panel-math engine is one per process: only frames whose raw levels it
    // computes claim it.
    if (IsFirmwareLevel2()) panel_math_.Load(properties_, M() == 0x40, is_4k_);
  }
  properties_valid_.store(1);
  // The cached sizes rest on the LED and axis counts, so the next GetFrameSizes has to work them
  // out again.
  frame_sizes_valid_ = false;
  if (weak_led_mode_ != 0 || IsType29Class()) ApplyMaxLight(lights_.Mask());
  if ((M() == 0x39 || M() == 0x40) && B() >= 7) SendCommand(device::MakeCommandEAQueued());
}

std::string CUsbKVScreen::FormatFeatureText(
    const std::array<uint8_t, kFeatureByteCount>& features) {
  // Finds the highest byte that is not zero, where the text starts. Bytes 03 00 01 give "0x10003";
  // if all are zero the text is empty.
  int last = static_cast<int>(features.size()) - 1;
  while (last >= 0 && features[last] == 0) --last;
  std::string text;
  char piece[8];
  for (int i = last; i >= 0; --i) {
    // Only the leading byte goes without padding; the lower ones need both digits to keep their
    // place.
    std::snprintf(piece, sizeof(piece), i == last ? "0x%x" : "%02x", features[i]);
    text += piece;
  }
  return text;
}

void CUsbKVScreen::GetFrameSizes(int* header_size, int* data_size) {
  // Until the properties are valid both sizes are 0, and nothing is cached.
  if (!PropertiesValid()) {
    *header_size = 0;
    *data_size = 0;
    return;
  }
  if (!frame_sizes_valid_) {
    const DeviceProperties& p = properties_;
    const int64_t w = IsHwType16or20() ? 2 : 1;
    // 16-bit counts from the frame: computed wide, so no product can overflow.
    const auto clamp = [](int64_t v) { return static_cast<int>(std::min<int64_t>(v, INT32_MAX)); };
    if (SendsLedLevelFrames()) {
      // One level for each LED plus 6 bytes: 160 LEDs give 166 bytes, or 326 with two-byte levels.
      frame_header_size_ = clamp((int64_t{p.x_led_count} + p.y_led_count) * w + 6);
      frame_data_size_ = 0;
    } else {
      frame_header_size_ = 0;
      // One level for each LED on each axis: 60 Y and 100 X LEDs with 5 axes each give 800 bytes,
      // or 1600 with two-byte levels.
      frame_data_size_ = clamp((int64_t{p.y_led_count} * p.y_axis_count +
                                int64_t{p.x_axis_count} * p.x_led_count) * w);
    }
    frame_sizes_valid_ = true;
  }
  *header_size = frame_header_size_;
  *data_size = frame_data_size_;
}

void CUsbKVScreen::ConfigureChannelCorrections() {
  if (!channel_) return;
  const LightGeometry geometry = MakeLightGeometry(*this);
  const int w = IsHwType16or20() ? 2 : 1;
  // Bytes ahead of the axis data: 6 for LED level frames, otherwise all LED levels plus 12, so 160
  // LEDs give 172, or 332 with two-byte levels.
  const size_t header =
      SendsLedLevelFrames()
          ? 6
          : (static_cast<size_t>(properties_.x_led_count) + properties_.y_led_count) * w + 12;
  // A copy, so the channel's own error threshold does not overwrite the screen's setting.
  LightThresholds thresholds = thresholds_;
  thresholds.error_threshold = channel_->LightErrorThreshold();
  // Held over all the Configure calls, so a thread that takes the same mutex never meets new
  // geometry in one correction and old in another.
  std::lock_guard<std::mutex> lock(channel_->CorrectionMutex());
  channel_->Ambient().Configure(geometry);
  channel_->Shadows().Configure(geometry, thresholds);
  if (AutoScaler* scaler = channel_->ChannelAutoScaler()) {
    scaler->Configure(geometry, IsFirmwareLevel1() != 0, IsHwType16or20() != 0, header,
                      thresholds.error_threshold, AutoScaler::SampleCount(geometry), run_limit_,
                      lights_.Mask());
  }
}
