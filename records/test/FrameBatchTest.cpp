#include "records/FrameBatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace records_frame_batch_test {
namespace {

// Each stream's records in order and whether each may be queued held: only a frame's
// records before its end; a record outside a frame wakes the worker, so nothing waits
// for an end that is not coming.
TEST(FrameBatchTest, HoldsOnlyTheRecordsInsideAFrameBeforeItsEnd) {
  struct Case {
    const char* name;
    std::vector<int32_t> kinds;
    std::vector<bool> held;
  };
  const Case cases[] = {
      {"a frame", {kFrameBegin, kTouchDown, kTouchMove, kTouchUp, kFrameEnd}, {true, true, true, true, false}},
      {"records before any frame", {kTouchUp, kTouchMove}, {false, false}},
      {"an up after a frame's end", {kFrameBegin, kTouchMove, kFrameEnd, kTouchUp}, {true, true, false, false}},
      {"two frames", {kFrameBegin, kFrameEnd, kFrameBegin, kTouchDown, kFrameEnd}, {true, false, true, true, false}},
      {"a lone end", {kFrameEnd, kTouchDown}, {false, false}},
  };
  for (const Case& c : cases) {
    FrameBatch batch;
    std::vector<bool> held;
    for (int32_t kind : c.kinds) held.push_back(batch.Holds(kind));
    EXPECT_EQ(c.held, held) << c.name;
  }
}

}  // namespace
}  // namespace records_frame_batch_test
