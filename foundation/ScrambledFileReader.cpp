/*
 * Reads configuration files that may be scrambled and returns their plain content.
 * FindScrambleScheme recognises a scheme by unscrambling the header; ScrambledFileDecode then
 * strips that header and decodes the body, or copies a file that matches no scheme as it is. The
 * buffer functions serve two calls: one with a null buffer to learn the size, then one with a
 * buffer and its capacity in *length. ScrambledFileReadText does both steps on a single read of
 * the file, so its size and content agree.
 */
#include "foundation/ScrambledFileReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "foundation/ScrambleSchemes.h"
#include "platform/FileAccess.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the whole file; false when it cannot be opened or read.
bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
  size_t size = 0;
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFile(path, "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  long end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  size = static_cast<size_t>(end);
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t got = size == 0 ? 0 : std::fread(out->data(), 1, size, file.get());
  // Trims to what was really read; otherwise a file that shrank after being measured would end in
  // zero bytes that look like content.
  out->resize(got);
  return true;
}

}  // namespace

ScrambledFileReader::ScrambledFileReader() { SeedRandomFromTime(); }

// Restarts the rand() sequence of the whole process, so creating a ScrambledFileReader affects
// other users of rand() too.
void SeedRandomFromTime() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

// When measuring, the size goes into *length and the return value is 0. When reading, the return
// value is the byte count and *length stays the capacity. If the file cannot be opened, *length is
// not touched.
size_t ReadWholeFile(const std::string& path, uint8_t* buffer, size_t* length) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFile(path, "rb"));
  if (!file) return 0;
  if (buffer == nullptr) {
    long end = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) end = std::ftell(file.get());
    *length = end < 0 ? 0 : static_cast<size_t>(end);
    return 0;
  }
  return *length == 0 ? 0 : std::fread(buffer, 1, *length, file.get());
}

int FindScrambleScheme(const uint8_t* bytes, size_t file_length) {
  if (bytes == nullptr || file_length == 0) return -1;
  for (size_t s = 0; s < kScrambleSchemeCount; ++s) {
    const ScrambleScheme& scheme = kScrambleSchemes[s];
    const size_t n = scheme.header.size();
    if (file_length < n) continue;
    bool match = true;
    for (size_t i = 0; i < n && match; ++i) {
      // The key needs no wrapping here because both keys are longer than their headers; a new
      // scheme must keep to that.
      match = static_cast<char>(bytes[i] ^ static_cast<uint8_t>(scheme.key[i])) == scheme.header[i];
    }
    if (match) return static_cast<int>(s);
  }
  return -1;
}

void ScrambledFileDecode(const uint8_t* bytes, size_t file_length, char* buffer, size_t* length) {
  const int s = FindScrambleScheme(bytes, file_length);
  const size_t header = s < 0 ? 0 : kScrambleSchemes[s].header.size();
  // Cannot wrap below zero, since a scheme matches only when the file is at least as long as its
  // header. A matching file of 117 bytes with a 17-byte header gives 100.
  const size_t decoded = file_length - header;
  if (buffer == nullptr) {
    *length = decoded;
    return;
  }
  const size_t n = std::min(decoded, *length);
  // An empty vector may pass null here; n is then 0 and the body is not read.
  const uint8_t* body = bytes == nullptr ? nullptr : bytes + header;
  if (s < 0) {
    if (n > 0) std::memcpy(buffer, body, n);
  } else {
    const std::string_view key = kScrambleSchemes[s].key;
    // The key starts again at its first byte for the body instead of running on from the header.
    for (size_t i = 0, k = 0; i < n; ++i) {
      buffer[i] = static_cast<char>(body[i] ^ static_cast<uint8_t>(key[k]));
      if (++k == key.size()) k = 0;
    }
  }
}

// An unreadable file counts as empty. With a buffer the return value is the capacity given, not
// the decoded size: 100 decoded bytes in a buffer of 120 are followed by 20 zeros, and 120 is
// returned.
size_t ScrambledFileRead(const std::string& path, char* buffer, size_t* length) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(path, &bytes)) bytes.clear();
  if (buffer == nullptr) {
    ScrambledFileDecode(bytes.data(), bytes.size(), nullptr, length);
    return *length;
  }
  size_t decoded = 0;
  ScrambledFileDecode(bytes.data(), bytes.size(), nullptr, &decoded);
  ScrambledFileDecode(bytes.data(), bytes.size(), buffer, length);
  // The file may have shrunk since the caller measured it: never leave stale bytes.
  if (decoded < *length) std::memset(buffer + decoded, 0, *length - decoded);
  return *length;
}

std::string ScrambledFileReadText(const std::string& path) {
  std::vector<uint8_t> bytes;
  // A caller cannot tell an unreadable file from an empty one, as both give an empty string.
  if (!ReadAll(path, &bytes)) return {};
  size_t length = 0;
  ScrambledFileDecode(bytes.data(), bytes.size(), nullptr, &length);
  std::string text(length, '\0');
  // data() of a std::string is never null, so even an empty text takes the copying branch and not
  // the measuring one.
  ScrambledFileDecode(bytes.data(), bytes.size(), text.data(), &length);
  return text;
}
