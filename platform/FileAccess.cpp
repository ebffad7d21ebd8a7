#include "platform/FileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool IsOwnerOnlyFile(const std::string& path, std::string* why) {
  struct stat st {};
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (::stat(path.c_str(), &st) != 0) {
    char buf[256];
    return fail(std::string("cannot be read: ") + strerror_r(errno, buf, sizeof(buf)));
  }
  if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
  if (st.st_uid != ::geteuid()) return fail("is not owned by this user");
  if ((st.st_mode & 077) != 0) return fail("may be read or written by other users");
  return true;
}

}  // namespace platform

namespace platform {

bool IsWritableFolder(const std::string& path, std::string* why) {
  if (access(path.c_str(), W_OK | X_OK) == 0) return true;
  if (why != nullptr) *why = std::strerror(errno);
  return false;
}

}  // namespace platform
