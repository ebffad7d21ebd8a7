// Contour operations of the tracker's OpenCV adapter: the outer contours of a binary
// image region, and the boxes and moments of a contour.
//
// Contours are lists of pixel positions. The image the search reads is left
// unchanged. No OpenCV type or exception leaves the adapter.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/CvImage.h"

namespace cvimage {

using Contour = std::vector<PixelPoint>;

// A region of an image, in pixels.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Box of a contour: centre, size and angle in degrees. Rotated boxes follow the
// older convention of the minimum-area rectangle: the angle lies in [-90, 0) and
// width is the side along that angle.
struct Box2D {
  float center_x = 0;
  float center_y = 0;
  float width = 0;
  float height = 0;
  float angle = 0;
};

struct ContourMoments {
  double m00 = 0;
  double m10 = 0;
  double m01 = 0;
  double mu20 = 0;  // central moments
  double mu02 = 0;
};

// The outer contours (the top level of the contour tree; holes and contours inside
// them are not reported) of the non-zero pixels of `roi` in `image`, with simple
// chain approximation: the contours OpenCV's search finds, point for point, with the
// same start points and in the same order, found by a border follower of our own.
// Points are image positions (the ROI's origin added). The ROI is clipped to the
// image; an invalid image or an empty ROI gives no contour. Always returns true.
// Point lists keep their memory from search to search (per thread).
bool FindOuterContours(const ImageView8& image, const PixelRect& roi,
                       std::vector<Contour>& contours);

// The convex hull of `points` as OpenCV's hull search returns it (points on the hull
// only, in the library's order and from the library's first point). Empty points
// give an empty hull.
void ConvexHull(const Contour& points, Contour& hull);
// The minimum-area rectangle as OpenCV computes it, bit for bit, angle normalised to
// [-90, 0). An empty contour gives an all-zero box.
Box2D MinAreaBox(const Contour& contour);
// The upright bounding rectangle (x, y, width, height as OpenCV counts them: a single
// pixel is 1 x 1). An empty contour gives all zero.
PixelRect BoundingBox(const Contour& contour);
// The polygon moments of the contour.
ContourMoments Moments(const Contour& contour);

}  // namespace cvimage
