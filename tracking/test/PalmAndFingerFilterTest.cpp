/*
 * Checks two filters that take touches away: PalmRejector works on a whole blob list, while
 * FingerFilter sees one touch event at a time and remembers which touches it accepted or dropped.
 * The palm cases run on the rejector itself and again through CBlobTracker::TrackBlobs. In the
 * finger cases Process gets a down (0), a move (1) or an up (2) and returns true for a dropped
 * event, so the order of calls on one filter matters.
 */
#include <gtest/gtest.h>

#include "tracking/BlobTracker.h"
#include "tracking/FingerFilter.h"
#include "tracking/PalmRejector.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_palm_and_finger_filter_test {
namespace {

using touchlib::CBlob;
using touchlib::FingerFilter;
using touchlib::PalmRejector;

// Centre and area are derived from the edges so that they agree: Box(180, 180, 220, 220) has its
// centre at (200, 200) and area 1600.
CBlob Box(float left, float top, float right, float bottom) {
  CBlob b;
  b.box_left = left;
  b.box_top = top;
  b.box_right = right;
  b.box_bottom = bottom;
  b.x = (left + right) / 2;
  b.y = (top + bottom) / 2;
  b.area = (right - left) * (bottom - top);
  return b;
}

TEST(PalmRejectorTest, ExclusionRectangleAroundAPalm) {
  // A 40 x 40 palm centred at (200, 200); palm_width 60 and distance 5 make its
  // rectangle reach 65 units from the centre.
  struct PalmCase {
    float finger_left;
    bool send_palm;
    size_t kept;
  };
  // The rectangle ends at x 200 + 65 = 265. Both fingers have their centres beyond that (269 and
  // 271), so it is the left edge of the box that decides. Sending the palm adds one to the count.
  const PalmCase cases[] = {{264, false, 0}, {266, false, 1}, {266, true, 2}, {264, true, 1}};
  for (const PalmCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.finger_left << " send " << c.send_palm);
    PalmRejector rejector;
    rejector.AssignSettings({true, 1000, 60, 5, 0, c.send_palm});
    const std::vector<CBlob> blobs{Box(180, 180, 220, 220), Box(c.finger_left, 195, c.finger_left + 10, 205)};
    const auto kept = rejector.Filter(blobs);
    ASSERT_EQ(kept.size(), c.kept);
    if (c.send_palm) {
      EXPECT_FLOAT_EQ(kept[0].area, 1600.0f);  // the palm first
    }
  }
  PalmRejector off;
  off.AssignSettings({false, 1000, 60, 5, 0, false});
  EXPECT_EQ(off.Filter({Box(180, 180, 220, 220), Box(230, 195, 240, 205)}).size(), 2u);
}

TEST(PalmRejectorTest, TrackerRunsItOnEveryBlobList) {
  touchlib::CBlobTracker tracker;
  tracker.stages().SetPalmRejector({true, 1000, 60, 5, 0, false});
  // The second blob lies inside the palm's rectangle (135..265) and goes with the palm, which
  // leaves the third, centred at 405.
  std::vector<CBlob> blobs{Box(180, 180, 220, 220), Box(230, 195, 240, 205), Box(400, 400, 410, 410)};
  const auto out = tracker.TrackBlobs(blobs, 0, {}, {}, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].x, 405.0f);
}

FramePoint Point(int32_t id, float x, float y) {
  FramePoint p;
  p.id = id;
  p.x = x;
  p.y = y;
  return p;
}

struct FingerCase {
  const char* name;
  float x, y;
  bool dropped;
};

TEST(FingerFilterTest, DownsInsideTheRectangleAreDropped) {
  // An accepted touch at (1000, 1000); left and right 50, top -20, bottom 100: the
  // rectangle spans x 950..1050 and y 1020..1100.
  const FingerCase cases[] = {
      {"on the right edge", 1050, 1050, true},
      {"just past the right edge", 1050.5f, 1050, false},
      {"10 below", 1000, 1010, false},
      {"50 below", 1000, 1050, true},
      {"on the bottom edge", 1000, 1100, true},
      {"above", 1000, 990, false},
  };
  for (const FingerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, since touches accepted earlier would bring rectangles of their
    // own.
    FingerFilter filter;
    // The negative top puts the upper edge below the touch, at 1000 + 20 = 1020, so a down at 1010
    // passes.
    filter.AssignSettings({true, 50, 50, -20, 100});
    EXPECT_FALSE(filter.Process(Point(0, 1000, 1000), 0));
    EXPECT_EQ(filter.Process(Point(1, c.x, c.y), 0), c.dropped);
  }
}

TEST(FingerFilterTest, DroppedTouchStaysDroppedUntilItsUp) {
  FingerFilter filter;
  filter.AssignSettings({true, 50, 50, -20, 100});
  EXPECT_FALSE(filter.Process(Point(3, 1000, 1000), 0));
  EXPECT_FALSE(filter.Process(Point(7, 2000, 1000), 0));
  EXPECT_TRUE(filter.Process(Point(5, 1000, 1050), 0));
  EXPECT_TRUE(filter.Process(Point(5, 1500, 1500), 1));  // left the rectangle: still dropped
  // This move shifts touch 3's rectangle to x 960..1060. The later down at 1055 is dropped only
  // because of it, as the first rectangle ended at 1050.
  EXPECT_FALSE(filter.Process(Point(3, 1010, 1000), 1));
  EXPECT_TRUE(filter.Process(Point(5, 1500, 1500), 2));  // its up is dropped and clears it
  EXPECT_EQ(filter.dropped_count(), 0u);
  // Touch 3 moved to x 1010: the rectangle follows its last position.
  EXPECT_TRUE(filter.Process(Point(6, 1055, 1060), 0));
  // The up of an accepted touch is passed on and also ends its rectangle.
  EXPECT_FALSE(filter.Process(Point(3, 1010, 1000), 2));
  EXPECT_FALSE(filter.Process(Point(7, 2000, 1000), 3));  // other kinds pass
  EXPECT_EQ(filter.accepted_count(), 1u);                 // only 7 is left
  EXPECT_EQ(filter.dropped_count(), 1u);                  // 6 until its up

  FingerFilter off;
  off.AssignSettings({false, 50, 50, -20, 100});
  EXPECT_FALSE(off.Process(Point(0, 1000, 1000), 0));
  EXPECT_FALSE(off.Process(Point(1, 1000, 1050), 0));
  // A filter that is switched off doesn't record touches either, so both counts stay at zero.
  EXPECT_EQ(off.accepted_count() + off.dropped_count(), 0u);
}

}  // namespace
}  // namespace tracking_palm_and_finger_filter_test
