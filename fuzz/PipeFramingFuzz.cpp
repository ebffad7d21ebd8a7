// The pipe link's framing: messages of fuzzed sizes and bytes through an in-memory
// platform::PipeEnd, read the way the touch engine reads the tray program's commands
// (kHelperCommandSize bytes at a time) and the way the tray program reads the
// engine's messages (kPipeDataSize), with DropOverlongMessage taking the rest of an
// over-long one. Every message that fits arrives whole, in order, and nothing of a
// dropped one leaks into the next; FillPipeMessage refuses what no side may send.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/PipeMessage.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Pipe.h"

namespace {

using platform::PipeResult;
using platform::PipeStatus;

// Message semantics of a pipe end: a read takes at most `capacity` bytes of the
// current message and says kMoreData while some of it is left.
class MemoryPipe : public platform::PipeEnd {
 public:
  PipeResult Read(void* buffer, size_t capacity, uint32_t) override {
    if (messages_.empty()) return {closed_ ? PipeStatus::kBroken : PipeStatus::kNoData, 0, 0};
    std::vector<uint8_t>& m = messages_.front();
    const size_t n = std::min(capacity, m.size() - offset_);
    if (n > 0) std::memcpy(buffer, m.data() + offset_, n);
    offset_ += n;
    if (offset_ < m.size()) return {PipeStatus::kMoreData, n, 0};
    messages_.pop_front();
    offset_ = 0;
    return {PipeStatus::kOk, n, 0};
  }
  PipeResult Write(const void* data, size_t length, bool) override {
    if (closed_) return {PipeStatus::kBroken, 0, 0};
    if (length > platform::kPipeMaxMessage) return {PipeStatus::kTooLarge, 0, 0};
    if (length == 0) return {PipeStatus::kOk, 0, 0};
    const auto* p = static_cast<const uint8_t*>(data);
    messages_.emplace_back(p, p + length);
    return {PipeStatus::kOk, length, 0};
  }
  void Cancel() override { closed_ = true; }
  void Close() override { closed_ = true; }
  bool IsConnected() const override { return !closed_; }
  platform::PipeDirection Direction() const override { return platform::PipeDirection::kInbound; }
  long PeerUid() const override { return -1; }

 private:
  std::deque<std::vector<uint8_t>> messages_;
  size_t offset_ = 0;
  bool closed_ = false;
};

// One reader's loop over `pipe` with reads of `capacity` bytes into a buffer of
// kPipeDataSize; the messages it hands on.
std::vector<std::vector<uint8_t>> ReadAll(MemoryPipe& pipe, size_t capacity, const char* what) {
  std::vector<std::vector<uint8_t>> got;
  std::vector<uint8_t> buffer(kPipeDataSize);
  for (;;) {
    PipeResult r = pipe.Read(buffer.data(), capacity, 0);
    if (r.status == PipeStatus::kMoreData) {
      FUZZ_CHECK(r.bytes == capacity);
      r = DropOverlongMessage(pipe, buffer.data(), capacity, r, what);
      FUZZ_CHECK(r.ok());
      continue;
    }
    if (!r.ok()) break;
    FUZZ_CHECK(r.bytes <= capacity);
    got.emplace_back(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.bytes));
  }
  return got;
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  FuzzedDataProvider in(data, size);
  const int count = in.ConsumeIntegralInRange(0, 12);
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < count; ++i) {
    // Sizes up to past the pipe's own limit; the bytes repeat the fuzzed pattern.
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, platform::kPipeMaxMessage + 16);
    const std::vector<uint8_t> pattern =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    std::vector<uint8_t> m(length);
    for (size_t k = 0; k < length; ++k) m[k] = pattern.empty() ? 0 : pattern[k % pattern.size()];
    sent.push_back(std::move(m));
  }

  for (const size_t capacity : {kHelperCommandSize, kPipeDataSize}) {
    MemoryPipe pipe;
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& m : sent) {
      PipeMessage message;
      const bool filled = FillPipeMessage(message, m.data(), m.size());
      FUZZ_CHECK(filled == (m.size() <= kPipeDataSize));
      if (pipe.Write(m.data(), m.size(), false).ok() && !m.empty() && m.size() <= capacity)
        expected.push_back(m);
    }
    pipe.Close();
    const auto got = ReadAll(pipe, capacity, capacity == kHelperCommandSize ? "command" : "message");
    FUZZ_CHECK(got == expected);
  }
  return 0;
}
