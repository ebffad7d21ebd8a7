// Tells the user that a TUIO input could not take its UDP port.
#pragma once

namespace TUIO {

// Posts "socket port occupied:<port>" (category 259, code 1) as a status notice.
void NotifyTuioPortOccupied(int port);

}  // namespace TUIO
