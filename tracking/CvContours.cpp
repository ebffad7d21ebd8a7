#include "tracking/CvContours.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <opencv2/imgproc.hpp>

#include "foundation/ErrorLogImpl.h"

namespace cvimage {

namespace {

// A contour as OpenCV's point set, without a copy: a pixel position is two 32-bit
// numbers, as a cv::Point is.
static_assert(sizeof(PixelPoint) == 2 * sizeof(int32_t) && offsetof(PixelPoint, x) == 0 &&
              offsetof(PixelPoint, y) == sizeof(int32_t) && sizeof(cv::Point) == sizeof(PixelPoint));
cv::Mat ToCv(const Contour& contour) {
  return cv::Mat(static_cast<int>(contour.size()), 1, CV_32SC2,
                 const_cast<PixelPoint*>(contour.data()));
}

// Position changes of the eight chain directions, counterclockwise from "right" (y
// grows downwards): 0 right, 1 up-right, 2 up, 3 up-left, 4 left, 5 down-left, 6 down,
// 7 down-right.
constexpr int32_t kChainDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kChainDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Marks the border follower leaves in the working copy: a border pixel whose right
// neighbour lies outside the region, and any other border pixel.
constexpr int8_t kRightBorder = static_cast<int8_t>(2 | -128);
constexpr int8_t kBorder = 2;

// What the contour search of one thread keeps between calls: the region as 0/1 bytes
// with a frame of zeros (the search marks the border pixels it follows in it).
std::vector<int8_t>& ThreadScratch() {
  thread_local std::vector<int8_t> pixels;
  return pixels;
}

constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// dst[i] = (src[i] != 0) for i < n, eight bytes at a time (the last word may overlap
// the one before it). Returns whether any byte was non-zero.
bool CopyAsZeroOne(const uint8_t* src, int8_t* dst, int32_t n) {
  if (n < 8) {
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
      dst[i] = src[i] != 0 ? 1 : 0;
      any = any || src[i] != 0;
    }
    return any;
  }
  uint64_t all = 0;
  for (int32_t i = 0;; i += 8) {
    if (i + 8 > n) i = n - 8;
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    all |= v;
    // The top bit of each byte is set where the byte is non-zero.
    const uint64_t set = (((v & ~kHighBits) + ~kHighBits) | v) & kHighBits;
    const uint64_t ones = set >> 7;
    std::memcpy(dst + i, &ones, 8);
    if (i + 8 == n) break;
  }
  return all != 0;
}

// The first x in [from, end) with row[x] != value, or end. The lowest differing byte
// of a word is the first on a little-endian machine.
static_assert(std::endian::native == std::endian::little);
int32_t SkipEqual(const int8_t* row, int32_t from, int32_t end, int value) {
  // Words may reach up to seven bytes past `end`: the scratch buffer is padded.
  const uint64_t pattern = kLowBits * static_cast<uint8_t>(value);
  for (int32_t x = from; x < end; x += 8) {
    uint64_t v;
    std::memcpy(&v, row + x, 8);
    const uint64_t differ = v ^ pattern;
    if (differ != 0) return std::min(end, x + std::countr_zero(differ) / 8);
  }
  return end;
}

// Follows the outer border of the region whose pixel at `start` the row scan met first
// (its left neighbour is 0), and appends the corners of the border to `out` (simple
// chain approximation: a point wherever the direction of the walk changes), `origin`
// being that pixel's position. This is Suzuki and Abe's border following as the image
// library implements it, step for step: the first neighbour is looked for clockwise
// from the left one, each next one counterclockwise from the direction back to the
// previous pixel, the same pixels are marked the same way (kRightBorder where the
// border leaves the pixel on its right side, else kBorder for a pixel still 1), and
// the walk ends when it would take the first step again. So the points, their order
// and the start point are the library's, and so are the marks the row scan reads.
void FollowOuterBorder(int8_t* start, ptrdiff_t step, PixelPoint origin, Contour& out) {
  ptrdiff_t deltas[16];
  for (int s = 0; s < 16; ++s) deltas[s] = kChainDx[s & 7] + kChainDy[s & 7] * step;
  PixelPoint pt = origin;
  int8_t* const i0 = start;
  int s = 4;
  int8_t* i1;
  do {
    s = (s - 1) & 7;
    i1 = i0 + deltas[s];
  } while (*i1 == 0 && s != 4);
  if (s == 4) {  // a pixel without neighbours
    *i0 = kRightBorder;
    out.push_back(pt);
    return;
  }
  int8_t* i3 = i0;
  int8_t* i4;
  int prev_s = s ^ 4;
  for (;;) {
    const int s_end = s;
    // At most fifteen steps: the pixel came from a set neighbour, so one is found.
    do {
      i4 = i3 + deltas[++s];
    } while (*i4 == 0 && s < 15);
    s &= 7;
    if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(s_end)) {
      *i3 = kRightBorder;
    } else if (*i3 == 1) {
      *i3 = kBorder;
    }
    if (s != prev_s) {
      out.push_back(pt);
      prev_s = s;
    }
    pt.x += kChainDx[s];
    pt.y += kChainDy[s];
    if (i4 == i0 && i3 == i1) break;
    i3 = i4;
    s = (s + 4) & 7;
  }
}

void LogCvError(const char* what, const char* message) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s failed in the image library: %s\n", what, message);
}

}  // namespace

bool FindOuterContours(const ImageView8& image, const PixelRect& roi,
                       std::vector<Contour>& contours) {
  if (!image.IsValid()) {
    contours.clear();
    return true;
  }
  const int32_t x0 = std::clamp(roi.x, 0, image.width);
  const int32_t y0 = std::clamp(roi.y, 0, image.height);
  const int64_t x1 = std::clamp<int64_t>(int64_t{roi.x} + roi.width, x0, image.width);
  const int64_t y1 = std::clamp<int64_t>(int64_t{roi.y} + roi.height, y0, image.height);
  if (x1 <= x0 || y1 <= y0) {
    contours.clear();
    return true;
  }
  // The region as 0/1 bytes with a frame of zeros, so that the border follower never
  // leaves it; frame position (1, 1) is image position (x0, y0). Eight bytes more
  // let the row scan read whole words.
  const int32_t w = static_cast<int32_t>(x1 - x0);
  const int32_t h = static_cast<int32_t>(y1 - y0);
  const ptrdiff_t step = static_cast<ptrdiff_t>(w) + 2;
  std::vector<int8_t>& copy = ThreadScratch();
  copy.resize(static_cast<size_t>(step) * (static_cast<size_t>(h) + 2) + 8);
  std::memset(copy.data(), 0, static_cast<size_t>(step));
  bool any = false;
  for (int32_t y = 0; y < h; ++y) {
    int8_t* row = copy.data() + (y + 1) * step;
    const uint8_t* src = image.data + (y0 + y) * static_cast<int64_t>(image.stride) + x0;
    row[0] = 0;
    any = CopyAsZeroOne(src, row + 1, w) || any;
    row[step - 1] = 0;
  }
  // A region without a set pixel has no contour.
  if (!any) {
    contours.clear();
    return true;
  }
  std::memset(copy.data() + (h + 1) * step, 0, static_cast<size_t>(step) + 8);
  // The row scan of Suzuki and Abe's algorithm as the image library runs it for outer
  // contours only: a 0 -> 1 step starts an outer border unless the last border pixel
  // the scan crossed on this row (lnbd) carries the plain mark, which means the new
  // border lies in a hole of a region already followed (the library reports only the
  // top level). Holes are never followed. The library lists the contours in the
  // reverse of the order the scan finds them; so does this.
  size_t count = 0;
  for (int32_t y = 1; y <= h; ++y) {
    int8_t* row = copy.data() + y * step;
    int32_t lnbd = 0;
    int prev = 0;
    for (int32_t x = 1; x <= w; ++x) {
      x = SkipEqual(row, x, w + 1, prev);
      if (x > w) break;
      const int p = row[x];
      if (prev == 0 && p == 1) {
        if (row[lnbd] <= 0) {
          if (count == contours.size()) contours.emplace_back();
          Contour& c = contours[count++];
          c.clear();
          FollowOuterBorder(row + x, step, {x0 - 1 + x, y0 - 1 + y}, c);
          lnbd = x;
          prev = row[x];  // the mark the follower left
          continue;
        }
      } else if (p == 0 && prev >= 1 && (prev & -2) != 0) {
        lnbd = x - 1;
      }
      prev = p;
      if ((prev & -2) != 0) lnbd = x;
    }
  }
  contours.resize(count);
  std::reverse(contours.begin(), contours.end());
  return true;
}

Box2D MinAreaBox(const Contour& contour) {
  Box2D box;
  if (contour.empty()) return box;
  try {
    // The points handed over as floats: the hull search then compares and orders them
    // exactly as it does the integers (every position is exact in a float, and so are
    // its differences and products in the search's double arithmetic), and the
    // rectangle search, which works on floats, gets its hull without the conversion
    // and the extra matrix the integer form costs: the same box, bit for bit.
    thread_local std::vector<cv::Point2f> points;
    points.resize(contour.size());
    for (size_t i = 0; i < contour.size(); ++i) {
      points[i] = cv::Point2f(static_cast<float>(contour[i].x), static_cast<float>(contour[i].y));
    }
    const cv::RotatedRect r = cv::minAreaRect(points);
    float w = r.size.width;
    float h = r.size.height;
    float a = r.angle;
    // Turning the box by 90 degrees swaps its sides; one representation has its
    // angle in [-90, 0).
    while (a >= 0.0f) {
      std::swap(w, h);
      a -= 90.0f;
    }
    while (a < -90.0f) {
      std::swap(w, h);
      a += 90.0f;
    }
    box.center_x = r.center.x;
    box.center_y = r.center.y;
    box.width = w;
    box.height = h;
    box.angle = a;
  } catch (const std::exception& e) {
    LogCvError("minimum-area rectangle", e.what());
    return Box2D{};
  }
  return box;
}

PixelRect BoundingBox(const Contour& contour) {
  if (contour.empty()) return {};
  int32_t min_x = contour[0].x, max_x = contour[0].x;
  int32_t min_y = contour[0].y, max_y = contour[0].y;
  for (const PixelPoint& p : contour) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

ContourMoments Moments(const Contour& contour) {
  ContourMoments m;
  if (contour.empty()) return m;
  try {
    const cv::Moments cm = cv::moments(ToCv(contour), false);
    m.m00 = cm.m00;
    m.m10 = cm.m10;
    m.m01 = cm.m01;
    m.mu20 = cm.mu20;
    m.mu02 = cm.mu02;
  } catch (const std::exception& e) {
    LogCvError("contour moments", e.what());
    return ContourMoments{};
  }
  return m;
}

}  // namespace cvimage
