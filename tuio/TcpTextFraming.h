// Text messages on a TCP byte stream: every message is its text followed by one
// NUL byte.
//
// A sender writes the text and its NUL together (Frame). A receiver keeps one
// TcpTextFraming per connection and feeds it every chunk it reads; the framing
// splits the stream at NUL bytes and keeps what follows the last NUL for the next
// chunk. An empty message (a NUL with nothing pending) is a valid message.
//
// The text pending on one connection is capped at kMaxPendingBytes: a peer that
// sends more without a message end is at fault and its connection is to be dropped
// (Feed reports it and forgets the pending text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TcpTextFraming {
 public:
  static constexpr size_t kMaxPendingBytes = size_t{1} << 20;

  // Splits `bytes` at NUL bytes. Each complete message is appended to `messages`
  // in stream order; the bytes after the last NUL stay pending. Returns false when
  // the pending text would grow beyond kMaxPendingBytes: the pending text is then
  // dropped (messages completed earlier in the chunk are still appended).
  bool Feed(const char* bytes, size_t length, std::vector<std::string>& messages);

  // The text received after the last message end.
  const std::string& Pending() const { return pending_; }
  void Clear() { pending_.clear(); }

  // The bytes to send for `text`: the text up to its first NUL (if any), then one NUL.
  static std::string Frame(std::string_view text);

  // True when `message` is the cross-domain policy request, compared without
  // regard to case, nothing else in the message.
  static bool IsPolicyRequest(std::string_view message);
  // The answer to a policy request, allowing every domain on `port`.
  static std::string PolicyAnswer(int port);

 private:
  std::string pending_;
};
