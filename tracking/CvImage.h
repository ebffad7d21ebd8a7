// The tracker's small adapter over OpenCV 4 (core and imgproc).
//
// Images travel through the tracker as a view of 8-bit, single-channel pixels with a
// row stride that may be larger than the width (the layout the parser's images have).
// OpenCV types stay inside the adapter's source: callers see plain records, and no
// OpenCV exception leaves it. Later stages add their operations here (contours,
// thresholds, image arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvimage {

// A view of pixels owned by someone else. Row y starts at data + y * stride.
struct ImageView8 {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes per row, at least width

  bool IsValid() const {
    return data != nullptr && width > 0 && height > 0 && stride >= width;
  }
};

struct PixelPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// The pixels of the 8-connected digital line from `start` to `end` (OpenCV's line
// iterator, not forced left to right), clipped to the image, in the order the
// iterator visits them. A pixel's position is its offset in the image data: y is the
// offset divided by the row stride and x the remainder, so a line that runs into the
// padding of a row reports positions beyond the width. Pixel values are not read.
// An invalid view (or an OpenCV failure, which is logged) gives an empty list.
std::vector<PixelPoint> LinePixels8(const ImageView8& image, PixelPoint start, PixelPoint end);

}  // namespace cvimage
