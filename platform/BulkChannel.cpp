/*
 * Cuts the bulk driver's name suffix off a path, comparing the end without regard to case; a path
 * without it comes back unchanged.
 */
#include "platform/BulkChannel.h"

#include "platform/Text.h"

namespace platform {

std::wstring StripBulkDeviceSuffix(const std::wstring& path) {
  const std::wstring suffix = kBulkDeviceSuffix;
  if (path.size() < suffix.size()) return path;
  const size_t start = path.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (ToLowerChar(path[start + i]) != ToLowerChar(suffix[i])) return path;
  }
  return path.substr(0, start);
}

}  // namespace platform
