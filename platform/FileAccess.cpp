/*
 * Judges files and folders by their mode bits, owner and access rights, and opens regular files
 * without waiting on or emptying anything else. The open works on one descriptor throughout: open,
 * check the type, restore blocking, truncate, then wrap it in a stream.
 */
#include "platform/FileAccess.h"

#include <fcntl.h>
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
    // The GNU strerror_r returns the text, which need not be in buf, so its result is what is
    // used.
    return fail(std::string("cannot be read: ") + strerror_r(errno, buf, sizeof(buf)));
  }
  if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
  if (st.st_uid != ::geteuid()) return fail("is not owned by this user");
  // 077 covers all group and other bits: 0600 passes, while 0640 leaves 040 and fails.
  if ((st.st_mode & 077) != 0) return fail("may be read or written by other users");
  return true;
}


bool IsWritableFolder(const std::string& path, std::string* why) {
  // Creating an entry in a folder takes both write and search permission.
  if (access(path.c_str(), W_OK | X_OK) == 0) return true;
  if (why != nullptr) *why = std::strerror(errno);
  return false;
}


std::FILE* OpenRegularFile(const std::string& path, const char* mode) {
  const std::string m = mode == nullptr ? "" : mode;
  const bool plus = m.find('+') != std::string::npos;
  int flags = 0;
  bool truncate = false;
  switch (m.empty() ? '\0' : m[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    // O_TRUNC is left out because it would act during the open, before the type is known;
    // ftruncate does it later.
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT; truncate = true; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Takes errno by value before close, which may overwrite it.
  const auto refuse = [fd](int error) -> std::FILE* {
    ::close(fd);
    errno = error;
    return nullptr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
  const int status = ::fcntl(fd, F_GETFL);
  // Clears just this one flag, so O_APPEND from mode "a" survives.
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(errno);
  if (truncate && ::ftruncate(fd, 0) != 0) return refuse(errno);
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) return refuse(errno);
  return file;
}

}  // namespace platform
