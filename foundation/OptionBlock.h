// The user options of the touch engine as they travel between the tray program, SDK
// clients and the engine. Wire form: 116 bytes, little-endian, no gaps:
//
//   0 size (int32, 116)          52 flash_tuio_support        88 enable_touch
//   4 log                        56 tcp_port                  92 enable_global_gesture
//   8 data                       60 bound_with_display        96 enable_error_twinkle
//  12 tuio_support               64 enable_self_checking     100 enable_passive_pen
//  16 tuio_host (char[32],       68 dbclick_optimize         104 disable_border_touch
//     NUL-padded; may fill all   72 writing_optimize         108 pressure_ratio (float32)
//     32 bytes without a NUL)    76 enable_auto_scale        112 detect_non_usb_device (u8)
//  48 udp_port                   80 fps                      113 is_hf_table_mode (u8)
//                                84 enable_mouse_key_sim.    114 is_hc_mode (u8)
//                                                            115 reserved (u8, written 0)
//
// Every field from 4 to 104 is an int32. A boolean field holds 0 or 1 when the engine
// fills it; on input any non-zero value counts as true.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct OptionBlock {
  static constexpr size_t kWireSize = 116;
  static constexpr size_t kHostSize = 32;

  int32_t size = static_cast<int32_t>(kWireSize);
  int32_t log = 0;
  int32_t data = 0;
  int32_t tuio_support = 0;
  std::array<char, kHostSize> tuio_host{};
  int32_t udp_port = 0;
  int32_t flash_tuio_support = 0;
  int32_t tcp_port = 0;
  int32_t bound_with_display = 0;
  int32_t enable_self_checking = 0;
  int32_t dbclick_optimize = 0;
  int32_t writing_optimize = 0;
  int32_t enable_auto_scale = 0;
  int32_t fps = 0;
  int32_t enable_mouse_key_simulation = 0;
  int32_t enable_touch = 0;
  int32_t enable_global_gesture = 0;
  int32_t enable_error_twinkle = 0;
  int32_t enable_passive_pen = 0;
  int32_t disable_border_touch = 0;
  float pressure_ratio = 0.0f;
  uint8_t detect_non_usb_device = 0;
  uint8_t is_hf_table_mode = 0;
  uint8_t is_hc_mode = 0;
  uint8_t reserved = 0;

  // The host text up to its first NUL, never more than 32 bytes.
  std::string TuioHost() const;
  // Copies at most 32 bytes of `host`; a host of 32 bytes or more leaves no NUL.
  void SetTuioHost(const std::string& host);

  std::array<uint8_t, kWireSize> ToBytes() const;
  // Reads 116 bytes as they are (the size word included, not checked). False when
  // fewer bytes are given.
  static bool FromBytes(const uint8_t* bytes, size_t length, OptionBlock* out);
};
