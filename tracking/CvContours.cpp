#include "tracking/CvContours.h"

#include <algorithm>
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

void LogCvError(const char* what, const char* message) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s failed in the image library: %s\n", what, message);
}

}  // namespace

bool FindOuterContours(const ImageView8& image, const PixelRect& roi,
                       std::vector<Contour>& contours) {
  contours.clear();
  if (!image.IsValid()) return true;
  const int32_t x0 = std::clamp(roi.x, 0, image.width);
  const int32_t y0 = std::clamp(roi.y, 0, image.height);
  const int64_t x1 = std::clamp<int64_t>(int64_t{roi.x} + roi.width, x0, image.width);
  const int64_t y1 = std::clamp<int64_t>(int64_t{roi.y} + roi.height, y0, image.height);
  if (x1 <= x0 || y1 <= y0) return true;
  // A region without a set pixel has no contour: skip the search's fixed cost.
  bool any = false;
  for (int64_t y = y0; y < y1 && !any; ++y) {
    const uint8_t* row = image.data + y * image.stride;
    any = std::any_of(row + x0, row + x1, [](uint8_t v) { return v != 0; });
  }
  if (!any) return true;
  try {
    const cv::Mat whole(image.height, image.width, CV_8UC1, image.data,
                        static_cast<size_t>(image.stride));
    const cv::Mat region =
        whole(cv::Rect(x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
    // Only the outer contours are searched for: the same contours, in the same order,
    // as the top level of the whole tree, without tracing the holes.
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(region, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(x0, y0));
    contours.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      contours[i].resize(found[i].size());
      std::memcpy(static_cast<void*>(contours[i].data()), found[i].data(),
                  found[i].size() * sizeof(PixelPoint));
    }
  } catch (const std::exception& e) {
    contours.clear();
    LogCvError("contour search", e.what());
    return false;
  }
  return true;
}

Box2D MinAreaBox(const Contour& contour) {
  Box2D box;
  if (contour.empty()) return box;
  try {
    const cv::RotatedRect r = cv::minAreaRect(ToCv(contour));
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
