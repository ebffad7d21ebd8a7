/*
 * Works out folders from environment variables, the running executable or a loaded library, and
 * joins, creates and checks paths. DataDir ties the parts together: it tries its sources in order,
 * returns at the first that applies, and falls back on ProgramDir before choosing a per-system or
 * per-user folder. Nothing is cached, so a changed environment variable shows in the next call.
 */
#include "platform/Paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// An empty text would become "/", the root folder, so callers rule out empty values first.
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

}  // namespace

std::string ProgramDir() {
  if (const char* home = std::getenv("KAVREL_HOME"); home && *home) return WithSlash(home);
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./";
  // readlink writes no terminating zero, so the length has to come from n.
  std::string exe(buf, static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

std::string TestRootDir() {
  const char* root = std::getenv("KAVREL_TEST_ROOT");
  if (root == nullptr || root[0] != '/') return {};
  return WithSlash(root);
}

std::string FolderOfLoadedFile(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return {};
  const std::string path = resolved;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string DataDir() {
  if (const char* data = std::getenv("KAVREL_DATA_DIR"); data && *data) {
    MakeDirectories(data);
    return WithSlash(data);
  }
  if (const char* home = std::getenv("KAVREL_HOME"); home && *home) {
    MakeDirectories(home);
    return WithSlash(home);
  }
  if (const std::string root = TestRootDir(); !root.empty()) {
    MakeDirectories(root + "data", true);
    return root + "data/";
  }
  std::string program = ProgramDir();
  if (access(program.c_str(), W_OK) == 0) return program;
  std::string dir;
  if (geteuid() == 0) {
    dir = "/var/lib/kavrel";
  } else {
    // With XDG_STATE_HOME unset and HOME=/home/u, the result is /home/u/.local/state/kavrel/.
    std::string state = EnvOr("XDG_STATE_HOME", EnvOr("HOME", "/tmp") + "/.local/state");
    dir = JoinPath(state, "kavrel");
  }
  MakeDirectories(dir, geteuid() != 0);
  return WithSlash(dir);
}

// For example, "/a//" and "//b" give "/a/b"; a first piece of only slashes shrinks to "/" and gets
// no second one.
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (!out.empty() && out.back() == '/' && out.size() > 1) out.pop_back();
  size_t start = 0;
  while (start < b.size() && b[start] == '/') ++start;
  if (out != "/") out.push_back('/');
  out.append(b.substr(start));
  return out;
}

bool MakeDirectories(const std::string& path, bool private_dir) {
  if (path.empty()) return false;
  const mode_t mode = private_dir ? 0700 : 0755;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading '/': "/a/b" creates "/a", then, once find returns
    // npos, the whole path.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // EEXIST also covers a regular file of that name, hence the final DirectoryExists check.
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return DirectoryExists(path);
}

// stat follows symbolic links, so a link to a regular file counts.
bool FileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
