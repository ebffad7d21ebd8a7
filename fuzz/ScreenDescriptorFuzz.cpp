// The screen descriptor record as the tray end reads it from a pipe message, with the
// round trip of what it accepts.
#include <cstring>

#include "foundation/ScreenDescriptor.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  ScreenDescriptor d;
  if (!ScreenDescriptor::FromBytes(data, size, &d)) return 0;
  FUZZ_CHECK(size >= ScreenDescriptor::kWireSize);
  FUZZ_CHECK(d.SerialText().size() < ScreenDescriptor::kSerialSize);
  FUZZ_CHECK(d.ProductText().size() <= ScreenDescriptor::kProductSize);
  const auto bytes = d.ToBytes();
  ScreenDescriptor back;
  FUZZ_CHECK(ScreenDescriptor::FromBytes(bytes.data(), bytes.size(), &back));
  FUZZ_CHECK(std::memcmp(bytes.data(), back.ToBytes().data(), bytes.size()) == 0);
  return 0;
}
