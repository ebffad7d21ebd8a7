// The ZIP reader on an archive held in memory: every entry is listed and read into
// a bounded buffer in pieces, without a password and with one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZipArchiveReader.h"
#include "fuzz/FuzzSupport.h"

namespace zip_reader_fuzz {

void ReadEverything(const uint8_t* data, size_t size, const char* password) {
  auto handle = OpenZip(data, size, kZipMemory, password);
  if (!handle) return;
  ZipEntry count;
  FUZZ_CHECK(GetZipItem(handle.get(), -1, &count) == kZipOk);
  FUZZ_CHECK(count.index >= 0 && count.index <= 65535);
  std::vector<uint8_t> buffer(4096 + 16, 0x55);
  for (int i = 0; i < count.index && i < 64; ++i) {
    ZipEntry entry;
    if (GetZipItem(handle.get(), i, &entry) == kZipOk) {
      FUZZ_CHECK(std::memchr(entry.name, 0, sizeof entry.name) != nullptr);
      // A safe name: plain components joined by "/", none empty, "." or "..".
      const std::string name(entry.name);
      FUZZ_CHECK(name.find('\\') == std::string::npos);
      size_t start = 0;
      while (!name.empty() && start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        FUZZ_CHECK(!part.empty() && part != "." && part != "..");
        start = end + 1;
      }
    }
    // Pieces of 4096 bytes; a written piece never passes the buffer.
    uint32_t result = kZipMore;
    for (int piece = 0; piece < 256 && result == kZipMore; ++piece) {
      size_t produced = 0;
      result = UnzipItem(handle.get(), i, buffer.data(), 4096, kZipMemory, &produced);
      FUZZ_CHECK(produced <= 4096);
      for (size_t k = 4096; k < buffer.size(); ++k) FUZZ_CHECK(buffer[k] == 0x55);
    }
  }
  FUZZ_CHECK(CloseZip(std::move(handle)) == kZipOk);
}

}  // namespace zip_reader_fuzz

KAVREL_FUZZ_ENTRY {
  zip_reader_fuzz::ReadEverything(data, size, nullptr);
  zip_reader_fuzz::ReadEverything(data, size, "Pw0rd123");
  return 0;
}
