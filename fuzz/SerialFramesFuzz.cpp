// The serial source's frame parser (DeviceFromSerial::ParseBytes) on received bytes
// cut into chunks (the first byte picks the chunk length), on a stopped source.
#include "device/config/DeviceFromSerial.h"
#include "device/points/RecordingTouchPointHandler.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  if (size == 0) return 0;
  size_t chunk = size_t{data[0]} + 1;
  device::RecordingTouchPointHandler handler;
  device::DeviceFromSerial source;
  source.SetHandlerForTesting(&handler);
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = size - at < chunk ? size - at : chunk;
    source.ParseBytes(data + at, n);
  }
  for (const auto& frame : handler.Frames())
    FUZZ_CHECK(frame.points.size() <= device::DeviceFromSerial::kMaxPoints);
  return 0;
}
