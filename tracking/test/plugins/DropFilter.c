/* Test plug-in: keeps only the points with an even id and drops a frame left
 * empty. Reports PROTOCOL_VERSION as its protocol version. */
#include <stdint.h>
#include <string.h>

#include "tracking/FilterPluginApi.h"

#ifndef PROTOCOL_VERSION
#define PROTOCOL_VERSION 256
#endif

int32_t GetProtocolVersion(void) { return PROTOCOL_VERSION; }

int32_t InitTouchDevice(const FilterDeviceBlock* block, FilterHandle* handle) {
  (void)block;
  (void)handle;
  return 0;
}

int32_t ReleaseTouchDevice(FilterHandle* handle) {
  (void)handle;
  return 0;
}

int32_t FilterFrame(FilterHandle handle, const FilterFrameBlock* in, int32_t capacity, FilterFrameBlock* out) {
  (void)handle;
  (void)capacity;
  memset(out, 0, sizeof *out);
  int32_t kept = 0;
  for (int32_t i = 0; i < in->count && i < FILTER_MAX_POINTS; ++i)
    if (in->points[i].id % 2 == 0) out->points[kept++] = in->points[i];
  out->count = kept;
  return kept > 0 ? 1 : 0;
}
