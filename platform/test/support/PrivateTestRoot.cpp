// Linked into every test program: before main (and before any thread) the program
// gets a private folder of its own as KAVREL_TEST_ROOT, under which the runtime,
// system runtime, registry and data folders lie whenever a test names none of its
// own (also after a test unsets its own setting again). Programs the tests start
// inherit it. The touch engine's companion tools are switched off as well
// (KAVREL_COMPANION_TOOLS), so no test ends a program it did not start. The folder is
// removed when the program ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace private_test_root {

class PrivateTestRoot {
 public:
  PrivateTestRoot() : owner_(::getpid()) {
    std::string folder = "/tmp/kavrel-test-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;  // the defaults stand; tests that need more fail
    folder_ = folder;
    ::setenv("KAVREL_TEST_ROOT", folder_.c_str(), 1);
    ::setenv("KAVREL_COMPANION_TOOLS", "", 1);
  }
  ~PrivateTestRoot() {
    // A forked child that exits normally must not remove its parent's folder.
    if (folder_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PrivateTestRoot(const PrivateTestRoot&) = delete;
  PrivateTestRoot& operator=(const PrivateTestRoot&) = delete;

 private:
  pid_t owner_;
  std::string folder_;
};

const PrivateTestRoot kRoot;

}  // namespace private_test_root
