// Seeded random touch sequences of one to six fingers through the whole recogniser:
// nothing crashes, every argument is a number, the recogniser ends in the wait state,
// and every start gesture is closed by its end before the sequence's touchend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "gestures/recognizer/GestureQueueCore.h"
#include "gestures/recognizer/StateHandler.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/RecognizerHarness.h"

namespace gesturetest {
namespace gestures_recognizer_property_test {
namespace {

using namespace JY_KV_Service;

class RecognizerPropertyTest : public GestureStateTest {};

// Start code -> the code that must close it.
const std::map<int16_t, int16_t> kClosers{{25, 26}, {29, 31}, {32, 35}, {36, 39}, {40, 46}, {65, 71}, {10, 12}};

struct Finger {
  int16_t id;
  int32_t x;
  int32_t y;
  int32_t size;
};

// One random sequence: downs, moves (alone or several in a frame) and ups of up to
// six fingers, all lifted at the end.
void RunSequence(RecognizerHarness& h, std::mt19937& random) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int32_t> position(0, 32767);
  std::uniform_int_distribution<int32_t> step(-900, 900);
  std::uniform_int_distribution<uint32_t> pause(0, 70);
  std::vector<Finger> down;
  int16_t nextId = static_cast<int16_t>(random() % 4);
  uint32_t t = 0;
  const int steps = 10 + static_cast<int>(random() % 50);
  auto clamp = [](int32_t v) { return std::clamp<int32_t>(v, 0, 32767); };
  for (int i = 0; i < steps; ++i) {
    t += pause(random);
    const int roll = percent(random);
    if ((down.empty() || roll < 20) && down.size() < 6) {
      Finger finger{nextId++, position(random), position(random), percent(random) < 5 ? 1700 : 100};
      if (!down.empty() && percent(random) < 50) {  // land close to a finger already down
        finger.x = clamp(down.front().x + step(random) * 3);
        finger.y = clamp(down.front().y + step(random) * 3);
      }
      down.push_back(finger);
      h.FeedRow({t, finger.id, kPointDown, finger.x, finger.y, finger.size, finger.size});
    } else if (roll < 85) {
      std::vector<TouchRow> frame;
      const bool all = percent(random) < 50;
      const int32_t dx = step(random);
      const int32_t dy = step(random);
      for (Finger& finger : down) {
        if (!all && percent(random) < 50) continue;
        finger.x = clamp(finger.x + (all ? dx : step(random)));
        finger.y = clamp(finger.y + (all ? dy : step(random)));
        frame.push_back({t, finger.id, kPointMove, finger.x, finger.y, finger.size, finger.size});
      }
      h.FeedFrame(t, frame);
    } else {
      const size_t which = random() % down.size();
      const Finger finger = down[which];
      down.erase(down.begin() + static_cast<std::ptrdiff_t>(which));
      h.FeedRow({t, finger.id, kPointUp, finger.x, finger.y, finger.size, finger.size});
    }
  }
  for (const Finger& finger : down) {
    t += pause(random);
    h.FeedRow({t, finger.id, kPointUp, finger.x, finger.y, finger.size, finger.size});
  }
  h.Settle();
}

// Empty when every start is closed before the next touchend; else what went wrong.
std::string UnclosedStarts(const std::vector<PlayedGesture>& played) {
  std::map<int16_t, int> open;
  std::ostringstream problem;
  for (size_t i = 0; i < played.size(); ++i) {
    const int16_t code = played[i].code;
    for (double arg : played[i].args) {
      if (!std::isfinite(arg)) problem << "non-finite argument in " << played[i] << "; ";
    }
    if (kClosers.count(code) != 0) ++open[code];
    for (const auto& [start, closer] : kClosers) {
      if (code == closer && open[start] > 0) --open[start];
    }
    if (code == kGestureTouchEnd) {
      for (auto& [start, count] : open) {
        if (count > 0) problem << count << " x " << start << " open at touchend #" << i << "; ";
        count = 0;
      }
    }
  }
  for (const auto& [start, count] : open) {
    if (count > 0) problem << count << " x " << start << " open at the end; ";
  }
  return problem.str();
}

TEST_F(RecognizerPropertyTest, RandomSequencesCloseEveryStart) {
  std::map<int16_t, int> starts;  // how many sequences played each start code
  for (uint32_t seed = 1; seed <= 10000; ++seed) {
    std::mt19937 random(seed);
    RecognizerHarness h;
    RunSequence(h, random);
    for (const auto& [start, closer] : kClosers) {
      if (h.Find(start) != nullptr) ++starts[start];
    }
    const std::string problem = UnclosedStarts(h.Played());
    ASSERT_EQ(problem, "") << "seed " << seed;
    ASSERT_EQ(h.manager().CurrentIndex(), kStateWait) << "seed " << seed;
    ASSERT_TRUE(h.manager().Context().points.empty()) << "seed " << seed;
    ASSERT_EQ(h.action().Inspect([](const GestureQueueCore& core) { return core.QueuedCount(); }), 0u)
        << "seed " << seed;
  }
  // The sequences reach every family.
  for (const auto& [start, closer] : kClosers) EXPECT_GT(starts[start], 20) << start;
}

}  // namespace
}  // namespace gestures_recognizer_property_test
}  // namespace gesturetest
