/*
 * Keeps one password for the whole process behind a mutex; readers get a copy, which a later
 * change does not touch.
 */
#include "foundation/ArchivePassword.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::string& Current() {
  static std::string password = kDefaultArchivePassword;
  return password;
}
}  // namespace

std::string ArchivePassword() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Current();
}

void SetArchivePassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Current() = password;
}
