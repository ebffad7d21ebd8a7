/*
 * Accepts ids from 0 up to but excluding id_count and rejects the others, writing an error only
 * when the log's counter allows.
 */
#include "tracking/SmoothingErrorLog.h"

#include "foundation/ErrorLogImpl.h"

bool SmoothingIdInRange(int32_t id, int32_t id_count, SmoothingErrorLog& log) {
  if (id >= 0 && id < id_count) return true;
  if (log.Take()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" *** find a point with id %d >= %d, return the point (0,0)\n",
                                   id, id_count);
  }
  return false;
}
