// A TUIO output endpoint: producers push touch point records, the endpoint's own
// worker turns them into TUIO for its peers.
#pragma once

#include "tuio/TouchPoint.h"

namespace JY_KV_Service {

class IJYTuioServer {
 public:
  virtual ~IJYTuioServer() = default;
  // Adds a target (UDP) or sets the port (TCP). -1 when host is null.
  virtual int SetEndpoint(const char* host, int port) = 0;
  virtual void SetCoordMode(int mode) = 0;
  // 0: at most one update per touch and frame; 1: every move applies.
  virtual void SetUpdateMode(int mode) = 0;
  // 0 cursors, 1 rectangles, 2 blobs; any other value sends nothing.
  virtual void SetProfile(int profile, bool useSendTo) = 0;
  // Queues a copy of the record (dropped while the endpoint is not started).
  virtual void Push(const TouchPoint& point) = 0;
  // Queues a copy of a record that more of its frame follows at once: the endpoint may
  // leave its worker asleep until the frame's last record comes through Push.
  virtual void PushHeld(const TouchPoint& point) { Push(point); }
  // 0 when the worker runs, -1 when it could not be started.
  virtual int Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace JY_KV_Service
