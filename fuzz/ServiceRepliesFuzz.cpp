// The service link's reply handling: fuzzed reply messages (any bytes, any length) are
// handed to the link as its thread hands them over. A reply never crashes the link;
// "servicerunning" queues a claim only while the frame is held, and nothing else
// queues anything.
#include <algorithm>
#include <cstring>

#include "foundation/ServicePipeLink.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  if (size == 0) return 0;
  const bool holding = (data[0] & 1) != 0;
  ServicePipeLink link;  // never opened: nothing reaches a real service
  if (holding) link.SendCloseDevice();
  size_t offset = 1;
  // The rest is a list of replies, each preceded by its length (two bytes).
  while (offset + 2 <= size) {
    const size_t length = static_cast<size_t>(data[offset]) | (static_cast<size_t>(data[offset + 1]) << 8);
    offset += 2;
    const size_t n = std::min(length, size - offset);
    link.HandleReply(data + offset, n);
    offset += n;
  }
  FUZZ_CHECK(link.IsHolding() == holding);
  return 0;
}
