/* Test plug-in: moves every point by (+100, +50). */
#include <stdint.h>
#include <string.h>

#include "tracking/FilterPluginApi.h"

int32_t g_frame_calls = 0;

int32_t InitTouchDevice(const FilterDeviceBlock* block, FilterHandle* handle) {
  (void)block;
  *handle = (FilterHandle)(intptr_t)7;
  return 0;
}

int32_t ReleaseTouchDevice(FilterHandle* handle) {
  (void)handle;
  return 0;
}

/* Returns 1 whether or not a point was shifted. */
int32_t FilterFrame(FilterHandle handle, const FilterFrameBlock* in, int32_t capacity, FilterFrameBlock* out) {
  (void)handle;
  (void)capacity;
  ++g_frame_calls;
  /* The whole block is copied first, so fields other than x and y pass through. */
  memcpy(out, in, sizeof *in);
  /* A count above FILTER_MAX_POINTS shifts only that many; (10, 20) becomes (110, 70). */
  for (int32_t i = 0; i < in->count && i < FILTER_MAX_POINTS; ++i) {
    out->points[i].x += 100.0f;
    out->points[i].y += 50.0f;
  }
  return 1;
}
