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

// All values little-endian; positions and sizes in touch-image units while the record
// travels through the tracker and the stages, in output units (0..32767) afterwards.
struct FramePoint {
  int32_t id = 0;     // touch id, 0..127 from the tracker's id space
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float delta_x = 0;      // displacement since the previous frame
  float delta_y = 0;
  float track_state = 0;  // -3.0 for blob state 1, 2.0 for state 3, else the tracker's value
  float angle = 0;        // radians
  float area = 0;         // width * height
  int32_t auxiliary = 0;  // carried unchanged into TouchPointData
  int32_t point_class = 0;  // 0 finger; 2 or 6 pen; 16 and above: a frame-filter plug-in's
  float smoothed_delta_x = 0;
  float smoothed_delta_y = 0;
  float pressure = 0;  // 0..1
  int32_t time = 0;    // ms, the screen's running time stamp
  uint8_t device_flags = kNoDeviceFlag;  // flag byte of a device-computed point
  uint8_t padding[3] = {0, 0, 0};
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  float box_center_x = 0;  // of the blob's integer bounding rectangle
  float box_center_y = 0;
  float box_width = 0;
  float box_height = 0;
  int32_t reserved3 = 0;
  int32_t reserved4 = 0;
  int32_t kind = 0;  // TouchEventKind: down, move, up or frame end
};

static_assert(sizeof(FramePoint) == 104);
static_assert(offsetof(FramePoint, id) == 0);
static_assert(offsetof(FramePoint, x) == 4);
static_assert(offsetof(FramePoint, y) == 8);
static_assert(offsetof(FramePoint, width) == 12);
static_assert(offsetof(FramePoint, height) == 16);
static_assert(offsetof(FramePoint, delta_x) == 20);
static_assert(offsetof(FramePoint, delta_y) == 24);
static_assert(offsetof(FramePoint, track_state) == 28);
static_assert(offsetof(FramePoint, angle) == 32);
static_assert(offsetof(FramePoint, area) == 36);
static_assert(offsetof(FramePoint, auxiliary) == 40);
static_assert(offsetof(FramePoint, point_class) == 44);
static_assert(offsetof(FramePoint, smoothed_delta_x) == 48);
static_assert(offsetof(FramePoint, smoothed_delta_y) == 52);
static_assert(offsetof(FramePoint, pressure) == 56);
static_assert(offsetof(FramePoint, time) == 60);
static_assert(offsetof(FramePoint, device_flags) == 64);
static_assert(offsetof(FramePoint, padding) == 65);
static_assert(offsetof(FramePoint, reserved1) == 68);
static_assert(offsetof(FramePoint, reserved2) == 72);
static_assert(offsetof(FramePoint, box_center_x) == 76);
static_assert(offsetof(FramePoint, box_center_y) == 80);
static_assert(offsetof(FramePoint, box_width) == 84);
static_assert(offsetof(FramePoint, box_height) == 88);
static_assert(offsetof(FramePoint, reserved3) == 92);
static_assert(offsetof(FramePoint, reserved4) == 96);
static_assert(offsetof(FramePoint, kind) == 100);

// Bytes of a FramePoint that form the point data proper (everything before kind).
inline constexpr size_t kFramePointDataBytes = 100;
inline constexpr size_t kFramePointBytes = 104;

// Writes `point` as the 104-byte little-endian record exchanged with frame-filter
// plug-ins (padding bytes written as zero).
void WriteFramePoint(const FramePoint& point, uint8_t (&out)[kFramePointBytes]);
// Reads one record from `bytes`; false, leaving `point` untouched, when `length` is
// shorter than 104 bytes. Padding bytes are read as zero.
bool ReadFramePoint(const uint8_t* bytes, size_t length, FramePoint& point);

// A default event has point class 0, id -1, kind -1 (no event kind uses it) and
// everything else zero. Frame-end events built by the parser carry device flags 255.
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
  float angle = 0;              // radians
  uint8_t device_flags = 0;     // FramePoint device flags (255 = no flag)
  int32_t auxiliary = 0;        // FramePoint auxiliary word
};
