/*
 * Sorts the outputs of an edge filter by length as they are recorded, then turns them into a list
 * of frames. Both Record overloads fill the same three fields of EdgeOutputs; BuildEdgeFrames
 * reads and resets them, so everything that belongs together must be recorded before that call.
 * The longest output sets the number of frames.
 */
#include "gestures/base/EdgeFrames.h"

#include <algorithm>

namespace JY_KV_Service {

void EdgeOutputs::Record(std::vector<TouchPointData> output) {
  longest = std::max(longest, static_cast<int32_t>(output.size()));
  if (output.size() > 1) {
    bursts.push_back(std::move(output));
  } else if (output.size() == 1) {
    singles.push_back(std::move(output.front()));
  }
}

void EdgeOutputs::Record(const TouchPointData* events, size_t count) {
  longest = std::max(longest, static_cast<int32_t>(count));
  if (count > 1) {
    bursts.emplace_back(events, events + count);
  } else if (count == 1) {
    singles.push_back(events[0]);
  }
}

std::vector<std::vector<TouchPointData>> BuildEdgeFrames(EdgeOutputs& outputs) {
  std::vector<std::vector<TouchPointData>> frames;
  BuildEdgeFrames(outputs, frames);
  return frames;
}

void BuildEdgeFrames(EdgeOutputs& outputs, std::vector<std::vector<TouchPointData>>& frames) {
  // A length above 1 means at least one burst exists. With a burst of 3 and one single move, three
  // frames result, each with two events.
  if (outputs.longest > 1) {
    frames.resize(static_cast<size_t>(outputs.longest));
    // resize keeps the old events of surviving frames, so each list is emptied before the appends
    // below.
    for (auto& frame : frames) frame.clear();
    std::vector<TouchPointData>& first = frames.front();
    std::vector<TouchPointData> repeats;
    for (const auto& burst : outputs.bursts) first.push_back(burst.front());
    for (const TouchPointData& single : outputs.singles) {
      first.push_back(single);
      // An up is sent once only: a move after it would bring the ended touch back.
      if (single.kind != kTouchUp) {
        TouchPointData move = single;
        move.kind = kTouchMove;
        repeats.push_back(std::move(move));
      }
    }
    for (int32_t k = 1; k < outputs.longest; ++k) {
      std::vector<TouchPointData>& frame = frames[static_cast<size_t>(k)];
      for (const auto& burst : outputs.bursts) {
        if (static_cast<size_t>(k) < burst.size()) {
          frame.push_back(burst[static_cast<size_t>(k)]);
        } else if (burst.back().kind != kTouchUp) {
          // A burst that has run out holds its touch at its last position.
          TouchPointData move = burst.back();
          move.kind = kTouchMove;
          frame.push_back(std::move(move));
        }
      }
      frame.insert(frame.end(), repeats.begin(), repeats.end());
    }
  } else if (!outputs.singles.empty()) {
    frames.resize(1);
    frames.front().assign(outputs.singles.begin(), outputs.singles.end());
  } else {
    frames.clear();
  }
  outputs.longest = 0;
  outputs.bursts.clear();
  outputs.singles.clear();
}

}  // namespace JY_KV_Service
