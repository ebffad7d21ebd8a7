// A set of pressure calibration tables: one or more sections, each a table of
// rows x columns values plus a basic value.
#pragma once

#include <cstdint>
#include <vector>

struct ForceSection {
  float basic = 0.0f;
  std::vector<float> values;  // rows * cols, row-major: row r, column c at r * cols + c
  uint8_t rows = 0;
  uint8_t cols = 0;
};

class ForceTableSet {
 public:
  std::vector<ForceSection> sections;
  uint8_t section_count = 0;

  // Deep copy of `source` (count, and per section rows, columns, basic value and
  // values); what this set held before is dropped.
  void Assign(const ForceTableSet& source);
  // Drops every section.
  void Free();
};
