// Reading a crowd put down together: which candidates are the fingers, from the runs of
// straight and slanted axes, in frames recorded from the raw-level frame and in a small
// model of the frame's beams.
#include "tracking/CrowdReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tracking_crowd_reading_test {
namespace {

using touchlib::CrowdReading;

struct Place {
  double x = 0;
  double y = 0;
};

// Units along every axis are those of the places (about a millimetre); beams lie
// kPitch apart and a finger blocks those whose middle passes within kReach of its
// centre, so a finger's run is one to three beams wide and its ends fall on the beams.
constexpr double kPitch = 6;
constexpr double kReach = 6;
constexpr float kFingerWidth = 7;
// The axes' slants: x per y on the X axes, y per x on the Y axes.
constexpr double kXSlants[] = {0, 0.019, -0.019, 0.039, -0.039, 0.058, -0.058, 0.077, -0.077};
constexpr double kYSlants[] = {0, 0.011, -0.011, 0.022, -0.022, 0.032, -0.032, 0.043, -0.043};

double Along(bool x_axis, double slant, const Place& p) {
  return x_axis ? p.x - slant * p.y : p.y - slant * p.x;
}

// The runs the fingers block on one axis; each run lists the candidates whose centres
// lie in it.
std::vector<AxisRun> Runs(bool x_axis, double slant, const std::vector<Place>& fingers,
                          const std::vector<Place>& candidates) {
  std::vector<AxisRun> runs;
  bool open = false;
  for (int beam = 0; beam < 200; ++beam) {
    const double middle = (beam + 0.5) * kPitch;
    bool blocked = false;
    for (const Place& f : fingers) blocked = blocked || std::abs(Along(x_axis, slant, f) - middle) < kReach;
    if (blocked && !open) runs.push_back({static_cast<int16_t>(beam * kPitch), 0, 0, {}});
    if (blocked) runs.back().end = static_cast<int16_t>((beam + 1) * kPitch);
    open = blocked;
  }
  for (AxisRun& run : runs) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      const double at = Along(x_axis, slant, candidates[i]);
      if (at >= run.start && at <= run.end) run.blob_hits.push_back(static_cast<int32_t>(i));
    }
  }
  return runs;
}

// The reading of `candidates` over the axes the fingers shadow; `nudge` moves each
// candidate's centre on each axis by up to that much (a blob's centre is not quite
// the finger's).
std::vector<uint8_t> Read(const std::vector<Place>& fingers, const std::vector<Place>& candidates,
                          double nudge, size_t& reaching) {
  CrowdReading reading;
  reading.Begin(candidates.size());
  int axis = 0;
  for (bool x_axis : {true, false}) {
    for (double slant : x_axis ? kXSlants : kYSlants) {
      std::vector<float> centres;
      for (size_t i = 0; i < candidates.size(); ++i) {
        const double wobble = nudge * std::sin(static_cast<double>(i * 7 + axis * 3));
        centres.push_back(static_cast<float>(Along(x_axis, slant, candidates[i]) + wobble));
      }
      reading.AddAxis(Runs(x_axis, slant, fingers, candidates), centres,
                      std::vector<uint8_t>(candidates.size(), 1), kFingerWidth);
      ++axis;
    }
  }
  std::vector<uint8_t> keep;
  reaching = reading.Choose(std::vector<float>(candidates.size(), 50), keep);
  return keep;
}

// Twenty fingers in four rows of five, odd rows offset by `offset` along x, away from
// the model's edges.
void Crowd(double pitch_x, double pitch_y, double offset, std::vector<Place>& fingers) {
  fingers.clear();
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 5; ++column) {
      fingers.push_back({300 + pitch_x * column + (row % 2 == 1 ? offset : 0), 200 + pitch_y * row});
    }
  }
}

// A recorded frame (test/data/crowd/*.txt, laid out as its header says) read through
// CrowdReading keeping at most `most`: the reading's choice per blob, the blobs that
// are fingers, and the count Choose returned.
struct Recorded {
  bool loaded = false;
  std::vector<uint8_t> keep;
  std::vector<uint8_t> fingers;
  size_t reaching = 0;
};

Recorded ReadRecorded(const std::string& name, size_t most = SIZE_MAX) {
  Recorded out;
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/crowd/" + name);
  float width = 0;
  std::vector<float> sizes;
  std::vector<AxisRun> runs;
  CrowdReading reading;
  bool begun = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "width") {
      words >> width;
    } else if (word == "blob") {
      double x = 0, y = 0;
      float area = 0;
      int finger = 0;
      words >> x >> y >> area >> finger;
      sizes.push_back(area);
      out.fingers.push_back(static_cast<uint8_t>(finger));
    } else if (word == "axis") {
      if (!begun) reading.Begin(sizes.size());
      begun = true;
      runs.clear();
    } else if (word == "run") {
      int start = 0, end = 0, flag = 0, listed = 0;
      words >> start >> end >> flag >> listed;
      runs.push_back({static_cast<int16_t>(start), static_cast<int16_t>(end),
                      static_cast<int16_t>(flag), {}});
      if (listed != 0) runs.back().blob_hits.push_back(0);
    } else if (word == "centres") {
      std::vector<float> centres;
      std::vector<uint8_t> has_centre;
      while (words >> word) {
        has_centre.push_back(word != "-" ? 1 : 0);
        centres.push_back(word != "-" ? std::stof(word) : 0.0f);
      }
      reading.AddAxis(runs, centres, has_centre, width);
    }
  }
  if (!begun) return out;
  out.reaching = reading.Choose(sizes, out.keep, most);
  out.loaded = true;
  return out;
}

TEST(CrowdReadingTest, KeepsTheFingersOfAStaggeredCrowdAndDropsTheCrossings) {
  for (const char* name : {"staggered-60x50.txt", "staggered-60x50-shifted.txt"}) {
    SCOPED_TRACE(name);
    const Recorded r = ReadRecorded(name);
    ASSERT_TRUE(r.loaded);
    // More blobs than the frame's twenty touches; crossings shown for certain.
    EXPECT_GT(r.fingers.size(), 30u);
    EXPECT_GT(r.reaching, 0u);
    EXPECT_EQ(r.keep, r.fingers);
  }
}

// Twenty fingers spread over the frame as two hands put them down: more blobs than
// the frame's twenty touches, among them rings of crossings that explain the straight
// axes as well as the fingers about them do, the crossings' shadows reaching a unit or
// so past the runs on some slanted axes. Kept to twenty, the reading keeps the
// fingers.
TEST(CrowdReadingTest, KeepsTheFingersOfASpreadCrowdToTheFramesTwenty) {
  const Recorded r = ReadRecorded("spread-20.txt", 20);
  ASSERT_TRUE(r.loaded);
  EXPECT_GT(r.fingers.size(), 30u);
  EXPECT_GT(r.reaching, 0u);
  EXPECT_EQ(r.keep, r.fingers);
}

// A staggered crowd whose blobs are its fingers alone: no shadow reaches past the runs
// and each finger holds an end of its column's shadow, so all are kept and none is
// taken for a crossing.
TEST(CrowdReadingTest, KeepsEveryFingerWhenNoCandidateIsACrossing) {
  std::vector<Place> fingers;
  Crowd(66.7, 55.6, 33.3, fingers);
  size_t reaching = 1;
  EXPECT_EQ(Read(fingers, fingers, 1, reaching), std::vector<uint8_t>(20, 1));
  EXPECT_EQ(reaching, 0u);
  // A candidate with no place on any axis is not a finger, nor is one whose axis came
  // with centres for another count of candidates.
  CrowdReading reading;
  reading.Begin(2);
  reading.AddAxis({{0, 12, 0, {0}}}, {6, 6, 6}, {1, 1, 1}, 7);
  std::vector<uint8_t> keep;
  EXPECT_EQ(reading.Choose({50, 50}, keep), 0u);
  EXPECT_EQ(keep, (std::vector<uint8_t>{0, 0}));
}

// Three candidates, a finger's shadow 14 units (width 8): A and B each hold a run of
// their own and much besides, C lies between them and alone covers 18 units (14 on
// the first axis, 4 on the second), more than a shadow and less than one and a half:
// a crossing ringed by fingers' shadows. At the count the caller allows (three) C is
// kept; below it, C goes.
TEST(CrowdReadingTest, BelowTheCountACandidateUncoveringLittleMoreThanAShadowIsDropped) {
  const auto read = [](size_t most) {
    CrowdReading reading;
    reading.Begin(3);
    reading.AddAxis({{0, 48, 0, {0}}}, {7, 41, 24}, {1, 1, 1}, 8);
    reading.AddAxis({{0, 48, 0, {0}}}, {7, 41, 11}, {1, 1, 1}, 8);
    reading.AddAxis({{0, 14, 0, {0}}, {34, 48, 0, {1}}}, {7, 41, 0}, {1, 1, 0}, 8);
    EXPECT_EQ(reading.Alone(2), 18);
    std::vector<uint8_t> keep;
    reading.Choose({50, 50, 50}, keep, most);
    return keep;
  };
  EXPECT_EQ(read(3), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(read(4), (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(read(SIZE_MAX), (std::vector<uint8_t>{1, 1, 0}));
}

// Three fingers, F at (300, 300), G at (250, 200) and H at (400, 350), on one straight
// axis each way: the crossings of G's column with F's row and of F's column with H's
// row explain F's runs as well as F does. Whichever the others cover best goes first;
// where F's blob is the smaller, F goes and each crossing is then alone on a run of
// F's. The reading takes F back for the two: three fingers explain the runs as well as
// four, and whatever the order, F, G and H are kept.
TEST(CrowdReadingTest, AFingerDroppedBeforeTheTwoCrossingsItExplainsIsTakenBack) {
  // F, G, H, then the crossings (250, 300) and (300, 350).
  const std::vector<float> xs = {300, 250, 400, 250, 300};
  const std::vector<float> ys = {300, 200, 350, 300, 350};
  const auto read = [&](const std::vector<float>& sizes, size_t most) {
    CrowdReading reading;
    reading.Begin(xs.size());
    const std::vector<uint8_t> all(xs.size(), 1);
    reading.AddAxis({{244, 256, 0, {1, 3}}, {294, 306, 0, {0, 4}}, {394, 406, 0, {2}}}, xs,
                    all, 7);
    reading.AddAxis({{194, 206, 0, {1}}, {294, 306, 0, {0, 3}}, {344, 356, 0, {2, 4}}}, ys,
                    all, 7);
    std::vector<uint8_t> keep;
    reading.Choose(sizes, keep, most);
    return keep;
  };
  const std::vector<uint8_t> fingers = {1, 1, 1, 0, 0};
  for (size_t most : {size_t{3}, size_t{4}, SIZE_MAX}) {
    SCOPED_TRACE(most);
    EXPECT_EQ(read({40, 50, 50, 50, 50}, most), fingers);
    EXPECT_EQ(read({60, 50, 50, 50, 50}, most), fingers);
  }
}

// Rows of a 45 mm grid slid apart along x, the middle rows against the others: a
// middle-row finger and the crossing of its column neighbours' shadows with its row's
// lie side by side. With the other fingers in the reading and the touch's own place
// left out, what each leaves bare of the runs tells them apart: the crossing lies
// inside the neighbours' shadows on every axis, the finger holds beams of its own.
TEST(CrowdReadingTest, TheOthersLeaveAFingerBareButNotACrossingBesideIt) {
  std::vector<Place> fingers;
  Crowd(45, 45, 0, fingers);
  for (size_t i = 0; i < fingers.size(); ++i) fingers[i].x += (i / 5) % 2 == 0 ? 8 : -8;
  const size_t of = 5 * 2 + 2;  // third row, middle column
  std::vector<Place> candidates;
  for (size_t i = 0; i < fingers.size(); ++i) {
    if (i != of) candidates.push_back(fingers[i]);
  }
  const size_t crossing = candidates.size();
  candidates.push_back({fingers[of].x - 16, fingers[of].y});
  const size_t finger = candidates.size();
  candidates.push_back(fingers[of]);
  CrowdReading reading;
  reading.Begin(candidates.size());
  for (bool x_axis : {true, false}) {
    for (double slant : x_axis ? kXSlants : kYSlants) {
      std::vector<float> centres;
      for (const Place& c : candidates) {
        centres.push_back(static_cast<float>(Along(x_axis, slant, c)));
      }
      reading.AddAxis(Runs(x_axis, slant, fingers, candidates), centres,
                      std::vector<uint8_t>(candidates.size(), 1), kFingerWidth);
    }
  }
  const int32_t both = reading.Alone(finger);
  reading.Leave(finger);
  const int32_t crossing_bare = reading.Alone(crossing);
  EXPECT_EQ(reading.Alone(finger), 0);  // left out
  reading.Leave(finger);                // a second time changes nothing
  EXPECT_EQ(reading.Alone(crossing), crossing_bare);
  reading.Rejoin(finger);
  EXPECT_EQ(reading.Alone(finger), both);
  reading.Leave(crossing);
  const int32_t finger_bare = reading.Alone(finger);
  EXPECT_LE(crossing_bare, 2);
  EXPECT_GT(finger_bare, crossing_bare + 2 * static_cast<int32_t>(kFingerWidth));
  // A candidate left out is no finger of the reading.
  std::vector<uint8_t> keep;
  reading.Choose(std::vector<float>(candidates.size(), 50), keep);
  EXPECT_EQ(keep[crossing], 0);
  EXPECT_EQ(keep[finger], 1);
}

}  // namespace
}  // namespace tracking_crowd_reading_test
