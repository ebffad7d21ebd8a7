// The item of the "/tuio/_rect" profile: a plain record of one touch point's
// rectangle. The last four fields are carried over unchanged from the touch point.
#pragma once

#include <cstdint>

#include "tuio/SessionTime.h"

namespace TUIO {

enum TuioRectState : int32_t {
  kRectAdded = 0,
  kRectUpdated = 2,
  kRectRemoved = 6,
};

struct TuioRect {
  int32_t session_id = -1;
  int32_t seconds = 0;
  int32_t microseconds = 0;
  int32_t state = kRectAdded;  // set by the receiver only
  int32_t id = -1;             // the touch id of the point it came from
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float angle = 0;  // radians
  float extra_value = 0;
  int32_t point_class = 0;
  int32_t status = 0;

  SessionTime GetTime() const { return {seconds, microseconds}; }
  void SetTime(const SessionTime& time) {
    seconds = time.seconds;
    microseconds = time.microseconds;
  }
};

static_assert(sizeof(TuioRect) == 52);

}  // namespace TUIO
