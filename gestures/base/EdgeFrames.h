// Spreading the outputs of an edge filter over digitizer frames.
//
// An edge filter turns one event into zero, one or several events. Within a frame, the
// outputs of more than one event (bursts, such as held-back points released at once)
// are spread over several frames so that the digitizer sees one position per touch per
// frame; the one-event outputs (singles) are repeated as moves in each added frame so
// that their touches do not look lifted. The touch engine's edge swipe filter and the
// digitizer service's edge assist share this procedure.
#pragma once

#include <cstdint>
#include <vector>

#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

struct EdgeOutputs {
  int32_t longest = 0;  // the largest output since the last BuildEdgeFrames
  std::vector<std::vector<TouchPointData>> bursts;  // outputs of more than one event
  std::vector<TouchPointData> singles;              // outputs of exactly one event

  // Records one filter output.
  void Record(std::vector<TouchPointData> output);
  // The same for an output of `count` events at `events`, without building a list.
  void Record(const TouchPointData* events, size_t count);
};

// The frames to send for the outputs recorded since the last call, which are then
// cleared: with a burst, frame 0 holds the first event of every burst and every single;
// frame k the k-th event of every burst (or its last event as a move, nothing when that
// was an up) and the singles that are not ups as moves. Without a burst one frame of
// the singles, or none.
std::vector<std::vector<TouchPointData>> BuildEdgeFrames(EdgeOutputs& outputs);
// The same into `frames` (replaced; its lists' storage is reused from call to call).
void BuildEdgeFrames(EdgeOutputs& outputs, std::vector<std::vector<TouchPointData>>& frames);

}  // namespace JY_KV_Service
