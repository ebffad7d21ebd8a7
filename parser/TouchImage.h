// The parser's 8-bit, single-channel images and the per-slope beam tables.
//
// An image is W x H pixels whose rows are W rounded up to a multiple of 4 bytes apart
// (the layout the Y line span tables index by stride column). Band drawing works on
// the precomputed line of each slope: per image row (X slopes) or per stride column
// (Y slopes) the smallest and largest offset of the line's pixels from its first
// pixel, so every covered pixel is touched once per band.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "records/PointData.h"
#include "tracking/CvImage.h"

namespace parser {

class TouchImage {
 public:
  // Creates a cleared W x H image; a size of 0 or less (or above the limits the
  // caller checks) gives an empty image.
  void Create(int32_t width, int32_t height);
  void Release();
  void Clear();
  bool Empty() const { return pixels_.empty(); }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  // The writable accessors cannot tell what their caller changes, so the next Clear()
  // clears the whole image; the hot drawing paths write through DrawRow() instead.
  uint8_t* Row(int32_t y) {
    all_dirty_ = true;
    return pixels_.data() + static_cast<size_t>(y) * stride_;
  }
  const uint8_t* Row(int32_t y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  uint8_t At(int32_t x, int32_t y) const { return Row(y)[x]; }
  std::vector<uint8_t>& pixels() {
    all_dirty_ = true;
    return pixels_;
  }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  cvimage::ImageView8 View() {
    all_dirty_ = true;
    return {pixels_.data(), width_, height_, stride_};
  }
  // A view for readers only (contour search, line walks): nothing may be written
  // through it.
  cvimage::ImageView8 ReadView() const {
    return {const_cast<uint8_t*>(pixels_.data()), width_, height_, stride_};
  }
  // Row y for writing pixels [x_begin, x_end) only (0 <= x_begin < x_end <= stride).
  uint8_t* DrawRow(int32_t y, int32_t x_begin, int32_t x_end) {
    return DrawRect(x_begin, x_end, y, y + 1);
  }
  // Row y for writing only inside rectangles that DrawRect() was asked for since the
  // last Clear(): nothing more is marked for clearing.
  uint8_t* MarkedRow(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  // The same for the rectangle [x_begin, x_end) x [y_begin, y_end) (y_begin < y_end):
  // row y_begin, the further rows stride() bytes apart.
  // DrawRect() for a rectangle that is often inside one marked before: then it is not
  // kept a second time.
  uint8_t* MarkRectOnce(int32_t x_begin, int32_t x_end, int32_t y_begin, int32_t y_end) {
    for (const DirtyRect& r : dirty_rects_) {
      if (r.x_begin <= x_begin && x_end <= r.x_end && r.y_begin <= y_begin && y_end <= r.y_end) {
        return pixels_.data() + static_cast<size_t>(y_begin) * stride_;
      }
    }
    return DrawRect(x_begin, x_end, y_begin, y_end);
  }
  uint8_t* DrawRect(int32_t x_begin, int32_t x_end, int32_t y_begin, int32_t y_end) {
    if (dirty_rects_.size() < kDirtyRects) {
      dirty_rects_.push_back({x_begin, x_end, y_begin, y_end});
    } else {
      MarkBlocks(x_begin, x_end, y_begin, y_end);
    }
    return pixels_.data() + static_cast<size_t>(y_begin) * stride_;
  }

  // A rectangle [x_begin, x_end) x [y_begin, y_end) marked for clearing.
  struct DirtyRect {
    int32_t x_begin;
    int32_t x_end;
    int32_t y_begin;
    int32_t y_end;
  };

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  void MarkBlocks(int32_t x_begin, int32_t x_end, int32_t y_begin, int32_t y_end) {
    const uint32_t first = static_cast<uint32_t>(x_begin) >> dirty_shift_;
    const uint32_t last = static_cast<uint32_t>(x_end - 1) >> dirty_shift_;
    const uint64_t mask = (~uint64_t{0} >> (63 - last)) & (~uint64_t{0} << first);
    for (int32_t y = y_begin; y < y_end; ++y) dirty_[static_cast<size_t>(y)] |= mask;
    any_dirty_blocks_ = true;
  }

  static constexpr size_t kDirtyRects = 128;

  std::vector<uint8_t> pixels_;
  // What Clear() has to clear: everything once a writable accessor was handed out;
  // otherwise the first kDirtyRects rectangles passed to DrawRect() since the last
  // Clear() exactly, and beyond them per row one bit per block of 2^dirty_shift_
  // columns. Clearing what a sparse frame drew is much cheaper than clearing the
  // whole image every frame.
  std::vector<DirtyRect> dirty_rects_;
  std::vector<uint64_t> dirty_;
  uint32_t dirty_shift_ = 5;
  bool any_dirty_blocks_ = false;
  bool all_dirty_ = false;
};

// A slope's beam: from (x1, y1) at the LED side to (x2, y2) at the receiver side.
struct BeamEntry {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
  int32_t width = 0;
  bool operator==(const BeamEntry&) const = default;
};

// The tables of one accepted slope.
struct SlopeTable {
  bool valid = false;
  int32_t slope = 0;
  int32_t sign = 1;
  BeamEntry entry;
  double tangent = 0;
  // Pointer increments of the 8-connected line, one per pixel step.
  std::vector<int32_t> steps;
  // Per row (X) or stride column (Y): index of the first step there and the pixel's
  // offset from the line's first pixel (across the axis); -1 for lines not reaching it.
  std::vector<int32_t> row_first_step;
  std::vector<int32_t> row_offset;
  // Per row (X) or stride column (Y): smallest offset in the low 16 bits and largest
  // in the high 16 bits, both signed; 0 where the line does not reach.
  std::vector<uint32_t> spans;
  // Whether the line reaches each row/column (the span 0 is ambiguous on its own).
  std::vector<uint8_t> reached;
  // The reached rows (X) or columns (Y) grouped into maximal ranges [begin, end) of
  // equal span, in order: what whole-band drawing walks instead of single rows.
  struct SpanRun {
    int32_t begin = 0;
    int32_t end = 0;
    int32_t lo = 0;
    int32_t hi = 0;
  };
  std::vector<SpanRun> runs;
  // Per row (X) or stride column (Y): the index in `runs` of the first run ending
  // after it (runs.size() past the last).
  std::vector<int32_t> run_at;
};

// Builds the line steps, row table (when `with_rows`) and the span table of the line
// from (x1, y1) to (x2, y2). `along_x` is true for X slopes (spans per row, offsets
// in x), false for Y slopes (spans per stride column, offsets in y).
void BuildLineTables(TouchImage& image, const BeamEntry& entry, bool along_x, bool with_rows,
                     SlopeTable* table);

// Adds 1 to every pixel of the band of `width` pixels whose left edge follows the
// slope's line shifted to start at `first_x` on row 0. Rows [row_begin, row_end) only.
// Pixels outside the image are skipped.
void DrawXBandRows(TouchImage& image, int32_t first_x, int32_t width, const SlopeTable& table,
                   int32_t row_begin, int32_t row_end);
// The same for a Y band starting at `first_y` in column 0, columns [begin, end).
void DrawYBandColumns(TouchImage& image, int32_t first_y, int32_t width,
                      const SlopeTable& table, int32_t column_begin, int32_t column_end);

// A stretch [begin, end) of columns or rows.
struct PixelWindow {
  int32_t begin = 0;
  int32_t end = 0;
};
// A stretch [begin, end) of window rows, normalised while they are summed or not.
struct WindowRowStretch {
  int32_t begin = 0;
  int32_t end = 0;
  bool normalise = false;
};
// The windows of `segments` grown by `margin` pixels on either side and clipped to
// [0, size), joined where they meet: sorted, disjoint, none empty.
void SegmentWindows(const std::deque<CPointData>& segments, int32_t margin, int32_t size,
                    std::vector<PixelWindow>* windows);
// DrawXBandRows limited to the columns of `columns` (sorted, disjoint windows), and
// DrawYBandColumns limited to the rows of `rows`: each pixel inside the windows is
// drawn exactly as the unlimited call draws it, and none outside them. With
// `marked`, the caller has already passed every pixel the call may draw to
// TouchImage::DrawRect(), and the call marks nothing itself.
void DrawXBandRowsIn(TouchImage& image, int32_t first_x, int32_t width, const SlopeTable& table,
                     int32_t row_begin, int32_t row_end, const std::vector<PixelWindow>& columns,
                     bool marked = false);
void DrawYBandColumnsIn(TouchImage& image, int32_t first_y, int32_t width,
                        const SlopeTable& table, int32_t column_begin, int32_t column_end,
                        const std::vector<PixelWindow>& rows, bool marked = false);

// Every pixel p becomes (reference - p) & 0x40 (8-bit wrapping arithmetic).
void NormaliseTouchImage(TouchImage& image, const TouchImage& reference);
// The same inside every rectangle X segment x Y segment only.
void NormaliseTouchImageInSegments(TouchImage& image, const TouchImage& reference,
                                   const std::deque<CPointData>& x_segments,
                                   const std::deque<CPointData>& y_segments);
void ClearTouchImage(TouchImage& image);

// Merges neighbouring segments closer than `distance` pixels, in place.
void MergeSegments(std::deque<CPointData>& segments, int32_t distance);

}  // namespace parser
