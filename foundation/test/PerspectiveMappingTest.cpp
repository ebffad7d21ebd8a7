/*
 * Checks the 4x4 matrix that carries one set of four points onto another. A test passes SetQuads
 * the destination quad first and the source quad second, then examines Result, either element by
 * element or by sending points through MapPoint. Points pair up by index, so both quads must list
 * their corners in the same order. Later tests feed quads without a usable mapping and expect
 * SetQuads to return false and keep the previous matrix.
 */
#include "foundation/PerspectiveMapping.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace foundation_perspective_mapping_test {
namespace {

using foundation::Matrix4;
using foundation::PerspectiveMapping;

// Four x, y pairs placed evenly about (16384, 16384), since (8192 + 24576) / 2 = 16384; the
// scaling test relies on that centre.
constexpr int32_t kTargets[8] = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};

void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected, double tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// Compares mapped corners instead of matrix elements, so it also serves quads whose matrix is not
// known beforehand. The source comes first here, the reverse of SetQuads.
void ExpectMapsOnto(const Matrix4& m, const int32_t source[8], const int32_t destination[8]) {
  for (int i = 0; i < 4; ++i) {
    double x = 0;
    double y = 0;
    PerspectiveMapping::MapPoint(m, source[2 * i], source[2 * i + 1], &x, &y);
    EXPECT_NEAR(x, destination[2 * i], 1e-6) << "point " << i;
    EXPECT_NEAR(y, destination[2 * i + 1], 1e-6) << "point " << i;
  }
}

const Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(PerspectiveMappingTest, EqualQuadsGiveTheIdentity) {
  PerspectiveMapping mapping;
  ExpectMatrixNear(mapping.Result(), kIdentity, 1e-12);  // after Reset
  const int32_t skewed[8] = {1000, 2000, 30000, 500, 31000, 29000, 1500, 32000};
  mapping.SetQuads(skewed, skewed);
  ExpectMatrixNear(mapping.Result(), kIdentity, 1e-9);
  EXPECT_FALSE(mapping.Computing());

  double transform[16];
  foundation::ComputeDefaultScreenTransform(transform);
  ExpectMatrixNear(Matrix4{transform[0], transform[1], transform[2], transform[3], transform[4], transform[5],
                           transform[6], transform[7], transform[8], transform[9], transform[10],
                           transform[11], transform[12], transform[13], transform[14], transform[15]},
                   kIdentity, 1e-12);
}

TEST(PerspectiveMappingTest, AShiftedDestinationIsAPureTranslation) {
  int32_t shifted[8];
  // x sits at even indexes and y at odd ones: the first target (8192, 8192) becomes (8292, 8142).
  // The shift then appears as 100 and -50 in elements 12 and 13.
  for (int i = 0; i < 8; i += 2) {
    shifted[i] = kTargets[i] + 100;
    shifted[i + 1] = kTargets[i + 1] - 50;
  }
  PerspectiveMapping mapping;
  mapping.SetQuads(shifted, kTargets);  // destination first
  ExpectMatrixNear(mapping.Result(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, -50, 0, 1}, 1e-9);
}

TEST(PerspectiveMappingTest, ScalingAboutTheCentreKeepsTheCentre) {
  int32_t scaled[8];
  // Doubles the distance from the centre: 8192 gives 16384 + 2 * -8192 = 0, and 24576 gives 32768.
  for (int i = 0; i < 8; ++i) scaled[i] = 16384 + 2 * (kTargets[i] - 16384);
  PerspectiveMapping mapping;
  mapping.SetQuads(scaled, kTargets);
  double x = 0;
  double y = 0;
  PerspectiveMapping::MapPoint(mapping.Result(), 16384, 16384, &x, &y);
  EXPECT_NEAR(x, 16384, 1e-6);
  EXPECT_NEAR(y, 16384, 1e-6);
  PerspectiveMapping::MapPoint(mapping.Result(), 8192, 8192, &x, &y);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 0, 1e-6);
}

TEST(PerspectiveMappingTest, EachSourcePointLandsOnItsDestinationWhateverTheOrder) {
  // The targets are given in the crossing order top-left, top-right, bottom-left,
  // bottom-right; the measured touches are a general quad in the same order.
  const int32_t measured[8] = {8300, 8000, 24000, 8400, 8100, 25000, 24800, 24300};
  PerspectiveMapping mapping;
  mapping.SetQuads(kTargets, measured);
  ExpectMapsOnto(mapping.Result(), measured, kTargets);
  // Third row and column stay (0, 0, 1, 0).
  const Matrix4& r = mapping.Result();
  // Elements 8 to 11 are the third row; 2, 6 and 14 are the rest of the third column. They are
  // compared exactly, so even a rounding residue fails.
  EXPECT_EQ(r[8], 0);
  EXPECT_EQ(r[9], 0);
  EXPECT_EQ(r[10], 1);
  EXPECT_EQ(r[11], 0);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[14], 0);

  // A perspective (non-affine) destination as well.
  const int32_t keystone[8] = {0, 0, 32768, 0, 4000, 32768, 28768, 32768};
  // The top edge is 32768 wide and the bottom 28768 - 4000 = 24768. Reusing the object also shows
  // that a second call replaces the first result.
  mapping.SetQuads(keystone, measured);
  ExpectMapsOnto(mapping.Result(), measured, keystone);
}

}  // namespace
}  // namespace foundation_perspective_mapping_test

namespace foundation_perspective_mapping_test {
namespace {

// One table row: the quads in SetQuads argument order, and in `usable` the value SetQuads must
// return.
struct QuadCase {
  const char* name;
  std::array<int32_t, 8> destination;
  std::array<int32_t, 8> source;
  bool usable;
};

// kMax - kMin is 4294967295, which does not fit in an int32_t, so rows built from these limits
// need their differences taken in a wider type.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Destination (the stock targets, crossing order) and the calibration's measured touches.
constexpr std::array<int32_t, 8> kStock = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};
constexpr std::array<int32_t, 8> kMeasured = {8000, 8300, 24700, 8100, 8250, 24400, 24500, 24800};

TEST(PerspectiveMappingTest, UnusableQuadsAreRefusedAndTheLastResultStays) {
  const std::vector<QuadCase> cases = {
      {"equal quads", kStock, kStock, true},
      {"shift", {8292, 8142, 24676, 8142, 8292, 24526, 24676, 24526}, kStock, true},
      {"scale about the centre", {0, 0, 32768, 0, 0, 32768, 32768, 32768}, kStock, true},
      {"measured onto the stock quad", kStock, kMeasured, true},
      {"unit-square order", {8192, 8192, 24576, 8192, 24576, 24576, 8192, 24576},
       {8000, 8300, 24700, 8100, 24500, 24800, 8250, 24400}, true},
      {"mirrored x axis", {24576, 8192, 8192, 8192, 24576, 24576, 8192, 24576}, kStock, true},
      {"mirrored both axes", {24576, 24576, 8192, 24576, 24576, 8192, 8192, 8192}, kStock, true},
      {"two coincident source points", kStock, {8192, 8192, 8192, 8192, 8192, 24576, 24576, 24576}, false},
      {"two coincident destination points", {8192, 8192, 24576, 8192, 24576, 8192, 24576, 24576}, kStock,
       false},
      {"three collinear", kStock, {8192, 8192, 16384, 8192, 24576, 8192, 24576, 24576}, false},
      {"all four equal", kStock, {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384}, false},
      {"three nearly collinear", kStock, {8192, 8192, 24576, 8192, 16384, 8200, 24576, 24576}, false},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"int32 limits, degenerate", kStock, {kMin, kMin, kMax, kMax, kMin, kMin, kMax, kMax}, false},
      {"int32 limits onto the stock quad", kStock, {kMin, kMin, kMax, kMin, kMin, kMax, kMax, kMax}, true},
      {"stock quad onto the int32 limits", {kMin, kMin, kMax, kMin, kMin, kMax, kMax, kMax}, kStock, true},
  };
  for (const QuadCase& c : cases) {
    SCOPED_TRACE(c.name);
    PerspectiveMapping mapping;
    // A previous, good result.
    const int32_t shifted[8] = {8292, 8142, 24676, 8142, 8292, 24526, 24676, 24526};
    // This shift is not the identity, so a refusal that reset the mapping can be told from one
    // that kept the result.
    ASSERT_TRUE(mapping.SetQuads(shifted, kTargets));
    const Matrix4 before = mapping.Result();
    EXPECT_EQ(mapping.SetQuads(c.destination.data(), c.source.data()), c.usable);
    EXPECT_FALSE(mapping.Computing());
    if (c.usable) {
      for (double v : mapping.Result()) EXPECT_TRUE(std::isfinite(v));
      for (int i = 0; i < 4; ++i) {
        double x = 0;
        double y = 0;
        PerspectiveMapping::MapPoint(mapping.Result(), c.source[2 * i], c.source[2 * i + 1], &x, &y);
        // One unit of slack leaves room for the rows at the int32 limits, where rounding errors
        // grow with the coordinates.
        EXPECT_LE(std::hypot(x - c.destination[2 * i], y - c.destination[2 * i + 1]), 1.0) << i;
      }
    } else {
      EXPECT_EQ(mapping.Result(), before);
      // The quads stayed as well: recomputing gives the previous result.
      EXPECT_TRUE(mapping.Compute());
      EXPECT_EQ(mapping.Result(), before);
    }
  }
}

TEST(PerspectiveMappingTest, MeasuredTouchesOntoTheStockQuad) {
  PerspectiveMapping mapping;
  ASSERT_TRUE(mapping.SetQuads(kStock.data(), kMeasured.data()));
  for (int i = 0; i < 4; ++i) {
    double x = 0;
    double y = 0;
    PerspectiveMapping::MapPoint(mapping.Result(), kMeasured[2 * i], kMeasured[2 * i + 1], &x, &y);
    EXPECT_NEAR(x, kStock[2 * i], 1e-9) << i;
    EXPECT_NEAR(y, kStock[2 * i + 1], 1e-9) << i;
  }
  double x = 0;
  double y = 0;
  // Four point pairs fix a perspective mapping completely, so an inner point has one right answer:
  // here the centre moves about +172 in x and -128 in y.
  PerspectiveMapping::MapPoint(mapping.Result(), 16384, 16384, &x, &y);
  EXPECT_NEAR(x, 16555.9946, 5e-5);
  EXPECT_NEAR(y, 16255.7011, 5e-5);
}

TEST(PerspectiveMappingTest, APoleInsideTheFrameIsRefused) {
  // A strong keystone whose vanishing line crosses the frame: w' changes sign there.
  const int32_t destination[8] = {0, 0, 32768, 0, 0, 32768, 32768, 32768};
  // The width shrinks from 16384 at y = 8192 to 2000 at y = 9000, so the slanted sides meet near y
  // = 9112. Their images are parallel, so points on that line go to infinity. No three points are
  // collinear, which sets this refusal apart from the table's.
  const int32_t source[8] = {8192, 8192, 24576, 8192, 15000, 9000, 17000, 9000};
  PerspectiveMapping mapping;
  const Matrix4 before = mapping.Result();
  EXPECT_FALSE(mapping.SetQuads(destination, source));
  EXPECT_EQ(mapping.Result(), before);
}

}  // namespace
}  // namespace foundation_perspective_mapping_test
