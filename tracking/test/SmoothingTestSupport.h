// Small notation for point sequences in the smoothing tests.
//
// A point is its kind letter (D down, M move, U up) followed by x and optionally ",y"
// (y is 0 when left out): "M2.5", "D5,5". A frame's rows are separated by ';' and
// frames by '|': "D0 | M2.5 | M30 ; U30" is three input frames, the last giving two
// output rows of one point each. Rows of several touches carry "#id" after the point:
// "M7.5#2 M30#3".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"
#include "tracking/PointQueue.h"

namespace smoothing_test {

inline constexpr double kPi = 3.14159265358979323846;
inline double Radians(double degrees) { return degrees * kPi / 180.0; }

inline FramePoint Point(int32_t id, int32_t kind, float x, float y = 0) {
  FramePoint p;
  p.id = id;
  p.kind = kind;
  p.x = x;
  p.y = y;
  p.width = 4;
  p.height = 4;
  return p;
}

inline int32_t KindOf(char letter) {
  switch (letter) {
    case 'D':
      return kTouchDown;
    case 'U':
      return kTouchUp;
    default:
      return kTouchMove;
  }
}

inline char LetterOf(int32_t kind) {
  switch (kind) {
    case kTouchDown:
      return 'D';
    case kTouchMove:
      return 'M';
    case kTouchUp:
      return 'U';
    default:
      return '?';
  }
}

// One token "Kx[,y][#id]".
inline FramePoint ParsePoint(const std::string& token, int32_t default_id) {
  const int32_t kind = KindOf(token.at(0));
  std::string rest = token.substr(1);
  int32_t id = default_id;
  if (const size_t hash = rest.find('#'); hash != std::string::npos) {
    id = std::stoi(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  float x = 0;
  float y = 0;
  if (const size_t comma = rest.find(','); comma != std::string::npos) {
    x = std::stof(rest.substr(0, comma));
    y = std::stof(rest.substr(comma + 1));
  } else {
    x = std::stof(rest);
  }
  return Point(id, kind, x, y);
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The rows of one frame: ';' between rows, spaces between points.
inline FramePointRows ParseRows(const std::string& text, int32_t default_id = 1) {
  FramePointRows rows;
  for (const std::string& row_text : Split(text, ';')) {
    FramePointList row;
    std::istringstream in(row_text);
    std::string token;
    while (in >> token) row.push_back(ParsePoint(token, default_id));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

inline std::vector<FramePointRows> ParseFrames(const std::string& text, int32_t default_id = 1) {
  std::vector<FramePointRows> frames;
  for (const std::string& frame : Split(text, '|')) frames.push_back(ParseRows(frame, default_id));
  return frames;
}

// Input frames with the movement values the tracker would give (x and y change since
// the touch's previous point).
inline std::vector<FramePointList> ParseInput(const std::string& text, int32_t default_id = 1) {
  std::vector<FramePointList> frames;
  std::vector<FramePoint> last(128);
  for (const FramePointRows& rows : ParseFrames(text, default_id)) {
    FramePointList frame;
    for (const FramePointList& row : rows) {
      for (FramePoint p : row) {
        FramePoint& before = last[static_cast<size_t>(p.id)];
        if (p.kind != kTouchDown) {
          p.delta_x = p.x - before.x;
          p.delta_y = p.y - before.y;
        }
        before = p;
        frame.push_back(p);
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

inline std::string Describe(const FramePointRows& rows) {
  std::ostringstream out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out << " ;";
    for (const FramePoint& p : rows[r]) {
      out << ' ' << LetterOf(p.kind) << p.x;
      if (p.y != 0) out << ',' << p.y;
      out << '#' << p.id;
    }
  }
  return out.str();
}

// Kinds, ids and positions (within `tolerance`) of every point of every row.
inline void ExpectRows(const FramePointRows& actual, const FramePointRows& expected,
                       const std::string& where, double tolerance = 1e-3) {
  const std::string context = where + "\n  actual:  " + Describe(actual) +
                              "\n  expected:" + Describe(expected);
  ASSERT_EQ(actual.size(), expected.size()) << context;
  for (size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << context;
    for (size_t i = 0; i < actual[r].size(); ++i) {
      const FramePoint& a = actual[r][i];
      const FramePoint& e = expected[r][i];
      EXPECT_EQ(a.id, e.id) << context;
      EXPECT_EQ(a.kind, e.kind) << context;
      EXPECT_NEAR(a.x, e.x, tolerance) << context;
      EXPECT_NEAR(a.y, e.y, tolerance) << context;
    }
  }
}

// The settings the sequence tests use: a sawtooth of 4 (one sample per path segment),
// fitting distances 50 and 100, curve steps of 0.5 with at most 4 segments, a wait
// distance of 3, still limit 10, turn angles 135 and 168 degrees.
inline SmoothConfig TestConfig(int32_t mode) {
  SmoothConfig c;
  c.algorithm = mode;
  c.distance_of_sawtooth = 4;
  c.distance_for_fitting_upper = 100;
  c.distance_for_fitting_lower = 50;
  c.angle_for_fitting = 0.1;
  c.wait_distance = 3;
  c.curve_segment_length = 0.5;
  c.max_segment_count = 4;
  c.max_immove_count = 10;
  c.angle_of_turn = Radians(135);
  c.angle_of_little_turn = Radians(168);
  c.immove_distance = 3;
  c.move_far_distance = 20;
  c.move_back_angle = Radians(30);
  return c;
}

}  // namespace smoothing_test
