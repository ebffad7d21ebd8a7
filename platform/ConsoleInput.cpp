/*
 * Collects input bytes in a buffer and cuts lines out of it, and writes output until all of it is
 * gone. ReadLine serves buffered lines first and then does at most one poll and one read, so it
 * can report no data before the timeout is over.
 */
#include "platform/ConsoleInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool ConsoleLineReader::TakeLine(std::string& line, ConsoleReadStatus& status) {
  const size_t end = pending_.find('\n');
  if (end == std::string::npos) {
    if (pending_.size() > max_line_) {  // over-long: drop what came, skip to the line end
      pending_.clear();
      // Reports an over-long line once; its further pieces are cleared silently.
      if (!dropping_) {
        dropping_ = true;
        status = ConsoleReadStatus::kTooLong;
        return true;
      }
    }
    return false;
  }
  std::string taken = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  // This is only the tail of a line already reported, so the search goes on with the next one.
  if (dropping_) {
    dropping_ = false;
    return TakeLine(line, status);
  }
  if (!taken.empty() && taken.back() == '\r') taken.pop_back();
  if (taken.size() > max_line_) {
    status = ConsoleReadStatus::kTooLong;
    return true;
  }
  line = std::move(taken);
  status = ConsoleReadStatus::kLine;
  return true;
}

ConsoleReadStatus ConsoleLineReader::ReadLine(std::string& line, uint32_t timeout_ms) {
  ConsoleReadStatus status = ConsoleReadStatus::kNoData;
  // One read can bring several lines, and poll knows nothing of those already buffered.
  if (TakeLine(line, status)) return status;
  if (ended_) {
    if (!pending_.empty() && !dropping_) {
      line.swap(pending_);
      pending_.clear();
      return line.size() > max_line_ ? ConsoleReadStatus::kTooLong : ConsoleReadStatus::kLine;
    }
    return ConsoleReadStatus::kEnd;
  }
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout_ms));
  if (ready < 0) return errno == EINTR ? ConsoleReadStatus::kNoData : ConsoleReadStatus::kError;
  if (ready == 0) return ConsoleReadStatus::kNoData;
  char buffer[4096];
  const ssize_t n = read(fd_, buffer, sizeof(buffer));
  if (n < 0) return (errno == EINTR || errno == EAGAIN) ? ConsoleReadStatus::kNoData : ConsoleReadStatus::kError;
  if (n == 0) {
    ended_ = true;
    // With ended_ set this second call returns before poll, so it goes one level deep.
    return ReadLine(line, 0);
  }
  pending_.append(buffer, static_cast<size_t>(n));
  if (TakeLine(line, status)) return status;
  return ConsoleReadStatus::kNoData;
}

bool WriteStandardOutput(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const ssize_t n = write(1, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part, for example 100 of 300 bytes; the loop sends the other 200.
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
