// Linked into every test program: before main, before every other static object of
// the program (init_priority) and before any thread, the program starts from a clean
// environment with a private root folder of its own (TestEnvironment.h), whatever the
// caller exported, so that the same cases pass from CTest, from a developer's shell
// and in CI. A program started by a test keeps the environment the test gave it and
// takes only a root of its own. Programs the tests start inherit it. The folder is
// removed when the program ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/test/support/TestEnvironment.h"

namespace private_test_root {

class PrivateTestRoot {
 public:
  PrivateTestRoot() : owner_(::getpid()) {
    std::string error;
    folder_ = testenv::StartCleanEnvironment(testenv::StartedByTest(), &error);
    // Without a root no test may run in the caller's environment.
    if (folder_.empty()) {
      std::fprintf(stderr, "no private test folder could be made: %s\n", error.c_str());
      std::_Exit(1);
    }
  }
  ~PrivateTestRoot() {
    // A forked child that exits normally must not remove its parent's folder.
    if (::getpid() != owner_) return;
    testenv::RemoveRoot(folder_);
  }
  PrivateTestRoot(const PrivateTestRoot&) = delete;
  PrivateTestRoot& operator=(const PrivateTestRoot&) = delete;

 private:
  pid_t owner_;
  std::string folder_;
};

__attribute__((init_priority(101))) const PrivateTestRoot kRoot;

}  // namespace private_test_root
