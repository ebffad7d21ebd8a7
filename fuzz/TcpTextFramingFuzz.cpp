// TcpTextFraming::Feed over the input cut into chunks (the first byte picks the
// chunk length), and IsPolicyRequest on each message.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tuio/TcpTextFraming.h"

KAVREL_FUZZ_ENTRY {
  if (size == 0) return 0;
  size_t chunk = size_t{data[0]} + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  TcpTextFraming framing;
  std::vector<std::string> messages;
  size_t framed = 0;
  while (left > 0) {
    size_t n = left < chunk ? left : chunk;
    bool ok = framing.Feed(bytes, n, messages);
    FUZZ_CHECK(ok || framing.Pending().empty());
    FUZZ_CHECK(framing.Pending().size() <= TcpTextFraming::kMaxPendingBytes);
    bytes += n;
    left -= n;
  }
  for (const std::string& message : messages) {
    FUZZ_CHECK(message.find('\0') == std::string::npos);
    framed += message.size() + 1;
    (void)TcpTextFraming::IsPolicyRequest(message);
    // Framing a message and feeding it back gives the same message.
    TcpTextFraming again;
    std::vector<std::string> back;
    std::string frame = TcpTextFraming::Frame(message);
    FUZZ_CHECK(again.Feed(frame.data(), frame.size(), back));
    FUZZ_CHECK(back.size() == 1 && back[0] == message && again.Pending().empty());
  }
  FUZZ_CHECK(framed + framing.Pending().size() <= size - 1);
  return 0;
}
