// A small owned 8-bit image with drawing helpers for the blob stage tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tracking/CvImage.h"

namespace blobtest {

struct TestImage {
  TestImage(int32_t w, int32_t h, int32_t stride_pad = 0)
      : width(w), height(h), stride(w + stride_pad),
        pixels(static_cast<size_t>((w + stride_pad) * h), 0) {}

  cvimage::ImageView8 View() { return {pixels.data(), width, height, stride}; }
  void Set(int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y * stride + x)] = 255;
  }
  // Pixels left..right-1 x top..bottom-1.
  void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = left; x < right; ++x) Set(x, y);
  }
  void FillDisc(double cx, double cy, double r) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y);
  }
  // A rectangle of `length` x `breadth` whose long side points `degrees` from the x
  // axis (towards +y, image rows growing downwards).
  void FillRotatedRect(double cx, double cy, double length, double breadth, double degrees) {
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const double u = (x - cx) * c + (y - cy) * s;
        const double v = -(x - cx) * s + (y - cy) * c;
        if (std::fabs(u) <= length / 2 && std::fabs(v) <= breadth / 2) Set(x, y);
      }
    }
  }

  int32_t width;
  int32_t height;
  int32_t stride;
  std::vector<uint8_t> pixels;
};

}  // namespace blobtest
