/* Test plug-in: passes every frame on unchanged and records how the host calls it.
 *
 * Test hooks: when the first point's `auxiliary` is above 0 the frame is returned
 * that many times (writing at most `capacity` blocks), and when its `reserved1` is
 * not 0 each written block claims that many points. Every point written gets the
 * handle value in `reserved2`. */
#include <stdint.h>
#include <string.h>

#include "tracking/FilterPluginApi.h"

int32_t g_init_count = 0;
int32_t g_release_count = 0;
int32_t g_frame_calls = 0;
int32_t g_calibration_calls = 0;
int32_t g_last_reverse = -1;
int32_t g_last_width = 0;
intptr_t g_last_released = 0;

int32_t InitTouchDevice(const FilterDeviceBlock* block, FilterHandle* handle) {
  ++g_init_count;
  g_last_width = block->width;
  *handle = (FilterHandle)(intptr_t)(1000 + g_init_count);
  return 0;
}

int32_t ReleaseTouchDevice(FilterHandle* handle) {
  ++g_release_count;
  g_last_released = (intptr_t)*handle;
  return 0;
}

int32_t FilterFrame(FilterHandle handle, const FilterFrameBlock* in, int32_t capacity, FilterFrameBlock* out) {
  ++g_frame_calls;
  int32_t copies = 1;
  int32_t claimed = in->count;
  if (in->count > 0 && in->points[0].auxiliary > 0) copies = in->points[0].auxiliary;
  if (in->count > 0 && in->points[0].reserved1 != 0) claimed = in->points[0].reserved1;
  const int32_t written = copies < capacity ? copies : capacity;
  for (int32_t i = 0; i < written; ++i) {
    memcpy(&out[i], in, sizeof *in);
    out[i].count = claimed;
    for (int32_t p = 0; p < FILTER_MAX_POINTS; ++p) out[i].points[p].reserved2 = (int32_t)(intptr_t)handle;
  }
  return copies;
}

int32_t UpdateCalibrationParam(const FilterCalibrationBlock* block, FilterHandle* handle) {
  (void)handle;
  ++g_calibration_calls;
  g_last_reverse = block->reverse;
  return 0;
}
