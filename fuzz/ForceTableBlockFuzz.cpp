// ParseForceTableBlock on a device's force table block.
#include "device/protocol/ForceTableSet.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  ForceTableSet set;
  (void)ParseForceTableBlock(data, size, &set);
  return 0;
}
