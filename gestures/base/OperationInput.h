// One input step of a configured gesture operation: the kind of step and its body.
//
// Read from an "input" element of the translator configuration (one record per
// element, kept by value in its operation's list) and played by the system gesture
// translator. Every field starts at zero; only the body of the record's kind means
// anything (the others stay zero). The mouse and key bodies keep the layout of the
// system's input record, whose type field is left 0.
#pragma once

#include <cstdint>

namespace JY_KV_Service {

struct OperationInput {
  enum Kind : int32_t {
    kMouse = 0,
    kKey = 1,
    kHardware = 2,
    kMessage = 3,
    kCommand = 4,
    kAutoBackMouse = 5,
  };

  struct Mouse {
    int32_t type = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t value = 0;          // the mouse data (the bits of a float for a wheel step)
    uint32_t flags = 0;          // mouse event flags
    uint32_t position_kind = 0;  // kept in the record's time field
    uint64_t extra_info = 0;
  };
  struct Key {
    int32_t type = 0;
    uint16_t virtual_key = 0;
    uint16_t scan_code = 0;
    uint32_t key_flags = 0;  // 0 key down, 2 key up
  };
  struct Hardware {
    int32_t action = 0;
    int16_t value = 0;
  };
  struct Message {
    uint32_t message = 0;
    int32_t target = 0;
    uint32_t wparam = 0;  // or mouse flags
    uint32_t lparam = 0;  // or mouse value
    int32_t position_kind = 0;
  };
  struct Command {
    uint16_t reserved = 0;
    char translator[262] = {};  // NUL-terminated
  };
  struct AutoBackMouse {
    uint32_t flags = 0;
    uint32_t value = 0;
    uint8_t param_index = 0;
    uint16_t param_coefficient = 0;
    uint16_t delay_time = 0;
    uint32_t value2 = 0;
    uint32_t flags2 = 0;
    double divide_line_tolerance = 0;
  };

  int32_t kind = kMouse;
  Mouse mouse;
  Key key;
  Hardware hardware;
  Message message;
  Command command;
  AutoBackMouse auto_back_mouse;
};

}  // namespace JY_KV_Service
