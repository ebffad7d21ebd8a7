// The tray's instance channel: the bytes of one received message through
// DecodeInstanceMessage as the channel reads it (codes 0..7). A message is taken
// exactly when it is 8 bytes with a code in range, and then encodes back to the same
// bytes; anything else is refused with a reason.
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/InstanceChannel.h"

KAVREL_FUZZ_ENTRY {
  constexpr int32_t kHighest = 7;
  platform::InstanceMessage message{-5, -5};
  std::string why;
  const bool taken = platform::DecodeInstanceMessage(data, size, kHighest, &message, &why);
  int32_t code = -1;
  if (size == platform::kInstanceMessageSize) {
    code = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
  }
  FUZZ_CHECK(taken == (size == platform::kInstanceMessageSize && code >= 0 && code <= kHighest));
  FUZZ_CHECK(taken == why.empty());
  if (taken) {
    const auto bytes = platform::EncodeInstanceMessage(message);
    FUZZ_CHECK(std::memcmp(bytes.data(), data, bytes.size()) == 0);
  } else {
    FUZZ_CHECK(message.code == -5 && message.value == -5);  // nothing handed on
  }
  return 0;
}
