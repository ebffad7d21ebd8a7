/*
 * Wraps the caller's pixels in a matrix header, lets OpenCV's line iterator step across it, and
 * turns each address it yields back into a position.
 */
#include "tracking/CvImage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/ErrorLogImpl.h"

namespace cvimage {

namespace {

// The header shares the view's pixels without owning them, so it must not outlive them.
cv::Mat AsMat(const ImageView8& image) {
  return cv::Mat(image.height, image.width, CV_8UC1, image.data,
                 static_cast<size_t>(image.stride));
}

}  // namespace

std::vector<PixelPoint> LinePixels8(const ImageView8& image, PixelPoint start, PixelPoint end) {
  std::vector<PixelPoint> pixels;
  // Validity implies a non-zero stride, which the division below needs.
  if (!image.IsValid()) return pixels;
  try {
    const cv::Mat mat = AsMat(image);
    cv::LineIterator it(mat, cv::Point(start.x, start.y), cv::Point(end.x, end.y), 8, false);
    pixels.reserve(static_cast<size_t>(it.count));
    const uint8_t* origin = mat.ptr<uint8_t>(0);
    for (int i = 0; i < it.count; ++i, ++it) {
      // With stride 640, offset 1285 gives x 5, y 2.
      const std::ptrdiff_t offset = *it - origin;
      pixels.push_back(PixelPoint{static_cast<int32_t>(offset % image.stride),
                                  static_cast<int32_t>(offset / image.stride)});
    }
  } catch (const cv::Exception& e) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("line iterator failed: %s\n", e.what());
    // Drops points gathered before a throw, so no partial line is returned.
    pixels.clear();
  }
  return pixels;
}

}  // namespace cvimage
