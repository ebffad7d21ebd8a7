// ParseForceTableBlock on a device's force table block, and the round trip: an
// accepted block serialises back to its first total-length bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/protocol/ForceTableSet.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  ForceTableSet set;
  if (!ParseForceTableBlock(data, size, &set)) return 0;
  size_t total = 0;
  if (!SerializeForceTable(set, nullptr, &total) || total > size) std::abort();
  std::vector<uint8_t> out(total);
  if (!SerializeForceTable(set, out.data(), &total) || std::memcmp(out.data(), data, total) != 0) {
    std::abort();
  }
  return 0;
}
