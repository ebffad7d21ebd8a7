// The per-user single-instance lock of a program (its "named mutex").
//
// A lock named NAME is an exclusive flock on "<runtime folder>/NAME.lock"
// (platform/RuntimeDir.h: 0700, owned by the user), so it is per user and the
// system drops it when the holding process ends, however it ends. Two names never
// block each other: a program's server and client modes use different names.
//
// The lock file itself stays in the folder; only the flock on it matters.
#pragma once

#include <string>

namespace platform {

enum class InstanceLockStatus {
  kAcquired,  // this object holds the lock now
  kBusy,      // another holder (another process, or another object) has it
  kError,     // the lock could not be tried (runtime folder, bad name, system error)
};
const char* ToString(InstanceLockStatus status);

class InstanceLock {
 public:
  // `name` must be a plain word (letters, digits, '_', '-', '.'); nothing is opened yet.
  explicit InstanceLock(std::string name);
  // A lock on the file `path` itself (a lock shared beyond the runtime folder, such as
  // one in the system runtime folder); a file this user owns gets `mode` whatever the
  // umask, so that other users of the folder's group may take it later.
  InstanceLock(std::string name, std::string path, unsigned mode);
  ~InstanceLock();  // releases
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries once and never waits. kAcquired also when this object already holds it.
  // On kError the reason is in `error` when given.
  InstanceLockStatus TryAcquire(std::string* error = nullptr);
  // Releases the lock when held; safe to call when not held.
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }

  // The lock file's path; "" when the runtime folder is not usable or the name is not
  // a plain word (the reason in `error` when given).
  static std::string LockPath(const std::string& name, std::string* error = nullptr);

 private:
  std::string name_;
  std::string path_;  // "" for the runtime folder's NAME.lock
  unsigned mode_ = 0600;
  int fd_ = -1;
};

}  // namespace platform
