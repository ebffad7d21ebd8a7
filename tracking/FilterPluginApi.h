/* The interface between the frame-filter plug-in host and a plug-in library.
 *
 * A plug-in is a shared library in the `filters` folder of the program folder that
 * exports these C functions (undecorated names, the platform's C calling
 * convention):
 *
 *   InitTouchDevice        required  after load of the table filter and whenever the
 *                                    device block changes
 *   ReleaseTouchDevice     required  before a re-initialisation and before unloading,
 *                                    when the handle is not 0
 *   FilterFrame            required  once per input block per frame
 *   GetProtocolVersion     optional  once at load; a result above 256 refuses the plug-in
 *   UpdateCalibrationParam optional  whenever the calibration changes
 *
 * The handle is a pointer-sized value owned by the plug-in. The host keeps one per
 * plug-in, starting at 0, passes its address to InitTouchDevice, ReleaseTouchDevice
 * and UpdateCalibrationParam and its value to FilterFrame, and sets it back to 0
 * after ReleaseTouchDevice. FilterFrame writes up to `capacity` blocks into `out`
 * and returns how many it wrote; 0 or less drops the frame.
 *
 * This header is valid C (for plug-ins) and C++ (for the host). */
#ifndef KAVREL_TRACKING_FILTER_PLUGIN_API_H
#define KAVREL_TRACKING_FILTER_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>

#include "records/TouchEventRecords.h"
#else
#include <stddef.h>

/* The parser's 104-byte point record, as a plug-in sees it. */
typedef struct FramePoint {
  int32_t id;
  float x, y, width, height;
  float delta_x, delta_y;
  float track_state;
  float angle;
  float area;
  int32_t auxiliary;
  int32_t point_class;
  float smoothed_delta_x, smoothed_delta_y;
  float pressure;
  int32_t time;
  uint8_t device_flags;
  uint8_t padding[3];
  int32_t reserved1, reserved2;
  float box_center_x, box_center_y, box_width, box_height;
  int32_t reserved3, reserved4;
  int32_t kind;
} FramePoint;
_Static_assert(sizeof(FramePoint) == 104, "FramePoint is 104 bytes");
_Static_assert(offsetof(FramePoint, kind) == 100, "kind at 100");
#endif

#define FILTER_MAX_POINTS 256
#define FILTER_MAX_PROTOCOL_VERSION 256

/* One frame of points: a count and 256 point records, the first `count` used. */
typedef struct FilterFrameBlock {
  int32_t count;
  FramePoint points[FILTER_MAX_POINTS];
} FilterFrameBlock;

/* The frame's description. */
typedef struct FilterDeviceBlock {
  uint8_t properties[46];  /* the first 46 bytes of the device property record */
  uint8_t zero[2];
  uint32_t hardware_type;  /* 16-bit value, zero-extended */
  uint32_t firmware;       /* 16-bit value, zero-extended */
  int32_t width;           /* logical width of the frame's coordinate range */
  int32_t height;          /* logical height */
} FilterDeviceBlock;

/* The frame's transform and the calibration applied to output points. */
typedef struct FilterCalibrationBlock {
  double device_transform[16];  /* 4 x 4, row by row */
  double calibration[16];       /* 4 x 4, row by row */
  int32_t reverse;              /* 0 none, 1 only_x, 2 only_y, 3 both_xy */
  int32_t orientation;          /* 0 landscape, 1 portrait, 2 landscape_flipped, 3 portrait_flipped */
} FilterCalibrationBlock;

typedef void* FilterHandle;

typedef int32_t (*InitTouchDeviceFn)(const FilterDeviceBlock* block, FilterHandle* handle);
typedef int32_t (*ReleaseTouchDeviceFn)(FilterHandle* handle);
typedef int32_t (*FilterFrameFn)(FilterHandle handle, const FilterFrameBlock* in, int32_t capacity,
                                 FilterFrameBlock* out);
typedef int32_t (*GetProtocolVersionFn)(void);
typedef int32_t (*UpdateCalibrationParamFn)(const FilterCalibrationBlock* block, FilterHandle* handle);

#ifdef __cplusplus
static_assert(sizeof(FilterFrameBlock) == 26628);
static_assert(offsetof(FilterFrameBlock, points) == 4);
static_assert(sizeof(FilterDeviceBlock) == 64);
static_assert(offsetof(FilterDeviceBlock, hardware_type) == 48);
static_assert(offsetof(FilterDeviceBlock, firmware) == 52);
static_assert(offsetof(FilterDeviceBlock, width) == 56);
static_assert(offsetof(FilterDeviceBlock, height) == 60);
static_assert(sizeof(FilterCalibrationBlock) == 264);
static_assert(offsetof(FilterCalibrationBlock, calibration) == 128);
static_assert(offsetof(FilterCalibrationBlock, reverse) == 256);
static_assert(offsetof(FilterCalibrationBlock, orientation) == 260);
#else
_Static_assert(sizeof(FilterFrameBlock) == 26628, "FilterFrameBlock size");
_Static_assert(sizeof(FilterDeviceBlock) == 64, "FilterDeviceBlock size");
_Static_assert(sizeof(FilterCalibrationBlock) == 264, "FilterCalibrationBlock size");
#endif

#endif /* KAVREL_TRACKING_FILTER_PLUGIN_API_H */
