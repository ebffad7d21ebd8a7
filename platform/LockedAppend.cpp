#include "platform/LockedAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

class AppendFd {
 public:
  explicit AppendFd(int fd) : fd_(fd) {}
  ~AppendFd() {
    if (fd_ >= 0) ::close(fd_);  // also drops the flock
  }
  AppendFd(const AppendFd&) = delete;
  AppendFd& operator=(const AppendFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool AppendLocked(const std::string& path, std::string_view data, uint64_t rotate_at,
                  const std::string& rotated_path) {
  // A writer that waited for the lock may find that the file it opened was rotated
  // away meanwhile; it then opens the new file. Each round is caused by another
  // writer's rotation, so a few rounds always suffice.
  for (int round = 0; round < 16; ++round) {
    // Non-blocking open: a FIFO planted under the name must not hang the writer (it
    // is then refused as not a regular file); writes to a regular file still block.
    AppendFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (fd.get() < 0) return false;
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
      continue;  // rotated (or removed) while we waited
    }
    if (rotate_at != 0 && static_cast<uint64_t>(held.st_size) >= rotate_at) {
      // When the full file cannot be renamed the line still goes in: losing what a
      // writer reports is worse than a file past the limit.
      if (std::rename(path.c_str(), rotated_path.c_str()) == 0) continue;  // start the new file
    }
    return WriteAll(fd.get(), data);
  }
  return false;
}

}  // namespace platform
