// What a TUIO receiver tells its listeners, frame by frame. The items passed are
// valid only during the call. Calls come from the receiver's thread.
#pragma once

#include "tuio/SessionTime.h"
#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioObject.h"
#include "tuio/TuioRect.h"

namespace TUIO {

class TuioListener {
 public:
  virtual ~TuioListener() = default;
  virtual void AddObject(const TuioObject& object) = 0;
  virtual void UpdateObject(const TuioObject& object) = 0;
  virtual void RemoveObject(const TuioObject& object) = 0;
  virtual void AddCursor(const TuioCursor& cursor) = 0;
  virtual void UpdateCursor(const TuioCursor& cursor) = 0;
  virtual void RemoveCursor(const TuioCursor& cursor) = 0;
  virtual void AddRect(const TuioRect& rect) = 0;
  virtual void UpdateRect(const TuioRect& rect) = 0;
  virtual void RemoveRect(const TuioRect& rect) = 0;
  virtual void AddBlob(const TuioBlob& blob) = 0;
  virtual void UpdateBlob(const TuioBlob& blob) = 0;
  virtual void RemoveBlob(const TuioBlob& blob) = 0;
  // The end of one profile's frame.
  virtual void Refresh(const SessionTime& frame_time) = 0;
  // The receiver has disconnected.
  virtual void Disconnected() {}
};

}  // namespace TUIO
