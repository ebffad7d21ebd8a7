// The board signal check: resets a frame's signal processor (11 FE) when its light
// signal collapses, with error-signal records of the frames before and after.
#include <cstdio>

#include "device/base/ByteReader.h"
#include "device/hid/ComPowerTest.h"
#include "device/light/AutoScaler.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"

namespace {

std::string TimeLine(const char* format) {
  char line[160];
  std::snprintf(line, sizeof line, format, GetTimeStampString().c_str());
  return line;
}

}  // namespace

bool CUsbKVScreen::CheckBoardSignal(const uint8_t* frame, int length) {
  if (frame == nullptr || length < 0) return false;
  BoardSignalState& s = board_signal_;
  const std::string serial = properties_.SerialText();
  if (!s.known || serial != s.serial) {
    s.serial = serial;
    s.known = true;
    s.attempts = 1;
  }
  ++s.examined;

  // Step 2: count the dark LEDs (middle X axis) from LED u - 1 downwards.
  const int threshold = M() == 0x40 ? 40 : 26;
  const int leds = properties_.x_led_count + properties_.y_led_count;
  const bool vn7 = serial.size() >= 3 && serial[0] == 'V' && serial[1] == 'N' && serial[2] == '7';
  const int u = vn7 ? properties_.x_led_count : leds;
  const int axes = properties_.x_axis_count;
  const int64_t base = 12 + static_cast<int64_t>(leds);
  int d = 0;
  for (int led = u - 1; led >= 0; --led) {
    const int64_t at = base + static_cast<int64_t>(led) * axes + axes / 2;
    if (at >= length || frame[at] >= threshold) break;
    ++d;
  }

  // Step 3: the dark run against the newest three segment slots.
  if (d > 0) {
    bool bad = false;
    const int used = segment_table_.count;
    for (int k = 0; k < 3; ++k) {
      const int slot = used - 1 - k;
      if (slot < 0) break;  // fewer slots than needed: not bad
      d -= device::Le16(segment_table_.records[static_cast<size_t>(slot)].data() + 2);
      if (d < 0) break;
      if (d == 0) {
        bad = true;
        break;
      }
      if (k == 2) bad = true;  // still above 0 after all three
    }
    if (bad) ++s.bad_frames;
  }

  if (s.examined < 10) return false;
  const int b = s.bad_frames;
  const bool window_bad = b >= 5;
  if (b == 0) s.attempts = 1;
  if (s.after_reset) {
    WriteErrorSignalRecord(frame, length, true);
    s.after_reset = false;
    FrameReport(TimeLine(b == 0 ? "TIME: %s After Reset FPAG,The signal is good.\n"
                                : "TIME: %s After Reset FPGA,The signal is bad.\n"));
  }
  if (window_bad && s.attempts < 3) {
    WriteErrorSignalRecord(frame, length, false);
    FrameReport(TimeLine("TIME: %s RESETWQFPGA 0X11 0XFE\n"));
    SendCommand(device::MakeSignalProcessorReset());
    ++s.attempts;
    s.after_reset = true;
    s.bad_frames = 0;
    s.examined = 0;
    if (panel_math_.IsLoaded()) panel_math_.Load(properties_, M() == 0x40, is_4k_);
    if (channel_ && channel_->ChannelAutoScaler()) channel_->ChannelAutoScaler()->Reset();
  } else {
    s.bad_frames = 0;
    s.examined = 0;
  }
  return window_bad;
}

void CUsbKVScreen::RunComPowerTest() {
  // Only on a test bench that asked for it; the run itself is on the test's worker.
  if (!device::ComPowerTest::Enabled()) return;
  std::string serial;
  {
    device::LockUnlessHeld output(output_mutex_);  // a description writes the serial
    serial = properties_.SerialText();
  }
  device::ComPowerTest::Instance().Request(serial);
}
