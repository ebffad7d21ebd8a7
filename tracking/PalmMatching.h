// The palm matcher's free building blocks. The matcher itself is the tracker's match
// hook for algorithm 4 (CBlobTracker::MatchPalm): it gathers each frame's blobs into
// groups of neighbouring blobs, follows the groups from frame to frame, and for a
// group that keeps a hand-like arc in the edge band of the accept rectangle carries
// the previous fingers along with the group instead of re-matching them one by one,
// so that a hand resting at the screen edge keeps its ids.
//
// All distances are touch-image units. Pure functions; none keeps state.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/BlobTracker.h"
#include "tracking/PalmGroup.h"

namespace touchlib {

struct UnitVector {
  float x = 0;
  float y = 0;
};

// Gathers blobs whose boxes lie closer than `radius` (the larger of the two axis gaps)
// into clusters, growing each cluster's box as blobs join and scanning again while
// blobs keep joining. `clusters` gets the blob indices in the order they joined;
// `cluster_blobs` one blob per cluster whose box is the cluster box and whose centre
// is its centre (a single blob is its own cluster blob). Both lists are replaced, their
// memory reused (a caller that keeps them allocates nothing per frame).
void ClusterBlobsByGap(const BlobList& blobs, double radius,
                       std::vector<std::vector<uint32_t>>& clusters, BlobList& cluster_blobs);

// Box of the group = bounding box of the fingers' boxes (starting from the first
// finger's centre), centre = its centre. An empty list leaves the group unchanged.
void UpdateGroupBox(const FingerList& fingers, PalmGroup& group);
// The same over fingers[members[0]], fingers[members[1]], ... (every index must lie
// within `fingers`), without a list of them.
void UpdateGroupBox(const FingerList& fingers, const std::vector<uint32_t>& members,
                    PalmGroup& group);

// Orders `fingers` along the arc and may drop one finger at each end of it; fingers
// with blob state 1 or 3 are never dropped. Needs at least 3 fingers.
void TrimArcEnds(FingerList& fingers, const PalmGroup& group);

// True when the four fingers (a copy) form a quadrilateral whose corners at f1, f2 and
// f3 all lie between 60 and 120 degrees.
bool IsRectangularQuad(FingerList four);

// Walks from the leftmost finger, each step to the finger that turns least from the
// current direction, until it comes back to a finger already visited. `fingers`
// becomes the walk (fingers never reached are dropped); `cosines` one turn cosine per
// finger, the turn at the first finger last. Needs at least 3 fingers.
void OrderByDirectionWalk(FingerList& fingers, std::vector<float>& cosines);

// Selection sort by centre x ascending.
void SortFingersByX(FingerList& fingers);

// Unit vector from a to b; (0, 0) when they are nearer than 1e-4.
UnitVector UnitDirection(const CFinger& a, const CFinger& b);

// Distance of the centres.
float FingerDistance(const CFinger& a, const CFinger& b);

// Replaces `current` by copies of the first 5 previous fingers placed at their
// predicted positions (for a pair, turned about the current centre by the change of
// the pair's mean angle) and matches each copy to its own previous finger; `count`
// reports every previous finger as taken. Nothing changes when the current centre
// lies below 0.001 on either axis.
void CarryConstellation(const FingerList& previous, FingerList& current, MatchList& match,
                        int32_t& count, float previous_x, float previous_y, float current_x,
                        float current_y);

// Mean angle in degrees (0 right, 90 up, 180 left, 270 down on the screen) of the
// fingers around (cx, cy); 0 for none.
float MeanAngleAroundCentre(const FingerList& fingers, float cx, float cy);

}  // namespace touchlib
