/*
 * Asks logind through a bus connection opened and closed within each call, so nothing is kept
 * between calls.
 */
#include "platform/SystemShutdown.h"

#include <systemd/sd-bus.h>

#include "platform/LogindNames.h"

namespace platform {

bool SystemPreparingForShutdown() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  // sd-bus stores a 'b' property as an int, so a bool here would be overrun.
  int preparing = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_get_property_trivial(bus, kLogin, kLoginPath, kLoginManager, "PreparingForShutdown",
                                            &error, 'b', &preparing);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return r >= 0 && preparing != 0;
}

}  // namespace platform
