/*
 * Turns wheel movement and typed text into bounded grid counts and checks that the resulting table
 * fits the frame.
 */
#include "forcebench/ForceBenchSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "device/screen/UsbKVScreen.h"
#include "forcebench/CalibrationGrid.h"

namespace forcebench {

// Division truncates towards zero, so a delta of 60 changes nothing and -240 steps down by 2.
int WheelCount(int current, int wheel_delta) { return std::clamp(current + wheel_delta / 120, 0, 31); }

int TypedCount(const std::string& text) {
  const std::string head = text.substr(0, 15);
  size_t i = 0;
  while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
  bool negative = false;
  if (i < head.size() && (head[i] == '+' || head[i] == '-')) negative = head[i++] == '-';
  int64_t value = 0;
  bool digits = false;
  for (; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++i) {
    digits = true;
    // Capping at 1000 bounds the value yet stays above 255, so 99999 still ends as 255.
    value = std::min<int64_t>(value * 10 + (head[i] - '0'), 1000);
  }
  if (!digits || negative) return 0;
  return static_cast<int>(std::min<int64_t>(value, 255));
}

bool GridFitsDevice(const GridCounts& counts) {
  if (counts.sections < 1 || counts.rows < 1 || counts.columns < 1) return true;
  // For 1 x 3 x 3 this is 44 + 29 = 73 bytes.
  return ForceTableBlobSize(counts.sections, counts.rows, counts.columns) + 4 + 20 + 5 <=
         CUsbKVScreen::kDeviceDataBufferSize;
}

}  // namespace forcebench
