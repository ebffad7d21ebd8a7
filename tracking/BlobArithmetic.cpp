/*
 * Computes new blobs from existing ones by weighting, joining or cutting them, and tests two blobs
 * for nearness. Nothing is kept between calls: each result depends on the arguments alone. Joining
 * several blobs gathers a union of integer rects and then derives the float box from it, while
 * cutting goes the other way, from float box to truncated rect. Both kinds of split reduce to
 * fractions of a box that one cutting routine applies.
 */
#include "tracking/BlobArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace touchlib {

namespace {

// Float to int32 truncating toward zero, held inside the int32 range (NaN gives 0).
int32_t TruncateToInt(double v) {
  // Only NaN differs from itself. This and the two range tests must come before the cast, which is
  // undefined in C++ for values that do not fit.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool RectIsEmpty(const CBlob& b) {
  return b.rect_left == 0 && b.rect_top == 0 && b.rect_right == 0 && b.rect_bottom == 0;
}

// Grows the rect of `b` to hold the point; an empty rect becomes the point.
void AddPointToRect(CBlob& b, int32_t x, int32_t y) {
  if (RectIsEmpty(b)) {
    b.rect_left = b.rect_right = x;
    b.rect_top = b.rect_bottom = y;
    return;
  }
  b.rect_left = std::min(b.rect_left, x);
  b.rect_right = std::max(b.rect_right, x);
  b.rect_top = std::min(b.rect_top, y);
  b.rect_bottom = std::max(b.rect_bottom, y);
}

void AddRectToRect(CBlob& out, const CBlob& b) {
  // An empty rect is skipped because its zeros would drag the union to the origin: 50..60 joined
  // with it would become 0..60.
  if (RectIsEmpty(b)) return;
  if (RectIsEmpty(out)) {
    out.rect_left = b.rect_left;
    out.rect_top = b.rect_top;
    out.rect_right = b.rect_right;
    out.rect_bottom = b.rect_bottom;
    return;
  }
  out.rect_left = std::min(out.rect_left, b.rect_left);
  out.rect_top = std::min(out.rect_top, b.rect_top);
  out.rect_right = std::max(out.rect_right, b.rect_right);
  out.rect_bottom = std::max(out.rect_bottom, b.rect_bottom);
}

void BoxFromRect(CBlob& b) {
  b.box_left = static_cast<float>(b.rect_left);
  b.box_top = static_cast<float>(b.rect_top);
  b.box_right = static_cast<float>(b.rect_right);
  b.box_bottom = static_cast<float>(b.rect_bottom);
  b.x = (b.box_left + b.box_right) * 0.5f;
  b.y = (b.box_top + b.box_bottom) * 0.5f;
  b.area = (b.box_bottom - b.box_top) * (b.box_right - b.box_left);
}

void AppendContours(CBlob& out, const CBlob& b) {
  out.contour_indices.insert(out.contour_indices.end(), b.contour_indices.begin(),
                             b.contour_indices.end());
}

}  // namespace

void InterpolateBlobs(CBlob& out, const CBlob& a_blob, float a, const CBlob& b_blob, float b) {
  // Built in a local so that `out` may be one of the two inputs. The weights are used as given, so
  // they must add up to 1 for a true blend.
  CBlob r;
  r.x = a * a_blob.x + b * b_blob.x;
  r.y = a * a_blob.y + b * b_blob.y;
  r.centroid_x = a * a_blob.centroid_x + b * b_blob.centroid_x;
  r.centroid_y = a * a_blob.centroid_y + b * b_blob.centroid_y;
  r.area = a * a_blob.area + b * b_blob.area;
  r.box_left = a * a_blob.box_left + b * b_blob.box_left;
  r.box_top = a * a_blob.box_top + b * b_blob.box_top;
  r.box_right = a * a_blob.box_right + b * b_blob.box_right;
  r.box_bottom = a * a_blob.box_bottom + b * b_blob.box_bottom;
  r.angle = a * a_blob.angle + b * b_blob.angle;
  r.kind_value = a * a_blob.kind_value + b * b_blob.kind_value;
  r.contour_indices = a_blob.contour_indices;
  AppendContours(r, b_blob);
  if (a_blob.state == 1 || b_blob.state == 1) r.state = 1;
  r.retrieved = (a_blob.retrieved && b_blob.retrieved) ? 1 : 0;
  // Going through min and max keeps left <= right even when a negative weight swaps the edges:
  // weights -1 and 2 on 0..10 and 0..4 give right -2 and left 0, stored as -2..0.
  AddPointToRect(r, TruncateToInt(double(a) * a_blob.rect_right + double(b) * b_blob.rect_right),
                 TruncateToInt(double(a) * a_blob.rect_bottom + double(b) * b_blob.rect_bottom));
  AddPointToRect(r, TruncateToInt(double(a) * a_blob.rect_left + double(b) * b_blob.rect_left),
                 TruncateToInt(double(a) * a_blob.rect_top + double(b) * b_blob.rect_top));
  out = std::move(r);
}

void AverageBlobs(CBlob& out, const std::vector<CBlob>& blobs) {
  if (blobs.empty()) {
    out = CBlob();
    return;
  }
  // The copy keeps its own box, centre and area, which need not match its rect.
  if (blobs.size() == 1) {
    out = blobs[0];
    return;
  }
  const float w = 1.0f / static_cast<float>(blobs.size());
  CBlob r;
  bool all_retrieved = true;
  for (const CBlob& b : blobs) {
    r.x += b.x * w;
    r.y += b.y * w;
    r.centroid_x += b.centroid_x * w;
    r.centroid_y += b.centroid_y * w;
    r.area += b.area * w;
    r.box_left += b.box_left * w;
    r.box_top += b.box_top * w;
    r.box_right += b.box_right * w;
    r.box_bottom += b.box_bottom * w;
    r.angle += b.angle * w;
    r.kind_value += b.kind_value * w;
    AddRectToRect(r, b);
    AppendContours(r, b);
    if (b.state == 1) r.state = 1;
    all_retrieved = all_retrieved && b.retrieved;
  }
  r.retrieved = all_retrieved ? 1 : 0;
  // Replaces the summed box, centre and area, so only centroid, angle and kind value remain means.
  // Rects spanning 0..10 and 20..40 in x give centre 20, not the mean 17.5.
  BoxFromRect(r);
  out = std::move(r);
}

void MergeBlobs(CBlob& out, const std::vector<CBlob>& blobs) {
  AverageBlobs(out, blobs);
  // Needed for a single blob, which AverageBlobs copies with its box untouched; it must precede
  // the centroid lines, which read the new centre.
  BoxFromRect(out);
  out.centroid_x = out.x;
  out.centroid_y = out.y;
}

void CutBlob(const CBlob& blob, const BoxFraction& first_part, const BoxFraction& second_part,
             CBlob& first, CBlob& second) {
  const float width = blob.box_right - blob.box_left;
  const float height = blob.box_bottom - blob.box_top;
  auto cut = [&](const BoxFraction& f, CBlob& out) {
    // Contours, state, angle and kind value are copied whole into both parts. `blob` is read again
    // for the second cut, so `first` must not be the same object.
    CBlob r = blob;
    r.box_left = f.left * width + blob.box_left;
    r.box_top = f.top * height + blob.box_top;
    r.box_right = f.right * width + blob.box_left;
    r.box_bottom = f.bottom * height + blob.box_top;
    // Halving a box of 10..21 gives 10..15.5 and 15.5..21, hence rects 10..15 and 15..21, which
    // still share an edge.
    r.rect_left = TruncateToInt(r.box_left);
    r.rect_top = TruncateToInt(r.box_top);
    r.rect_right = TruncateToInt(r.box_right);
    r.rect_bottom = TruncateToInt(r.box_bottom);
    r.x = r.centroid_x = (r.box_left + r.box_right) * 0.5f;
    r.y = r.centroid_y = (r.box_top + r.box_bottom) * 0.5f;
    r.area = (r.box_right - r.box_left) * (r.box_bottom - r.box_top);
    r.retrieved = blob.retrieved;
    out = std::move(r);
  };
  cut(first_part, first);
  cut(second_part, second);
}

void SplitBlobByLayout(const CBlob& blob, const CBlob& a, const CBlob& b, CBlob& first,
                       CBlob& second) {
  // With `a` at 0..10 and `b` at 30..40 the fractions are 0..0.25 and 0.75..1, so a blob at
  // 100..180 is cut into 100..120 and 160..180.
  const float left = std::min(a.box_left, b.box_left);
  const float top = std::min(a.box_top, b.box_top);
  const float width = std::max(a.box_right, b.box_right) - left;
  const float height = std::max(a.box_bottom, b.box_bottom) - top;
  auto fraction = [&](const CBlob& part) {
    // Starts at zero rather than at the struct's full-box defaults, so an axis without extent
    // yields a part of no size.
    BoxFraction f{0, 0, 0, 0};
    if (width > 0) {
      f.left = (part.box_left - left) / width;
      f.right = (part.box_right - left) / width;
    }
    if (height > 0) {
      f.top = (part.box_top - top) / height;
      f.bottom = (part.box_bottom - top) / height;
    }
    return f;
  };
  CutBlob(blob, fraction(a), fraction(b), first, second);
}

void SplitBlobInHalf(const CBlob& blob, std::vector<CBlob>& out) {
  CBlob first;
  CBlob second;
  // A square blob takes the else branch and is cut into top and bottom.
  if (blob.box_right - blob.box_left > blob.box_bottom - blob.box_top) {
    CutBlob(blob, BoxFraction{0, 0, 0.5f, 1}, BoxFraction{0.5f, 0, 1, 1}, first, second);
  } else {
    CutBlob(blob, BoxFraction{0, 0, 1, 0.5f}, BoxFraction{0, 0.5f, 1, 1}, first, second);
  }
  // `blob` is no longer read here, so it may be an element of `out` even if appending reallocates.
  out.push_back(std::move(first));
  out.push_back(std::move(second));
}

bool BoxesWithinGap(const CBlob& a, const CBlob& b, float distance) {
  auto gap = [](float a_low, float a_high, float b_low, float b_high) {
    if (b_low - a_high > 0) return b_low - a_high;
    if (a_low - b_high > 0) return a_low - b_high;
    return 0.0f;
  };
  const float gx = gap(a.box_left, a.box_right, b.box_left, b.box_right);
  const float gy = gap(a.box_top, a.box_bottom, b.box_top, b.box_bottom);
  // The axes are judged separately: gaps of 3 and 4 need a distance above 4, not 5. Being strict,
  // a distance of 0 fails even for overlapping boxes.
  return distance > std::max(gx, gy);
}

bool PointsCloserThan(const CBlob& p, const CBlob& q, float distance) {
  const float dx = p.x - q.x;
  const float dy = p.y - q.y;
  // Comparing squares avoids a root; offsets of 3 and 4 with distance 5 give 25 > 25, which is
  // false.
  return distance * distance > dx * dx + dy * dy;
}

}  // namespace touchlib
