// platform::ParseDisplayList on the KAVREL_DISPLAYS text.
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/Displays.h"

// Parses the raw bytes as text, with no terminating NUL; refused text passes unchecked.
KAVREL_FUZZ_ENTRY {
  auto list = platform::ParseDisplayList(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (list) {
    // An empty list passes; one 0 x 1080 entry aborts.
    for (const auto& display : *list) FUZZ_CHECK(display.width > 0 && display.height > 0);
  }
  return 0;
}
