// One message from the server end of an inbound message pipe, as the programs' pipe
// readers take them: never waits, drains and drops a message longer than the
// caller's buffer so that it cannot hold back the next one.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/Pipe.h"

struct ServicePipeRead {
  enum class Kind {
    kNone,      // nothing waiting
    kMessage,   // `bytes` holds one whole message of at most `capacity` - 1 bytes
    kOverlong,  // a longer message was drained and dropped; `total` its length
    kBroken,    // the client closed its end or ended
    kRefused,   // a client of another user was turned away; `peer_uid` says who
  };
  Kind kind = Kind::kNone;
  std::vector<uint8_t> bytes;
  size_t total = 0;
  long peer_pid = -1;
  long peer_uid = -1;
};

// Whether a newly connected client (its process and user ids) is served; false drops
// the connection unread.
using PipePeerAdmit = std::function<bool(long pid, long uid)>;

// Takes the next message from `server` (connecting a waiting client first when none
// is), as ReadServiceMessage does: never waits. A connected client with nothing
// waiting is let go when another client waits (its later writes fail, what it sent
// before is still read), so one silent client never holds the pipe. With `admit`,
// each new connection is asked about first; the ones it turns away are dropped and
// the next waiting one is taken (kNone when none is left).
ServicePipeRead ReadServerPipeMessage(platform::PipeServer& server, size_t capacity,
                                      const PipePeerAdmit& admit = nullptr);
