// The suite's own Deflate compressor (RFC 1951): LZ77 with hash chains and lazy
// matching, and per block the smallest of dynamic Huffman, fixed Huffman and stored.
//
// Levels 1 to 8 follow the classic level table (good length, lazy match, nice
// length, chain); the ZIP writer uses level 8. Each Compress call makes one complete
// raw Deflate stream (no zlib or gzip wrapper) that any inflater reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DeflateCompressor {
 public:
  // Receives the output in order, in pieces of at most kOutputPiece bytes. Returning
  // false stops the compression.
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;
  enum class Result { kOk, kSinkFailed, kFault };
  static constexpr size_t kOutputPiece = 16384;

  // A level outside 1..8 sets the message "bad pack level"; Compress then fails.
  explicit DeflateCompressor(int level = 8);
  ~DeflateCompressor();
  DeflateCompressor(const DeflateCompressor&) = delete;
  DeflateCompressor& operator=(const DeflateCompressor&) = delete;

  // Compresses `size` bytes (below 4 GiB) into one stream handed to `sink`.
  // kFault: an internal fault, named by Message(); kSinkFailed: the sink refused.
  // The compressor can be reused for the next stream.
  Result Compress(const uint8_t* data, size_t size, const Sink& sink);

  // The fault message of the last failed call ("" while none).
  const std::string& Message() const { return message_; }
  int Level() const { return level_; }

 private:
  struct State;
  int level_;
  std::string message_;
  std::unique_ptr<State> state_;
};

// Compresses a buffer into memory; an empty vector on failure (a valid stream is
// never empty). For tests and benchmarks.
std::vector<uint8_t> DeflateBuffer(const uint8_t* data, size_t size, int level = 8);
