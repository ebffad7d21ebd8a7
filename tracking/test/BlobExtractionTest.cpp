/*
 * Draws small synthetic shapes, or builds blobs by hand, and checks how the blob stages turn
 * contours into blobs and decide which to keep. Image tests go from a TestImage through its View
 * to the outer contours and on to ContourToBlob, or let FindBlobs and its variants do the whole
 * walk. Filter tests skip the image and pass blobs straight to the filters. Settings stick to a
 * tracker's stages, so tests set them before the call they affect, and take a new tracker where
 * earlier settings would interfere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tracking/BlobTracker.h"
#include "tracking/CvContours.h"
#include "tracking/test/BlobImageSupport.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_blob_extraction_test {
namespace {

using blobtest::TestImage;
using touchlib::BlobStages;
using touchlib::CBlob;
using touchlib::CBlobTracker;

constexpr float kPi = 3.1415927f;

// Searches the whole image. A failed search is only recorded, not fatal, so callers assert the
// contour count before they index the result.
std::vector<cvimage::Contour> Contours(TestImage& image) {
  std::vector<cvimage::Contour> contours;
  EXPECT_TRUE(cvimage::FindOuterContours(image.View(), {0, 0, image.width, image.height}, contours));
  return contours;
}

// Blob centres sorted, so that assertions do not depend on the contour order.
std::vector<std::pair<float, float>> Centres(const std::vector<CBlob>& blobs) {
  std::vector<std::pair<float, float>> out;
  for (const CBlob& b : blobs) out.emplace_back(b.x, b.y);
  // Pairs compare by x first and then by y, so index 0 is the leftmost blob.
  std::sort(out.begin(), out.end());
  return out;
}

struct ShapeCase {
  const char* name;
  int32_t box_type;
  double degrees;  // long side's direction; 0 wide, 90 tall
  float centre_x, centre_y;
  float angle;  // radians
  // Half extents, measured from the centre to box_right and box_bottom. The expected area follows
  // from them: 4 * 19.5 * 4.5 = 351 for the min-area box.
  float hx, hy;
};

// The two box types differ by half a pixel. Min-area spans pixel centres 20 to 59, so its centre
// is (20 + 59) / 2 = 39.5 and its half width 19.5. The bounding rectangle counts whole pixels,
// giving 20 + 40 / 2 = 40 and a half width of 20. Swapping the sides moves the expected angle from
// -pi/2 to 0.
TEST(BlobExtractionTest, ContourToBlobWithEachBoxHook) {
  // A 40 x 10 rectangle (pixels 20..59 x 30..39): contour points run through the
  // pixel centres, so the fitted box is 39 x 9 around (39.5, 34.5).
  const ShapeCase cases[] = {
      {"wide, min-area", BlobStages::kBoxMinAreaRect, 0, 39.5f, 34.5f, -kPi / 2, 19.5f, 4.5f},
      {"tall, min-area", BlobStages::kBoxMinAreaRect, 90, 34.5f, 39.5f, 0.0f, 4.5f, 19.5f},
      {"wide, bounding rect", BlobStages::kBoxBoundingRect, 0, 40.0f, 35.0f, -kPi / 2, 20.0f, 5.0f},
      {"tall, bounding rect", BlobStages::kBoxBoundingRect, 90, 35.0f, 40.0f, 0.0f, 5.0f, 20.0f},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBlobTracker tracker;
    tracker.stages().SetBoxMode(-1, -1, 0, c.box_type);
    TestImage image(100, 100);
    if (c.degrees == 0) {
      image.FillRect(20, 30, 60, 40);
    } else {
      image.FillRect(30, 20, 40, 60);
    }
    const auto contours = Contours(image);
    // Must be fatal: with no contour, contours[0] below would read past the end of the vector.
    ASSERT_EQ(contours.size(), 1u);
    const CBlob b = tracker.stages().ContourToBlob(contours[0]);
    EXPECT_NEAR(b.x, c.centre_x, 1e-3);
    EXPECT_NEAR(b.y, c.centre_y, 1e-3);
    EXPECT_NEAR(b.angle, c.angle, 1e-4);
    EXPECT_NEAR(b.box_right - b.x, c.hx, 1e-3);
    EXPECT_NEAR(b.box_bottom - b.y, c.hy, 1e-3);
    EXPECT_NEAR(b.area, 4 * c.hx * c.hy, 1e-2);
    EXPECT_EQ(b.kind_value, 0.0f);
    // The integer rectangle counts pixels: right = left + width.
    EXPECT_EQ(b.rect_right - b.rect_left, c.degrees == 0 ? 40 : 10);
  }
}

TEST(BlobExtractionTest, RotatedRectanglesKeepTheOldAngleConvention) {
  // The long side (60) at 30 degrees is reported as the short side at -60 degrees.
  struct Rotated {
    double degrees;
    float angle;
  };
  for (const Rotated r : {Rotated{30, -60 * kPi / 180}, Rotated{60, -30 * kPi / 180}}) {
    SCOPED_TRACE(r.degrees);
    CBlobTracker tracker;
    TestImage image(120, 120);
    image.FillRotatedRect(60, 60, 60, 20, r.degrees);
    const auto contours = Contours(image);
    ASSERT_EQ(contours.size(), 1u);
    const CBlob b = tracker.stages().ContourToBlob(contours[0]);
    EXPECT_NEAR(b.x, 60, 0.75);
    EXPECT_NEAR(b.y, 60, 0.75);
    EXPECT_NEAR(b.angle, r.angle, 0.05);
    // The box fields hold the rectangle's own sides, not an upright box around the tilted shape.
    // At 30 degrees such a box would be 30 * 0.5 + 10 * 0.87, about 23.7, from centre to bottom,
    // where 10 is expected.
    EXPECT_NEAR(b.box_right - b.x, 30, 1.5);   // half the long side
    EXPECT_NEAR(b.box_bottom - b.y, 10, 1.5);  // half the short side
  }
}

TEST(BlobExtractionTest, BarycenterTakesTheCentreFromTheMoments) {
  CBlobTracker tracker;
  tracker.stages().SetBoxMode(-1, -1, 0, BlobStages::kBoxBarycenter);
  TestImage image(100, 100);
  // An L shape: its centroid is not the middle of its bounding box.
  image.FillRect(10, 10, 20, 60);
  // Overlaps the foot of the upright bar, so both rectangles form one connected shape and one
  // contour.
  image.FillRect(10, 50, 60, 60);
  const auto contours = Contours(image);
  ASSERT_EQ(contours.size(), 1u);
  const cvimage::ContourMoments m = cvimage::Moments(contours[0]);
  const CBlob b = tracker.stages().ContourToBlob(contours[0]);
  EXPECT_NEAR(b.x, m.m10 / m.m00, 1e-3);
  EXPECT_NEAR(b.y, m.m01 / m.m00, 1e-3);
  // The bounding box runs from 10 to 59 on both axes, so its middle is 34.5. Averaging the pixels
  // gives about (25.6, 43.4). The limits of 30 and 40 lie between the two, so a centre taken from
  // the box would fail both checks.
  EXPECT_LT(b.x, 30.0f);
  EXPECT_GT(b.y, 40.0f);
}

// Contour points lie on pixel centres, so a lone pixel has no extent of its own. The blob must
// still measure 1 x 1 around that pixel, since FilterBySizeAndMargin removes blobs of area 0.
TEST(BlobExtractionTest, SinglePixelGivesAreaOne) {
  CBlobTracker tracker;
  TestImage image(10, 10);
  image.Set(4, 5);
  const auto contours = Contours(image);
  ASSERT_EQ(contours.size(), 1u);
  const CBlob b = tracker.stages().ContourToBlob(contours[0]);
  EXPECT_FLOAT_EQ(b.area, 1.0f);
  EXPECT_FLOAT_EQ(b.box_right - b.box_left, 1.0f);
  EXPECT_FLOAT_EQ(b.x, 4.0f);
  EXPECT_FLOAT_EQ(b.y, 5.0f);
}

TEST(BlobExtractionTest, FindBlobsWalksOuterContoursOnly) {
  CBlobTracker tracker;
  // The padding makes rows 208 bytes apart for 200 pixels, so a search that stepped by width
  // instead of stride would read a skewed image.
  TestImage image(200, 100, /*stride_pad=*/8);
  image.FillRect(10, 10, 60, 60);  // a ring: its hole and the dot inside are not blobs
  // Written straight into the buffer because Set can only turn pixels on.
  for (int32_t y = 20; y < 50; ++y)
    for (int32_t x = 20; x < 50; ++x) image.pixels[static_cast<size_t>(y * image.stride + x)] = 0;
  image.FillRect(30, 30, 35, 35);
  image.FillDisc(120, 50, 8);
  const std::vector<uint8_t> before = image.pixels;
  // Starts at a value no search can return, so a count that was never written would show up.
  int32_t count = -1;
  const auto blobs = tracker.stages().FindBlobs(image.View(), count);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(blobs.size(), 2u);
  const auto centres = Centres(blobs);
  // The ring spans pixels 10 to 59, hence 34.5. The dot inside is centred on 32, so this tolerance
  // also tells the two apart.
  EXPECT_NEAR(centres[0].first, 34.5f, 1e-3);
  EXPECT_NEAR(centres[1].first, 120.0f, 0.5);
  EXPECT_EQ(image.pixels, before);  // the search leaves the image as it was

  // Empty and invalid images give nothing.
  TestImage empty(50, 50);
  EXPECT_TRUE(tracker.stages().FindBlobs(empty.View(), count).empty());
  // The variable still held 2 from the search above, so this shows that an empty result resets it.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(tracker.stages().FindBlobs(cvimage::ImageView8{}, count).empty());
}

TEST(BlobExtractionTest, FindBlobsDropsFilteredBlobsAndCapsNoisyFrames) {
  CBlobTracker tracker;
  TestImage image(100, 100);
  image.FillDisc(20, 20, 4);
  image.FillDisc(80, 80, 4);
  tracker.stages().SetAcceptRect({0, 0, 50, 50});
  int32_t count = 0;
  auto blobs = tracker.stages().FindBlobs(image.View(), count);
  EXPECT_EQ(count, 2);  // counted before the filter
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_NEAR(blobs[0].x, 20, 0.5);
  EXPECT_NEAR(blobs[0].centroid_x, 20, 0.5);

  // 900 separate pixels: only the first 512 contours become blobs.
  TestImage noise(60, 60);
  // Steps of 2 leave a blank pixel between neighbours, so none join even diagonally: 30 x 30 = 900
  // contours.
  for (int32_t y = 0; y < 60; y += 2)
    for (int32_t x = 0; x < 60; x += 2) noise.Set(x, y);
  // A new tracker, because the accept rectangle set on the first one would drop most of the grid.
  CBlobTracker noisy;
  blobs = noisy.stages().FindBlobs(noise.View(), count);
  // The count reports all contours found, not the number left after the cap.
  EXPECT_EQ(count, 900);
  EXPECT_EQ(blobs.size(), BlobStages::kMaxContoursPerFrame);
}

TEST(BlobExtractionTest, FindBlobsInRoisSearchesEachRectangle) {
  CBlobTracker tracker;
  TestImage image(300, 200);
  image.FillDisc(50, 50, 5);
  image.FillDisc(200, 150, 5);
  image.FillDisc(200, 50, 5);
  int32_t count = 0;
  // Two X ranges x one Y range: the discs at y 50 only.
  auto blobs = tracker.stages().FindBlobsInRois(image.View(), {{45, 11}, {195, 11}}, {{45, 11}},
                                                count);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(blobs.size(), 2u);
  auto centres = Centres(blobs);
  EXPECT_NEAR(centres[0].first, 50, 0.5);
  EXPECT_NEAR(centres[1].first, 200, 0.5);
  EXPECT_NEAR(centres[1].second, 50, 0.5);
  // The contour points carry the ROI's offset.
  EXPECT_NEAR(blobs[0].centroid_y, 50, 0.5);

  // Ranges from 0 and past the far edge are clipped to the image.
  blobs = tracker.stages().FindBlobsInRois(image.View(), {{0, 1000}}, {{-5, 1000}}, count);
  EXPECT_EQ(blobs.size(), 3u);
  // The X range starts beyond the image width of 300, so clipping leaves nothing to search.
  EXPECT_TRUE(tracker.stages().FindBlobsInRois(image.View(), {{400, 10}}, {{0, 10}}, count).empty());
}

TEST(BlobExtractionTest, FindAndMergeBlobsBlendsAndLimits) {
  TestImage image(500, 400);
  image.FillDisc(100, 100, 5);
  image.FillDisc(110, 100, 5);  // within the merge distance of the first
  image.FillDisc(300, 200, 5);
  int32_t count = 0;
  {
    CBlobTracker tracker;  // previous blob count 0: everything gathered is added
    std::vector<CBlob> list;
    tracker.stages().FindAndMergeBlobs(image.View(), 0, 400.0f, list, count, 1.0f);
    EXPECT_TRUE(list.empty());  // no change: nothing
    tracker.stages().FindAndMergeBlobs(image.View(), 1, 400.0f, list, count, 1.0f);
    ASSERT_EQ(list.size(), 2u);
    const auto centres = Centres(list);
    // The two neighbouring discs come out as one blob, midway between 100 and 110.
    EXPECT_NEAR(centres[0].first, 105, 0.5);
    EXPECT_NEAR(centres[1].first, 300, 0.5);
  }
  {
    // Two blobs last frame; the list holds one near the first pair: the pair is
    // dropped, and of the rest only what fits the previous count is added.
    CBlobTracker tracker;
    tracker.AddBlobs({trackertest::BlobAt(100, 100), trackertest::BlobAt(400, 300)});
    // Has to follow AddBlobs: it closes that frame, so the two blobs become the previous count and
    // the current frame starts empty. With one blob already in the list, 2 - 1 = 1 place is left.
    tracker.ClearFrameBlobs();
    image.FillDisc(450, 350, 5);
    std::vector<CBlob> list{trackertest::BlobAt(104, 100)};
    tracker.stages().FindAndMergeBlobs(image.View(), 1, 400.0f, list, count, 0.5f);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NEAR(list[1].x, 450, 0.5);  // (300, 200) was nearer the list: dropped
    const float full = 10.0f;          // the disc's fitted box is about 10 across
    // The last argument scales the box of an added blob: 10 * 0.5 = 5 across.
    EXPECT_NEAR(list[1].box_right - list[1].box_left, full * 0.5f, 0.6f);
  }
}

struct FilterCase {
  const char* name;
  float x, y;
  int32_t rejected;
};

// Borders belong to both kinds of rectangle, so a blob on the accept border is kept while one on
// an excluded border is dropped. The tracker's CheckBlob must agree with the stage on every row.
TEST(BlobExtractionTest, PositionFilter) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetAcceptRect({10, 10, 200, 200});
  s.SetExcludedRegions({{40, 40, 60, 60}}, {});
  const FilterCase cases[] = {
      {"on the accept border", 10, 50, 0},
      {"on the far accept corner", 200, 200, 0},
      {"outside the accept rect", 9.9f, 50, 1},
      {"below the accept rect", 50, 200.5f, 1},
      {"on an excluded border", 40, 50, 1},
      {"on the far excluded corner", 60, 60, 1},
      {"next to an excluded rect", 39.9f, 50, 0},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.IsFilteredOut(trackertest::BlobAt(c.x, c.y)), c.rejected);
    EXPECT_EQ(tracker.CheckBlob(trackertest::BlobAt(c.x, c.y)), c.rejected);
  }
  // An empty accept rect switches the accept test off.
  s.SetAcceptRect({5, 5, 5, 100});
  EXPECT_FALSE(s.accept_rect_enabled());
  EXPECT_EQ(s.IsFilteredOut(trackertest::BlobAt(300, 300)), 0);
}

// Circles are tried in list order and the first that decides wins. The point (125, 100) is 25 from
// the outer centre and 5 from the inner one, so whichever circle comes first settles it. A point
// beyond an outer radius is not rejected at once, as a later circle may still accept it; it is
// dropped only if none does.
TEST(BlobExtractionTest, CircleFilterOrder) {
  // Radii are stored squared, the inner one before the outer, and 0 means that radius is not used.
  const touchlib::CircleRegion outer{100, 100, 0, 50.0 * 50.0};  // keeps what lies within 50
  const touchlib::CircleRegion inner{130, 100, 20.0 * 20.0, 0};  // drops what lies within 20
  const touchlib::CircleRegion none{0, 0, 0, 0};
  struct CircleCase {
    const char* name;
    std::vector<touchlib::CircleRegion> circles;
    float x, y;
    int32_t rejected;
  };
  const CircleCase cases[] = {
      {"the earlier outer circle accepts", {outer, inner}, 125, 100, 0},
      {"the earlier inner circle rejects", {inner, outer}, 125, 100, 1},
      {"outside the only outer radius", {outer}, 100, 160, 1},
      {"on the outer radius", {outer}, 100, 150, 0},
      {"outside an outer radius, inside a later one", {inner, outer, {300, 100, 0, 1e4}}, 310, 100, 0},
      {"radii of 0 decide nothing", {none}, 1, 1, 0},
      {"no circles", {}, 1, 1, 0},
  };
  for (const CircleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BlobStages::CircleFilterRejects(trackertest::BlobAt(c.x, c.y), c.circles), c.rejected);
  }
  CBlobTracker tracker;
  tracker.stages().SetExcludedRegions({}, {outer});
  EXPECT_EQ(tracker.CheckBlob(trackertest::BlobAt(300, 300)), 1);
}

// Replaces the box and the area together, so that the size test and BlobOrder see matching values.
CBlob SizedBlob(float x, float y, float w, float h) {
  CBlob b = trackertest::BlobAt(x, y);
  b.box_left = x - w / 2;
  b.box_right = x + w / 2;
  b.box_top = y - h / 2;
  b.box_bottom = y + h / 2;
  b.area = w * h;
  return b;
}

// Two blobs escape the size test whatever the hint, while with three the hint decides. For {3, 5}
// the list starts with four entries: the narrow blob, two of 12 x 12 and the empty one. Two remain
// if the test applies and three if it does not.
TEST(BlobExtractionTest, SizeTestDependsOnBlobCountAndAxisHint) {
  struct SizeCase {
    int32_t blobs;
    int32_t axis_hint;
    bool applied;
  };
  const SizeCase cases[] = {{2, 5, false}, {2, 0, false}, {3, 5, true},  {3, 0, true},
                            {3, 2, true},  {3, 3, false}, {3, -1, false}, {4, 9, true}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blobs << " blobs, hint " << c.axis_hint);
    CBlobTracker tracker;
    tracker.stages().SetBoxMode(8, 8, 3.0, 0);
    std::vector<CBlob> blobs{SizedBlob(10, 10, 4, 20)};  // too narrow
    for (int32_t i = 1; i < c.blobs; ++i) blobs.push_back(SizedBlob(50.0f * i, 50, 12, 12));
    blobs.push_back(SizedBlob(400, 400, 0, 0));  // area 0: always removed
    tracker.stages().FilterBySizeAndMargin(blobs, c.blobs, c.axis_hint);
    EXPECT_EQ(blobs.size(), static_cast<size_t>(c.applied ? c.blobs - 1 : c.blobs));
  }
}

// Six blobs standing 3 apart outside the inner rectangle form one cluster, which keeps its two
// largest, 60 and 50. The blob at (200, 200) lies inside the rectangle and is not counted against
// that limit. The one at y 250 is 215 from the nearest of the six, so it forms its own cluster and
// survives despite being the smallest.
TEST(BlobExtractionTest, MarginClustersKeepTheLargestBlobs) {
  CBlobTracker tracker;
  tracker.stages().SetMarginArea(30, {100, 100, 500, 300}, 2);
  std::vector<CBlob> blobs;
  for (int32_t i = 0; i < 6; ++i) {
    CBlob b = trackertest::BlobAt(20, 20.0f + 3 * i);
    b.area = 10.0f * (i + 1);
    blobs.push_back(b);
  }
  CBlob inner = trackertest::BlobAt(200, 200);
  inner.area = 35;
  blobs.push_back(inner);
  CBlob other = trackertest::BlobAt(20, 250);  // a second margin cluster
  other.area = 5;
  blobs.push_back(other);
  tracker.stages().FilterBySizeAndMargin(blobs, 2, -1);
  std::vector<float> areas;
  for (const CBlob& b : blobs) areas.push_back(b.area);
  EXPECT_EQ(areas, (std::vector<float>{60, 50, 35, 5}));  // in BlobOrder
}

TEST(BlobExtractionTest, BlobOrderAndRemoveBlobsIf) {
  std::vector<CBlob> blobs{SizedBlob(5, 1, 2, 2), SizedBlob(3, 2, 2, 2), SizedBlob(3, 1, 2, 2),
                           SizedBlob(9, 9, 4, 4)};
  // Larger areas come first, and ties go by x and then y: (9, 9), (3, 1), (3, 2), (5, 1).
  std::sort(blobs.begin(), blobs.end(), BlobStages::BlobOrder);
  EXPECT_EQ(Centres({blobs[0]})[0], std::make_pair(9.0f, 9.0f));
  EXPECT_EQ(std::make_pair(blobs[1].x, blobs[1].y), std::make_pair(3.0f, 1.0f));
  EXPECT_EQ(std::make_pair(blobs[2].x, blobs[2].y), std::make_pair(3.0f, 2.0f));
  const int32_t n = BlobStages::RemoveBlobsIf(blobs, [](const CBlob& b) { return b.x == 3; });
  EXPECT_EQ(n, 2);
  // RemoveBlobsIf returns how many it removed but leaves the vector's size alone, so the caller
  // has to cut off the tail: 4 - 2 = 2 blobs stay.
  blobs.resize(blobs.size() - 2);
  EXPECT_EQ(Centres(blobs), (std::vector<std::pair<float, float>>{{5, 1}, {9, 9}}));
}

}  // namespace
}  // namespace tracking_blob_extraction_test
