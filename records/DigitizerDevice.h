// One digitizer output (virtual, or bound to a frame): what the parser and the touch
// engine hand touch frames to.
//
// The parser holds a shared reference to the attached digitizer and copies it into
// every event it emits; only the release frames of a screen go to SendFrame directly.
// Implementations are called from the screen's processing thread (SendFrame through
// the event consumers, IsOpen at the first down of a touch sequence), from the thread
// that releases all touches, and from the owner's thread (the settings calls); they
// guard their own state.
#pragma once

#include <cstdint>

#include "records/TouchEventRecords.h"

namespace JY_KV_Service {
// The digitizer output options of one application (or the global ones). An int32
// below 0 or a double below 0.0 means "not set".
struct DigitizerOptionSet {
  int32_t dbclick_enable = -1;  // 0 or 1
  int32_t dbclick_interval = -1;
  double dbclick_dis = -1.0;
  int32_t writing_enable = -1;  // 0 or 1
  double max_length_of_pen_up = -1.0;
  int32_t max_wait_frame_count = -1;
  double ratio_area_decrease_to = -1.0;
  int32_t send_passive_pen = -1;      // 0 or 1
  int32_t disable_border_touch = -1;  // 0 or 1; global only
};
}  // namespace JY_KV_Service

// The digitizer injection settings of a screen (its `digitizer_inject` element):
// `use` non-zero asks for the relay; `port` 0 means the default relay port.
struct DigitizerMode {
  int32_t use = 0;
  int32_t port = 0;
};

class IDigitizerDevice {
 public:
  virtual ~IDigitizerDevice() = default;
  // The physical width and height of the touch area in millimetres.
  virtual void SetPhysicalSize(int32_t width_mm, int32_t height_mm) = 0;
  virtual void SetOptions(const JY_KV_Service::DigitizerOptionSet& options) = 0;
  // `count` values of a 4 x 4 calibration matrix (16); `values` is read only during
  // the call.
  virtual void SetTransform(const double* values, int32_t count) = 0;
  // The injection settings: relay on/off and the port.
  virtual void SetMode(const DigitizerMode& mode) = 0;
  // The screen's barrel-eraser setting: how the second pen class is reported.
  virtual void SetOutputFlag(uint8_t barrel_eraser) = 0;
  // Whether passive pens are reported as pens (so they keep their pen class).
  virtual bool SendsPassivePen() const = 0;
  // One event into the digitizer's current frame: frame begin, point or frame end.
  // False (nothing done) when the device is not open or the tool class is above 15.
  virtual bool SendFrame(const TouchPointData& event) = 0;
  virtual void Close() = 0;
};
