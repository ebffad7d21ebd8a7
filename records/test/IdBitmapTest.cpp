#include "records/IdBitmap.h"

#include <gtest/gtest.h>

namespace records_id_bitmap_test {
namespace {

TEST(IdBitmapTest, HandsOutTheLowestFreeId) {
  IdBitmap ids;
  for (int expected = 0; expected < 64; ++expected) EXPECT_EQ(ids.AcquireLowest(), expected);
  EXPECT_EQ(ids.AcquireLowest(), 64);  // a second word
  ids.Release(1);
  ids.Release(-1);   // ignored
  ids.Release(500);  // beyond the bitmap: ignored
  EXPECT_EQ(ids.AcquireLowest(), 1);
  EXPECT_EQ(ids.AcquireLowest(), 65);
  ids.Release(70);  // never handed out: changes nothing
  EXPECT_EQ(ids.AcquireLowest(), 66);
}

}  // namespace
}  // namespace records_id_bitmap_test
