// A data folder (KAVREL_HOME) and a runtime folder (KAVREL_RUNTIME_DIR) of the test's
// own, removed afterwards; programs the test starts inherit both.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "device/test/ScopedEnv.h"

namespace hosttest {

class HostTestHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-host-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    std::filesystem::create_directories(home_);
    // Changed while the process-wide device threads that read them are stopped, and
    // given back their previous values on tear-down.
    home_env_.emplace("KAVREL_HOME", home_);
    runtime_env_.emplace("KAVREL_RUNTIME_DIR", root_ + "/run");
  }
  void TearDown() override {
    runtime_env_.reset();
    home_env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Home(const std::string& name) const { return home_ + "/" + name; }
  std::string Root(const std::string& name) const { return root_ + "/" + name; }

  std::string root_;
  std::string home_;
  std::optional<device_test::ScopedEnv> home_env_;
  std::optional<device_test::ScopedEnv> runtime_env_;
};

// The file's bytes from `offset` on.
inline std::string ReadText(const std::string& path, uint64_t offset = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace hosttest
