// The two listener interfaces a screen object implements besides its own slots.
#pragma once

#include <cstdint>

struct DeviceProperties;

// Reports of a stylus receiver, delivered by the stylus device manager's reader.
class IStylusDataListener {
 public:
  virtual ~IStylusDataListener() = default;
  virtual void OnStylusData(const uint8_t* data, int length) = 0;
};

// Points computed by the frame (or by the panel computation library) and the
// frame's hardware description.
class ITouchPointHandler {
 public:
  virtual ~ITouchPointHandler() = default;
  // Stores the 16-bit firmware word (its high byte is the hardware type).
  virtual void SetHardwareType(uint16_t firmware_word) = 0;
  // The frame reported its properties; the record stays owned by the caller.
  virtual void OnHardwareProperties(const DeviceProperties& properties) = 0;
  // Point records of 18 bytes each, `count` of them, with the frame information
  // bytes; `scratch` holds at least 4 + 16 * count bytes; `counter` is the frame
  // counter. Returns what the screen's point slot returns.
  virtual int HandleTouchPoints(const uint8_t* points, int count, const uint8_t* info,
                                uint8_t* scratch, uint16_t counter) = 0;
};
