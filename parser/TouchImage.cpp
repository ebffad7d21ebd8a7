#include "parser/TouchImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/WideVectors.h"

namespace parser {

void TouchImage::Create(int32_t width, int32_t height) {
  Release();
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  stride_ = (width + 3) & ~3;
  pixels_.assign(static_cast<size_t>(stride_) * static_cast<size_t>(height), 0);
  dirty_shift_ = 5;
  while ((static_cast<uint32_t>(stride_ - 1) >> dirty_shift_) >= 64) ++dirty_shift_;
  dirty_.assign(static_cast<size_t>(height), 0);
  dirty_rects_.clear();
  dirty_rects_.reserve(kDirtyRects);
  any_dirty_blocks_ = false;
  all_dirty_ = false;
}

void TouchImage::Release() {
  width_ = height_ = stride_ = 0;
  pixels_.clear();
  pixels_.shrink_to_fit();
  dirty_.clear();
  dirty_.shrink_to_fit();
  dirty_rects_.clear();
  any_dirty_blocks_ = false;
  all_dirty_ = false;
}

namespace {

// Sets bytes [0, n) to 0 with 16-byte stores, the last one reaching up to 15 bytes
// further when `room` (>= n) allows; the stretches are short, too short for a call
// to pay.
inline void ZeroBytes(uint8_t* p, size_t n, size_t room) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  const Bytes16 zero = {};
  size_t k = 0;
  if (((n + 15) & ~size_t{15}) <= room) {
    for (; k < n; k += 16) std::memcpy(p + k, &zero, 16);
    return;
  }
  for (; k + 16 <= n; k += 16) std::memcpy(p + k, &zero, 16);
  for (; k < n; ++k) p[k] = 0;
}

// Sets kBlocks 16-byte blocks to 0 in each of `rows` rows `stride` bytes apart.
using ZeroBytes16 = uint8_t __attribute__((vector_size(16)));
using ZeroBytes32 = uint8_t __attribute__((vector_size(32)));

// Sets kBlocks blocks of sizeof(Bytes) bytes to 0 in each of `rows` rows `stride`
// bytes apart.
template <typename Bytes, int kBlocks>
KAVREL_PASS_BODY void ZeroRows(uint8_t* p, size_t stride, int32_t rows) {
  const Bytes zero = {};
  for (int32_t y = 0; y < rows; ++y, p += stride) {
    for (int k = 0; k < kBlocks; ++k) std::memcpy(p + sizeof(Bytes) * k, &zero, sizeof(Bytes));
  }
}

// Zeroes the marked rectangles. They are narrow: up to four stores of sizeof(Bytes)
// bytes per row, chosen once per rectangle (one body, a baseline and a wide build of
// it: foundation/WideVectors.h). Every pixel outside what was marked is 0, so zeroing a
// little past a marked stretch (inside the row) changes nothing.
template <typename Bytes>
KAVREL_PASS_BODY void ZeroRectsBody(uint8_t* pixels, size_t stride,
                                    const TouchImage::DirtyRect* rects, size_t count) {
  constexpr size_t kBytes = sizeof(Bytes);
  for (size_t i = 0; i < count; ++i) {
    const TouchImage::DirtyRect& r = rects[i];
    if (r.x_begin >= r.x_end) continue;
    const size_t n = static_cast<size_t>(r.x_end - r.x_begin);
    const size_t room = stride - static_cast<size_t>(r.x_begin);
    uint8_t* p = pixels + static_cast<size_t>(r.y_begin) * stride + r.x_begin;
    const int32_t rows = r.y_end - r.y_begin;
    const size_t blocks = (n + kBytes - 1) / kBytes;
    switch (blocks * kBytes <= room ? blocks : 0) {
      case 1:
        ZeroRows<Bytes, 1>(p, stride, rows);
        continue;
      case 2:
        ZeroRows<Bytes, 2>(p, stride, rows);
        continue;
      case 3:
        ZeroRows<Bytes, 3>(p, stride, rows);
        continue;
      case 4:
        ZeroRows<Bytes, 4>(p, stride, rows);
        continue;
      default:
        for (int32_t y = 0; y < rows; ++y, p += stride) ZeroBytes(p, n, room);
        continue;
    }
  }
}

void ZeroRects(uint8_t* pixels, size_t stride, const TouchImage::DirtyRect* rects,
               size_t count) {
  ZeroRectsBody<ZeroBytes16>(pixels, stride, rects, count);
}

KAVREL_TARGET_AVX2 void ZeroRectsWide(uint8_t* pixels, size_t stride,
                                      const TouchImage::DirtyRect* rects, size_t count) {
  ZeroRectsBody<ZeroBytes32>(pixels, stride, rects, count);
}

}  // namespace

void TouchImage::Clear() {
  if (all_dirty_ || dirty_.size() != static_cast<size_t>(height_) ||
      pixels_.size() != static_cast<size_t>(stride_) * static_cast<size_t>(height_)) {
    std::fill(pixels_.begin(), pixels_.end(), uint8_t{0});
    std::fill(dirty_.begin(), dirty_.end(), uint64_t{0});
    dirty_rects_.clear();
    any_dirty_blocks_ = false;
    all_dirty_ = false;
    return;
  }
  using ZeroRectsPass = void (*)(uint8_t*, size_t, const DirtyRect*, size_t);
  static const ZeroRectsPass zero_rects =
      foundation::ChooseWide<ZeroRectsPass>(&ZeroRectsWide, &ZeroRects);
  const size_t stride = static_cast<size_t>(stride_);
  zero_rects(pixels_.data(), stride, dirty_rects_.data(), dirty_rects_.size());
  dirty_rects_.clear();
  if (!any_dirty_blocks_) return;
  any_dirty_blocks_ = false;
  const size_t block = size_t{1} << dirty_shift_;
  for (size_t y = 0; y < dirty_.size(); ++y) {
    uint64_t mask = dirty_[y];
    if (mask == 0) continue;
    dirty_[y] = 0;
    uint8_t* row = pixels_.data() + y * static_cast<size_t>(stride_);
    // Each run of set bits is one stretch of the row.
    while (mask != 0) {
      const int first = std::countr_zero(mask);
      const int run = std::countr_one(mask >> first);
      const size_t begin = static_cast<size_t>(first) * block;
      const size_t end = std::min(static_cast<size_t>(first + run) * block,
                                  static_cast<size_t>(stride_));
      ZeroBytes(row + begin, end - begin, stride - begin);
      mask = run + first >= 64 ? 0 : mask & (~uint64_t{0} << (first + run));
    }
  }
}

namespace {

// Adds 1 to bytes [a, b) of `rows` rows `stride` bytes apart (0 <= a < b <= stride).
// Bands are narrow (often under 16 pixels): the bytes go in blocks of 16 through one
// vector add per block, the last block adding 0 past b; a last block that would
// reach past the row's stride is done byte by byte instead. Rows of one or two blocks
// (most bands) take a loop of their own without a branch per row.
[[gnu::always_inline]] inline void AddOneToRect(uint8_t* row, size_t stride, int32_t rows, int32_t a,
                                              int32_t b) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  const int32_t n = b - a;
  const int32_t full = n / 16 * 16;
  const int32_t tail = n - full;
  // 16 ones then 16 zeros: the 16 bytes from 16 - tail on are `tail` ones.
  static constexpr uint8_t kOnesThenZeros[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  Bytes16 ones;
  std::memcpy(&ones, kOnesThenZeros, 16);
  Bytes16 tail_ones;
  std::memcpy(&tail_ones, kOnesThenZeros + 16 - tail, 16);
  const bool tail_as_block = static_cast<size_t>(a + full) + 16 <= stride;
  Bytes16 v;
  // Most bands are at most 32 pixels wide: one or two blocks per row, no branch.
  if (n <= 16 && tail_as_block) {
    for (int32_t y = 0; y < rows; ++y, row += stride) {
      std::memcpy(&v, row + a, 16);
      v += tail == 0 ? ones : tail_ones;
      std::memcpy(row + a, &v, 16);
    }
    return;
  }
  if (n <= 32 && static_cast<size_t>(a) + 32 <= stride) {
    const Bytes16 second = tail == 0 ? ones : tail_ones;
    for (int32_t y = 0; y < rows; ++y, row += stride) {
      uint8_t* p = row + a;
      Bytes16 w;
      std::memcpy(&v, p, 16);
      std::memcpy(&w, p + 16, 16);
      v += ones;
      w += second;
      std::memcpy(p, &v, 16);
      std::memcpy(p + 16, &w, 16);
    }
    return;
  }
  for (int32_t y = 0; y < rows; ++y, row += stride) {
    uint8_t* p = row + a;
    for (int32_t k = 0; k < full; k += 16) {
      std::memcpy(&v, p + k, 16);
      v += ones;
      std::memcpy(p + k, &v, 16);
    }
    if (tail == 0) continue;
    if (tail_as_block) {
      std::memcpy(&v, p + full, 16);
      v += tail_ones;
      std::memcpy(p + full, &v, 16);
    } else {
      for (int32_t x = full; x < n; ++x) p[x] = static_cast<uint8_t>(p[x] + 1);
    }
  }
}

uint32_t PackSpan(int32_t lo, int32_t hi) {
  return static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(lo))) |
         (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(hi))) << 16);
}

}  // namespace

void BuildLineTables(TouchImage& image, const BeamEntry& entry, bool along_x, bool with_rows,
                     SlopeTable* table) {
  const int32_t count = along_x ? image.height() : image.stride();
  table->steps.clear();
  table->spans.assign(static_cast<size_t>(count), 0);
  table->reached.assign(static_cast<size_t>(count), 0);
  table->row_first_step.clear();
  table->row_offset.clear();
  if (with_rows) {
    table->row_first_step.assign(static_cast<size_t>(count), -1);
    table->row_offset.assign(static_cast<size_t>(count), 0);
  }
  const std::vector<cvimage::PixelPoint> line =
      cvimage::LinePixels8(image.ReadView(), {entry.x1, entry.y1}, {entry.x2, entry.y2});
  std::vector<int32_t> lo(static_cast<size_t>(count), 0);
  std::vector<int32_t> hi(static_cast<size_t>(count), 0);
  int64_t previous = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const cvimage::PixelPoint& p = line[i];
    const int64_t position = static_cast<int64_t>(p.y) * image.stride() + p.x;
    if (i > 0) table->steps.push_back(static_cast<int32_t>(position - previous));
    previous = position;
    const int32_t index = along_x ? p.y : p.x;
    const int32_t offset = along_x ? p.x - entry.x1 : p.y - entry.y1;
    if (index < 0 || index >= count) continue;
    const size_t k = static_cast<size_t>(index);
    if (!table->reached[k]) {
      table->reached[k] = 1;
      lo[k] = hi[k] = offset;
      if (with_rows) {
        table->row_first_step[k] = static_cast<int32_t>(i);
        table->row_offset[k] = offset;
      }
    } else {
      lo[k] = std::min(lo[k], offset);
      hi[k] = std::max(hi[k], offset);
    }
  }
  table->runs.clear();
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
    if (!table->reached[k]) continue;
    table->spans[k] = PackSpan(lo[k], hi[k]);
    const int32_t index = static_cast<int32_t>(k);
    if (!table->runs.empty()) {
      SlopeTable::SpanRun& last = table->runs.back();
      if (last.end == index && last.lo == lo[k] && last.hi == hi[k]) {
        last.end = index + 1;
        continue;
      }
    }
    table->runs.push_back({index, index + 1, lo[k], hi[k]});
  }
  table->run_at.assign(static_cast<size_t>(count), 0);
  size_t next = 0;
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
    while (next < table->runs.size() && table->runs[next].end <= static_cast<int32_t>(k)) ++next;
    table->run_at[k] = static_cast<int32_t>(next);
  }
}

namespace {
// One window over every pixel: the windowed drawings then draw whole bands.
const std::vector<PixelWindow>& Everywhere() {
  static const std::vector<PixelWindow> all{{0, std::numeric_limits<int32_t>::max()}};
  return all;
}
}  // namespace

void DrawXBandRows(TouchImage& image, int32_t first_x, int32_t width, const SlopeTable& table,
                   int32_t row_begin, int32_t row_end) {
  DrawXBandRowsIn(image, first_x, width, table, row_begin, row_end, Everywhere());
}

void DrawYBandColumns(TouchImage& image, int32_t first_y, int32_t width,
                      const SlopeTable& table, int32_t column_begin, int32_t column_end) {
  DrawYBandColumnsIn(image, first_y, width, table, column_begin, column_end, Everywhere());
}

void SegmentWindows(const std::deque<CPointData>& segments, int32_t margin, int32_t size,
                    std::vector<PixelWindow>* windows) {
  windows->clear();
  for (const CPointData& s : segments) {
    const int32_t begin = std::max(int32_t{s.start} - margin, 0);
    const int32_t end = std::min(int32_t{s.start} + s.length + margin, size);
    if (begin < end) windows->push_back({begin, end});
  }
  std::sort(windows->begin(), windows->end(),
            [](const PixelWindow& a, const PixelWindow& b) { return a.begin < b.begin; });
  size_t kept = 0;
  for (const PixelWindow& w : *windows) {
    if (kept > 0 && w.begin <= (*windows)[kept - 1].end) {
      (*windows)[kept - 1].end = std::max((*windows)[kept - 1].end, w.end);
    } else {
      (*windows)[kept++] = w;
    }
  }
  windows->resize(kept);
}

void DrawXBandRowsIn(TouchImage& image, int32_t first_x, int32_t width, const SlopeTable& table,
                     int32_t row_begin, int32_t row_end, const std::vector<PixelWindow>& columns,
                     bool marked) {
  if (width <= 0 || image.Empty() || columns.empty()) return;
  const int32_t begin = std::max(row_begin, 0);
  const int32_t end = std::min({row_end, image.height(), static_cast<int32_t>(table.spans.size())});
  // Rows of equal span are one rectangle; the runs are in row order and hold exactly
  // the rows the line reaches.
  auto run = std::partition_point(table.runs.begin(), table.runs.end(),
                                  [begin](const SlopeTable::SpanRun& r) { return r.end <= begin; });
  const size_t stride = static_cast<size_t>(image.stride());
  for (; run != table.runs.end() && run->begin < end; ++run) {
    const int32_t y_begin = std::max(run->begin, begin);
    const int32_t y_end = std::min(run->end, end);
    const int32_t a = std::max(first_x + run->lo, 0);
    const int32_t b = std::min(first_x + run->hi + width, image.width());
    if (a >= b || y_begin >= y_end) continue;
    for (const PixelWindow& w : columns) {
      if (w.begin >= b) break;
      const int32_t wa = std::max(a, w.begin);
      const int32_t wb = std::min(b, w.end);
      if (wa >= wb) continue;
      uint8_t* row = marked ? image.MarkedRow(y_begin) : image.DrawRect(wa, wb, y_begin, y_end);
      AddOneToRect(row, stride, y_end - y_begin, wa, wb);
    }
  }
}

void DrawYBandColumnsIn(TouchImage& image, int32_t first_y, int32_t width,
                        const SlopeTable& table, int32_t column_begin, int32_t column_end,
                        const std::vector<PixelWindow>& rows, bool marked) {
  if (width <= 0 || image.Empty() || rows.empty()) return;
  const int32_t begin = std::max(column_begin, 0);
  const int32_t end =
      std::min({column_end, image.width(), static_cast<int32_t>(table.spans.size())});
  // Columns of equal span cover the same rows: each such range is a rectangle, filled
  // row by row. The runs are in column order, so only those meeting [begin, end) are
  // walked (a band is drawn once per segment, and a steep slope has many runs).
  auto run = std::partition_point(table.runs.begin(), table.runs.end(),
                                  [begin](const SlopeTable::SpanRun& r) { return r.end <= begin; });
  const size_t stride = static_cast<size_t>(image.stride());
  for (; run != table.runs.end() && run->begin < end; ++run) {
    const int32_t a = std::max(run->begin, begin);
    const int32_t b = std::min(run->end, end);
    if (a >= b) continue;
    const int32_t y_begin = std::max(first_y + run->lo, 0);
    const int32_t y_end = std::min(first_y + run->hi + width, image.height());
    if (y_begin >= y_end) continue;
    for (const PixelWindow& w : rows) {
      if (w.begin >= y_end) break;
      const int32_t wa = std::max(y_begin, w.begin);
      const int32_t wb = std::min(y_end, w.end);
      if (wa >= wb) continue;
      uint8_t* row = marked ? image.MarkedRow(wa) : image.DrawRect(a, b, wa, wb);
      AddOneToRect(row, stride, wb - wa, a, b);
    }
  }
}

namespace {

// The whole-image passes run once per frame; on processors with wider vectors they
// use them (foundation/WideVectors.h).
KAVREL_PASS_BODY void NormaliseBytesBody(uint8_t* __restrict p, const uint8_t* __restrict r,
                                         size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((r[i] - p[i]) & 0x40);
}

void NormaliseBytes(uint8_t* __restrict p, const uint8_t* __restrict r, size_t n) {
  NormaliseBytesBody(p, r, n);
}

KAVREL_TARGET_AVX2 void NormaliseBytesWide(uint8_t* __restrict p, const uint8_t* __restrict r,
                                           size_t n) {
  NormaliseBytesBody(p, r, n);
}

}  // namespace

void NormaliseTouchImage(TouchImage& image, const TouchImage& reference) {
  if (image.Empty() || reference.pixels().size() != image.pixels().size()) return;
  using Pass = void (*)(uint8_t*, const uint8_t*, size_t);
  static const Pass normalise = foundation::ChooseWide<Pass>(&NormaliseBytesWide, &NormaliseBytes);
  normalise(image.pixels().data(), reference.pixels().data(), image.pixels().size());
}

namespace {

// p[x] = (r[x] - p[x]) & 0x40 for x in [0, n), the bytes from n on kept as they are;
// the 16-byte blocks may read and write back up to `room` bytes (room >= n).
[[gnu::always_inline]] inline void NormaliseSpan(uint8_t* p, const uint8_t* r, int32_t n,
                                                 int32_t room) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  // 16 bytes of 0xFF then 16 of 0: the 16 bytes from 16 - tail on keep `tail` bytes.
  static constexpr uint8_t kKeepThenSkip[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes16 bit;
  std::memset(&bit, 0x40, sizeof(bit));
  Bytes16 pv;
  Bytes16 rv;
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    std::memcpy(&pv, p + k, 16);
    std::memcpy(&rv, r + k, 16);
    pv = (rv - pv) & bit;
    std::memcpy(p + k, &pv, 16);
  }
  const int32_t tail = n - k;
  if (tail == 0) return;
  if (k + 16 <= room) {
    Bytes16 keep;
    std::memcpy(&keep, kKeepThenSkip + 16 - tail, 16);
    std::memcpy(&pv, p + k, 16);
    std::memcpy(&rv, r + k, 16);
    pv = (((rv - pv) & bit) & keep) | (pv & ~keep);
    std::memcpy(p + k, &pv, 16);
    return;
  }
  for (; k < n; ++k) p[k] = static_cast<uint8_t>((r[k] - p[k]) & 0x40);
}

}  // namespace

void NormaliseTouchImageInSegments(TouchImage& image, const TouchImage& reference,
                                   const std::deque<CPointData>& x_segments,
                                   const std::deque<CPointData>& y_segments) {
  if (image.Empty() || reference.pixels().size() != std::as_const(image).pixels().size()) return;
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  static constexpr uint8_t kKeepThenSkip[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const int32_t stride = image.stride();
  Bytes16 bit;
  std::memset(&bit, 0x40, sizeof(bit));
  // Rectangle by rectangle (each pixel is normalised once per rectangle holding it,
  // in whatever order): marked for clearing once, then normalised down its rows in
  // 16-byte blocks, the last one keeping the bytes past the rectangle.
  for (const CPointData& ys : y_segments) {
    const int32_t y_end = std::min<int32_t>(ys.start + ys.length, image.height());
    if (ys.start >= y_end) continue;
    for (const CPointData& xs : x_segments) {
      const int32_t x_end = std::min<int32_t>(xs.start + xs.length, image.width());
      if (xs.start >= x_end) continue;
      uint8_t* p = image.MarkRectOnce(xs.start, x_end, ys.start, y_end) + xs.start;
      const uint8_t* r = reference.Row(ys.start) + xs.start;
      const int32_t n = x_end - xs.start;
      const int32_t full = n / 16 * 16;
      if (full == n || xs.start + full + 16 > stride) {
        for (int32_t y = ys.start; y < y_end; ++y, p += stride, r += stride) {
          NormaliseSpan(p, r, n, stride - xs.start);
        }
        continue;
      }
      Bytes16 keep;
      std::memcpy(&keep, kKeepThenSkip + 16 - (n - full), 16);
      Bytes16 pv;
      Bytes16 rv;
      for (int32_t y = ys.start; y < y_end; ++y, p += stride, r += stride) {
        for (int32_t k = 0; k < full; k += 16) {
          std::memcpy(&pv, p + k, 16);
          std::memcpy(&rv, r + k, 16);
          pv = (rv - pv) & bit;
          std::memcpy(p + k, &pv, 16);
        }
        std::memcpy(&pv, p + full, 16);
        std::memcpy(&rv, r + full, 16);
        pv = (((rv - pv) & bit) & keep) | (pv & ~keep);
        std::memcpy(p + full, &pv, 16);
      }
    }
  }
}

void ClearTouchImage(TouchImage& image) { image.Clear(); }

void MergeSegments(std::deque<CPointData>& segments, int32_t distance) {
  if (segments.size() < 2) return;
  const bool descending = segments.back().start < segments.front().start;
  // In place: the merged segments are written over the front, the k-th of them at
  // index k - 1 at most while segment k or later is read, so nothing unread is lost.
  auto out = segments.begin();
  CPointData current = *out;
  for (auto it = std::next(segments.begin()); it != segments.end(); ++it) {
    const CPointData t = *it;
    const int32_t current_end = current.start + current.length;
    const int32_t t_end = t.start + t.length;
    if (!descending) {
      if (current_end + distance < t.start) {
        *out++ = current;
        current = t;
      } else {
        current.length = static_cast<uint16_t>(std::max(current_end, t_end) - current.start);
      }
    } else {
      if (t_end + distance < current.start) {
        *out++ = current;
        current = t;
      } else {
        current.length = static_cast<uint16_t>(std::max(current_end, t_end) - t.start);
        current.start = t.start;
      }
    }
  }
  *out++ = current;
  segments.erase(out, segments.end());
}

}  // namespace parser
