// A TUIO cursor: a touch point with a small cursor id (-1 until one is assigned).
#pragma once

#include "tuio/TuioContainer.h"

namespace TUIO {

class TuioCursor : public TuioContainer {
 public:
  TuioCursor(SessionTime time, int32_t session_id, int32_t cursor_id, float x, float y)
      : TuioContainer(time, session_id, x, y), cursor_id_(cursor_id) {}
  TuioCursor(int32_t session_id, int32_t cursor_id, float x, float y)
      : TuioContainer(session_id, x, y), cursor_id_(cursor_id) {}

  int32_t GetCursorId() const { return cursor_id_; }

 private:
  int32_t cursor_id_;
};

}  // namespace TUIO
