// ParseTopLevelCollections on a HID report descriptor; a refused descriptor leaves
// the output empty.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/HidReportDescriptor.h"

KAVREL_FUZZ_ENTRY {
  // An exact copy, so that a read past the descriptor is seen.
  const std::vector<uint8_t> descriptor(data, data + size);
  std::vector<platform::HidCaps> caps(1);
  if (!platform::ParseTopLevelCollections(descriptor.data(), descriptor.size(), &caps))
    FUZZ_CHECK(caps.empty());
  return 0;
}
