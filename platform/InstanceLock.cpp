/*
 * Keeps a single-instance lock as an exclusive flock on a file, found by name in the runtime
 * folder or given as a path. A non-negative fd_ means the lock is held; the file itself stays
 * behind after release, and its presence says nothing.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/RuntimeDir.h"

namespace platform {
namespace {

bool PlainWord(const std::string& name) {
  // Without '/' among the allowed characters, a name cannot point outside the runtime folder.
  if (name.empty() || name == "." || name == ".." || name.size() > 100) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const char* ToString(InstanceLockStatus status) {
  switch (status) {
    case InstanceLockStatus::kAcquired: return "acquired";
    case InstanceLockStatus::kBusy: return "held by another instance";
    case InstanceLockStatus::kError: return "error";
  }
  return "?";
}

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::InstanceLock(std::string name, std::string path, unsigned mode)
    : name_(std::move(name)), path_(std::move(path)), mode_(mode & 0777) {}

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::LockPath(const std::string& name, std::string* error) {
  if (!PlainWord(name)) {
    if (error) *error = "invalid instance lock name '" + name + "'";
    return {};
  }
  const std::string dir = RuntimeDir(error);
  if (dir.empty()) return {};
  // No separator is added, so RuntimeDir has to return a path that ends in one.
  return dir + name + ".lock";
}

InstanceLockStatus InstanceLock::TryAcquire(std::string* error) {
  if (fd_ >= 0) return InstanceLockStatus::kAcquired;
  const std::string path = path_.empty() ? LockPath(name_, error) : path_;
  if (path.empty()) return InstanceLockStatus::kError;
  // No symbolic link is followed and only a regular file is used: the folder is the
  // user's own, but a planted link must not make us lock (or create) something else.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (error) *error = "open " + path + ": " + std::strerror(errno);
    return InstanceLockStatus::kError;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = path + " is not a regular file";
    return InstanceLockStatus::kError;
  }
  // The mode given to open is narrowed by the umask and applies only to a new file, so the wanted
  // bits are set here, when this user owns the file. A failure is ignored.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != mode_) (void)::fchmod(fd, mode_);
  int rc;
  do {
    // flock belongs to the open file, so a second InstanceLock on the same path gets kBusy even
    // within one process.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK) return InstanceLockStatus::kBusy;
    if (error) *error = "flock " + path + ": " + std::strerror(saved);
    return InstanceLockStatus::kError;
  }
  fd_ = fd;
  return InstanceLockStatus::kAcquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Makes a second Release do nothing and lets TryAcquire start afresh.
  fd_ = -1;
}

}  // namespace platform
