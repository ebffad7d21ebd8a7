// Drawing a frame into the touch image: the accepted axes' bands, the XYBeams, and
// the clear beams of hardware type 0x07.
//
// Whole-image band drawing does not walk the pixels of every band. Each band becomes
// a few row events: where, from one row to the next, its interval starts, grows,
// shrinks or ends (found from the per-slope ranges of rows or columns with equal line
// span). One pass down the image applies each row's events to a running row of counts
// and adds that row to the image. All arithmetic is modulo 256, so the result is the same byte
// for byte as incrementing every covered pixel once per band.
//
// Drawing limited to the windows that later stages read (segment drawing normalised
// in the segments) uses the same events without sorting them: each is added straight
// into the image at the window row it belongs to, as a difference from the row
// above, and one pass down the window rows then sums them. A band costs a few events
// per segment instead of one store per covered row. What the bands of one axis share
// is found once per axis: the slope's runs over each Y segment's rows (X) or each X
// segment's columns (Y). The summing pass also does the normalisation in the
// segments when the frame path asks for it and the segments allow it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "device/light/ShadowExtraction.h"
#include "parser/BeamPolygon.h"
#include "parser/CvScreen.h"
#include "foundation/WideVectors.h"

using parser::SlopeTable;
using parser::TouchImage;

namespace {

// Adds `v` to bytes [a, b) of a row; most spans of the events are a pixel or two.
inline void AddToSpan(uint8_t* row, int32_t a, int32_t b, uint8_t v) {
  if (b - a <= 4) {
    for (int32_t x = a; x < b; ++x) row[x] = static_cast<uint8_t>(row[x] + v);
    return;
  }
  uint8_t* __restrict p = row + a;
  const int32_t n = b - a;
  for (int32_t x = 0; x < n; ++x) p[x] = static_cast<uint8_t>(p[x] + v);
}

constexpr uint8_t kPlusOne = 1;
constexpr uint8_t kMinusOne = 0xFF;

}  // namespace

inline void CCvScreen::AddBandEvent(int32_t row, int32_t a, int32_t b, uint8_t v) {
  if (a >= b) return;
  band_events_.push_back({row, a, b, v});
  ++band_event_rows_[static_cast<size_t>(row)];
}

namespace {

// The first span run of `table` that ends after row (or column) k >= 0.
inline std::vector<SlopeTable::SpanRun>::const_iterator RunAt(const SlopeTable& table,
                                                              int32_t k) {
  if (table.run_at.empty()) {
    return std::partition_point(table.runs.begin(), table.runs.end(),
                                [k](const SlopeTable::SpanRun& r) { return r.end <= k; });
  }
  if (static_cast<size_t>(k) >= table.run_at.size()) return table.runs.end();
  return table.runs.begin() + table.run_at[static_cast<size_t>(k)];
}

// The events of an X band of a w x h image over rows [row_begin, row_end): `event`
// (row, a, b, value) says that from that row on, columns [a, b) count `value` more
// (a < b not checked). Rows of equal line span are one step.
template <typename Event>
[[gnu::always_inline]] inline void XBandEvents(const SlopeTable& table, int32_t first_x,
                                               int32_t width, int32_t w, int32_t h,
                                               int32_t row_begin, int32_t row_end,
                                               Event&& event) {
  const int32_t begin = std::max(row_begin, 0);
  const int32_t end = std::min(row_end, h);
  int32_t pa = 0;  // the previous row's interval [pa, pb); empty when pa >= pb
  int32_t pb = 0;
  int32_t next_row = begin;
  for (auto run = RunAt(table, begin); run != table.runs.end() && run->begin < end; ++run) {
    const int32_t y = std::max(run->begin, begin);
    if (y != next_row && pa < pb) {  // rows the line does not reach
      event(next_row, pa, pb, kMinusOne);
      pa = pb = 0;
    }
    int32_t ca = std::max(first_x + run->lo, 0);
    int32_t cb = std::min(first_x + run->hi + width, w);
    if (ca >= cb) ca = cb = 0;
    if (pa >= pb || ca >= cb || cb <= pa || pb <= ca) {
      if (pa < pb) event(y, pa, pb, kMinusOne);
      if (ca < cb) event(y, ca, cb, kPlusOne);
    } else {
      if (ca < pa) event(y, ca, pa, kPlusOne);
      if (pa < ca) event(y, pa, ca, kMinusOne);
      if (cb > pb) event(y, pb, cb, kPlusOne);
      if (pb > cb) event(y, cb, pb, kMinusOne);
    }
    pa = ca;
    pb = cb;
    next_row = std::min(run->end, end);
  }
  if (pa < pb && next_row < h) event(next_row, pa, pb, kMinusOne);
}

}  // namespace

void CCvScreen::AddXBandDifference(const SlopeTable& table, int32_t first_x, int32_t width) {
  XBandEvents(table, first_x, width, geometry_.width, geometry_.height, 0, geometry_.height,
              [this](int32_t row, int32_t a, int32_t b, uint8_t v) { AddBandEvent(row, a, b, v); });
}

void CCvScreen::AddYBandDifference(const SlopeTable& table, int32_t first_y, int32_t width) {
  const int32_t w = geometry_.width;
  const int32_t h = geometry_.height;
  for (const SlopeTable::SpanRun& run : table.runs) {
    if (run.begin >= w) break;
    const int32_t end = std::min(run.end, w);
    const int32_t ya = std::max(first_y + run.lo, 0);
    const int32_t yb = std::min(first_y + run.hi + width, h);
    if (ya >= yb) continue;
    AddBandEvent(ya, run.begin, end, kPlusOne);
    if (yb < h) AddBandEvent(yb, run.begin, end, kMinusOne);
  }
}

namespace {

constexpr size_t kChunk = 64;

// Adds the live chunks of the running counts to an image row of `stride` bytes (one
// body, a baseline and a wide build of it: foundation/WideVectors.h).
KAVREL_PASS_BODY void AddLiveChunksBody(uint8_t* __restrict p, const uint8_t* __restrict acc,
                                        const uint8_t* live, size_t chunks, size_t stride) {
  for (size_t c = 0; c < chunks; ++c) {
    if (!live[c]) continue;
    const size_t offset = c * kChunk;
    if (offset + kChunk <= stride) {
      for (size_t x = 0; x < kChunk; ++x) {
        p[offset + x] = static_cast<uint8_t>(p[offset + x] + acc[offset + x]);
      }
    } else {
      for (size_t x = offset; x < stride; ++x) p[x] = static_cast<uint8_t>(p[x] + acc[x]);
    }
  }
}

void AddLiveChunks(uint8_t* __restrict p, const uint8_t* __restrict acc, const uint8_t* live,
                   size_t chunks, size_t stride) {
  AddLiveChunksBody(p, acc, live, chunks, stride);
}

KAVREL_TARGET_AVX2 void AddLiveChunksWide(uint8_t* __restrict p, const uint8_t* __restrict acc,
                                          const uint8_t* live, size_t chunks, size_t stride) {
  AddLiveChunksBody(p, acc, live, chunks, stride);
}

using AddChunksPass = void (*)(uint8_t*, const uint8_t*, const uint8_t*, size_t, size_t);

inline bool ChunkHoldsCount(const uint8_t* acc) {
  uint64_t any = 0;
  for (size_t i = 0; i < kChunk; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, acc + i, 8);
    any |= word;
  }
  return any != 0;
}

}  // namespace

void CCvScreen::ResolveBandDifference(TouchImage& image) {
  static const AddChunksPass add_live_chunks =
      foundation::ChooseWide<AddChunksPass>(&AddLiveChunksWide, &AddLiveChunks);
  const int32_t h = image.height();
  const size_t stride = static_cast<size_t>(image.stride());
  const size_t chunks = (stride + kChunk - 1) / kChunk;
  band_sum_.assign(chunks * kChunk, 0);
  band_live_.assign(chunks, 0);
  uint8_t* acc = band_sum_.data();
  uint8_t* live = band_live_.data();
  // The events ordered by row (a counting sort): afterwards band_event_rows_[y] is
  // where the events of row y + 1 start.
  std::vector<int32_t>& position = band_event_rows_;
  int32_t total = 0;
  for (int32_t& count : position) {
    const int32_t n = count;
    count = total;
    total += n;
  }
  band_sorted_.resize(band_events_.size());
  for (const BandEvent& e : band_events_) {
    band_sorted_[static_cast<size_t>(position[static_cast<size_t>(e.row)]++)] = e;
  }
  // Only chunks of the running counts that may hold a count are added to the image.
  // The counts change only on rows with events, so only the chunks those events touch
  // (marked 2) are checked for having returned to all 0.
  size_t k = 0;
  for (int32_t y = 0; y < h; ++y) {
    const size_t row_end = static_cast<size_t>(position[static_cast<size_t>(y)]);
    if (k < row_end) {
      for (; k < row_end; ++k) {
        const BandEvent& e = band_sorted_[k];
        AddToSpan(acc, e.a, e.b, e.value);
        const size_t first_chunk = static_cast<size_t>(e.a) / kChunk;
        const size_t last_chunk = static_cast<size_t>(e.b - 1) / kChunk;
        for (size_t c = first_chunk; c <= last_chunk; ++c) live[c] = 2;
      }
      for (size_t c = 0; c < chunks; ++c) {
        if (live[c] == 2) live[c] = ChunkHoldsCount(acc + c * kChunk) ? 1 : 0;
      }
    }
    uint8_t* row = nullptr;
    for (size_t c = 0; c < chunks; ++c) {
      if (live[c]) {
        row = image.DrawRow(y, static_cast<int32_t>(c * kChunk),
                            static_cast<int32_t>(std::min((c + 1) * kChunk, stride)));
      }
    }
    if (row != nullptr) add_live_chunks(row, acc, live, chunks, stride);
  }
  band_events_.clear();
}

namespace {

using EventBytes = uint8_t __attribute__((vector_size(16)));

// 16 bytes of 0xFF then 16 of 0: the 16 bytes from 16 - n on keep the first n bytes.
constexpr uint8_t kEventKeepThenSkip[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline EventBytes KeepFirst(int32_t n) {
  EventBytes keep;
  std::memcpy(&keep, kEventKeepThenSkip + 16 - n, 16);
  return keep;
}

// Adds 1 (kPlus) or 0xFF to bytes [a, b) of a row of `stride` bytes (0 <= a < b <=
// stride): a span of one or two bytes (where a slanted band steps) byte by byte, a
// longer one in 16-byte blocks that add 0 past b, bytewise where a block would pass
// the stride. A mask byte of 0xFF adds 1 when subtracted and 0xFF when added.
template <bool kPlus>
inline void AddToRowSpan(uint8_t* row, int32_t a, int32_t b, int32_t stride) {
  constexpr uint8_t kValue = kPlus ? kPlusOne : kMinusOne;
  if (b - a <= 2) {
    row[a] = static_cast<uint8_t>(row[a] + kValue);
    if (b - a == 2) row[a + 1] = static_cast<uint8_t>(row[a + 1] + kValue);
    return;
  }
  EventBytes all;
  std::memset(&all, 0xFF, sizeof(all));
  EventBytes c;
  int32_t x = a;
  for (; x + 16 <= b; x += 16) {
    std::memcpy(&c, row + x, 16);
    c = kPlus ? c - all : c + all;
    std::memcpy(row + x, &c, 16);
  }
  if (x == b) return;
  if (x + 16 <= stride) {
    const EventBytes keep = KeepFirst(b - x);
    std::memcpy(&c, row + x, 16);
    c = kPlus ? c - keep : c + keep;
    std::memcpy(row + x, &c, 16);
    return;
  }
  for (; x < b; ++x) row[x] = static_cast<uint8_t>(row[x] + kValue);
}

inline void AddToRowSpan(uint8_t* row, int32_t a, int32_t b, uint8_t v, int32_t stride) {
  if (v == kPlusOne) {
    AddToRowSpan<true>(row, a, b, stride);
  } else {
    AddToRowSpan<false>(row, a, b, stride);
  }
}

// Adds 1 (kPlus) or 0xFF to bytes [a, b) of a row (a < b): inline for a span of one
// 16-byte block inside the row, the common case.
template <bool kPlus>
[[gnu::always_inline]] inline void AddToShortSpan(uint8_t* row, int32_t a, int32_t b,
                                                  int32_t stride) {
  if (b - a <= 16 && a + 16 <= stride) [[likely]] {
    const EventBytes keep = KeepFirst(b - a);
    EventBytes c;
    std::memcpy(&c, row + a, 16);
    c = kPlus ? c - keep : c + keep;
    std::memcpy(row + a, &c, 16);
    return;
  }
  AddToRowSpan<kPlus>(row, a, b, stride);
}

// AddToRowSpan() of [a, b) cut to [wa, wb) (kCut), nothing when that is empty; without
// kCut, [a, b) lies inside [wa, wb) already.
template <bool kPlus, bool kCut>
inline void AddToRowSpanIn(uint8_t* row, int32_t a, int32_t b, int32_t wa, int32_t wb,
                           int32_t stride) {
  if constexpr (kCut) {
    a = std::max(a, wa);
    b = std::min(b, wb);
    if (a >= b) return;
  }
  // A slanted band's edge steps by one column a row: one byte, no block.
  if (b - a == 1) {
    row[a] = static_cast<uint8_t>(row[a] + (kPlus ? kPlusOne : kMinusOne));
    return;
  }
  AddToShortSpan<kPlus>(row, a, b, stride);
}

// Adds 1 (kRise) or 0xFF to the columns of a Y slope's column run in a row, as its
// blocks and mask say. A block's byte of 0xFF in the mask adds 1 when subtracted
// and 0xFF when added; a byte of 0 adds nothing.
template <bool kRise, typename Run>
inline void AddColumnRun(uint8_t* row, const Run& run) {
  uint8_t* p = row + run.a;
  EventBytes c;
  if (run.blocks == 1) {
    // Most runs of a slanted slope are a few columns: one masked block.
    EventBytes keep;
    std::memcpy(&keep, run.keep, 16);
    std::memcpy(&c, p, 16);
    c = kRise ? c - keep : c + keep;
    std::memcpy(p, &c, 16);
    return;
  }
  if (run.blocks == 0) {
    constexpr uint8_t kValue = kRise ? kPlusOne : kMinusOne;
    for (int32_t x = 0; x < run.b - run.a; ++x) p[x] = static_cast<uint8_t>(p[x] + kValue);
    return;
  }
  EventBytes all;
  std::memset(&all, 0xFF, sizeof(all));
  for (int32_t k = 0; k + 1 < run.blocks; ++k, p += 16) {
    std::memcpy(&c, p, 16);
    c = kRise ? c - all : c + all;
    std::memcpy(p, &c, 16);
  }
  EventBytes keep;
  std::memcpy(&keep, run.keep, 16);
  std::memcpy(&c, p, 16);
  c = kRise ? c - keep : c + keep;
  std::memcpy(p, &c, 16);
}

// Per row of an image of `height` rows, the first window row at or after it (the
// rows between windows are never read, so only the sum of the events of their rows
// matters there), or -1 past the last window.
// Two bytes a row: the table is written again whenever the windows move, which is
// most frames, and its lines are cold by then.
void WindowRowsAtOrAfter(const std::vector<parser::PixelWindow>& rows, int32_t height,
                         std::vector<int16_t>* at) {
  static_assert(kMaxImageSide <= INT16_MAX, "rows must fit the table's entries");
  at->resize(static_cast<size_t>(height) + 1);
  int16_t* p = at->data();
  int32_t y = 0;
  for (const parser::PixelWindow& r : rows) {
    std::fill(p + y, p + r.begin, static_cast<int16_t>(r.begin));
    for (y = r.begin; y < r.end; ++y) p[y] = static_cast<int16_t>(y);
  }
  // Row `height` too (-1): a band ending at the image's last row falls nowhere.
  std::fill(p + y, p + height + 1, int16_t{-1});
}

// The columns [a, b) an X band covers over rows [row_begin, row_end); false when it
// covers none there.
bool XBandColumns(const SlopeTable& table, int32_t first_x, int32_t width, int32_t w, int32_t h,
                  int32_t row_begin, int32_t row_end, int32_t* a, int32_t* b) {
  const int32_t begin = std::max(row_begin, 0);
  const int32_t end = std::min(row_end, h);
  int32_t lo = INT32_MAX;
  int32_t hi = INT32_MIN;
  for (auto run = RunAt(table, begin); run != table.runs.end() && run->begin < end; ++run) {
    lo = std::min(lo, run->lo);
    hi = std::max(hi, run->hi);
  }
  if (lo > hi) return false;
  *a = std::max(first_x + lo, 0);
  *b = std::min(first_x + hi + width, w);
  return *a < *b;
}

// Adds the events of an X band of one slope over a Y segment's rows to the window
// rows, cut to the column window [wa, wb), from the runs the slope has there: the
// band's interval on the first row, then where its left and right edges step, then
// its end on the row after. Only for a band whose intervals lie inside the image
// (nothing clamped) and whose runs follow one another without a row between them:
// then these events give each row the same interval as XBandEvents does.
template <bool kCut, typename Run>
inline void AddShapedXBand(uint8_t* pixels, int32_t stride, int32_t h, const Run* runs,
                           int32_t count, int32_t end_row, int32_t first_x, int32_t width,
                           int32_t wa, int32_t wb) {
  int32_t a = first_x + runs[0].lo;
  int32_t b = first_x + runs[0].hi + width;
  AddToRowSpanIn<true, kCut>(pixels + static_cast<size_t>(runs[0].row) * stride, a, b, wa, wb,
                             stride);
  for (int32_t k = 1; k < count; ++k) {
    uint8_t* row = pixels + static_cast<size_t>(runs[k].row) * stride;
    const int32_t ca = first_x + runs[k].lo;
    const int32_t cb = first_x + runs[k].hi + width;
    if (ca > a) AddToRowSpanIn<false, kCut>(row, a, ca, wa, wb, stride);
    if (ca < a) AddToRowSpanIn<true, kCut>(row, ca, a, wa, wb, stride);
    if (cb > b) AddToRowSpanIn<true, kCut>(row, b, cb, wa, wb, stride);
    if (cb < b) AddToRowSpanIn<false, kCut>(row, cb, b, wa, wb, stride);
    a = ca;
    b = cb;
  }
  if (end_row < h) {
    AddToRowSpanIn<false, kCut>(pixels + static_cast<size_t>(end_row) * stride, a, b, wa, wb,
                                stride);
  }
}

}  // namespace

namespace {

// The index of `t` in `tables`, or tables.size() when it is not one of them.
size_t TableIndex(const std::vector<SlopeTable>& tables, const SlopeTable* t) {
  const std::less<const SlopeTable*> before;
  if (before(t, tables.data()) || !before(t, tables.data() + tables.size())) return tables.size();
  return static_cast<size_t>(t - tables.data());
}

// Points `out` at the shapes of `table` over `segments`, from the shapes kept for it in
// `kept` (one per table of `tables`; `scratch` for any other table). Segments mostly
// come in the same order from frame to frame: segment i finds its shape at entry i
// when it is where it was, and `build(entry)` makes the shape of one that moved.
template <typename Kept, typename Entry, typename Build>
void TakeKeptShapes(const std::vector<SlopeTable>& tables, const SlopeTable& table,
                    std::vector<Kept>& kept, Kept& scratch, int32_t extent, int32_t stride,
                    const std::vector<CPointData>& segments, std::vector<const Entry*>& out,
                    Build build) {
  const size_t index = TableIndex(tables, &table);
  if (index < tables.size() && kept.size() < tables.size()) kept.resize(tables.size());
  Kept& shapes = index < tables.size() ? kept[index] : scratch;
  if (index >= tables.size() || shapes.extent != extent || shapes.stride != stride) {
    shapes.entries.clear();
    shapes.extent = extent;
    shapes.stride = stride;
  }
  if (shapes.entries.size() < segments.size()) shapes.entries.resize(segments.size());
  out.clear();
  for (size_t i = 0; i < segments.size(); ++i) {
    const CPointData& seg = segments[i];
    Entry& entry = shapes.entries[i];
    if (entry.start != seg.start || entry.length != seg.length) {
      entry.start = seg.start;
      entry.length = seg.length;
      build(&entry);
    }
    out.push_back(&entry);
  }
}

}  // namespace

void CCvScreen::BuildXSegmentShape(const SlopeTable& table, int32_t height, int32_t stride,
                                   XSegmentShape* entry) {
  const int32_t begin = entry->start;
  const int32_t end = std::min(entry->start + entry->length + 1, height);
  std::vector<SegmentRun>& runs = entry->runs;
  std::vector<SegmentStep>& steps = entry->steps;
  runs.clear();
  steps.clear();
  SegmentShape shape;
  shape.lo = INT32_MAX;
  shape.hi = INT32_MIN;
  shape.joined = true;
  shape.unit_steps = true;
  int32_t next_row = begin;
  for (auto run = RunAt(table, begin); run != table.runs.end() && run->begin < end; ++run) {
    const int32_t y = std::max(run->begin, begin);
    if (shape.count > 0) {
      if (y != next_row) shape.joined = false;
      // The interval [first x + lo, first x + hi + width) moves from the run before's:
      // a left edge one column further right uncovers its old column (-1), one further
      // left covers its new column (+1); the right edge the other way round.
      const SegmentRun& before = runs.back();
      const int32_t dlo = run->lo - before.lo;
      const int32_t dhi = run->hi - before.hi;
      if (dlo < -1 || dlo > 1 || dhi < -1 || dhi > 1) shape.unit_steps = false;
      SegmentStep step{0, 0, run->lo, run->hi - 1, 0, 0};
      if (dlo != 0) {
        step.left_at = std::min(run->lo, before.lo);
        step.left_add = dlo > 0 ? kMinusOne : kPlusOne;
      }
      if (dhi != 0) {
        step.right_at = std::min(run->hi, before.hi);
        step.right_add = dhi > 0 ? kPlusOne : kMinusOne;
      }
      const int64_t row = static_cast<int64_t>(y) * stride;
      step.left = row + step.left_at;
      step.right = row + step.right_at;
      steps.push_back(step);
    }
    runs.push_back({y, run->lo, run->hi});
    ++shape.count;
    shape.lo = std::min(shape.lo, run->lo);
    shape.hi = std::max(shape.hi, run->hi);
    next_row = std::min(run->end, end);
  }
  shape.end_row = next_row;
  entry->shape = shape;
}

void CCvScreen::ShapeXSegments(const SlopeTable& table, int32_t height, int32_t stride) {
  TakeKeptShapes(x_tables_, table, x_shapes_, scratch_x_shapes_, height, stride, window_y_segments_,
                 segment_shapes_,
                 [&](XSegmentShape* entry) { BuildXSegmentShape(table, height, stride, entry); });
}

void CCvScreen::BuildYSegmentShape(const SlopeTable& table, int32_t width, int32_t stride,
                                   YSegmentShape* entry) {
  entry->runs.clear();
  const int32_t c0 = entry->start;
  const int32_t c1 = std::min(entry->start + entry->length + 1, width);
  if (c0 >= c1) return;
  for (auto span = RunAt(table, c0); span != table.runs.end() && span->begin < c1; ++span) {
    ColumnRun run{std::max(span->begin, c0), std::min(span->end, c1), span->lo, span->hi, 0, {}};
    const int32_t n = run.b - run.a;
    const int32_t blocks = (n + 15) / 16;
    if (run.a + 16 * blocks <= stride) {
      run.blocks = blocks;
      std::memcpy(run.keep, kEventKeepThenSkip + 16 - (n - 16 * (blocks - 1)), 16);
    }
    entry->runs.push_back(run);
  }
}

void CCvScreen::ShapeYSegments(const SlopeTable& table, int32_t width, int32_t stride) {
  TakeKeptShapes(y_tables_, table, y_shapes_, scratch_y_shapes_, width, stride, window_x_segments_,
                 column_shapes_,
                 [&](YSegmentShape* entry) { BuildYSegmentShape(table, width, stride, entry); });
}

namespace {

// What the summing pass normalises against the reference image (p becomes
// (reference - p) & 0x40): in the row stretches marked so, the columns flagged 0xFF
// in `columns` (per stride column). Each such pixel lies in exactly one rectangle X
// segment x Y segment, so this is the same as normalising the rectangles one by one
// afterwards.
struct WindowNormalise {
  const uint8_t* reference = nullptr;  // row 0 of the reference image, same stride
  const uint8_t* columns = nullptr;
};

// The vectors of kBytes bytes.
template <int kBytes>
struct ByteVector;
template <>
struct ByteVector<16> {
  using Type = uint8_t __attribute__((vector_size(16)));
};
template <>
struct ByteVector<32> {
  using Type = uint8_t __attribute__((vector_size(32)));
};

// 32 bytes of 0xFF then 32 of 0: the kBytes bytes (16 or 32) from 32 - n on keep the
// first n bytes (n <= kBytes).
constexpr uint8_t kWideKeepThenSkip[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Sums one column window piece of `blocks` blocks of kBytes bytes (the last holding
// n - kBytes * (blocks - 1) of its columns) down the window rows, the running sums in
// registers. With kMasked the last block's bytes past n are kept as they are;
// without, they are summed too: the caller knows them to be 0 down every window row
// (columns nothing draws, before the next window), so they stay 0. With kNormalise,
// the flagged pixels of normalised rows are stored normalised (the sums go on from
// the counts).
template <int kBytes, int kBlocks, bool kNormalise, bool kMasked>
KAVREL_PASS_BODY void SumColumnWindow(uint8_t* column, size_t stride,
                                      const std::vector<parser::WindowRowStretch>& rows, int32_t n,
                                      const WindowNormalise& norm, size_t offset) {
  using Bytes = typename ByteVector<kBytes>::Type;
  Bytes acc[kBlocks] = {};
  Bytes keep;
  std::memcpy(&keep, kWideKeepThenSkip + 32 - (n - kBytes * (kBlocks - 1)), kBytes);
  // 0xFF (flagged) and 0x40 (its bit) in the flagged columns, 0 elsewhere.
  Bytes flagged[kBlocks] = {};
  Bytes mask[kBlocks] = {};
  Bytes bit;
  std::memset(&bit, 0x40, sizeof(bit));
  if constexpr (kNormalise) {
    for (int k = 0; k < kBlocks; ++k) {
      std::memcpy(&flagged[k], norm.columns + offset + kBytes * k, kBytes);
      if (kMasked && k + 1 == kBlocks) flagged[k] &= keep;
      mask[k] = flagged[k] & bit;
    }
  }
  for (const parser::WindowRowStretch& r : rows) {
    uint8_t* p = column + static_cast<size_t>(r.begin) * stride;
    if (!kNormalise || !r.normalise) {
      for (int32_t y = r.begin; y < r.end; ++y, p += stride) {
        for (int k = 0; k < kBlocks; ++k) {
          Bytes v;
          std::memcpy(&v, p + kBytes * k, kBytes);
          if (kMasked && k + 1 == kBlocks) {
            acc[k] += v & keep;
            v = (acc[k] & keep) | (v & ~keep);
          } else {
            acc[k] += v;
            v = acc[k];
          }
          std::memcpy(p + kBytes * k, &v, kBytes);
        }
      }
      continue;
    }
    if constexpr (kNormalise) {
      // (reference - count) & 0x40 in the flagged columns, the count elsewhere.
      const uint8_t* ref = norm.reference + static_cast<size_t>(r.begin) * stride + offset;
      for (int32_t y = r.begin; y < r.end; ++y, p += stride, ref += stride) {
        for (int k = 0; k < kBlocks; ++k) {
          Bytes v;
          Bytes rv;
          std::memcpy(&v, p + kBytes * k, kBytes);
          std::memcpy(&rv, ref + kBytes * k, kBytes);
          Bytes out;
          if (kMasked && k + 1 == kBlocks) {
            acc[k] += v & keep;
            out = (acc[k] & keep) | (v & ~keep);
          } else {
            acc[k] += v;
            out = acc[k];
          }
          out = (out & ~flagged[k]) | ((rv - out) & mask[k]);
          std::memcpy(p + kBytes * k, &out, kBytes);
        }
      }
    }
  }
}

template <int kBytes, int kBlocks, bool kNormalise>
KAVREL_PASS_BODY void SumColumnPiece(uint8_t* column, size_t stride,
                                     const std::vector<parser::WindowRowStretch>& rows, int32_t n,
                                     const WindowNormalise& norm, size_t offset, bool masked) {
  if (masked) {
    SumColumnWindow<kBytes, kBlocks, kNormalise, true>(column, stride, rows, n, norm, offset);
  } else {
    SumColumnWindow<kBytes, kBlocks, kNormalise, false>(column, stride, rows, n, norm, offset);
  }
}

// Turns the differences written into the window rows into counts: each window row
// becomes the sum of itself and every window row above it, inside the column
// windows. The columns are independent: a window goes in pieces of up to four blocks
// of kBytes bytes whose running sums stay in registers; a last piece whose last block
// would pass the row's stride goes byte by byte, its running sums in `sum` (at least
// stride bytes, any content: the piece's own bytes are zeroed first, so the rest of
// it is never written and stays cold). One body, a baseline and a wide build of it
// (foundation/WideVectors.h).
template <int kBytes, bool kNormalise>
KAVREL_PASS_BODY void SumWindowRowsBody(TouchImage& image,
                                        const std::vector<parser::WindowRowStretch>& rows,
                                        const std::vector<parser::PixelWindow>& columns,
                                        uint8_t* sum, const WindowNormalise& norm) {
  const int32_t stride = image.stride();
  const size_t ustride = static_cast<size_t>(stride);
  uint8_t* const base = image.MarkedRow(0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const parser::PixelWindow& c = columns[i];
    // Past the window, up to the next one (or the row's end), nothing is drawn into
    // the image cleared before drawing: the bytes there are 0 in every row.
    const int32_t free_end = i + 1 < columns.size() ? columns[i + 1].begin : stride;
    for (int32_t begin = c.begin; begin < c.end; begin += 4 * kBytes) {
      const int32_t n = std::min(c.end - begin, 4 * kBytes);
      const int32_t blocks = (n + kBytes - 1) / kBytes;
      uint8_t* column = base + begin;
      const size_t offset = static_cast<size_t>(begin);
      const int32_t blocks_end = begin + kBytes * blocks;
      if (blocks_end <= stride) {
        const bool masked = blocks_end > free_end;
        switch (blocks) {
          case 1:
            SumColumnPiece<kBytes, 1, kNormalise>(column, ustride, rows, n, norm, offset, masked);
            continue;
          case 2:
            SumColumnPiece<kBytes, 2, kNormalise>(column, ustride, rows, n, norm, offset, masked);
            continue;
          case 3:
            SumColumnPiece<kBytes, 3, kNormalise>(column, ustride, rows, n, norm, offset, masked);
            continue;
          default:
            SumColumnPiece<kBytes, 4, kNormalise>(column, ustride, rows, n, norm, offset, masked);
            continue;
        }
      }
      uint8_t* acc = sum + begin;
      std::memset(acc, 0, static_cast<size_t>(n));
      for (const parser::WindowRowStretch& r : rows) {
        uint8_t* p = column + static_cast<size_t>(r.begin) * ustride;
        for (int32_t y = r.begin; y < r.end; ++y, p += stride) {
          for (int32_t k = 0; k < n; ++k) {
            acc[k] = static_cast<uint8_t>(acc[k] + p[k]);
            p[k] = acc[k];
          }
          if constexpr (kNormalise) {
            if (!r.normalise) continue;
            const uint8_t* ref = norm.reference + static_cast<size_t>(y) * ustride + offset;
            const uint8_t* m = norm.columns + offset;
            for (int32_t k = 0; k < n; ++k) {
              if (m[k]) p[k] = static_cast<uint8_t>((ref[k] - p[k]) & 0x40);
            }
          }
        }
      }
    }
  }
}

using SumWindowRowsPass = void (*)(TouchImage&, const std::vector<parser::WindowRowStretch>&,
                                   const std::vector<parser::PixelWindow>&, uint8_t*,
                                   const WindowNormalise&);

void SumWindowRows(TouchImage& image, const std::vector<parser::WindowRowStretch>& rows,
                   const std::vector<parser::PixelWindow>& columns, uint8_t* sum,
                   const WindowNormalise& norm) {
  SumWindowRowsBody<16, false>(image, rows, columns, sum, norm);
}

void SumAndNormaliseWindowRows(TouchImage& image,
                               const std::vector<parser::WindowRowStretch>& rows,
                               const std::vector<parser::PixelWindow>& columns, uint8_t* sum,
                               const WindowNormalise& norm) {
  SumWindowRowsBody<16, true>(image, rows, columns, sum, norm);
}

KAVREL_TARGET_AVX2 void SumWindowRowsWide(TouchImage& image,
                                          const std::vector<parser::WindowRowStretch>& rows,
                                          const std::vector<parser::PixelWindow>& columns,
                                          uint8_t* sum, const WindowNormalise& norm) {
  SumWindowRowsBody<32, false>(image, rows, columns, sum, norm);
}

KAVREL_TARGET_AVX2 void SumAndNormaliseWindowRowsWide(
    TouchImage& image, const std::vector<parser::WindowRowStretch>& rows,
    const std::vector<parser::PixelWindow>& columns, uint8_t* sum, const WindowNormalise& norm) {
  SumWindowRowsBody<32, true>(image, rows, columns, sum, norm);
}

// Flags 0xFF in `flags` (`room` >= size bytes, the rest 0) the stretches [start,
// start + length) of `segments` clipped to [0, size); false when two of them overlap
// (a pixel there is normalised once per rectangle holding it), `flags` then left as
// it was. `flagged` holds the stretches flagged in `flags`.
bool FlagSegmentsApart(const std::vector<CPointData>& segments, int32_t size, int32_t room,
                       std::vector<uint8_t>* flags, std::vector<parser::PixelWindow>* flagged) {
  for (size_t i = 0; i < segments.size(); ++i) {
    const int32_t a = std::min<int32_t>(segments[i].start, size);
    const int32_t b = std::min<int32_t>(segments[i].start + segments[i].length, size);
    for (size_t j = i + 1; j < segments.size(); ++j) {
      const int32_t c = std::min<int32_t>(segments[j].start, size);
      const int32_t d = std::min<int32_t>(segments[j].start + segments[j].length, size);
      if (a < b && c < d && a < d && c < b) return false;
    }
  }
  // Only the stretches flagged last time are cleared, not the whole table: the few
  // lines the segments lie on are all a frame touches of it.
  if (flags->size() != static_cast<size_t>(room)) {
    flags->assign(static_cast<size_t>(room), 0);
  } else {
    for (const parser::PixelWindow& f : *flagged) {
      std::memset(flags->data() + f.begin, 0, static_cast<size_t>(f.end - f.begin));
    }
  }
  flagged->clear();
  for (const CPointData& s : segments) {
    const int32_t end = std::min<int32_t>(s.start + s.length, size);
    if (s.start < end) {
      std::memset(flags->data() + s.start, 0xFF, static_cast<size_t>(end - s.start));
      flagged->push_back({s.start, end});
    }
  }
  return true;
}

}  // namespace

namespace {

// What the bands of one X axis over one Y segment of joined runs with unit steps
// share: the rows their first interval rises and their last one falls (null past the
// image), the first and last run's reach, the steps between, and the column windows
// (ending in one that begins past every column).
template <typename Step>
struct UnitStepSegment {
  uint8_t* pixels;
  uint8_t* first_row;
  uint8_t* end_row;
  int32_t stride;
  int32_t w;
  int32_t first_lo;
  int32_t first_span;  // hi - lo of the first run
  int32_t last_lo;
  int32_t last_span;
  int32_t lo;  // the smallest lo and the largest hi of the runs
  int32_t hi;
  const Step* steps;
  const Step* steps_end;
  const int16_t* window_at_column;
  const parser::PixelWindow* windows;
};

// The events of a band from column `first_x`, `width` wide, over the segment: its
// interval on the first row, a byte at either edge per step, its end on the row
// after. Bytes outside [wa, wb) are left out with kCut; without, the band lies inside.
template <bool kCut, typename Step>
[[gnu::always_inline]] inline void AddUnitStepXBand(const UnitStepSegment<Step>& seg,
                                                    int32_t first_x, int32_t width, int32_t wa,
                                                    int32_t wb) {
  const int32_t stride = seg.stride;
  int32_t a = first_x + seg.first_lo;
  int32_t b = a + seg.first_span + width;
  if (kCut) {
    a = std::max(a, wa);
    b = std::min(b, wb);
  }
  if (!kCut || a < b) AddToShortSpan<true>(seg.first_row, a, b, stride);
  uint8_t* const left = seg.pixels + first_x;
  uint8_t* const right = left + width;
  if (kCut) {
    const uint32_t room = static_cast<uint32_t>(wb - wa);
    const int32_t left_from = first_x - wa;
    const int32_t right_from = first_x + width - wa;
    for (const Step* s = seg.steps; s != seg.steps_end; ++s) {
      if (static_cast<uint32_t>(left_from + s->left_at) < room) {
        left[s->left] = static_cast<uint8_t>(left[s->left] + s->left_add);
      }
      if (static_cast<uint32_t>(right_from + s->right_at) < room) {
        right[s->right] = static_cast<uint8_t>(right[s->right] + s->right_add);
      }
    }
  } else {
    for (const Step* s = seg.steps; s != seg.steps_end; ++s) {
      left[s->left] = static_cast<uint8_t>(left[s->left] + s->left_add);
      right[s->right] = static_cast<uint8_t>(right[s->right] + s->right_add);
    }
  }
  if (seg.end_row == nullptr) return;
  a = first_x + seg.last_lo;
  b = a + seg.last_span + width;
  if (kCut) {
    a = std::max(a, wa);
    b = std::min(b, wb);
    if (a >= b) return;
  }
  AddToShortSpan<false>(seg.end_row, a, b, stride);
}

// Adds the bands whose columns over the segment lie in one column window, cut to it;
// the others that meet a window are appended to `others` (by index) for the general
// path.
template <typename Step, typename Band>
void AddUnitStepSegment(const UnitStepSegment<Step>& seg, const Band* bands, size_t count,
                        std::vector<int32_t>* others) {
  const int32_t lo = seg.lo;
  const int32_t hi = seg.hi;
  const int32_t w = seg.w;
  for (size_t i = 0; i < count; ++i) {
    const int32_t start = bands[i].start;
    const int32_t width = bands[i].width;
    const int32_t reach_a = start + lo;
    const int32_t reach_b = start + hi + width;
    if (reach_a < 0 || reach_b > w) {
      others->push_back(static_cast<int32_t>(i));
      continue;
    }
    const parser::PixelWindow* c = seg.windows + seg.window_at_column[reach_a];
    if (c->begin >= reach_b) continue;  // between windows or past the last
    if ((c + 1)->begin < reach_b) {
      others->push_back(static_cast<int32_t>(i));
      continue;
    }
    if (c->begin <= reach_a && reach_b <= c->end) {
      AddUnitStepXBand<false>(seg, start, width, c->begin, c->end);
    } else {
      AddUnitStepXBand<true>(seg, start, width, c->begin, c->end);
    }
  }
}

}  // namespace

void CCvScreen::DrawXBandInWindows(const SlopeTable& table, const CPointData& seg,
                                   const XSegmentShape& entry, int32_t start, int32_t width,
                                   uint8_t* pixels, int32_t stride, int32_t w, int32_t h) {
  const SegmentShape& shape = entry.shape;
  if (shape.joined) {
    const int32_t reach_a = start + shape.lo;
    const int32_t reach_b = start + shape.hi + width;
    if (reach_a >= 0 && reach_b <= w) {
      const parser::PixelWindow* c =
          read_columns_.data() + window_at_column_[static_cast<size_t>(reach_a)];
      if (c == read_columns_.data() + read_columns_.size() || c->begin >= reach_b) {
        return;  // between windows or past the last
      }
      if (c + 1 == read_columns_.data() + read_columns_.size() || (c + 1)->begin >= reach_b) {
        // Events cut to the window only when the band leaves it.
        if (c->begin <= reach_a && reach_b <= c->end) {
          AddShapedXBand<false>(pixels, stride, h, entry.runs.data(), shape.count, shape.end_row,
                                start, width, c->begin, c->end);
        } else {
          AddShapedXBand<true>(pixels, stride, h, entry.runs.data(), shape.count, shape.end_row,
                               start, width, c->begin, c->end);
        }
        return;
      }
    }
  }
  const int32_t r0 = seg.start;
  const int32_t r1 = seg.start + seg.length + 1;
  int32_t ha = 0;
  int32_t hb = 0;
  if (!XBandColumns(table, start, width, w, h, r0, r1, &ha, &hb)) return;
  auto c = read_columns_.begin();
  while (c != read_columns_.end() && c->end <= ha) ++c;
  if (c == read_columns_.end() || c->begin >= hb) return;
  if (c + 1 == read_columns_.end() || (c + 1)->begin >= hb) {
    // One window: its bounds clamp every event.
    const int32_t wa = c->begin;
    const int32_t wb = c->end;
    XBandEvents(table, start, width, w, h, r0, r1,
                [&](int32_t row, int32_t a, int32_t b, uint8_t v) {
                  a = std::max(a, wa);
                  b = std::min(b, wb);
                  if (a < b) {
                    AddToRowSpan(pixels + static_cast<size_t>(row) * stride, a, b, v, stride);
                  }
                });
    return;
  }
  XBandEvents(table, start, width, w, h, r0, r1,
              [&](int32_t row, int32_t a, int32_t b, uint8_t v) {
                uint8_t* p = pixels + static_cast<size_t>(row) * stride;
                for (auto k = c; k != read_columns_.end() && k->begin < b; ++k) {
                  const int32_t ka = std::max(a, k->begin);
                  const int32_t kb = std::min(b, k->end);
                  if (ka < kb) AddToRowSpan(p, ka, kb, v, stride);
                }
              });
}

int32_t CCvScreen::DrawXAxisInWindows(const ImageAxisData& axis, const SlopeTable& table,
                                      uint8_t* pixels, int32_t stride, int32_t w, int32_t h) {
  // The rows of a Y segment and the row after it lie in one row window; events are
  // cut to the column windows the band's columns there meet. Segment by segment, the
  // slope's runs there shared by all the axis' bands.
  ShapeXSegments(table, h, stride);
  x_bands_.clear();
  for (const AxisRun& run : axis.runs) {
    if (run.flag == 2 && skip_weak_slanted_ && axis.slope != 0) continue;
    if (run.end - run.start > 0) x_bands_.push_back({run.start, run.end - run.start});
  }
  for (size_t s = 0; s < window_y_segments_.size(); ++s) {
    const CPointData& seg = window_y_segments_[s];
    const XSegmentShape& entry = *segment_shapes_[s];
    const SegmentShape& shape = entry.shape;
    if (shape.count == 0) continue;
    if (shape.joined && shape.unit_steps) {
      // Most segments: every band inside one window takes the short path.
      const SegmentRun* runs = entry.runs.data();
      const SegmentRun& last = runs[shape.count - 1];
      const SegmentStep* steps = entry.steps.data();
      const UnitStepSegment<SegmentStep> unit{
          pixels,
          pixels + static_cast<size_t>(runs[0].row) * stride,
          shape.end_row < h ? pixels + static_cast<size_t>(shape.end_row) * stride : nullptr,
          stride,
          w,
          runs[0].lo,
          runs[0].hi - runs[0].lo,
          last.lo,
          last.hi - last.lo,
          shape.lo,
          shape.hi,
          steps,
          steps + (shape.count - 1),
          window_at_column_.data(),
          window_columns_.data()};
      other_bands_.clear();
      AddUnitStepSegment(unit, x_bands_.data(), x_bands_.size(), &other_bands_);
      for (const int32_t k : other_bands_) {
        const XBand& band = x_bands_[static_cast<size_t>(k)];
        DrawXBandInWindows(table, seg, entry, band.start, band.width, pixels, stride, w, h);
      }
      continue;
    }
    for (const XBand& band : x_bands_) {
      DrawXBandInWindows(table, seg, entry, band.start, band.width, pixels, stride, w, h);
    }
  }
  return static_cast<int32_t>(x_bands_.size());
}

bool CCvScreen::DrawAxisBeams(TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                              const std::vector<ImageAxisData>& y_axes,
                              const std::vector<touchlib::XYBeam>& beams, int32_t* x_count,
                              int32_t* y_count, int32_t* xy_count, bool normalise) {
  int32_t xs = 0;
  int32_t ys = 0;
  // Whole-image drawing of an image of the geometry's size goes through the
  // difference buffer; segment drawing and other sizes draw band by band.
  const bool differences = !hooks_.segments && !image.Empty() &&
                           image.width() == geometry_.width &&
                           image.height() == geometry_.height;
  if (differences) {
    band_events_.clear();
    band_event_rows_.assign(static_cast<size_t>(image.height()), 0);
  }
  // Drawn in both directions' segments and normalised there, the image is read only
  // inside the rectangles of one X and one Y segment, grown by a pixel (the contour
  // search and the thresholding of the candidate search); band pixels outside them,
  // with a margin, are not drawn.
  read_columns_.clear();
  read_rows_.clear();
  if (hooks_.segments && hooks_.normalise_in_segments && !suppress_segments_ &&
      !settings_.axis_ignorer.x_all && !settings_.axis_ignorer.y_all && !x_segments_.empty() &&
      !y_segments_.empty() && !image.Empty() && image.width() <= kMaxImageSide &&
      image.height() <= kMaxImageSide) {
    constexpr int32_t kReadMargin = 2;
    parser::SegmentWindows(x_segments_, kReadMargin, image.width(), &read_columns_);
    parser::SegmentWindows(y_segments_, kReadMargin, image.height(), &read_rows_);
    if (read_columns_.empty() || read_rows_.empty()) {
      read_columns_.clear();
      read_rows_.clear();
    } else {
      // The segments are walked once per band: from a vector, not the deque.
      window_x_segments_.assign(x_segments_.begin(), x_segments_.end());
      window_y_segments_.assign(y_segments_.begin(), y_segments_.end());
      // The tables of the windows are built again only when the windows moved (most
      // frames keep them).
      const auto same = [](const parser::PixelWindow& a, const parser::PixelWindow& b) {
        return a.begin == b.begin && a.end == b.end;
      };
      if (window_row_at_.size() != static_cast<size_t>(image.height()) + 1 ||
          !std::equal(read_rows_.begin(), read_rows_.end(), window_rows_.begin(),
                      window_rows_.end(), same)) {
        WindowRowsAtOrAfter(read_rows_, image.height(), &window_row_at_);
        window_rows_.assign(read_rows_.begin(), read_rows_.end());
      }
      if (window_at_column_.size() != static_cast<size_t>(image.width()) ||
          window_columns_.size() != read_columns_.size() + 1 ||
          !std::equal(read_columns_.begin(), read_columns_.end(), window_columns_.begin(), same)) {
        window_at_column_.resize(static_cast<size_t>(image.width()));
        int32_t x = 0;
        for (size_t k = 0; k < read_columns_.size(); ++k) {
          const int32_t end = read_columns_[k].end;
          std::fill(window_at_column_.data() + x, window_at_column_.data() + end,
                    static_cast<int16_t>(k));
          x = end;
        }
        std::fill(window_at_column_.data() + x, window_at_column_.data() + image.width(),
                  static_cast<int16_t>(read_columns_.size()));
        // The windows again, then one beginning past every column: a band's window
        // there is found without checking for the end.
        window_columns_.assign(read_columns_.begin(), read_columns_.end());
        window_columns_.push_back({INT32_MAX, INT32_MAX});
      }
    }
    // Every band pixel drawn in the windows lies in one of these rectangles: they are
    // marked for clearing once, not band by band.
    for (const parser::PixelWindow& rows : read_rows_) {
      for (const parser::PixelWindow& columns : read_columns_) {
        image.DrawRect(columns.begin, columns.end, rows.begin, rows.end);
      }
    }
  }
  // In the windows, bands become row events too, written into the window rows as
  // differences: an X band once per Y segment over the segment's rows and the row
  // after it, a Y band once per X segment over its columns and the column after it,
  // the pixels the band-by-band drawing covers there.
  const bool windowed = !read_columns_.empty();
  uint8_t* const pixels = windowed ? image.MarkedRow(0) : nullptr;
  const int32_t stride = image.stride();
  const int32_t w = image.width();
  const int32_t h = image.height();
  bool drawn = false;
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_axis = pass == 0;
    for (const ImageAxisData& axis : x_axis ? x_axes : y_axes) {
      const SlopeTable* t = x_axis ? XTableForSlope(axis.slope) : YTableForSlope(axis.slope);
      if (t == nullptr) continue;
      if (x_axis && windowed) {
        xs += DrawXAxisInWindows(axis, *t, pixels, stride, w, h);
        continue;
      }
      if (!x_axis && windowed) ShapeYSegments(*t, w, stride);
      for (const AxisRun& run : axis.runs) {
        if (run.flag == 2 && skip_weak_slanted_ && axis.slope != 0) continue;
        const int32_t width = run.end - run.start;
        if (width <= 0) continue;
        if (x_axis) {
          ++xs;
          if (differences) {
            AddXBandDifference(*t, run.start, width);
            drawn = true;
          } else if (hooks_.segments) {
            const cvimage::PixelPoint first{run.start, 0};
            const cvimage::PixelPoint second{run.start + t->entry.x2 - t->entry.x1,
                                             image.height() - 1};
            DrawXBandInSegments(image, first, second, width, *t);
          } else {
            DrawXBand(image, {run.start, 0}, width, *t);
          }
        } else {
          ++ys;
          if (differences) {
            AddYBandDifference(*t, run.start, width);
            drawn = true;
          } else if (windowed) {
            // The columns of an X segment and the column after it lie in one column
            // window; a rectangle of equal line span there (one of the slope's
            // column runs) rises at the window row of its first row and falls at that
            // of the row after its last (nothing when both are the same).
            for (const YSegmentShape* columns : column_shapes_) {
              for (const ColumnRun& span : columns->runs) {
                const int32_t ya = std::max(run.start + span.lo, 0);
                const int32_t yb = std::min(run.start + span.hi + width, h);
                if (ya >= yb) continue;
                const int32_t rise = window_row_at_[static_cast<size_t>(ya)];
                const int32_t fall = window_row_at_[static_cast<size_t>(yb)];
                if (rise == fall) continue;
                AddColumnRun<true>(pixels + static_cast<size_t>(rise) * stride, span);
                if (fall >= 0) {
                  AddColumnRun<false>(pixels + static_cast<size_t>(fall) * stride, span);
                }
              }
            }
          } else if (hooks_.segments) {
            const cvimage::PixelPoint first{0, run.start};
            const cvimage::PixelPoint second{image.width() - 1,
                                             run.start + t->entry.y2 - t->entry.y1};
            DrawYBandInSegments(image, first, second, width, *t);
          } else {
            DrawYBand(image, {0, run.start}, width, *t);
          }
        }
      }
    }
  }
  if (drawn) ResolveBandDifference(image);
  // The summing pass may also do FinishTouchImage's normalisation in the segments
  // when nothing is drawn after it (no XYBeams), the image is normalised that way
  // and no two segments of a direction overlap. A call without bands (XYBeams added
  // to an image drawn before) sums nothing: the windows hold counts already.
  bool normalised = false;
  if (windowed && xs + ys > 0) {
    if (band_sum_.size() < static_cast<size_t>(stride)) band_sum_.resize(static_cast<size_t>(stride));
    normalised = normalise && beams.empty() && !hooks_.copy_raw_before_normalise &&
                 reference_image_.width() == w && reference_image_.height() == h &&
                 reference_image_.stride() == stride &&
                 FlagSegmentsApart(window_x_segments_, w, stride, &normalise_columns_,
                                   &flagged_columns_) &&
                 FlagSegmentsApart(window_y_segments_, h, h, &normalise_rows_, &flagged_rows_);
    // The window rows in stretches normalised or not.
    sum_rows_.clear();
    for (const parser::PixelWindow& r : read_rows_) {
      for (int32_t y = r.begin; y < r.end;) {
        const bool flagged = normalised && normalise_rows_[static_cast<size_t>(y)] != 0;
        int32_t end = y + 1;
        while (end < r.end &&
               flagged == (normalised && normalise_rows_[static_cast<size_t>(end)] != 0)) {
          ++end;
        }
        sum_rows_.push_back({y, end, flagged});
        y = end;
      }
    }
    static const SumWindowRowsPass sum_rows =
        foundation::ChooseWide<SumWindowRowsPass>(&SumWindowRowsWide, &SumWindowRows);
    static const SumWindowRowsPass sum_and_normalise_rows =
        foundation::ChooseWide<SumWindowRowsPass>(&SumAndNormaliseWindowRowsWide,
                                                  &SumAndNormaliseWindowRows);
    if (normalised) {
      const WindowNormalise norm{reference_image_.Row(0), normalise_columns_.data()};
      sum_and_normalise_rows(image, sum_rows_, read_columns_, band_sum_.data(), norm);
    } else {
      sum_rows(image, sum_rows_, read_columns_, band_sum_.data(), {});
    }
  }
  read_columns_.clear();
  read_rows_.clear();
  if (x_count) *x_count = xs;
  if (y_count) *y_count = ys;
  for (const touchlib::XYBeam& beam : beams) {
    parser::FillBeamPolygon(image, beam, parser::BeamPixelOp::kIncrement, 128);
  }
  if (xy_count) *xy_count = static_cast<int32_t>(beams.size());
  return normalised;
}

// ---- Clear beams of hardware type 0x07 ----

void CCvScreen::SizeClearBeamTables() {
  for (auto& t : clear_templates_) t.clear();
  if (IsHwType07() == 0) return;
  const ParserGeometry& g = geometry_;
  clear_templates_[0].resize(x_tables_.size());
  clear_templates_[1].resize(y_tables_.size());
  for (size_t i = 0; i < x_tables_.size(); ++i) {
    if (x_tables_[i].valid) clear_templates_[0][i].resize(static_cast<size_t>(g.led_count_x) + 2);
  }
  for (size_t i = 0; i < y_tables_.size(); ++i) {
    if (y_tables_[i].valid) clear_templates_[1][i].resize(static_cast<size_t>(g.led_count_y) + 2);
  }
}

CCvScreen::ClearBeamTemplate* CCvScreen::ClearTemplate(bool x_axis, int32_t slope, int32_t led,
                                                       const std::array<int16_t, 4>& entry) {
  const auto& index = x_axis ? x_slope_index_ : y_slope_index_;
  const auto found = index.find(slope);
  if (found == index.end()) return nullptr;
  auto& per_slope = clear_templates_[x_axis ? 0 : 1];
  if (found->second >= per_slope.size()) return nullptr;
  auto& list = per_slope[found->second];
  const int64_t k = static_cast<int64_t>(led) + 1;
  if (k < 0 || k >= static_cast<int64_t>(list.size())) return nullptr;
  ClearBeamTemplate& t = list[static_cast<size_t>(k)];
  if (t.beam.state == 0) return &t;
  // The LED's beam at the block's slope, from the frame edge the entry names, with
  // its edges at the LED and at the next LED; positions by the axis' pitch and origin.
  const ParserGeometry& g = geometry_;
  const int32_t pitch = x_axis ? g.pitch_x : g.pitch_y;
  const int32_t origin = x_axis ? g.x0 : g.y0;
  const bool from_start = (x_axis ? entry[1] : entry[0]) < 0;
  const int64_t near_led = from_start ? led : static_cast<int64_t>(led) - slope;
  const int64_t far_led = near_led + slope;
  auto position = [&](int64_t l) {
    return static_cast<int32_t>(std::clamp<int64_t>(l * pitch + origin, -32768, 32767));
  };
  const int32_t far_end = x_axis ? g.height - 1 : g.width - 1;
  int32_t* edges[2] = {t.beam.edge_a, t.beam.edge_b};
  for (int e = 0; e < 2; ++e) {
    const int32_t p1 = position(near_led + e);
    const int32_t p2 = position(far_led + e);
    if (x_axis) {
      edges[e][0] = p1, edges[e][1] = 0, edges[e][2] = p2, edges[e][3] = far_end;
    } else {
      edges[e][0] = 0, edges[e][1] = p1, edges[e][2] = far_end, edges[e][3] = p2;
    }
  }
  int32_t* a = t.beam.edge_a;
  int32_t* b = t.beam.edge_b;
  if (a[0] > b[0] || (a[0] == b[0] && a[2] > b[2])) {
    for (int i = 0; i < 4; ++i) std::swap(a[i], b[i]);
  }
  t.beam.axis = x_axis ? 0 : 1;
  t.beam.slope = slope;
  // Per edge, the position across it at each position along it (rows for X beams):
  // the first pixel of the edge's 8-connected line there.
  for (int e = 0; e < 2; ++e) {
    const int32_t* edge = e == 0 ? a : b;
    const std::vector<cvimage::PixelPoint> line =
        cvimage::LinePixels8(touch_image_.ReadView(), {edge[0], edge[1]}, {edge[2], edge[3]});
    std::vector<int32_t>& across = t.across[static_cast<size_t>(e)];
    across.clear();
    if (line.empty()) continue;
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    for (const cvimage::PixelPoint& p : line) {
      const int32_t along = x_axis ? p.y : p.x;
      lo = std::min(lo, along);
      hi = std::max(hi, along);
    }
    t.along_first[static_cast<size_t>(e)] = lo;
    across.assign(static_cast<size_t>(hi - lo) + 1, INT32_MIN);
    for (const cvimage::PixelPoint& p : line) {
      int32_t& v = across[static_cast<size_t>((x_axis ? p.y : p.x) - lo)];
      if (v == INT32_MIN) v = x_axis ? p.x : p.y;
    }
  }
  t.beam.state = 0;
  return &t;
}

void CCvScreen::EraseClearBeams(TouchImage& image, const AxisScanBlock& block) {
  if (block.kind < 0 || block.kind > 3 || image.Empty()) return;
  const bool x_axis = block.kind == 0 || block.kind == 2;
  for (int list = 0; list < 2; ++list) {
    const int count = std::min(RingListCount(block, list), kRingListEntries);
    for (int i = 0; i < count; ++i) {
      const std::array<int16_t, 4> entry = RingListEntry(block, list, i);
      ClearBeamTemplate* t = ClearTemplate(x_axis, block.slope, x_axis ? entry[0] : entry[1], entry);
      if (t != nullptr) parser::FillBeamPolygon(image, t->beam, parser::BeamPixelOp::kClear, 255);
    }
  }
}

void CCvScreen::EraseClearBeamsInSegments(TouchImage& image, const AxisScanBlock& block) {
  if (block.kind < 0 || block.kind > 3 || image.Empty()) return;
  const bool x_axis = block.kind == 0 || block.kind == 2;
  const std::deque<CPointData>& other = x_axis ? y_segments_ : x_segments_;
  const std::deque<CPointData>& own = x_axis ? x_segments_ : y_segments_;
  if (other.empty()) return;
  const int along = x_axis ? 1 : 0;  // the coordinate the other direction's segments cut
  const int across = 1 - along;
  for (const CPointData& segment : other) {
    const int32_t s = segment.start;
    const int32_t e = s + segment.length;
    for (int list = 0; list < 2; ++list) {
      const int count = std::min(RingListCount(block, list), kRingListEntries);
      for (int i = 0; i < count; ++i) {
        const std::array<int16_t, 4> entry = RingListEntry(block, list, i);
        ClearBeamTemplate* t =
            ClearTemplate(x_axis, block.slope, x_axis ? entry[0] : entry[1], entry);
        if (t == nullptr) continue;
        touchlib::XYBeam beam = t->beam;
        int32_t* edges[2] = {beam.edge_a, beam.edge_b};
        auto inside = [&](const int32_t* edge, int32_t v) {
          return std::min(edge[along], edge[along + 2]) < v &&
                 v < std::max(edge[along], edge[along + 2]);
        };
        // The edge's position across at `v`, from its line table.
        auto across_at = [&](int k, int32_t v, int32_t fallback) {
          const std::vector<int32_t>& table = t->across[static_cast<size_t>(k)];
          const int64_t index = static_cast<int64_t>(v) - t->along_first[static_cast<size_t>(k)];
          if (index < 0 || index >= static_cast<int64_t>(table.size())) return fallback;
          const int32_t value = table[static_cast<size_t>(index)];
          return value == INT32_MIN ? fallback : value;
        };
        bool clipped = false;
        for (int end = 0; end < 2; ++end) {
          const int32_t v = end == 0 ? s : e;
          if (!inside(edges[0], v) || !inside(edges[1], v)) continue;
          for (int k = 0; k < 2; ++k) {
            int32_t* edge = edges[k];
            edge[along + 2 * end] = v;
            edge[across + 2 * end] = across_at(k, v, edge[across + 2 * end]);
          }
          clipped = true;
        }
        if (clipped && (beam.edge_a[0] > beam.edge_b[0] ||
                        (beam.edge_a[0] == beam.edge_b[0] && beam.edge_a[2] > beam.edge_b[2]))) {
          for (int c = 0; c < 4; ++c) std::swap(beam.edge_a[c], beam.edge_b[c]);
        }
        const int32_t lo = std::min(beam.edge_a[across], beam.edge_a[across + 2]);
        const int32_t hi = std::max(beam.edge_b[across], beam.edge_b[across + 2]);
        const bool overlaps = std::any_of(own.begin(), own.end(), [&](const CPointData& o) {
          return o.start <= hi && o.start + o.length >= lo;
        });
        if (overlaps) parser::FillBeamPolygon(image, beam, parser::BeamPixelOp::kClear, 255);
      }
    }
  }
}
