#include "tracking/PointQueue.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_point_queue_test {
namespace {

using namespace smoothing_test;

struct DrainCase {
  const char* name;
  const char* lists;  // one enqueued list per ';'
  const char* rows;
};

const DrainCase kDrainCases[] = {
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

TEST(PointQueueTest, ListsBecomeRows) {
  for (const DrainCase& c : kDrainCases) {
    PointQueue queue;
    queue.Enqueue(FramePointList{});  // ignored
    for (const FramePointList& list : ParseRows(c.lists)) queue.Enqueue(list);
    ExpectRows(queue.Drain(), ParseRows(c.rows), c.name);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.Drain().empty()) << c.name;
  }
}

// DrainInto reuses one set of rows frame after frame (starting with stale rows, and
// with rows left over from a longer frame): its first n rows are what Drain gives,
// whether single points come through EnqueueOne or as one-point lists.
TEST(PointQueueTest, DrainIntoReusedRowsGivesTheRowsOfDrain) {
  PointQueue queue;
  PointQueue reference;
  FramePointRows reused = ParseRows("M7#7 M8#8 ; M9#9 ; U1#1 ; M2#2");
  for (int pass = 0; pass < 2; ++pass) {
    for (const DrainCase& c : kDrainCases) {
      for (const FramePointList& list : ParseRows(c.lists)) {
        reference.Enqueue(list);
        if (list.size() == 1 && pass == 0) {
          queue.EnqueueOne(list.front());
        } else {
          queue.Enqueue(FramePointList(list));
        }
      }
      const size_t n = queue.DrainInto(reused);
      ASSERT_LE(n, reused.size()) << c.name;
      ExpectRows(FramePointRows(reused.begin(), reused.begin() + static_cast<std::ptrdiff_t>(n)),
                 reference.Drain(), c.name, 0.0);
      EXPECT_TRUE(queue.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tracking_point_queue_test
