// A pressure (force) table set: sections of rows x columns float values, each with
// its baseline ("basic"). The frame may store one in its device data; the parser's
// pressure estimator works on copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ForceTableSection {
  float basic = 0;
  std::vector<float> values;  // rows * cols, row-major (row r, column c at r * cols + c)
  uint8_t rows = 0;
  uint8_t cols = 0;
};

struct ForceTableSet {
  std::vector<ForceTableSection> sections;
  uint8_t section_count = 0;
};

// Turns the stored-data block with tag 1 (format 3: format byte, section count N,
// rows R, columns S, then per section a 32-bit float baseline and R x S 32-bit float
// values, little-endian) into a table set. Returns false, leaving `out` untouched and
// logging an error, when the block is missing, shorter than 4 bytes, not format 3,
// has N, R or S zero, or is shorter than (4 + 4 R S) N + 4 bytes.
bool ParseForceTableBlock(const uint8_t* data, size_t length, ForceTableSet* out);
