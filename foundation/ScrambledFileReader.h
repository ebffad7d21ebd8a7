// Reader of configuration files that may be stored scrambled (service.jyx,
// parsercfg.jyx). A file whose header matches one of the schemes of
// foundation/ScrambleSchemes.h is unscrambled; any other file is passed through
// unchanged, so a plain XML file works in the same place.
//
// Length conventions (shared by the three functions that take `length`):
//  - with no buffer, *length is set to the full length and that length is returned;
//  - with a buffer, at most *length bytes are written and *length is left unchanged.
// A file that cannot be opened or read reads as empty (length 0). Nothing is logged
// here; callers log their own "read config failed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Stateless; constructing one seeds the C library's random generator from the time.
class ScrambledFileReader {
 public:
  ScrambledFileReader();
};

// Reads `path` whole and decodes it into `buffer` (or only measures it, see above).
// Returns the decoded length without a buffer; with a buffer returns *length
// unchanged, and bytes past the decoded text (when the buffer is larger) are zeroed.
size_t ScrambledFileRead(const std::string& path, char* buffer, size_t* length);

// The whole decoded text of `path` in one read; "" when it cannot be read.
std::string ScrambledFileReadText(const std::string& path);

// Reads raw bytes of `path`. Unopenable: returns 0 and leaves *length alone.
// No buffer: sets *length to the file size and returns 0. Otherwise reads at most
// *length bytes and returns the count read.
size_t ReadWholeFile(const std::string& path, uint8_t* buffer, size_t* length);

// Decodes `file_length` bytes of a file into `buffer` (see the length conventions).
void ScrambledFileDecode(const uint8_t* bytes, size_t file_length, char* buffer, size_t* length);

// The index of the scheme whose header `bytes` start with, or -1 for a plain file.
int FindScrambleScheme(const uint8_t* bytes, size_t file_length);

// Seeds the C library's random number generator with the current time.
void SeedRandomFromTime();
