// The raw-data recorder's unpacking of device frames: a frame of any length, for any
// frame format and geometry, recorded as text (the recording is never saved: it has
// no path). The geometry then changes under a running recording, as a new device
// description would change it.
#include <climits>

#include "device/screen/UsbKVScreenWithLog.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  static UsbKVScreenWithLog* screen = new UsbKVScreenWithLog();
  if (size < 5) return 0;
  static const uint16_t kWords[4][2] = {{0x2401, 0x0100}, {0x0310, 0x0008},
                                        {0x0310, 0x0011}, {0x0201, 0x0001}};
  const auto& words = kWords[data[0] & 3];
  screen->SetIdentity(0x0300, words[0], words[1]);
  DeviceProperties& p = screen->MutableProperties();
  p.x_led_count = data[1] & 63;
  p.y_led_count = data[2] & 63;
  p.x_axis_count = data[3] & 15;
  p.y_axis_count = data[4] & 15;
  const uint8_t* frame = data + 5;
  const int length = static_cast<int>(size - 5);
  screen->StartRecording("", INT_MAX);
  for (int i = 0; i < UsbKVScreenWithLog::kSkipFrames + 1; ++i) screen->RecordRawData(frame, length);
  p.x_led_count = data[2] & 63;
  p.x_axis_count = data[4] & 15;
  screen->RecordRawData(frame, length);
  screen->StopRecording();
  FUZZ_CHECK(!screen->IsRecording());
  return 0;
}
