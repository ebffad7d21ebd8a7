#include "tracking/PointQueue.h"

#include <gtest/gtest.h>

#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_point_queue_test {
namespace {

using namespace smoothing_test;

TEST(PointQueueTest, ListsBecomeRows) {
  const struct {
    const char* name;
    const char* lists;  // one enqueued list per ';'
    const char* rows;
  } cases[] = {
      {"a single move stays in every row as a move", "M1#1 M2#1 M3#1 ; M9#2",
       "M1#1 M9#2 ; M2#1 M9#2 ; M3#1 M9#2"},
      {"a single down keeps its kind only in row 0", "M1#1 M2#1 ; D9#2",
       "M1#1 D9#2 ; M2#1 M9#2"},
      {"lifted touches leave the later rows", "M1#1 U2#1 ; M5#2 M6#2 M7#2 ; U9#3",
       "M1#1 M5#2 U9#3 ; U2#1 M6#2 ; M7#2"},
      {"a shorter list repeats its last point as a move", "M1#1 D2#1 ; M5#2 M6#2 M7#2",
       "M1#1 M5#2 ; D2#1 M6#2 ; M2#1 M7#2"},
      {"single points only make one row", "D1#1 ; U2#2", "D1#1 U2#2"},
      {"nothing makes no row", "", ""},
  };
  for (const auto& c : cases) {
    PointQueue queue;
    queue.Enqueue(FramePointList{});  // ignored
    for (const FramePointList& list : ParseRows(c.lists)) queue.Enqueue(list);
    ExpectRows(queue.Drain(), ParseRows(c.rows), c.name);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.Drain().empty()) << c.name;
  }
}

}  // namespace
}  // namespace tracking_point_queue_test
