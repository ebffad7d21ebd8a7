// The two records that carry touches out of the frame parser.
//
// FramePoint is the per-point record of the post-processing stage; frame-filter
// plug-ins read and write the same 104-byte layout, so its offsets are binding.
// TouchPointData is the event that leaves the parser and that a screen's owners
// queue and forward (point events down/move/up and frame begin/end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class IDigitizerDevice;

// Event kinds of FramePoint::kind and TouchPointData::kind.
enum TouchEventKind : int32_t {
  kTouchDown = 0,
  kTouchMove = 1,
  kTouchUp = 2,
  kFrameBegin = 4,
  kFrameEnd = 5,
};

inline constexpr uint8_t kNoDeviceFlag = 0xFF;

struct FramePoint {
  int32_t id = 0;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float delta_x = 0;
  float delta_y = 0;
  float track_state = 0;
  float angle = 0;
  float area = 0;
  int32_t auxiliary = 0;
  int32_t point_class = 0;
  float smoothed_delta_x = 0;
  float smoothed_delta_y = 0;
  float pressure = 0;
  int32_t time = 0;
  uint8_t device_flags = kNoDeviceFlag;
  uint8_t padding[3] = {0, 0, 0};
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  float box_center_x = 0;
  float box_center_y = 0;
  float box_width = 0;
  float box_height = 0;
  int32_t reserved3 = 0;
  int32_t reserved4 = 0;
  int32_t kind = 0;
};

static_assert(sizeof(FramePoint) == 104);
static_assert(offsetof(FramePoint, auxiliary) == 40);
static_assert(offsetof(FramePoint, point_class) == 44);
static_assert(offsetof(FramePoint, time) == 60);
static_assert(offsetof(FramePoint, device_flags) == 64);
static_assert(offsetof(FramePoint, box_center_x) == 76);
static_assert(offsetof(FramePoint, kind) == 100);

// Bytes of a FramePoint that form the point data proper (everything before kind).
inline constexpr size_t kFramePointDataBytes = 100;

struct TouchPointData {
  int32_t point_class = 0;
  int32_t id = -1;    // touch id, or the frame number of a frame begin / end
  int32_t kind = -1;  // TouchEventKind; -1 = no kind yet
  uint32_t x = 0;     // 0..32767; in a frame begin: the frame's time stamp in ms
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float pressure = 0;
  int32_t time = 0;
  std::shared_ptr<IDigitizerDevice> digitizer;  // each event holds its own reference
  float angle = 0;
  uint8_t device_flags = 0;
  int32_t auxiliary = 0;
};
