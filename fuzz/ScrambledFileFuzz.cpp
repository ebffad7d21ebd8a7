// FindScrambleScheme and ScrambledFileDecode on a file's bytes, both with and
// without a buffer, checking the length conventions.
#include <vector>

#include "foundation/ScrambledFileReader.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  (void)FindScrambleScheme(data, size);
  size_t length = 0;
  ScrambledFileDecode(data, size, nullptr, &length);
  FUZZ_CHECK(length <= size + 65536);
  // The decoder writes the decoded text and nothing past it.
  std::vector<char> buffer(length + 16, '\x55');
  size_t given = buffer.size();
  ScrambledFileDecode(data, size, buffer.data(), &given);
  FUZZ_CHECK(given == buffer.size());
  for (size_t i = length; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == '\x55');
  // A buffer shorter than the text is filled, never overrun.
  if (length > 1) {
    std::vector<char> small(length / 2);
    size_t small_length = small.size();
    ScrambledFileDecode(data, size, small.data(), &small_length);
  }
  return 0;
}
