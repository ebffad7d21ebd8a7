/*
 * Reads a version text from the first line of a small file, trims and checks it, and stores it
 * only after the last check, so a failed read leaves the caller's text alone.
 */
#include "foundation/VersionFile.h"

#include <fstream>

#include "foundation/ErrorLogImpl.h"
#include "platform/Paths.h"

namespace foundation {

bool ReadVersionFile(const std::string& folder, std::string* version) {
  const std::string path = platform::JoinPath(folder, kVersionFileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char bytes[kVersionFileMaxBytes];
  // A file shorter than the buffer sets the stream's fail bit, so gcount, not the stream state,
  // tells what was read.
  in.read(bytes, sizeof(bytes));
  std::string line(bytes, static_cast<size_t>(in.gcount()));
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("version file %s: the first line is empty\n", path.c_str());
    return false;
  }
  // For "  4.2 " first is 2 and the last non-blank is 4, giving length 3.
  line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      // Adding first turns the index in the trimmed line back into an offset in the file.
      ErrorLogImpl::Instance().Write("version file %s: control byte 0x%02X at offset %zu, not a version\n",
                                     path.c_str(), c, first + i);
      return false;
    }
  }
  *version = std::move(line);
  return true;
}

std::string VersionTextOrNotFound(const std::string& folder) {
  std::string version;
  return ReadVersionFile(folder, &version) ? version : std::string(kVersionNotFound);
}

}  // namespace foundation
