/*
 * A feed that opens no frame: each open reports no device and only the first logs why, while
 * arrival and removal events still become codes 0 and 1.
 */
#include "touchsvc/ServiceParts.h"

#include "touchsvc/ServiceLog.h"

int StandInServiceFeed::OpenServiceScreen() {
  if (!said_.exchange(true)) ServiceLog("the service's frame feed is not built yet: no frame is opened");
  return kScreenNoDevice;
}

std::optional<int32_t> StandInServiceFeed::FilterDeviceEvent(uint32_t event_type,
                                                             const platform::ServiceDeviceEvent*) {
  if (event_type == platform::kDeviceEventArrival) return 0;
  if (event_type == platform::kDeviceEventRemoveComplete) return 1;
  return std::nullopt;
}
