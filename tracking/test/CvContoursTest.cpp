#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "tracking/CvContours.h"
#include "tracking/test/BlobImageSupport.h"

namespace tracking_cv_contours_test {
namespace {

using blobtest::TestImage;

// The library's own vector form of the search, on the same region: what the adapter
// must give point for point and in the same order.
std::vector<cvimage::Contour> LibraryContours(TestImage& image, const cvimage::PixelRect& r) {
  const cv::Mat whole(image.height, image.width, CV_8UC1, image.pixels.data(),
                      static_cast<size_t>(image.stride));
  std::vector<std::vector<cv::Point>> found;
  cv::findContours(whole(cv::Rect(r.x, r.y, r.width, r.height)), found, cv::RETR_EXTERNAL,
                   cv::CHAIN_APPROX_SIMPLE, cv::Point(r.x, r.y));
  std::vector<cvimage::Contour> out;
  for (const auto& c : found) {
    cvimage::Contour contour;
    for (const cv::Point& p : c) contour.push_back({p.x, p.y});
    out.push_back(contour);
  }
  return out;
}

// The hull the library's hull search gives for the integer points, and the box its
// minimum-area rectangle gives, turned into the adapter's angle range: ConvexHull and
// MinAreaBox must give them bit for bit.
void ExpectLibraryBox(const cvimage::Contour& contour) {
  std::vector<cv::Point> points;
  for (const cvimage::PixelPoint& p : contour) points.emplace_back(p.x, p.y);
  std::vector<cv::Point> library_hull;
  cv::convexHull(points, library_hull, false, true);
  cvimage::Contour hull;
  cvimage::ConvexHull(contour, hull);
  ASSERT_EQ(hull.size(), library_hull.size()) << contour.size() << " points";
  for (size_t i = 0; i < hull.size(); ++i) {
    EXPECT_EQ(hull[i].x, library_hull[i].x) << "hull point " << i;
    EXPECT_EQ(hull[i].y, library_hull[i].y) << "hull point " << i;
  }
  const cv::RotatedRect r = cv::minAreaRect(points);
  float w = r.size.width, h = r.size.height, a = r.angle;
  while (a >= 0.0f) std::swap(w, h), a -= 90.0f;
  while (a < -90.0f) std::swap(w, h), a += 90.0f;
  const cvimage::Box2D box = cvimage::MinAreaBox(contour);
  const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  EXPECT_EQ(bits(box.center_x), bits(r.center.x)) << contour.size() << " points";
  EXPECT_EQ(bits(box.center_y), bits(r.center.y));
  EXPECT_EQ(bits(box.width), bits(w));
  EXPECT_EQ(bits(box.height), bits(h));
  EXPECT_EQ(bits(box.angle), bits(a));
}

// Random scenes (specks, discs, rings with something inside, shapes cut by the region's
// edges) in random regions of a padded image: the adapter's contours equal the
// library's, and a second search in the same thread (reusing its buffers) too.
TEST(CvContoursTest, OuterContoursMatchTheLibraryPointForPoint) {
  std::mt19937 rng(12345);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    TestImage image(uniform(1, 70), uniform(1, 50), uniform(0, 5));
    const int kind = round % 3;
    if (kind == 0) {  // specks of every density
      const int density = uniform(1, 9);
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          if (uniform(0, 9) < density) image.Set(x, y);
    } else {  // discs and rings, some holding further discs
      for (int n = uniform(1, 8); n > 0; --n) {
        const double cx = uniform(-5, image.width + 5), cy = uniform(-5, image.height + 5);
        const double r = uniform(0, 12);
        image.FillDisc(cx, cy, r);
        if (kind == 2 && r > 4) {
          for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
              if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= (r - 2) * (r - 2))
                image.pixels[static_cast<size_t>(y * image.stride + x)] = 0;
          image.FillDisc(cx, cy, r / 4);
        }
      }
      for (int n = uniform(0, 5); n > 0; --n) image.Set(uniform(0, 80), uniform(0, 60));
    }
    cvimage::PixelRect roi;
    roi.x = uniform(0, image.width - 1);
    roi.y = uniform(0, image.height - 1);
    roi.width = uniform(1, image.width - roi.x);
    roi.height = uniform(1, image.height - roi.y);
    if (round % 5 == 0) roi = {0, 0, image.width, image.height};
    const std::vector<cvimage::Contour> expected = LibraryContours(image, roi);
    for (int again = 0; again < 2; ++again) {
      std::vector<cvimage::Contour> contours(3);  // what a previous search left
      ASSERT_TRUE(cvimage::FindOuterContours(image.View(), roi, contours));
      ASSERT_EQ(contours.size(), expected.size()) << "round " << round;
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(contours[i].size(), expected[i].size()) << "round " << round << " contour " << i;
        for (size_t k = 0; k < expected[i].size(); ++k) {
          ASSERT_EQ(contours[i][k].x, expected[i][k].x) << "round " << round;
          ASSERT_EQ(contours[i][k].y, expected[i][k].y) << "round " << round;
        }
      }
    }
    compared += expected.size() > 1 ? 1 : 0;
    for (const cvimage::Contour& c : expected) ExpectLibraryBox(c);
  }
  EXPECT_GT(compared, 100);  // most scenes held several contours
}

// Point lists beyond contours: repeated points, points on one line, one or two
// points, image-sized positions; the box equals the library's for each.
TEST(CvContoursTest, HullAndMinAreaBoxMatchTheLibraryBitForBit) {
  std::mt19937 rng(777);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 5000; ++round) {
    cvimage::Contour points;
    const int n = uniform(1, 40);
    const int span = round / 4 % 2 == 0 ? 12 : 1200;
    const int kind = round % 5;
    SCOPED_TRACE(testing::Message() << "kind " << kind << " span " << span);
    for (int i = 0; i < n; ++i) {
      const int t = uniform(0, span);
      if (kind == 0) {
        points.push_back({uniform(0, span), uniform(0, span)});
      } else if (kind == 1) {  // one line, some points repeated
        points.push_back({t, 3 * t / 2 + 7});
        if (i % 3 == 0) points.push_back(points.back());
      } else if (kind == 2) {  // few distinct points, many repeats
        points.push_back({uniform(0, 2) * span / 2, uniform(0, 2) * span / 2});
      } else if (kind == 3) {  // a thin band
        points.push_back({t, t + uniform(0, 1)});
      } else {  // a rounded disc's outline anywhere in a large image
        const double a = 2 * M_PI * i / n;
        const int r = uniform(1, 12);
        points.push_back({span / 2 + static_cast<int>(std::lround(r * std::cos(a))),
                          span / 3 + static_cast<int>(std::lround(r * std::sin(a)))});
      }
    }
    ExpectLibraryBox(points);
  }
}

// Convex polygons given as their corners in order (the usual contour of a touch),
// walked either way round and from every corner, and lists that only nearly are one: a
// straight corner, a repeated corner, a star, the polygon walked round twice. The hull
// and the box equal the library's for each.
TEST(CvContoursTest, ConvexPolygonListsMatchTheLibrary) {
  std::mt19937 rng(4242);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 400; ++round) {
    const int span = round % 2 == 0 ? 10 : 900;
    std::vector<cv::Point> cloud;
    for (int n = uniform(3, 30); n > 0; --n) cloud.emplace_back(uniform(0, span), uniform(0, span));
    std::vector<cv::Point> corners;
    cv::convexHull(cloud, corners, false, true);
    if (corners.size() < 3) continue;
    cvimage::Contour polygon;
    for (const cv::Point& p : corners) polygon.push_back({p.x + span, p.y + 2 * span});
    const size_t n = polygon.size();
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " corners");
    for (bool backwards : {false, true}) {
      cvimage::Contour walked = polygon;
      if (backwards) std::reverse(walked.begin(), walked.end());
      for (size_t start = 0; start < n; ++start) {
        const auto split = walked.begin() + static_cast<ptrdiff_t>(start);
        cvimage::Contour rotated(split, walked.end());
        rotated.insert(rotated.end(), walked.begin(), split);
        ExpectLibraryBox(rotated);
      }
    }
    cvimage::Contour straight = polygon;  // a point halfway along an edge
    const cvimage::PixelPoint a = polygon[0], b = polygon[1];
    if ((a.x + b.x) % 2 == 0 && (a.y + b.y) % 2 == 0) {
      straight.insert(straight.begin() + 1, {(a.x + b.x) / 2, (a.y + b.y) / 2});
      ExpectLibraryBox(straight);
    }
    cvimage::Contour repeated = polygon;
    repeated.insert(repeated.begin() + static_cast<ptrdiff_t>(uniform(0, static_cast<int>(n) - 1)),
                    polygon[0]);
    ExpectLibraryBox(repeated);
    cvimage::Contour twice = polygon;
    twice.insert(twice.end(), polygon.begin(), polygon.end());
    ExpectLibraryBox(twice);
    if (n >= 5) {  // every second corner: a star for five corners and more
      cvimage::Contour star;
      for (size_t k = 0, i = 0; k < n; ++k, i = (i + 2) % n) star.push_back(polygon[i]);
      ExpectLibraryBox(star);
    }
  }
}

// Boxes of one shape are shared between contours of that shape anywhere: the same
// point lists moved about the image (and far beyond, where float positions are no
// longer exact and nothing may be shared), checked again and again in turn, equal the
// library's boxes at every place.
TEST(CvContoursTest, MovedShapesKeepTheLibraryBox) {
  std::mt19937 rng(99);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<cvimage::Contour> shapes;
  for (int k = 0; k < 40; ++k) {
    cvimage::Contour shape;
    const int reach = k % 4 == 3 ? 200 : 9;  // some wider than a shared shape may be
    for (int n = uniform(1, k % 5 == 4 ? 24 : 12); n > 0; --n) {
      shape.push_back({uniform(0, reach), uniform(0, reach)});
    }
    shapes.push_back(shape);
  }
  const int offsets[][2] = {{0, 0}, {17, 3}, {-40, 250}, {1000, -7}, {4100000, 12}, {3, 20000001}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& offset : offsets) {
      for (const cvimage::Contour& shape : shapes) {
        cvimage::Contour moved = shape;
        for (cvimage::PixelPoint& p : moved) p = {p.x + offset[0], p.y + offset[1]};
        SCOPED_TRACE(testing::Message() << "offset " << offset[0] << "," << offset[1]);
        ExpectLibraryBox(moved);
      }
    }
  }
}

// Shapes where a border follower goes wrong most easily, each searched in the whole
// image and in regions cutting it: the points, their order, the start points and the
// order of the contours equal the library's. '#' is a set pixel; other non-zero
// values count as set too ('5' is stored as 5).
struct ShapeCase {
  const char* name;
  std::vector<const char*> rows;
};

TestImage Draw(const ShapeCase& shape, int32_t pad) {
  const int32_t h = static_cast<int32_t>(shape.rows.size());
  const int32_t w = static_cast<int32_t>(std::string(shape.rows[0]).size());
  TestImage image(w, h, pad);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const char c = shape.rows[static_cast<size_t>(y)][x];
      if (c == '#') image.Set(x, y);
      if (c >= '1' && c <= '9') image.pixels[static_cast<size_t>(y * image.stride + x)] = 5;
    }
  return image;
}

TEST(CvContoursTest, ShapeTableMatchesTheLibrary) {
  const std::vector<ShapeCase> shapes = {
      {"one pixel", {"....", ".#..", "...."}},
      {"one pixel in the corner", {"#..", "...", "..."}},
      {"whole image", {"###", "###"}},
      {"one row", {"#####"}},
      {"one column", {"#", "#", "#"}},
      {"horizontal line", {".......", ".#####.", "......."}},
      {"vertical line", {"...", ".#.", ".#.", ".#.", "..."}},
      {"diagonal line", {"#....", ".#...", "..#..", "...#.", "....#"}},
      {"anti-diagonal line", {"....#", "...#.", "..#..", ".#...", "#...."}},
      {"diagonal touching blocks", {"##...", "##...", "..##.", "..##.", "....#"}},
      {"corner-touching pixels", {".#.#.", "#.#.#", ".#.#.", "#.#.#"}},
      {"ring with a hole", {"######", "#....#", "#....#", "######"}},
      {"ring holding an island", {"#######", "#.....#", "#.###.#", "#.....#", "#######"}},
      {"island in a hole touching it diagonally",
       {"#####.", "#...#.", "#.#.#.", "#..#..", "#####."}},
      {"ring and a region right of it", {"####..#", "#..#..#", "####..#"}},
      {"two rings side by side", {"###.###", "#.#.#.#", "###.###"}},
      {"ring open at the bottom", {"#####", "#...#", "#...#", "#.#.#"}},
      {"nested rings", {"#########", "#.......#", "#.#####.#", "#.#...#.#", "#.#.#.#.#",
                        "#.#...#.#", "#.#####.#", "#.......#", "#########"}},
      {"comb", {"#.#.#.#", "#.#.#.#", "#######"}},
      {"upside-down comb", {"#######", "#.#.#.#", "#.#.#.#"}},
      {"spiral", {"#######", "......#", "#####.#", "#...#.#", "#.###.#", "#.....#", "#######"}},
      {"regions on every image border", {"#..#..#", ".......", "#.....#", ".......", "#..#..#"}},
      {"several regions", {"##..#...##", "##......#.", "...###....", "...#.#..##", "...###..##"}},
      {"values other than 255", {"555..", "5.5..", "555.1"}},
      {"cross", {"..#..", "..#..", "#####", "..#..", "..#.."}},
      {"thin zigzag", {"#.#.#", ".#.#.", "#.#.#"}},
  };
  for (const ShapeCase& shape : shapes) {
    for (int32_t pad : {0, 3}) {
      TestImage image = Draw(shape, pad);
      std::vector<cvimage::PixelRect> rois = {{0, 0, image.width, image.height}};
      // Every region cutting the shape (the ROI border crosses regions), including
      // ones reaching past the image.
      for (int32_t y0 = 0; y0 < image.height; ++y0)
        for (int32_t x0 = 0; x0 < image.width; ++x0)
          for (int32_t y1 = y0 + 1; y1 <= image.height; ++y1)
            for (int32_t x1 = x0 + 1; x1 <= image.width; ++x1) rois.push_back({x0, y0, x1 - x0, y1 - y0});
      std::vector<cvimage::Contour> contours;
      for (const cvimage::PixelRect& roi : rois) {
        const std::vector<cvimage::Contour> expected = LibraryContours(image, roi);
        ASSERT_TRUE(cvimage::FindOuterContours(image.View(), roi, contours));
        ASSERT_EQ(contours, expected) << shape.name << " in " << roi.x << "," << roi.y << " "
                                      << roi.width << "x" << roi.height;
        for (const cvimage::Contour& c : expected) ExpectLibraryBox(c);
      }
      // A region reaching past the image is clipped to it.
      const cvimage::PixelRect wide{-2, -3, image.width + 9, image.height + 7};
      ASSERT_TRUE(cvimage::FindOuterContours(image.View(), wide, contours));
      EXPECT_EQ(contours, LibraryContours(image, {0, 0, image.width, image.height})) << shape.name;
    }
  }
  // Nothing set, an empty region, an invalid image: no contour, and what the vector
  // held before is gone.
  TestImage blank(6, 4);
  std::vector<cvimage::Contour> contours(2, cvimage::Contour(3));
  EXPECT_TRUE(cvimage::FindOuterContours(blank.View(), {0, 0, 6, 4}, contours));
  EXPECT_TRUE(contours.empty());
  blank.Set(2, 2);
  contours.assign(2, cvimage::Contour(3));
  EXPECT_TRUE(cvimage::FindOuterContours(blank.View(), {3, 0, 0, 4}, contours));
  EXPECT_TRUE(contours.empty());
  contours.assign(2, cvimage::Contour(3));
  EXPECT_TRUE(cvimage::FindOuterContours(cvimage::ImageView8{}, {0, 0, 6, 4}, contours));
  EXPECT_TRUE(contours.empty());
}

}  // namespace
}  // namespace tracking_cv_contours_test
