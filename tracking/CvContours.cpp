#include "tracking/CvContours.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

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

// What the contour search of one thread keeps between calls: the region copied with a
// border of zeros (the search marks the pixels it follows) and the search's storage,
// emptied before each search.
class ContourScratch {
 public:
  ContourScratch() = default;
  ContourScratch(const ContourScratch&) = delete;
  ContourScratch& operator=(const ContourScratch&) = delete;
  ~ContourScratch() {
    if (storage_ != nullptr) cvReleaseMemStorage(&storage_);
  }
  std::vector<uint8_t>& pixels() { return pixels_; }
  CvMemStorage* storage() {
    if (storage_ == nullptr) {
      storage_ = cvCreateMemStorage(0);
    } else {
      cvClearMemStorage(storage_);
    }
    return storage_;
  }

 private:
  std::vector<uint8_t> pixels_;
  CvMemStorage* storage_ = nullptr;
};

ContourScratch& ThreadScratch() {
  thread_local ContourScratch scratch;
  return scratch;
}

// Whether any of the `n` bytes at `p` is non-zero, eight bytes at a time.
bool AnySet(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t a, b, c, d;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    std::memcpy(&c, p + i + 16, 8);
    std::memcpy(&d, p + i + 24, 8);
    if ((a | b | c | d) != 0) return true;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t a;
    std::memcpy(&a, p + i, 8);
    if (a != 0) return true;
  }
  for (; i < n; ++i) {
    if (p[i] != 0) return true;
  }
  return false;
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
    any = AnySet(image.data + y * image.stride + x0, static_cast<size_t>(x1 - x0));
  }
  if (!any) return true;
  try {
    // The search as the library's vector form runs it (the region copied with a border
    // of one zero pixel, the outer contours only, simple chains, the first contour the
    // head of the list), on a copy and a storage kept by this thread, and each contour
    // copied once straight into its place: the same contours in the same order,
    // without allocating per search.
    const int32_t w = static_cast<int32_t>(x1 - x0);
    const int32_t h = static_cast<int32_t>(y1 - y0);
    const size_t step = static_cast<size_t>(w) + 2;
    ContourScratch& scratch = ThreadScratch();
    std::vector<uint8_t>& copy = scratch.pixels();
    // Only the border is zeroed: every other byte is copied from the region.
    copy.resize(step * (static_cast<size_t>(h) + 2));
    std::memset(copy.data(), 0, step);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = copy.data() + (static_cast<size_t>(y) + 1) * step;
      row[0] = 0;
      std::memcpy(row + 1, image.data + (y0 + y) * static_cast<int64_t>(image.stride) + x0,
                  static_cast<size_t>(w));
      row[step - 1] = 0;
    }
    std::memset(copy.data() + (static_cast<size_t>(h) + 1) * step, 0, step);
    CvMat bordered = cvMat(h + 2, w + 2, CV_8UC1, copy.data());
    bordered.step = static_cast<int>(step);
    CvSeq* first = nullptr;
    cvFindContours(&bordered, scratch.storage(), &first, sizeof(CvContour), CV_RETR_EXTERNAL,
                   CV_CHAIN_APPROX_SIMPLE, cvPoint(x0 - 1, y0 - 1));
    size_t count = 0;
    for (CvSeq* c = first; c != nullptr; c = c->h_next) ++count;
    contours.resize(count);
    size_t i = 0;
    for (CvSeq* c = first; c != nullptr; c = c->h_next, ++i) {
      contours[i].resize(static_cast<size_t>(c->total));
      if (c->total > 0) cvCvtSeqToArray(c, contours[i].data(), CV_WHOLE_SEQ);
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
