// Small builders shared by the light-path tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/light/LightGeometry.h"
#include "device/screen/UsbKVScreen.h"

namespace lighttest {

// A screen of the given type with its axis layout built from these properties.
inline std::unique_ptr<CUsbKVScreen> MakeScreen(uint16_t firmware, uint16_t build, int lx,
                                                int ly, int ax, int ay, int x_offset,
                                                int y_offset) {
  auto s = std::make_unique<CUsbKVScreen>();
  s->SetIdentity(0x200, firmware, build);
  DeviceProperties& p = s->MutableProperties();
  p.x_led_count = static_cast<uint16_t>(lx);
  p.y_led_count = static_cast<uint16_t>(ly);
  p.x_axis_count = static_cast<uint16_t>(ax);
  p.y_axis_count = static_cast<uint16_t>(ay);
  p.x_offset = static_cast<int16_t>(x_offset);
  p.y_offset = static_cast<int16_t>(y_offset);
  s->BuildLedLayout();
  s->BuildAxisTables();
  return s;
}

// Sample buffer of a given width, little-endian.
struct Samples {
  int width = 1;
  std::vector<uint8_t> bytes;
  Samples(size_t count, int w, int fill) : width(w), bytes(count * w) {
    for (size_t i = 0; i < count; ++i) Set(i, fill);
  }
  void Set(size_t i, int v) {
    bytes[i * width] = static_cast<uint8_t>(v);
    if (width == 2) bytes[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
  }
  int Get(size_t i) const {
    return width == 2 ? bytes[i * 2] | (bytes[i * 2 + 1] << 8) : bytes[i];
  }
  uint8_t* data() { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

}  // namespace lighttest
