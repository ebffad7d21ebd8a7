// Blending, merging and cutting blobs.
#include "tracking/BlobArithmetic.h"

#include <gtest/gtest.h>

#include "tracking/test/TrackerTestSupport.h"

namespace tracking_blob_arithmetic_test {
namespace {

using touchlib::CBlob;
using trackertest::BlobAt;

// Checks the blob arithmetic on small boxes whose results can be worked out by hand. Blending
// weights the positions and rects of two blobs, while merging and averaging rebuild a blob from
// the extent its inputs cover. Cutting goes the other way, dividing one box into two, and the
// nearness tests compare box gaps and point distances with a limit. Each test builds its own
// blobs, mostly 10 x 10 boxes centred on the given point, so none depends on another.
TEST(BlobArithmeticTest, InterpolateBlendsFieldsAndCombinesFlags) {
  CBlob a = BlobAt(10, 10);
  CBlob b = BlobAt(20, 30);
  a.contour_indices = {1};
  b.contour_indices = {2, 3};
  a.state = 1;
  a.retrieved = 1;
  b.retrieved = 0;
  a.class_byte = 7;
  CBlob out;
  touchlib::InterpolateBlobs(out, a, 0.5f, b, 0.5f);
  EXPECT_FLOAT_EQ(out.x, 15.0f);
  EXPECT_FLOAT_EQ(out.y, 20.0f);
  EXPECT_FLOAT_EQ(out.area, 100.0f);
  EXPECT_EQ(out.contour_indices, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(out.state, 1);
  EXPECT_EQ(out.retrieved, 0);
  EXPECT_EQ(out.class_byte, 0xFF);  // not blended: the default
  EXPECT_EQ(out.rect_left, 10);
  EXPECT_EQ(out.rect_top, 15);
  EXPECT_EQ(out.rect_right, 20);
  EXPECT_EQ(out.rect_bottom, 25);
}

TEST(BlobArithmeticTest, MergeOfOneBlobFollowsItsRect) {
  CBlob b = BlobAt(10, 10);
  b.rect_left = 0;
  b.rect_right = 30;  // the rect no longer matches the box
  b.centroid_x = 3;
  b.angle = 0.5f;
  CBlob out;
  touchlib::MergeBlobs(out, {b});
  // The box is rebuilt from the rect: 0..30 wide and still 10 high, hence centre 15 and area 300.
  // The centroid set to 3 is replaced as well.
  EXPECT_FLOAT_EQ(out.box_left, 0.0f);
  EXPECT_FLOAT_EQ(out.box_right, 30.0f);
  EXPECT_FLOAT_EQ(out.x, 15.0f);
  EXPECT_FLOAT_EQ(out.centroid_x, 15.0f);
  EXPECT_FLOAT_EQ(out.area, 300.0f);
  EXPECT_FLOAT_EQ(out.angle, 0.5f);  // other fields kept
}

TEST(BlobArithmeticTest, AverageOfSeveralBlobs) {
  CBlob a = BlobAt(10, 10);
  CBlob b = BlobAt(30, 10);
  CBlob c;
  c.rect_left = c.rect_right = c.rect_top = c.rect_bottom = 0;  // empty rect: ignored
  a.retrieved = b.retrieved = 1;
  c.retrieved = 1;
  CBlob out;
  touchlib::AverageBlobs(out, {a, b, c});
  // The result encloses both rects, 5..15 and 25..35, so it is 30 x 10 with area 300. Counting the
  // empty rect would pull the left edge to 0.
  EXPECT_EQ(out.rect_left, 5);
  EXPECT_EQ(out.rect_right, 35);
  EXPECT_FLOAT_EQ(out.x, 20.0f);
  EXPECT_FLOAT_EQ(out.area, 300.0f);
  EXPECT_EQ(out.retrieved, 1);
  // The output still holds the previous result, so an empty list has to reset it to defaults.
  touchlib::AverageBlobs(out, {});
  EXPECT_EQ(out.class_byte, 0xFF);
  EXPECT_FLOAT_EQ(out.x, 0.0f);
}

TEST(BlobArithmeticTest, SplitsAndCuts) {
  CBlob wide = BlobAt(50, 50);
  wide.box_left = 0;
  wide.box_right = 40;
  wide.box_top = 0;
  wide.box_bottom = 10;
  wide.retrieved = 1;
  std::vector<CBlob> halves;
  touchlib::SplitBlobInHalf(wide, halves);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_FLOAT_EQ(halves[0].box_right, 20.0f);
  EXPECT_FLOAT_EQ(halves[1].box_left, 20.0f);
  EXPECT_FLOAT_EQ(halves[1].x, 30.0f);
  EXPECT_FLOAT_EQ(halves[1].area, 200.0f);
  // The half's rect follows its box; the rect of the source blob was never widened to 40.
  EXPECT_EQ(halves[1].rect_right, 40);
  EXPECT_EQ(halves[1].retrieved, 1);

  CBlob tall = wide;
  tall.box_right = 10;
  tall.box_bottom = 40;
  halves.clear();
  // Now 10 wide and 40 high, the box is cut across its longer side, at y 20.
  touchlib::SplitBlobInHalf(tall, halves);
  EXPECT_FLOAT_EQ(halves[0].box_bottom, 20.0f);
  EXPECT_FLOAT_EQ(halves[1].y, 30.0f);

  // Layout: A on the left quarter, B on the right three quarters of their union.
  CBlob a = BlobAt(0, 0);
  a.box_left = 0, a.box_right = 10, a.box_top = 0, a.box_bottom = 10;
  CBlob b = a;
  b.box_left = 10, b.box_right = 40;
  CBlob first;
  CBlob second;
  // The cut falls at 10/40 of the width, so 0..40 divides at 10.
  touchlib::SplitBlobByLayout(wide, a, b, first, second);
  EXPECT_FLOAT_EQ(first.box_right, 10.0f);
  EXPECT_FLOAT_EQ(second.box_left, 10.0f);
  EXPECT_FLOAT_EQ(second.box_right, 40.0f);
  // A zero-size layout never divides by zero.
  touchlib::SplitBlobByLayout(wide, CBlob(), CBlob(), first, second);
  EXPECT_FLOAT_EQ(first.area, 0.0f);
}

TEST(BlobArithmeticTest, NearnessTests) {
  CBlob a = BlobAt(10, 10);  // box 5..15
  CBlob b = BlobAt(30, 12);  // box 25..35: x gap 10
  EXPECT_TRUE(touchlib::BoxesWithinGap(a, b, 10.01f));
  // The limit is exclusive: a gap of exactly 10 fails.
  EXPECT_FALSE(touchlib::BoxesWithinGap(a, b, 10.0f));
  EXPECT_TRUE(touchlib::BoxesWithinGap(b, a, 10.01f));
  // Offsets 3 and 4 give a distance of exactly 5, again an exclusive limit.
  EXPECT_TRUE(touchlib::PointsCloserThan(a, BlobAt(13, 14), 5.01f));
  EXPECT_FALSE(touchlib::PointsCloserThan(a, BlobAt(13, 14), 5.0f));
}

}  // namespace
}  // namespace tracking_blob_arithmetic_test
