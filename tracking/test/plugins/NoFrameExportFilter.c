/* Test plug-in that lacks the FilterFrame export. */
#include <stdint.h>

#include "tracking/FilterPluginApi.h"

int32_t InitTouchDevice(const FilterDeviceBlock* block, FilterHandle* handle) {
  (void)block;
  (void)handle;
  return 0;
}

int32_t ReleaseTouchDevice(FilterHandle* handle) {
  (void)handle;
  return 0;
}
