#include "platform/test/support/TestEnvironment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace testenv {
namespace {

// The file that marks a root as made by StartCleanEnvironment.
constexpr char kMark[] = ".kavrel-test-root";

bool Kept(std::string_view name) { return name == "KAVREL_SYSTEM_INPUT" || name == "KAVREL_UPDATE_GOLDEN"; }

// The names of the caller's variables a clean start removes.
std::vector<std::string> CallersVariables() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if ((name.starts_with("KAVREL_") && !Kept(name)) || name.starts_with("XDG_")) names.emplace_back(name);
  }
  return names;
}

bool MakeFolder(const std::string& path, mode_t mode, std::string* error) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool StartedByTest() {
  const char* root = std::getenv("KAVREL_TEST_ROOT");
  if (root == nullptr || root[0] != '/') return false;
  struct stat st{};
  if (::lstat(root, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return false;
  return ::access((std::string(root) + "/" + kMark).c_str(), F_OK) == 0;
}

std::string StartCleanEnvironment(bool keep_environment, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kavrel-test-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) {
    *error = root + ": " + std::strerror(errno);
    return {};
  }
  const std::string home = root + "/home";
  const std::string system_root = root + "/sysroot";
  const std::string xdg_runtime = root + "/xdg-run";
  bool made = MakeFolder(home, 0700, error) && MakeFolder(system_root, 0755, error) &&
              MakeFolder(xdg_runtime, 0700, error);
  made = made && std::ofstream(root + "/" + kMark).good();
  if (!made) {
    if (error->empty()) *error = root + ": the mark cannot be written";
    RemoveRoot(root);
    return {};
  }
  if (!keep_environment) {
    for (const std::string& name : CallersVariables()) ::unsetenv(name.c_str());
    ::setenv("KAVREL_SYSTEM_ROOT", system_root.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", xdg_runtime.c_str(), 1);
    // A test sends no input to the desktop unless the caller asked for it, and opens no
    // window on it unless the caller chose a Qt platform. Set here, before main and
    // before any thread, a test's QApplication finds it without setting it itself.
    ::setenv("KAVREL_SYSTEM_INPUT", "off", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  ::setenv("KAVREL_TEST_ROOT", root.c_str(), 1);
  ::setenv("KAVREL_COMPANION_TOOLS", "", 1);
  return root;
}

std::string MachineLoad() {
  std::ifstream in("/proc/loadavg");
  std::string load;
  if (!std::getline(in, load)) return "machine load unknown";
  const std::string last = load.substr(0, load.rfind(' '));  // without the last process id
  return "machine load " + last + " (" + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors)";
}

void RemoveRoot(const std::string& root) {
  if (root.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace testenv
