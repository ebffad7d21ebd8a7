// Blending, merging and cutting of blobs, and two nearness tests.
//
// The averaged fields of a blob are its centre, centroid, area, float box, angle and
// kind value. Rects are integer rectangles (right = left + width); an all-zero rect
// counts as empty when a point or rect is added to it. None of these fails.
#pragma once

#include <vector>

#include "records/BlobRecords.h"

namespace touchlib {

// out = a * A + b * B over the averaged fields; contour lists A's then B's; state 1
// when either is 1 (else 0); retrieved only when both are; the rect is the smallest
// one holding the two blended corners. Every other field starts at its default.
void InterpolateBlobs(CBlob& out, const CBlob& a_blob, float a, const CBlob& b_blob, float b);

// The mean of the blobs (each averaged field times 1/n), their rects' union, their
// contour lists in order, state 1 when any is 1, retrieved only when all are; then the
// box becomes the rect, the centre its middle and the area its size. No blob gives a
// default blob; one blob gives a copy of it.
void AverageBlobs(CBlob& out, const std::vector<CBlob>& blobs);

// AverageBlobs, then the box, centre, centroid and area all follow the rect (also for
// a single blob).
void MergeBlobs(CBlob& out, const std::vector<CBlob>& blobs);

// Cuts `blob` along the layout of `a` and `b`: their float boxes, as fractions of the
// union of both, are mapped into the blob's box. A zero-size union gives halves of
// size zero at the blob's box corner (no division by zero).
void SplitBlobByLayout(const CBlob& blob, const CBlob& a, const CBlob& b, CBlob& first,
                       CBlob& second);

// A rectangle in fractions (0..1) of a blob's box: left-top and right-bottom corners.
struct BoxFraction {
  float left = 0;
  float top = 0;
  float right = 1;
  float bottom = 1;
};

// Two copies of `blob` whose boxes are the two fractions of its box; rect = the box
// truncated, centre and centroid = box middle, area = width * height.
void CutBlob(const CBlob& blob, const BoxFraction& first_part, const BoxFraction& second_part,
             CBlob& first, CBlob& second);

// Appends the left and right halves of a blob wider than tall, else its top and
// bottom halves, first half first.
void SplitBlobInHalf(const CBlob& blob, std::vector<CBlob>& out);

// True when `distance` is greater than the larger of the x and y gaps between the
// two float boxes (a gap is 0 when the boxes overlap on that axis).
bool BoxesWithinGap(const CBlob& a, const CBlob& b, float distance);

// True when distance^2 > the squared distance of the two centres.
bool PointsCloserThan(const CBlob& p, const CBlob& q, float distance);

}  // namespace touchlib
