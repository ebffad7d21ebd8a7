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

// The serialised form of a table set, as the frame keeps it in the tag-1 chunk of its
// device data: format 3, section count S, rows R, columns C, then per section a float
// baseline and R x C float values row by row, all little-endian.
struct ForceTableBlob {
  static constexpr uint8_t kFormat = 3;
  static constexpr size_t kHeaderSize = 4;
  // 4 + S (4 + 4 R C).
  static constexpr size_t TotalSize(size_t sections, size_t rows, size_t cols) {
    return kHeaderSize + sections * (4 + 4 * rows * cols);
  }
};

// Writes `table` as a ForceTableBlob. With a null `out` stores the blob's length in
// `*size` and returns true; with a buffer returns false when `*size` is below that
// length, else writes the blob and returns true (`*size` unchanged). Refused (false,
// nothing written, logged) when the table has no sections, more than 255, rows or
// columns 0, or a section whose size differs from the first or whose value count is
// not rows x columns.
bool SerializeForceTable(const ForceTableSet& table, uint8_t* out, size_t* size);
