// The guard's reading of a remembered registry value (any text another process or
// the user left there): the text is bounded, and a path outside the allowed folders is
// never taken for a startable program.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "procguard/JYProcGuardImpl.h"

KAVREL_FUZZ_ENTRY {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  const std::string text = JYProcGuard::RestoreValueText(stored);
  FUZZ_CHECK(text.size() <= 1023);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(stored.compare(0, text.size(), text) == 0);
  // No folder of this name exists, so nothing may be started from it.
  FUZZ_CHECK(!JYProcGuard::IsStartableImage(text, "/nonexistent-kavrel-fuzz-folder/", {}));
  return 0;
}
