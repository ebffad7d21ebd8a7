// The text of the raw-data recordings: a header of device values, then one block of
// lines per frame. The frame recording keeps it in a ZIP entry, the exception
// recording writes it shifted into a gzip stream (see RawDataObfuscation.h).
//
// Header (pieces follow one another; line ends only where shown):
//   V4X:<x leds>,Y:<y leds>,XAxis:<x axes>,YAxis:<y axes>\n
//   XBCnt:..,YBCnt:..,<board value>,... XOff:..,YOff:..,Hardware:..,Firmware:..,
//     Build:..,Flag:..\n
//   thresholdDark:..,thresholdBright:..\n
//   ADMode:..,FPS:..,LedRiseTime:..,SetupTime:..,DischargeTime:..,ADHoldTime:..,
//     TransferStart:..\n
//   XLength:..,YLength:..,ReverseX:..,ReverseY:..,leftMargin:..,rightMargin:..,
//     topMargin:..,bottomMargin:..\n
//   BSB_Farthest:..,BSB_X<n>:..,...,BSB_Y<n>:..,BSB_Main:..\n   (the same for RSB)
//   FEATURE: <16 feature bytes "%02X", the last first>\n
// Frame block: "LEDX %3d\t<led value>" and "\t<level>" per X axis, one line per X
// LED; the same with "LEDY" for the Y LEDs; then an empty line.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/protocol/DeviceParamBlocks.h"

// The sizes of one recorded frame: LED values are X LEDs then Y LEDs; levels are,
// for each X LED, the levels of its X axes, then for each Y LED those of its Y axes.
struct RawDataGeometry {
  int x_leds = 0;
  int y_leds = 0;
  int x_axes = 0;
  int y_axes = 0;

  size_t LedCount() const { return static_cast<size_t>(x_leds) + static_cast<size_t>(y_leds); }
  size_t LevelCount() const {
    return static_cast<size_t>(x_leds) * static_cast<size_t>(x_axes) +
           static_cast<size_t>(y_leds) * static_cast<size_t>(y_axes);
  }
  size_t XLevel(int led, int axis) const {
    return static_cast<size_t>(led) * static_cast<size_t>(x_axes) + static_cast<size_t>(axis);
  }
  size_t YLevel(int led, int axis) const {
    return static_cast<size_t>(x_leds) * static_cast<size_t>(x_axes) +
           static_cast<size_t>(led) * static_cast<size_t>(y_axes) + static_cast<size_t>(axis);
  }
  friend bool operator==(const RawDataGeometry&, const RawDataGeometry&) = default;
};

// The device values the header shows.
struct RawDataHeaderValues {
  RawDataGeometry geometry;
  DeviceParam param;
  UserParamBlock user;
  BoardRecords boards;
  uint16_t hardware_word = 0;
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
  uint8_t flag_byte = 0;
  std::array<uint8_t, 16> features{};
};

class RawDataLogText {
 public:
  // The header. Board counts outside 0..256 are taken as 0 and 256 (the block may
  // come from outside); records past the 64th show 0.
  static std::string FormatRecordHeader(const RawDataHeaderValues& values);
  // One frame block; "" when the buffers do not have the geometry's sizes.
  static std::string FormatFrameText(const RawDataGeometry& geometry,
                                     const std::vector<int>& led_values,
                                     const std::vector<int>& levels);
  // The scale data block of the exception archive: "Scale Data\nX:\n", one row of
  // "%d " per X LED, "\nY:\n", one row per Y LED, "\n\n". `scale` holds one value per
  // LED and axis (levels' layout); missing values show 0.
  static std::string FormatScaleData(const RawDataGeometry& geometry,
                                     const std::vector<int>& scale);
  // Writes FormatScaleData into an open gzip stream. False when the write fails.
  static bool WriteScaleData(gzFile stream, const RawDataGeometry& geometry,
                             const std::vector<int>& scale);
  // Writes `text` with every byte shifted (RawDataObfuscation.h) into an open gzip
  // stream. False when the write fails. An empty text writes nothing (true).
  static bool WriteShiftedText(const std::string& text, gzFile stream);
  // The reverse of the shift, for readers of the dump.
  static std::string UnshiftText(const std::string& shifted);
};
