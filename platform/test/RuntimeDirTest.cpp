/*
 * Checks how the user's and the system's runtime folder are picked from environment variables, and
 * which folders are turned down. The fixture makes a fresh folder under /tmp, the tests point the
 * variables into it, and then they compare the returned path, the mode bits or the error text.
 * Because the environment belongs to the whole process, the fixture records four variables before
 * a test and puts them back afterwards.
 */
#include "platform/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform_runtime_dir_test {
namespace {

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavrel-rt-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // An unset variable is kept as nullopt, apart from one set to an empty string, so that
    // TearDown can unset it again instead of leaving it defined.
    for (const char* v : {"KAVREL_RUNTIME_DIR", "XDG_RUNTIME_DIR", "KAVREL_SYSTEM_RUNTIME_DIR", "KAVREL_TEST_ROOT"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(base_);
  }
  std::string base_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RuntimeDirTest, ChoosesOwnSettingThenTestRootThenXdgAndCreatesAPrivateFolder) {
  // Both of these rank above XDG_RUNTIME_DIR, so a value inherited from the caller would hide the
  // fallback tested first.
  unsetenv("KAVREL_RUNTIME_DIR");
  unsetenv("KAVREL_TEST_ROOT");
  setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  EXPECT_EQ(platform::RuntimeDir(), base_ + "/kavrel/");
  struct stat st{};
  ASSERT_EQ(stat((base_ + "/kavrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A test root goes before the desktop's runtime folder, and for the system folder
  // before /run/kavrel.
  setenv("KAVREL_TEST_ROOT", (base_ + "/root").c_str(), 1);
  unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
  EXPECT_EQ(platform::RuntimeDir(), base_ + "/root/run/");
  EXPECT_EQ(platform::SystemRuntimeDir(), base_ + "/root/system/");
  ASSERT_EQ(stat((base_ + "/root/system").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // KAVREL_TEST_ROOT is still set here, which shows that the own setting outranks it. The value
  // already ends in a slash, and the result must not gain a second one.
  setenv("KAVREL_RUNTIME_DIR", (base_ + "/own/").c_str(), 1);
  EXPECT_EQ(platform::RuntimeDir(), base_ + "/own/");
}

TEST_F(RuntimeDirTest, RefusesFoldersOthersCouldReach) {
  const std::string open_dir = base_ + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
  // The umask can take bits from mkdir's mode but not from chmod's, so the folder is 0755 under
  // any umask.
  ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
  const std::string link = base_ + "/link";
  const std::string target = base_ + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  // The target is a private 0700 folder, so the refusal has to come from the link itself.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string file = base_ + "/file";
  ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);

  struct Case { std::string path; const char* reason; };
  for (const Case& c : {Case{open_dir, "open to group or others"}, Case{link, "not a folder"},
                        Case{file, "not a folder"}, Case{"relative/dir", "not an absolute path"}}) {
    setenv("KAVREL_RUNTIME_DIR", c.path.c_str(), 1);
    std::string error;
    EXPECT_EQ(platform::RuntimeDir(&error), "") << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(RuntimeDirTest, SystemFolderAllowsTheGroupButNotOthersAndIsNeverCreated) {
  const std::string group_dir = base_ + "/sys";
  ASSERT_EQ(mkdir(group_dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(group_dir.c_str(), 0770), 0);
  setenv("KAVREL_SYSTEM_RUNTIME_DIR", group_dir.c_str(), 1);
  EXPECT_EQ(platform::SystemRuntimeDir(), group_dir + "/");

  const std::string open_dir = base_ + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
  // 0775 differs from the accepted 0770 only in the bits for others.
  ASSERT_EQ(chmod(open_dir.c_str(), 0775), 0);
  const std::string link = base_ + "/link";
  ASSERT_EQ(symlink(group_dir.c_str(), link.c_str()), 0);
  struct Case { std::string path; const char* reason; };
  for (const Case& c : {Case{open_dir, "open to others"}, Case{link, "not a folder"},
                        Case{base_ + "/missing", "No such file"}}) {
    setenv("KAVREL_SYSTEM_RUNTIME_DIR", c.path.c_str(), 1);
    std::string error;
    EXPECT_EQ(platform::SystemRuntimeDir(&error), "") << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // A folder named by KAVREL_SYSTEM_RUNTIME_DIR must exist beforehand, unlike the one under a test
  // root, which the first test sees created.
  EXPECT_FALSE(std::filesystem::exists(base_ + "/missing"));
}

}  // namespace
}  // namespace platform_runtime_dir_test
