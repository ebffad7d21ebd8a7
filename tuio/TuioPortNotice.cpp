#include "tuio/TuioPortNotice.h"

#include "foundation/ErrorLogImpl.h"

namespace TUIO {

void NotifyTuioPortOccupied(int port) {
  ErrorLogImpl::Instance().Write("socket port occupied:%d\n", port);
}

}  // namespace TUIO
