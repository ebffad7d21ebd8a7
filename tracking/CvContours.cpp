#include "tracking/CvContours.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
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
static_assert((kRightBorder & 3) == 2 && (kBorder & 3) == 2);

// What the contour search of one thread keeps between calls: the region as 0/1 bytes
// with a frame of zeros (the search marks the border pixels it follows in it).
std::vector<int8_t>& ThreadScratch() {
  thread_local std::vector<int8_t> pixels;
  return pixels;
}

constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Load8(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t Load4(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Sixteen bytes as two words (a vector register where the processor has one).
using Words2 = uint64_t __attribute__((vector_size(16)));

Words2 Load16(const void* p) {
  Words2 v;
  std::memcpy(&v, p, 16);
  return v;
}

// Whether any of the n bytes at p is non-zero, reading only those bytes: words that
// may overlap the one before them cover the row.
bool AnySet(const uint8_t* p, int32_t n) {
  if (n >= 16) {
    Words2 all = Load16(p + n - 16);
    for (int32_t i = 0; i < n - 16; i += 16) all |= Load16(p + i);
    return (all[0] | all[1]) != 0;
  }
  if (n >= 8) {
    uint64_t all = Load8(p + n - 8);
    for (int32_t i = 0; i < n - 8; i += 8) all |= Load8(p + i);
    return all != 0;
  }
  if (n >= 4) return (Load4(p) | Load4(p + n - 4)) != 0;
  uint8_t all = 0;
  for (int32_t i = 0; i < n; ++i) all |= p[i];
  return all != 0;
}

// The first of `count` rows of n bytes, `stride` apart from p (a negative stride
// walks upwards), with a set byte; count when there is none. Rows of up to 64 bytes,
// as a blob's region has, take a fixed number of words each.
int64_t FirstSetRow(const uint8_t* p, ptrdiff_t stride, int32_t n, int64_t count) {
  const auto row = [&](int64_t r) { return p + r * stride; };
  int64_t r = 0;
  if (n >= 8 && n <= 16) {
    for (; r < count; ++r) {
      const uint8_t* q = row(r);
      if ((Load8(q) | Load8(q + n - 8)) != 0) return r;
    }
  } else if (n > 16 && n <= 32) {
    for (; r < count; ++r) {
      const uint8_t* q = row(r);
      const Words2 v = Load16(q) | Load16(q + n - 16);
      if ((v[0] | v[1]) != 0) return r;
    }
  } else if (n > 32 && n <= 64) {
    for (; r < count; ++r) {
      const uint8_t* q = row(r);
      const Words2 v = Load16(q) | Load16(q + 16) | Load16(q + n - 32) | Load16(q + n - 16);
      if ((v[0] | v[1]) != 0) return r;
    }
  } else {
    for (; r < count; ++r) {
      if (AnySet(row(r), n)) return r;
    }
  }
  return count;
}

// The first and the last column with a set byte in `count` rows of n bytes, `stride`
// apart from p, one of which holds a set byte. The rows are ORed together word by
// word: whole words from the start, and one word ending at the row's end.
void SetColumns(const uint8_t* p, ptrdiff_t stride, int32_t n, int64_t count, int32_t& lo,
                int32_t& hi) {
  if (n < 8) {
    uint8_t any[8] = {};
    for (int64_t r = 0; r < count; ++r) {
      for (int32_t i = 0; i < n; ++i) any[i] |= p[r * stride + i];
    }
    lo = 0;
    while (any[lo] == 0) ++lo;
    hi = n - 1;
    while (any[hi] == 0) --hi;
    return;
  }
  if (n <= 16) {  // one word from the start, one ending the row
    uint64_t head = 0;
    uint64_t tail = 0;
    for (int64_t r = 0; r < count; ++r) {
      head |= Load8(p + r * stride);
      tail |= Load8(p + r * stride + n - 8);
    }
    lo = head != 0 ? std::countr_zero(head) / 8 : n - 8 + std::countr_zero(tail) / 8;
    hi = tail != 0 ? n - 8 + (63 - std::countl_zero(tail)) / 8 : (63 - std::countl_zero(head)) / 8;
    return;
  }
  if (n <= 64) {
    // Sixteen-byte words ORed down the rows: from the start and ending the row, and
    // for rows over 32 bytes two more that overlap them as they must. The bounds are
    // the least and the greatest set byte over the words.
    const int32_t offsets[4] = {0, n - 16, 16, n - 32};
    const int blocks = n <= 32 ? 2 : 4;
    Words2 acc16[4] = {};
    for (int64_t r = 0; r < count; ++r) {
      const uint8_t* q = p + r * stride;
      for (int b = 0; b < blocks; ++b) acc16[b] |= Load16(q + offsets[b]);
    }
    lo = n;
    hi = -1;
    for (int b = 0; b < blocks; ++b) {
      const Words2 v = acc16[b];
      if (v[0] != 0) {
        lo = std::min(lo, offsets[b] + std::countr_zero(v[0]) / 8);
      } else if (v[1] != 0) {
        lo = std::min(lo, offsets[b] + 8 + std::countr_zero(v[1]) / 8);
      }
      if (v[1] != 0) {
        hi = std::max(hi, offsets[b] + 8 + (63 - std::countl_zero(v[1])) / 8);
      } else if (v[0] != 0) {
        hi = std::max(hi, offsets[b] + (63 - std::countl_zero(v[0])) / 8);
      }
    }
    return;
  }
  const int32_t words = (n - 1) / 8;  // whole words before the one ending the row
  // The words of a blob's region fit on the stack; wider rows use the thread's vector.
  constexpr int32_t kLocalWords = 8;
  uint64_t local[kLocalWords] = {};
  thread_local std::vector<uint64_t> wide;
  uint64_t* acc = local;
  if (words > kLocalWords) {
    wide.assign(static_cast<size_t>(words), 0);
    acc = wide.data();
  }
  uint64_t tail = 0;
  for (int64_t r = 0; r < count; ++r) {
    const uint8_t* q = p + r * stride;
    for (int32_t k = 0; k < words; ++k) acc[k] |= Load8(q + 8 * k);
    tail |= Load8(q + n - 8);
  }
  lo = -1;
  for (int32_t k = 0; k < words && lo < 0; ++k) {
    const uint64_t v = acc[k];
    if (v != 0) lo = 8 * k + std::countr_zero(v) / 8;
  }
  if (lo < 0) lo = n - 8 + std::countr_zero(tail) / 8;
  if (tail != 0) {
    hi = n - 8 + (63 - std::countl_zero(tail)) / 8;
  } else {
    int32_t k = words - 1;
    while (acc[k] == 0) --k;
    hi = 8 * k + (63 - std::countl_zero(acc[k])) / 8;
  }
}

// dst[i] = (src[i] != 0) for i < n, eight bytes at a time (the last word may overlap
// the one before it).
void CopyAsZeroOne(const uint8_t* src, int8_t* dst, int32_t n) {
  if (n < 8) {
    if (n >= 4) {  // two four-byte words, the second ending at the row's end
      const auto convert4 = [&](int32_t i) {
        const uint32_t v = Load4(src + i);
        const uint32_t high = 0x80808080u;
        const uint32_t ones = ((((v & ~high) + ~high) | v) & high) >> 7;
        std::memcpy(dst + i, &ones, 4);
      };
      convert4(0);
      convert4(n - 4);
      return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] != 0 ? 1 : 0;
    return;
  }
  if (n >= 16) {  // sixteen bytes at a time, compared lane by lane
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    const auto convert16 = [&](int32_t i) {
      Bytes16 v;
      std::memcpy(&v, src + i, 16);
      const auto ones = (v != 0) & 1;
      std::memcpy(dst + i, &ones, 16);
    };
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) convert16(i);
    if (i < n) convert16(n - 16);
    return;
  }
  const auto convert = [&](int32_t i) {
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    // The top bit of each byte is set where the byte is non-zero.
    const uint64_t set = (((v & ~kHighBits) + ~kHighBits) | v) & kHighBits;
    const uint64_t ones = set >> 7;
    std::memcpy(dst + i, &ones, 8);
  };
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) convert(i);
  if (i < n) convert(n - 8);
}

static_assert(std::endian::native == std::endian::little);

uint64_t PackPoint(PixelPoint p) {
  return uint64_t{static_cast<uint32_t>(p.x)} | (uint64_t{static_cast<uint32_t>(p.y)} << 32);
}

PixelPoint UnpackPoint(uint64_t v) {
  return {static_cast<int32_t>(static_cast<uint32_t>(v)), static_cast<int32_t>(v >> 32)};
}

// The chain directions' position changes in the packed form (modulo 2^64).
constexpr std::array<uint64_t, 8> kChainStep = [] {
  std::array<uint64_t, 8> steps{};
  for (int s = 0; s < 8; ++s) {
    steps[static_cast<size_t>(s)] = static_cast<uint64_t>(int64_t{kChainDx[s]}) +
                                    (static_cast<uint64_t>(int64_t{kChainDy[s]}) << 32);
  }
  return steps;
}();

// Where the border search round the next pixel may begin, by the direction back to the
// pixel before (`back`) and the direction s (back < s <= back + 8, not wrapped) in
// which the search round this pixel found the next one: after the next pixel's
// direction back to this one, (s + 4) & 7, and after those of its neighbours that this
// search found 0. The directions strictly between back and s held 0. After a step in
// an even direction, the next pixel's first two neighbours counterclockwise from its
// direction back are this pixel's neighbours s - 2 and s - 1; after a diagonal step,
// its first one is this pixel's neighbour s - 1.
constexpr std::array<int8_t, 8 * 16> kNextSearch = [] {
  std::array<int8_t, 8 * 16> table{};
  for (int back = 0; back < 8; ++back) {
    for (int s = back + 1; s <= back + 8; ++s) {
      const int zeros = s - back - 1;
      const int known = std::min(zeros, 2 - (s & 1));
      table[static_cast<size_t>(back * 16 + s)] = static_cast<int8_t>(((s + 4) & 7) + known);
    }
  }
  return table;
}();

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
  // The walk's position as one number, x in the low half and y in the high half, so
  // that a step adds one number: every position the walk reaches is a pixel of the
  // image, so neither half goes below 0 and no borrow crosses between them.
  uint64_t at = PackPoint(origin);
  int8_t* const i0 = start;
  int s = 4;
  int8_t* i1;
  do {
    s = (s - 1) & 7;
    i1 = i0 + deltas[s];
  } while (*i1 == 0 && s != 4);
  if (s == 4) {  // a pixel without neighbours
    *i0 = kRightBorder;
    out.push_back(origin);
    return;
  }
  int8_t* i3 = i0;
  int8_t* i4;
  int prev_s = s ^ 4;
  // The search round a pixel begins after `back`, the direction to the pixel the walk
  // came from, but may skip neighbours known to be 0 (kNextSearch): those the search
  // round the previous pixel found 0. Skipping only probes that read 0 finds the same
  // neighbour.
  int back = s;
  int from = s;
  for (;;) {
    // At most eight probes (s < 16): the pixel came from a set neighbour, which the
    // search reaches last.
    s = from;
    do {
      i4 = i3 + deltas[++s];
    } while (*i4 == 0);
    const int next_from = kNextSearch[back * 16 + s];
    s &= 7;
    if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(back)) {
      *i3 = kRightBorder;
    } else if (*i3 == 1) {
      *i3 = kBorder;
    }
    if (s != prev_s) {
      out.push_back(UnpackPoint(at));
      prev_s = s;
    }
    at += kChainStep[s];
    if (i4 == i0 && i3 == i1) break;
    i3 = i4;
    back = (s + 4) & 7;
    from = next_from;
  }
}

void LogCvError(const char* what, const char* message) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s failed in the image library: %s\n", what, message);
}

// Point lists of contours no longer needed, kept by each thread with their memory, so
// that searches frame after frame do not allocate.
std::vector<Contour>& SpareContours() {
  thread_local std::vector<Contour> spare;
  return spare;
}

// An empty point list, with memory when a spare one is at hand.
Contour SpareContour() {
  std::vector<Contour>& spare = SpareContours();
  if (spare.empty()) return {};
  Contour c = std::move(spare.back());
  spare.pop_back();
  c.clear();
  return c;
}

// Shortens `contours` to `count`, the dropped point lists becoming spare (up to a
// bound, so that a frame full of noise does not keep its memory).
void KeepContours(std::vector<Contour>& contours, size_t count) {
  if (contours.size() <= count) return;
  constexpr size_t kMaxSpare = 256;
  std::vector<Contour>& spare = SpareContours();
  while (contours.size() > count) {
    if (spare.size() < kMaxSpare) spare.push_back(std::move(contours.back()));
    contours.pop_back();
  }
}

}  // namespace

bool FindOuterContours(const ImageView8& image, const PixelRect& roi,
                       std::vector<Contour>& contours) {
  if (!image.IsValid()) {
    KeepContours(contours, 0);
    return true;
  }
  const int32_t x0 = std::clamp(roi.x, 0, image.width);
  const int32_t y0 = std::clamp(roi.y, 0, image.height);
  const int64_t x1 = std::clamp<int64_t>(int64_t{roi.x} + roi.width, x0, image.width);
  const int64_t y1 = std::clamp<int64_t>(int64_t{roi.y} + roi.height, y0, image.height);
  if (x1 <= x0 || y1 <= y0) {
    KeepContours(contours, 0);
    return true;
  }
  // Rows without a set pixel above the first set row or below the last one take no
  // part in the search (the row scan finds nothing in them and the border follower,
  // which moves from set pixel to set pixel, never enters them): the search runs on
  // the rows between, and finds the same contours.
  const int32_t w = static_cast<int32_t>(x1 - x0);
  const auto source_row = [&](int64_t y) { return image.data + y * image.stride + x0; };
  const int64_t first = y0 + FirstSetRow(source_row(y0), image.stride, w, y1 - y0);
  if (first == y1) {  // no set pixel, no contour
    KeepContours(contours, 0);
    return true;
  }
  const int64_t last = y1 - 1 - FirstSetRow(source_row(y1 - 1), -image.stride, w, y1 - first);
  // The same holds for the columns left of the first set column and right of the last
  // one (within those rows): the search runs on the rectangle between, whose raster
  // order is the region's.
  int32_t lo = 0;
  int32_t hi = 0;
  SetColumns(source_row(first), image.stride, w, last - first + 1, lo, hi);
  const int32_t region_x = x0 + lo;
  const int32_t width = hi - lo + 1;
  // That rectangle as 0/1 bytes with a frame of zeros, so that the border follower
  // never leaves it; frame position (1, 1) is image position (region_x, top). Each row
  // ends in seven zeros, so that the row scan's words (reaching up to seven bytes past
  // a row's last pixel) read only zeros there.
  const int32_t top = static_cast<int32_t>(first);
  const int32_t h = static_cast<int32_t>(last - first + 1);
  const ptrdiff_t step = static_cast<ptrdiff_t>(width) + 8;
  std::vector<int8_t>& copy = ThreadScratch();
  copy.resize(static_cast<size_t>(step) * (static_cast<size_t>(h) + 2) + 8);
  std::memset(copy.data(), 0, static_cast<size_t>(step));
  for (int32_t y = 0; y < h; ++y) {
    int8_t* row = copy.data() + (y + 1) * step;
    row[0] = 0;
    CopyAsZeroOne(source_row(top + y) + lo, row + 1, width);
    std::memset(row + 1 + width, 0, 8);  // the seven zeros and the next row's frame
  }
  std::memset(copy.data() + (h + 1) * step, 0, static_cast<size_t>(step) + 8);
  // The row scan of Suzuki and Abe's algorithm as the image library runs it for outer
  // contours only: a 0 -> 1 step starts an outer border unless the last border pixel
  // the scan crossed on this row (lnbd, the last marked pixel to the left: a mark is
  // any value but 0 and 1) carries the plain mark, which means the new border lies in
  // a hole of a region already followed (the library reports only the top level).
  // Holes are never followed. The library lists the contours in the reverse of the
  // order the scan finds them; so does this.
  //
  // The scan reads eight pixels at a time: the steps are the bytes equal to 1 whose
  // left neighbour is 0. The bytes hold 0, 1 or one of the two marks, both of which
  // have bit 1 set and bit 0 clear: a byte is 1 where bit 0 is set, and 0 where bits 0
  // and 1 are clear (the word shifted by one bit brings each byte's bit 1 to its bit
  // 0, and nothing from another byte there). A follower only marks pixels of its own
  // region, which lie at or right of its start on this row and below it, so every byte
  // left of the scan position is final; the scan goes on right after each step it
  // takes, and looks for lnbd (a byte with a bit other than the lowest set) back from a
  // step only when it finds one, which is the same as keeping it while passing. Words
  // reach up to seven bytes past a row's end, into its trailing zeros, which are no
  // steps.
  size_t count = 0;
  for (int32_t y = 1; y <= h; ++y) {
    int8_t* row = copy.data() + y * step;
    for (int32_t x = 1; x <= width;) {
      const uint64_t here = Load8(row + x);
      const uint64_t left = Load8(row + x - 1);
      const uint64_t steps = here & ~(left | (left >> 1)) & kLowBits;
      if (steps == 0) {
        x += 8;
        continue;
      }
      const int32_t xs = x + std::countr_zero(steps) / 8;
      int32_t lnbd = xs - 1;  // the frame byte at 0 ends the search
      while (lnbd > 0 && static_cast<uint8_t>(row[lnbd]) <= 1) --lnbd;
      if (row[lnbd] <= 0) {
        if (count == contours.size()) contours.push_back(SpareContour());
        Contour& c = contours[count++];
        c.clear();
        FollowOuterBorder(row + xs, step, {region_x - 1 + xs, top - 1 + y}, c);
      }
      x = xs + 1;
    }
  }
  KeepContours(contours, count);
  std::reverse(contours.begin(), contours.end());
  return true;
}

// ---- convex hull and minimum-area rectangle ------------------------------------------
//
// The library's minimum-area rectangle, computed here on the pixel positions without
// its matrices and allocations. Its result depends on more than the hull as a set: the
// rotating calipers start at the hull's first point and settle ties by the order of
// the points, and they work in floats. So the hull is built as the library builds it
// (Sklansky's scan over the points sorted by x, then y, then position in the list;
// the upper chains, then the lower ones; the cyclic shift that makes the indices run
// in one direction), and the calipers repeat the library's float arithmetic step for
// step. Tests compare both with the library bit for bit.

namespace {

// A point of the hull search: its position and its place in the input list.
struct ScanPoint {
  int32_t x;
  int32_t y;
  int32_t index;
};

// One half-chain of Sklansky's scan over sorted[start..end] (either direction); the
// indices of the chain's points (into `sorted`) go to `stack`, their count is returned.
// `nsign` is the sign of a y step that is skipped, `sign2` the sign of a convex turn.
// Inlined: the signs are constants at each of the four calls.
inline __attribute__((always_inline)) int SklanskyChain(const ScanPoint* sorted, int start,
                                                        int end, int* stack, int nsign,
                                                        int sign2) {
  const int incr = end > start ? 1 : -1;
  int pprev = start;
  int pcur = pprev + incr;
  int pnext = pcur + incr;
  int stacksize = 3;
  if (start == end || (sorted[start].x == sorted[end].x && sorted[start].y == sorted[end].y)) {
    stack[0] = start;
    return 1;
  }
  stack[0] = pprev;
  stack[1] = pcur;
  stack[2] = pnext;
  end += incr;  // one past the end
  const auto sign = [](int64_t v) { return (v > 0) - (v < 0); };
  while (pnext != end) {
    const int32_t cury = sorted[pcur].y;
    const int32_t nexty = sorted[pnext].y;
    const int32_t by = nexty - cury;
    if (sign(by) != nsign) {
      const int32_t ax = sorted[pcur].x - sorted[pprev].x;
      const int32_t bx = sorted[pnext].x - sorted[pcur].x;
      const int32_t ay = cury - sorted[pprev].y;
      const int64_t convexity = int64_t{ay} * bx - int64_t{ax} * by;  // > 0: convex angle
      if (sign(convexity) == sign2 && (pprev != start || pcur != end)) {
        pprev = pcur;
        pcur = pnext;
        pnext += incr;
        stack[stacksize] = pnext;
        stacksize++;
      } else if (pprev == start) {
        pcur = pnext;
        stack[1] = pcur;
        pnext += incr;
        stack[2] = pnext;
      } else {
        stack[stacksize - 2] = pnext;
        pcur = pprev;
        pprev = stack[stacksize - 4];
        stacksize--;
      }
    } else {
      pnext += incr;
      stack[stacksize - 1] = pnext;
    }
  }
  return --stacksize;
}

struct FloatPoint {
  float x;
  float y;
};

constexpr double kPi = 3.1415926535897932384626433832795;

// A point's sort key and its place in the list.
struct KeyedIndex {
  uint64_t key;
  int32_t index;
};

// A point's position as one unsigned number that orders as (x, y) does: the sign bits
// flipped, x above y.
uint64_t ScanOrderKey(const PixelPoint& p) {
  return (uint64_t{static_cast<uint32_t>(p.x) ^ 0x80000000u} << 32) |
         (static_cast<uint32_t>(p.y) ^ 0x80000000u);
}

// The working storage of the hull and the calipers for up to n points: on the stack
// for the small point lists of touches, else in vectors kept by the thread (they only
// grow).
struct HullScratch {
  std::vector<KeyedIndex> keys;
  std::vector<ScanPoint> sorted;
  std::vector<int> stack;
  std::vector<int> indices;
  std::vector<int> shifted;
  std::vector<FloatPoint> hull_points;
  std::vector<float> inv_lengths;
  std::vector<FloatPoint> edges;
};

// At least n elements of v.
template <typename T>
T* Room(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

HullScratch& ThreadHullScratch() {
  thread_local HullScratch scratch;
  return scratch;
}

// The buffers of one hull search and box, on the stack or in the thread's vectors.
class HullWork {
 public:
  explicit HullWork(int n) {
    if (n <= kLocal) {
      keys = local_keys_;
      sorted = local_sorted_;
      stack = local_stack_;
      indices = local_indices_;
      shifted = local_shifted_;
      hull_points = local_hull_points_;
      inv_lengths = local_inv_lengths_;
      edges = local_edges_;
      return;
    }
    HullScratch& s = ThreadHullScratch();
    const size_t count = static_cast<size_t>(n);
    keys = Room(s.keys, count);
    sorted = Room(s.sorted, count);
    stack = Room(s.stack, count + 2);
    indices = Room(s.indices, count);
    shifted = Room(s.shifted, count);
    hull_points = Room(s.hull_points, count);
    inv_lengths = Room(s.inv_lengths, count);
    edges = Room(s.edges, count);
  }
  HullWork(const HullWork&) = delete;
  HullWork& operator=(const HullWork&) = delete;

  KeyedIndex* keys;
  ScanPoint* sorted;
  int* stack;
  int* indices;
  int* shifted;
  FloatPoint* hull_points;
  float* inv_lengths;
  FloatPoint* edges;

 private:
  static constexpr int kLocal = 64;
  KeyedIndex local_keys_[kLocal];
  ScanPoint local_sorted_[kLocal];
  int local_stack_[kLocal + 2];
  int local_indices_[kLocal];
  int local_shifted_[kLocal];
  FloatPoint local_hull_points_[kLocal];
  float local_inv_lengths_[kLocal];
  FloatPoint local_edges_[kLocal];
};

// The points of `points` sorted by x, then y, then place in the list, into
// work.sorted. Short lists take an insertion sort, which keeps the list order of equal
// positions; longer ones sort by key and place.
void SortForScan(const PixelPoint* points, int total, HullWork& work) {
  KeyedIndex* keys = work.keys;
  for (int i = 0; i < total; ++i) keys[i] = {ScanOrderKey(points[i]), i};
  if (total <= 32) {
    for (int i = 1; i < total; ++i) {
      const KeyedIndex k = keys[i];
      int j = i;
      for (; j > 0 && keys[j - 1].key > k.key; --j) keys[j] = keys[j - 1];
      keys[j] = k;
    }
  } else {
    std::sort(keys, keys + total, [](const KeyedIndex& a, const KeyedIndex& b) {
      return a.key != b.key ? a.key < b.key : a.index < b.index;
    });
  }
  for (int i = 0; i < total; ++i) {
    const PixelPoint& p = points[keys[i].index];
    work.sorted[i] = {p.x, p.y, keys[i].index};
  }
}

// The sign of the corners of the closed polygon p[0..n) when it is strictly convex:
// every corner turns the same way (none straight or turning back, so no point repeats)
// and the edges turn round once (an edge's direction, walking round, passes from one
// half of the plane to the other exactly twice). Else 0; also for fewer than three
// points and for positions too far out for the products to stay exact.
int StrictlyConvexTurn(const PixelPoint* p, int n) {
  if (n < 3) return 0;
  constexpr int64_t kReach = int64_t{1} << 29;
  int turn = 0;
  int crossings = 0;
  int64_t ex = int64_t{p[0].x} - p[n - 1].x;
  int64_t ey = int64_t{p[0].y} - p[n - 1].y;
  bool upper = ey < 0 || (ey == 0 && ex > 0);
  for (int i = 0; i < n; ++i) {
    const PixelPoint& a = p[i];
    const PixelPoint& b = p[i + 1 < n ? i + 1 : 0];
    if (a.x < -kReach || a.x > kReach || a.y < -kReach || a.y > kReach) return 0;
    const int64_t fx = int64_t{b.x} - a.x;
    const int64_t fy = int64_t{b.y} - a.y;
    const int64_t cross = ex * fy - ey * fx;
    const int sign = (cross > 0) - (cross < 0);
    if (sign == 0 || (turn != 0 && sign != turn)) return 0;
    turn = sign;
    const bool next_upper = fy < 0 || (fy == 0 && fx > 0);
    crossings += next_upper != upper;
    upper = next_upper;
    ex = fx;
    ey = fy;
  }
  return crossings == 2 ? turn : 0;
}

// The hull of total > 0 points as indices into `points`, in the library's order, into
// work.indices; returns their count.
//
// Most contours of touches are strictly convex polygons (rectangles, octagons). Every
// point of such a list is a corner of its hull, which the scan below walks with
// positive turns (y downwards) and then shifts cyclically so that the indices ascend
// or descend: the list itself, or the list backwards. Tests compare this with the
// library on many convex polygons in both directions.
int HullIndices(const PixelPoint* points, int total, HullWork& work) {
  if (const int turn = StrictlyConvexTurn(points, total); turn != 0) {
    for (int i = 0; i < total; ++i) work.indices[i] = turn > 0 ? i : total - 1 - i;
    return total;
  }
  SortForScan(points, total, work);
  const ScanPoint* sorted = work.sorted;
  int* stack = work.stack;
  int* out = work.indices;
  int miny_ind = 0;
  int maxy_ind = 0;
  for (int i = 1; i < total; ++i) {
    const int32_t y = sorted[i].y;
    if (sorted[miny_ind].y > y) miny_ind = i;
    if (sorted[maxy_ind].y < y) maxy_ind = i;
  }
  int nout = 0;
  if (sorted[0].x == sorted[total - 1].x && sorted[0].y == sorted[total - 1].y) {
    out[nout++] = 0;
  } else {
    // Upper half (counterclockwise order: the right chain first).
    int* tl_stack = stack;
    int tl_count = SklanskyChain(sorted, 0, maxy_ind, tl_stack, -1, 1);
    int* tr_stack = stack + tl_count;
    int tr_count = SklanskyChain(sorted, total - 1, maxy_ind, tr_stack, -1, -1);
    std::swap(tl_stack, tr_stack);
    std::swap(tl_count, tr_count);
    for (int i = 0; i < tl_count - 1; ++i) out[nout++] = sorted[tl_stack[i]].index;
    for (int i = tr_count - 1; i > 0; --i) out[nout++] = sorted[tr_stack[i]].index;
    const int stop_idx = tr_count > 2 ? tr_stack[1] : tl_count > 2 ? tl_stack[tl_count - 2] : -1;
    // Lower half.
    int* bl_stack = stack;
    int bl_count = SklanskyChain(sorted, 0, miny_ind, bl_stack, 1, -1);
    int* br_stack = stack + bl_count;
    int br_count = SklanskyChain(sorted, total - 1, miny_ind, br_stack, 1, 1);
    if (stop_idx >= 0) {
      const int check_idx = bl_count > 2                ? bl_stack[1]
                            : bl_count + br_count > 2 ? br_stack[2 - bl_count]
                                                      : -1;
      if (check_idx == stop_idx ||
          (check_idx >= 0 && sorted[check_idx].x == sorted[stop_idx].x &&
           sorted[check_idx].y == sorted[stop_idx].y)) {
        // All points on one line: the lower half mirrors the upper one.
        bl_count = std::min(bl_count, 2);
        br_count = std::min(br_count, 2);
      }
    }
    for (int i = 0; i < bl_count - 1; ++i) out[nout++] = sorted[bl_stack[i]].index;
    for (int i = br_count - 1; i > 0; --i) out[nout++] = sorted[br_stack[i]].index;
    // Shift the hull cyclically so that its indices ascend or descend, when they can.
    if (nout >= 3) {
      int min_idx = 0;
      int max_idx = 0;
      int lt = 0;
      for (int i = 1; i < nout; ++i) {
        const int idx = out[i];
        lt += out[i - 1] < idx;
        if (lt > 1 && lt <= i - 2) break;
        if (idx < out[min_idx]) min_idx = i;
        if (idx > out[max_idx]) max_idx = i;
      }
      const int mmdist = std::abs(max_idx - min_idx);
      if ((mmdist == 1 || mmdist == nout - 1) && (lt <= 1 || lt >= nout - 2)) {
        const bool ascending = (max_idx + 1) % nout == min_idx;
        const int i0 = ascending ? min_idx : max_idx;
        int j = i0;
        if (i0 > 0) {
          int* shifted = work.shifted;
          int i = 0;
          for (; i < nout; ++i) {
            const int curr_idx = shifted[i] = out[j];
            const int next_j = j + 1 < nout ? j + 1 : 0;
            const int next_idx = out[next_j];
            if (i < nout - 1 && (ascending != (curr_idx < next_idx))) break;
            j = next_j;
          }
          if (i == nout) std::copy(shifted, shifted + nout, out);
        }
      }
    }
  }
  return nout;
}

// What the rotating calipers over a convex polygon settle on: the polygon points the
// rectangle's first and second sides rest on, the direction (a, b) of the first side
// and the rectangle's extents along (a, b) and (-b, a).
struct CaliperResult {
  int left;
  int bottom;
  float a;
  float b;
  float width;
  float height;
};

// The rotating calipers over a convex polygon of n > 2 points, in the library's float
// arithmetic.
CaliperResult RotatingCalipers(const FloatPoint* points, int n, HullWork& work) {
  float* inv_vect_length = work.inv_lengths;
  FloatPoint* vect = work.edges;
  float minarea = FLT_MAX;
  int left = 0, bottom = 0, right = 0, top = 0;
  int seq[4] = {-1, -1, -1, -1};
  // The calipers' sides are (a, b), (-b, a), (-a, -b), (b, -a); (a, b) follows the
  // hull edge chosen last.
  float base_a = 0;
  float base_b = 0;
  FloatPoint pt0 = points[0];
  float left_x = pt0.x, right_x = pt0.x;
  float top_y = pt0.y, bottom_y = pt0.y;
  for (int i = 0; i < n; ++i) {
    if (pt0.x < left_x) left_x = pt0.x, left = i;
    if (pt0.x > right_x) right_x = pt0.x, right = i;
    if (pt0.y > top_y) top_y = pt0.y, top = i;
    if (pt0.y < bottom_y) bottom_y = pt0.y, bottom = i;
    const FloatPoint pt = points[i + 1 < n ? i + 1 : 0];
    const double dx = pt.x - pt0.x;
    const double dy = pt.y - pt0.y;
    vect[i].x = static_cast<float>(dx);
    vect[i].y = static_cast<float>(dy);
    inv_vect_length[i] = static_cast<float>(1. / std::sqrt(dx * dx + dy * dy));
    pt0 = pt;
  }
  seq[0] = bottom;
  seq[1] = right;
  seq[2] = top;
  seq[3] = left;
  int best_left = 0, best_bottom = 0;
  float best_a = 0, best_b = 0, best_width = 0, best_height = 0;
  for (int k = 0; k < n; ++k) {
    // The caliper whose side turns least to reach its next hull edge: each edge turned
    // into its caliper's frame, and the rightmost (clockwise) of the four chosen.
    const FloatPoint rot_vect[4] = {
        vect[seq[0]],
        {vect[seq[1]].y, -vect[seq[1]].x},
        {-vect[seq[2]].x, -vect[seq[2]].y},
        {-vect[seq[3]].y, vect[seq[3]].x},
    };
    int main_element = 0;
    for (int i = 1; i < 4; ++i) {
      // rot_vect[i] turned clockwise by 90 degrees, dotted with the current choice.
      const FloatPoint& v = rot_vect[i];
      const FloatPoint& m = rot_vect[main_element];
      if (v.y * m.x + -v.x * m.y < 0) main_element = i;
    }
    const int pindex = seq[main_element];
    const float lead_x = vect[pindex].x * inv_vect_length[pindex];
    const float lead_y = vect[pindex].y * inv_vect_length[pindex];
    switch (main_element) {
      case 0: base_a = lead_x; base_b = lead_y; break;
      case 1: base_a = lead_y; base_b = -lead_x; break;
      case 2: base_a = -lead_x; base_b = -lead_y; break;
      default: base_a = -lead_y; base_b = lead_x; break;
    }
    seq[main_element] += 1;
    seq[main_element] = seq[main_element] == n ? 0 : seq[main_element];
    float dx = points[seq[1]].x - points[seq[3]].x;
    float dy = points[seq[1]].y - points[seq[3]].y;
    const float width = dx * base_a + dy * base_b;
    dx = points[seq[2]].x - points[seq[0]].x;
    dy = points[seq[2]].y - points[seq[0]].y;
    const float height = -dx * base_b + dy * base_a;
    const float area = width * height;
    if (area <= minarea) {
      minarea = area;
      best_left = seq[3];
      best_a = base_a;
      best_width = width;
      best_b = base_b;
      best_height = height;
      best_bottom = seq[0];
    }
  }
  return {best_left, best_bottom, best_a, best_b, best_width, best_height};
}

// What of a contour's box follows from its shape alone (the positions relative to its
// first point): all but the centre. The hull search compares and subtracts integer
// positions, and the calipers' float arithmetic, up to the rectangle's corner, uses
// differences of positions and compares positions, all exact while positions stay
// below 2^24; so the same shape anywhere gives the same of these, bit for bit.
struct BoxShape {
  int hull_count = 0;
  // Contour indices: for a hull of more than two points the points the rectangle's
  // first and second sides rest on; else the hull's points.
  int first = 0;
  int second = 0;
  CaliperResult calipers{};
  // The box's size and angle, normalised.
  float width = 0;
  float height = 0;
  float angle = 0;
};

BoxShape MeasureShape(const Contour& contour) {
  BoxShape shape;
  const int total = static_cast<int>(contour.size());
  HullWork work(total);
  const int n = HullIndices(contour.data(), total, work);
  shape.hull_count = n;
  FloatPoint* h = work.hull_points;
  for (int i = 0; i < n; ++i) {
    const PixelPoint& p = contour[static_cast<size_t>(work.indices[i])];
    h[i] = {static_cast<float>(p.x), static_cast<float>(p.y)};
  }
  float w = 0, ht = 0, a = 0;
  if (n > 2) {
    const CaliperResult c = RotatingCalipers(h, n, work);
    shape.first = work.indices[c.left];
    shape.second = work.indices[c.bottom];
    shape.calipers = c;
    // The rectangle's side vectors: (a, b) and (-b, a) times the extents.
    const FloatPoint side1 = {c.a * c.width, c.b * c.width};
    const FloatPoint side2 = {-c.b * c.height, c.a * c.height};
    w = static_cast<float>(std::sqrt(static_cast<double>(side1.x) * side1.x +
                                     static_cast<double>(side1.y) * side1.y));
    ht = static_cast<float>(std::sqrt(static_cast<double>(side2.x) * side2.x +
                                      static_cast<double>(side2.y) * side2.y));
    a = static_cast<float>(std::atan2(static_cast<double>(side1.y), static_cast<double>(side1.x)));
  } else if (n == 2) {
    shape.first = work.indices[0];
    shape.second = work.indices[1];
    const double dx = h[1].x - h[0].x;
    const double dy = h[1].y - h[0].y;
    w = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    a = static_cast<float>(std::atan2(dy, dx));
  } else {
    shape.first = shape.second = work.indices[0];
  }
  // Radians to degrees as the library turns them (the product in float).
  a = static_cast<float>(static_cast<double>(a * 180.0f) / kPi);
  // Turning the box by 90 degrees swaps its sides; one representation has its
  // angle in [-90, 0).
  while (a >= 0.0f) {
    std::swap(w, ht);
    a -= 90.0f;
  }
  while (a < -90.0f) {
    std::swap(w, ht);
    a += 90.0f;
  }
  shape.width = w;
  shape.height = ht;
  shape.angle = a;
  return shape;
}

// The box of `contour`, whose shape is `shape`: its centre from the rectangle's
// corner, where the calipers' sides meet, and its sides.
Box2D PlaceShape(const Contour& contour, const BoxShape& shape) {
  const PixelPoint& p = contour[static_cast<size_t>(shape.first)];
  const PixelPoint& q = contour[static_cast<size_t>(shape.second)];
  const FloatPoint f = {static_cast<float>(p.x), static_cast<float>(p.y)};
  const FloatPoint g = {static_cast<float>(q.x), static_cast<float>(q.y)};
  Box2D box;
  if (shape.hull_count > 2) {
    const CaliperResult& c = shape.calipers;
    const float A1 = c.a;
    const float B1 = c.b;
    const float A2 = -c.b;
    const float B2 = c.a;
    const float C1 = A1 * f.x + f.y * B1;
    const float C2 = A2 * g.x + g.y * B2;
    const float idet = 1.f / (A1 * B2 - A2 * B1);
    const float px = (C1 * B2 - C2 * B1) * idet;
    const float py = (A1 * C2 - A2 * C1) * idet;
    const FloatPoint side1 = {A1 * c.width, B1 * c.width};
    const FloatPoint side2 = {A2 * c.height, B2 * c.height};
    box.center_x = px + (side1.x + side2.x) * 0.5f;
    box.center_y = py + (side1.y + side2.y) * 0.5f;
  } else if (shape.hull_count == 2) {
    box.center_x = (f.x + g.x) * 0.5f;
    box.center_y = (f.y + g.y) * 0.5f;
  } else {
    box.center_x = f.x;
    box.center_y = f.y;
  }
  box.width = shape.width;
  box.height = shape.height;
  box.angle = shape.angle;
  return box;
}

// Shapes of recent contours, with what their boxes share, kept by each thread: touches
// of one size keep making the same few shapes as they move. A contour of up to
// kShapePoints points, each within 127 of the first in x and y, near enough to the
// origin, is a key: its count and relative positions; a slot per hash of the key.
constexpr int kShapePoints = 16;
constexpr int kShapeSlotBits = 7;
constexpr int32_t kShapeReach = int32_t{1} << 22;

struct ShapeSlot {
  int count = 0;  // 0: empty
  int8_t relative[2 * kShapePoints] = {};
  BoxShape shape;
};

std::array<ShapeSlot, size_t{1} << kShapeSlotBits>& ThreadShapes() {
  thread_local std::array<ShapeSlot, size_t{1} << kShapeSlotBits> slots;
  return slots;
}

// The key of `contour` into `relative` and its slot; false where it has none.
bool ShapeKey(const Contour& contour, int8_t* relative, size_t& slot) {
  const size_t n = contour.size();
  if (n > kShapePoints) return false;
  const int32_t x0 = contour[0].x;
  const int32_t y0 = contour[0].y;
  if (x0 < -kShapeReach || x0 > kShapeReach || y0 < -kShapeReach || y0 > kShapeReach) return false;
  uint32_t hash = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t dx = contour[i].x - x0;
    const int32_t dy = contour[i].y - y0;
    if (static_cast<uint32_t>(dx + 127) > 254 || static_cast<uint32_t>(dy + 127) > 254) {
      return false;
    }
    relative[2 * i] = static_cast<int8_t>(dx);
    relative[2 * i + 1] = static_cast<int8_t>(dy);
    hash = (hash ^ (static_cast<uint32_t>(dx & 0xFF) | (static_cast<uint32_t>(dy & 0xFF) << 8))) *
           0x01000193u;
  }
  slot = (hash * 0x9E3779B9u) >> (32 - kShapeSlotBits);
  return true;
}


}  // namespace

void ConvexHull(const Contour& points, Contour& hull) {
  hull.clear();
  const int total = static_cast<int>(points.size());
  if (total == 0) return;
  HullWork work(total);
  const int nout = HullIndices(points.data(), total, work);
  hull.resize(static_cast<size_t>(nout));
  for (int i = 0; i < nout; ++i) {
    hull[static_cast<size_t>(i)] = points[static_cast<size_t>(work.indices[i])];
  }
}

Box2D MinAreaBox(const Contour& contour) {
  if (contour.empty()) return Box2D{};
  int8_t relative[2 * kShapePoints];
  size_t slot = 0;
  if (!ShapeKey(contour, relative, slot)) return PlaceShape(contour, MeasureShape(contour));
  ShapeSlot& kept = ThreadShapes()[slot];
  const int n = static_cast<int>(contour.size());
  if (kept.count != n || std::memcmp(kept.relative, relative, 2 * static_cast<size_t>(n)) != 0) {
    kept.count = n;
    std::memcpy(kept.relative, relative, 2 * static_cast<size_t>(n));
    kept.shape = MeasureShape(contour);
  }
  return PlaceShape(contour, kept.shape);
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
