/*
 * Chooses a folder for the sockets and checks it before giving out its name. RuntimeDir takes the
 * first source that answers and hands that one path to PreparePrivateDir, which creates it when
 * missing and then judges its kind, owner and mode. A refused folder ends the call; the next
 * source is not tried. SystemRuntimeDir follows the same pattern with its own, looser checks.
 * Nothing is remembered between calls, so the environment and the folder are looked at afresh.
 */
#include "platform/RuntimeDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Paths.h"

namespace platform {
namespace {

void SetRuntimeDirError(std::string* error, const std::string& path, const std::string& reason) {
  if (error) *error = "runtime folder " + path + ": " + reason;
}

// Falls back to the numeric id when the lookup fails, finds no entry or needs more than the 1024
// bytes. A name with '/' is passed over too, since it would add a level to the path built from it.
// User 1000 without an entry gives "/tmp/kavrel-1000".
std::string UserName() {
  const uid_t uid = geteuid();
  struct passwd pw{};
  struct passwd* result = nullptr;
  char buf[1024];
  if (getpwuid_r(uid, &pw, buf, sizeof(buf), &result) == 0 && result && result->pw_name &&
      *result->pw_name && std::strchr(result->pw_name, '/') == nullptr) {
    return result->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace

bool PreparePrivateDir(const std::string& path, std::string* error) {
  if (path.empty() || path.front() != '/') {
    SetRuntimeDirError(error, path, "not an absolute path");
    return false;
  }
  struct stat st{};
  // lstat looks at a symbolic link itself, so a link fails the folder test below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      SetRuntimeDirError(error, path, std::strerror(errno));
      return false;
    }
    // Parents are ordinary folders; only the last one is private.
    const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    // The search starts before a trailing slash: for "/a/b/" it starts at index 3, finds the slash
    // at 2 and makes "/a". For "/a" the slash is at 0 and there is no parent to make.
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
      SetRuntimeDirError(error, path, "cannot create its parent folder");
      return false;
    }
    // EEXIST is accepted because another process may have made the folder since the first lstat.
    // The second lstat then puts whatever is there through the same checks.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      SetRuntimeDirError(error, path, std::strerror(errno));
      return false;
    }
    if (lstat(path.c_str(), &st) != 0) {
      SetRuntimeDirError(error, path, std::strerror(errno));
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    SetRuntimeDirError(error, path, "not a folder");
    return false;
  }
  if (st.st_uid != geteuid()) {
    SetRuntimeDirError(error, path, "owned by user " + std::to_string(st.st_uid));
    return false;
  }
  // The mode is refused, not repaired: 0750 & 077 leaves 050 and fails, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    SetRuntimeDirError(error, path, "open to group or others");
    return false;
  }
  return true;
}

std::string RuntimeDir(std::string* error) {
  std::string dir;
  if (const char* own = std::getenv("KAVREL_RUNTIME_DIR"); own && *own) {
    dir = own;
  } else if (const std::string root = TestRootDir(); !root.empty()) {
    dir = root + "run";
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    dir = JoinPath(xdg, "kavrel");
  } else {
    dir = "/tmp/kavrel-" + UserName();
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The slashes had to go first, since lstat on a name ending in '/' follows a link.
  if (!PreparePrivateDir(dir, error)) return {};
  return dir + "/";
}

std::string SystemRuntimeDir(std::string* error) {
  std::string dir = "/run/kavrel";
  if (const char* own = std::getenv("KAVREL_SYSTEM_RUNTIME_DIR"); own && *own) {
    dir = own;
  } else if (const std::string root = TestRootDir(); !root.empty()) {
    dir = root + "system";
    if (!PreparePrivateDir(dir, error)) return {};
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.front() != '/') {
    SetRuntimeDirError(error, dir, "not an absolute path");
    return {};
  }
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) {
    SetRuntimeDirError(error, dir, std::strerror(errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    SetRuntimeDirError(error, dir, "not a folder");
    return {};
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    SetRuntimeDirError(error, dir, "owned by user " + std::to_string(st.st_uid));
    return {};
  }
  // Group bits pass here: 03770 & 007 is 0, but 0775 & 007 is 5 and is refused.
  if ((st.st_mode & 007) != 0) {
    SetRuntimeDirError(error, dir, "open to others");
    return {};
  }
  return dir + "/";
}

}  // namespace platform
