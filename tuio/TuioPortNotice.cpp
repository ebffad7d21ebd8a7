/*
 * Formats the notice into a local buffer, whose 64 bytes hold the text with any int.
 */
#include "tuio/TuioPortNotice.h"

#include <cstdio>

#include "foundation/NotificationCenter.h"

namespace TUIO {

void NotifyTuioPortOccupied(int port) {
  char text[64];
  std::snprintf(text, sizeof(text), "socket port occupied:%d", port);
  NotificationCenter::Instance().PostText(259, 1, text);
}

}  // namespace TUIO
