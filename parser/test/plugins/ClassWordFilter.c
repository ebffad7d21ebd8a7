/* Test plug-in: returns each frame once, giving every point the class word found in
 * its `reserved3` and, when `reserved4` is not 0, that value as its id, so a test
 * can make plug-in points of any source and id. */
#include <stdint.h>
#include <string.h>

#include "tracking/FilterPluginApi.h"

int32_t InitTouchDevice(const FilterDeviceBlock* block, FilterHandle* handle) {
  (void)block;
  *handle = (FilterHandle)(intptr_t)1;
  return 0;
}

int32_t ReleaseTouchDevice(FilterHandle* handle) {
  (void)handle;
  return 0;
}

int32_t FilterFrame(FilterHandle handle, const FilterFrameBlock* in, int32_t capacity, FilterFrameBlock* out) {
  (void)handle;
  if (capacity < 1) return 0;
  memcpy(out, in, sizeof *in);
  for (int32_t i = 0; i < in->count && i < FILTER_MAX_POINTS; ++i) {
    out->points[i].point_class = in->points[i].reserved3;
    if (in->points[i].reserved4 != 0) out->points[i].id = in->points[i].reserved4;
  }
  return 1;
}
