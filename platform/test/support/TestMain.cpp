// The main of every test program (in place of GoogleTest's own): GoogleTest's start,
// and the machine's load after the first failure of each case, so that a case that
// failed on a busy machine says so (testenv::MachineLoad). The clean environment is
// made before main (PrivateTestRoot.cpp).
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/test/support/TestEnvironment.h"

namespace {

class LoadOnFailure : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { told_ = false; }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || told_) return;
    told_ = true;
    std::printf("%s\n", testenv::MachineLoad().c_str());
    std::fflush(stdout);
  }

 private:
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The listeners own what they are given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new LoadOnFailure);
  return RUN_ALL_TESTS();
}
