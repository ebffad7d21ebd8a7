// A TUIO input: receives touches from a TUIO source and hands them to its owner as
// touch events, frame by frame (frame begin, one event per touch, frame end).
#pragma once

#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

// Receives one event; `user` is the value given with SetCallback. Called on the
// input's receive thread.
using TuioTouchCallback = void (*)(const TouchPointData* event, void* user);

class IJYTuioClient {
 public:
  virtual ~IJYTuioClient() = default;
  virtual void SetCallback(TuioTouchCallback callback, void* user) = 0;
  virtual void SetCoordMode(int mode) = 0;
  // Acceptance window in TUIO units: x minimum, y minimum, x maximum, y maximum.
  virtual void SetAcceptRange(bool enable, const double range[4]) = 0;
  // The size given to cursor touches, in TUIO units.
  virtual void SetCursorSize(double width, double height) = 0;
  // kind 1 XML over TCP, kind 2 OSC over UDP. 0 when receiving, -1 otherwise.
  virtual int Open(int kind, const char* host, int port) = 0;
  virtual int Close() = 0;
};

}  // namespace JY_KV_Service
