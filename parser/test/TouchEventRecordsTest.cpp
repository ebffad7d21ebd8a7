/*
 * A default-constructed touch event must carry -1 as id and kind, with everything else cleared.
 */
#include "parser/TouchEventRecords.h"

#include <gtest/gtest.h>

TEST(TouchEventRecordsTest, DefaultEventHasNoKindAndNoId) {
  TouchPointData event;
  EXPECT_EQ(event.id, -1);
  EXPECT_EQ(event.kind, -1);
  EXPECT_EQ(event.point_class, 0);
  EXPECT_EQ(event.device_flags, 0);
  EXPECT_FALSE(event.digitizer);
}
