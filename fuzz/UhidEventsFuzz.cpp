// Arbitrary bytes as the events the kernel hands a virtual digitizer's uhid devices:
// each chunk of up to one event record goes through the sink's reader step, for the
// touch screen and for the pen. Every answer is one whole event record of a reply type.
#include <algorithm>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/UhidDigitizer.h"

namespace {

void CheckReply(const std::vector<uint8_t>& event, void*) {
  FUZZ_CHECK(event.size() == platform::kUhidEventSize);
  FUZZ_CHECK(event[0] == platform::kUhidGetReportReply || event[0] == platform::kUhidSetReportReply);
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  for (size_t at = 0; at < size || at == 0; at += platform::kUhidEventSize) {
    // An exact copy of the chunk, so that a read past it is seen.
    const size_t length = std::min(size - at, platform::kUhidEventSize);
    const std::vector<uint8_t> event(data + at, data + at + length);
    for (bool touch : {true, false}) platform::HandleUhidRead(event.data(), event.size(), touch, &CheckReply, nullptr);
    if (size == 0) break;
  }
  return 0;
}
