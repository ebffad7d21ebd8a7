// Line input from the standard input and raw output to the standard output, for a
// program that is driven from a terminal or a shell pipe instead of its pipe link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class ConsoleReadStatus {
  kLine,     // one line, without its line end
  kNoData,   // no complete line within the wait
  kTooLong,  // a line longer than the limit was taken off the input and dropped whole
  kEnd,      // the input has ended (nothing more will come)
  kError,    // the input cannot be read
};

// Reads the standard input in pieces and hands out whole lines. One reader per
// process; not thread-safe.
class ConsoleLineReader {
 public:
  explicit ConsoleLineReader(size_t max_line, int fd = 0) : max_line_(max_line), fd_(fd) {}

  // Waits up to `timeout_ms` for a complete line. After kEnd every call returns kEnd
  // at once (a partial last line without its line end is handed out first).
  ConsoleReadStatus ReadLine(std::string& line, uint32_t timeout_ms);

 private:
  bool TakeLine(std::string& line, ConsoleReadStatus& status);

  const size_t max_line_;
  const int fd_;
  std::string pending_;
  bool dropping_ = false;  // inside an over-long line: skip to its end
  bool ended_ = false;
};

// Writes all `length` bytes to the standard output. False when they could not all be written.
bool WriteStandardOutput(const void* bytes, size_t length);

}  // namespace platform
