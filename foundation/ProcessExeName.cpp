/*
 * Looks up a process's executable through its /proc entry, using the command name when the link
 * cannot be read.
 */
#include "foundation/ProcessExeName.h"

#include <unistd.h>

#include <fstream>

bool GetProcessExeName(uint32_t pid, std::string& name) {
  name.clear();
  // Tells a missing /proc, the one case of false, from a process that does not exist.
  if (access("/proc/self", F_OK) != 0) return false;
  if (pid == 0) return true;
  const std::string dir = "/proc/" + std::to_string(pid);
  char target[4096];
  const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    // Linux appends this to the link when the running executable's file has been removed.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is kept.
    name = path.substr(path.rfind('/') + 1);
    return true;
  }
  // Another user's process: its command name (cut at 15 characters by the system).
  std::ifstream comm(dir + "/comm");
  if (comm) std::getline(comm, name);
  return true;
}
