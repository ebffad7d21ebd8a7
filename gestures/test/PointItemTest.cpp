/*
 * Checks the touch-point record from end to end: filling it from a driver event, writing it as XML
 * or as value lists, comparing two of them and scaling one in place. Each test builds its records
 * locally through Item(), which sets the six basic fields and leaves the rest at their defaults,
 * so the tests share no state and can run in any order. The last test does the same for the value
 * list of the screen record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gestures/base/PointItem.h"
#include "gestures/base/ScreenInfo.h"

namespace gestures_point_item_test {
namespace {

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalValue;
using JY_KV_Service::PointItem;

PointItem Item(int16_t id, int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h) {
  PointItem p;
  p.id = id;
  p.kind = kind;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

TEST(PointItemTest, DefaultItemIsNoPoint) {
  const PointItem p;
  EXPECT_EQ(-1, p.id);
  EXPECT_EQ("<number>-1</number><number>0</number><number>0</number><number>0</number><number>0</number>"
            "<number>0</number>",
            JY_KV_Service::FormatPointItemXml(p));
}

// The event's id is wider than the record's 16-bit one, so it wraps: 70000 - 65536 = 4464. An id
// of 0xFFFF has all sixteen bits set and comes out as -1, the same id a default record has.
TEST(PointItemTest, FromTouchPointDataKeepsTheLowSixteenBitsOfTheId) {
  TouchPointData event{};
  event.id = 70000;
  event.x = 100;
  event.kind = 1;
  event.pressure = 0.5f;
  event.point_class = 3;
  const PointItem p = JY_KV_Service::FromTouchPointData(event);
  EXPECT_EQ(4464, p.id);
  EXPECT_EQ(100, p.x);
  EXPECT_EQ(1, p.kind);
  EXPECT_EQ(0.5f, p.extraValue);
  EXPECT_EQ(3, p.pointClass);
  event.id = 0xFFFF;
  EXPECT_EQ(-1, JY_KV_Service::FromTouchPointData(event).id);
}

TEST(PointItemTest, ValueListsCarryTheActionCode) {
  // Down, move and up keep their codes; frame events and "none" give -1.
  const struct {
    int32_t kind;
    int32_t code;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {4, -1}, {5, -1}, {-3, -1}};
  for (const auto& c : cases) {
    const PointItem p = Item(5, c.kind, 10, 20, 3, 4);
    EXPECT_EQ((std::vector<ExternalValue>{int32_t{5}, c.code, int32_t{10}, int32_t{20}, int32_t{3}, int32_t{4}}),
              JY_KV_Service::PointItemToValues(p))
        << c.kind;
  }

  PointItem p = Item(2, 1, 7, 8, 9, 10);
  p.pointClass = 1;
  p.extraValue = 0.25f;
  p.extraInt = -5;
  p.angle = 1.5f;
  p.status = 200;
  // The longer list is the six values of the short one followed by class, extra value, extra
  // integer, angle and status. The two float fields arrive as doubles; 0.25 and 1.5 are exact in
  // both types, so plain equality holds.
  EXPECT_EQ(ExternalValue(ExternalArray{int32_t{2}, int32_t{1}, int32_t{7}, int32_t{8}, int32_t{9}, int32_t{10},
                                        int32_t{1}, 0.25, int32_t{-5}, 1.5, int32_t{200}}),
            JY_KV_Service::PointItemToValuesEx(p));
}

TEST(PointItemTest, SamePlaceComparesIdPositionAndSizeOnly) {
  const PointItem a = Item(1, 0, 10, 20, 3, 4);
  PointItem b = a;
  b.kind = 1;
  b.extraValue = 9;
  EXPECT_TRUE(JY_KV_Service::SamePlace(a, b));
  // Each pass changes one compared field by one, so a comparison that forgot a field fails with
  // that field's number.
  for (int field = 0; field < 5; ++field) {
    PointItem c = a;
    if (field == 0) ++c.id;
    if (field == 1) ++c.x;
    if (field == 2) ++c.y;
    if (field == 3) ++c.width;
    if (field == 4) ++c.height;
    EXPECT_FALSE(JY_KV_Service::SamePlace(a, c)) << field;
  }
}

TEST(PointItemTest, ScaleTruncatesPerAxis) {
  PointItem p = Item(1, 0, 32767, 16384, 100, 33);
  // 32767 * 1920 / 32768 is 1919.94 and becomes 1919: the fraction is cut, not rounded, so the
  // largest input stays on a 1920-pixel axis.
  JY_KV_Service::ScalePointItem(p, 1920.0 / 32768, 1080.0 / 32768);
  EXPECT_EQ(1919, p.x);
  EXPECT_EQ(540, p.y);
  EXPECT_EQ(5, p.width);  // 5.86
  EXPECT_EQ(1, p.height);  // 1.09
  // Four times 2000000000 does not fit 32 bits; the result stops at the nearest limit instead of
  // wrapping round.
  PointItem big = Item(1, 0, 2000000000, -2000000000, 0, 0);
  JY_KV_Service::ScalePointItem(big, 4, 4);
  EXPECT_EQ(2147483647, big.x);
  EXPECT_EQ(-2147483647 - 1, big.y);
}

TEST(ScreenInfoTest, ValuesOfDefaultAndAttachedRecords) {
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{1}, int32_t{0}, "", int32_t{-1}, int32_t{-1}, int32_t{0}, int32_t{0},
                                        int32_t{1}, int32_t{1}}),
            JY_KV_Service::ScreenInfo().ToValues());
  JY_KV_Service::ScreenInfo info;
  info.event = 0;
  info.screenType = 2;
  info.serial = "A<B&C";
  info.widthMm = 527;
  info.heightMm = 296;
  info.layout = {255, 1, 2, 3};
  // The serial's markup characters come through unchanged, so a value list carries the raw text.
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{0}, int32_t{2}, "A<B&C", int32_t{527}, int32_t{296}, int32_t{255},
                                        int32_t{1}, int32_t{2}, int32_t{3}}),
            info.ToValues());
}

}  // namespace
}  // namespace gestures_point_item_test
