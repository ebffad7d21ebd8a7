// Test support for the local sockets' peer checks: a runtime folder of the test's own,
// and a client of another user in a child process.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platformtest {

// KAVREL_RUNTIME_DIR points at a fresh folder "/tmp/<prefix>-XXXXXX" during each test;
// the folder goes with everything in it afterwards. The folder is dir_; the runtime
// folder runtime_ is dir_ itself, or with `runtime_subfolder` its sub-folder "run"
// (owner only), so that the test can keep other files beside it.
class TempRuntimeDirTest : public ::testing::Test {
 protected:
  explicit TempRuntimeDirTest(std::string prefix, bool runtime_subfolder = false)
      : prefix_(std::move(prefix)), runtime_subfolder_(runtime_subfolder) {}

  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    runtime_ = dir_;
    if (runtime_subfolder_) {
      runtime_ = dir_ + "/run";
      ASSERT_TRUE(std::filesystem::create_directory(runtime_));
      std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    }
    setenv("KAVREL_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVREL_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::string runtime_;

 private:
  std::string prefix_;
  bool runtime_subfolder_;
};

// Forks a child that becomes user and group 65534 (needs root), connects a
// SOCK_SEQPACKET socket to `path` and exits with body(fd); it exits with 2 when it
// cannot switch user and 3 when it cannot connect. Returns the child's pid to the
// parent (negative when fork fails). `body` runs in the child: it must not allocate.
template <typename Body>
pid_t ForkClientOfOtherUser(const std::string& path, Body body) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
  _exit(body(fd));
}

// Waits for `child` and expects it to have exited with 0.
inline void ExpectCleanExit(pid_t child) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace platformtest
