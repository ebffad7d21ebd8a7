/*
 * Checks how paths are joined, where the program and data folders lie and that missing folders are
 * made. The folder tests work in the real temporary folder under names that carry the process id,
 * so runs side by side do not collide, and remove what they made.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace platform_paths_test {
namespace {

TEST(PathsTest, JoinPathPutsExactlyOneSlash) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  };
  const Case cases[] = {
      {"/opt/kavrel", "log", "/opt/kavrel/log"},  {"/opt/kavrel/", "log", "/opt/kavrel/log"},
      {"/opt/kavrel//", "/log", "/opt/kavrel/log"}, {"/", "log", "/log"},
      {"", "log", "log"},                           {"dir", "", "dir"},
      {"a", "Sub/File.XML", "a/Sub/File.XML"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

// Sets an environment variable for the life of a scope and then restores the former state. had_
// tells a variable that was empty from one that was not set, and the latter is unset again. name_
// is not copied, so the string passed in must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(PathsTest, KavrelHomeOverridesProgramAndDataFolders) {
  const std::string home = std::filesystem::temp_directory_path() / ("kavrel-home-" + std::to_string(getpid()));
  {
    ScopedEnv env("KAVREL_HOME", home + "/nested");
    EXPECT_EQ(platform::ProgramDir(), home + "/nested/");
    EXPECT_EQ(platform::DataDir(), home + "/nested/");
    EXPECT_TRUE(platform::DirectoryExists(home + "/nested"));  // made on demand
  }
  std::filesystem::remove_all(home);
  // Without it the program folder is the test executable's own folder.
  unsetenv("KAVREL_HOME");
  EXPECT_EQ(platform::ProgramDir(), std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/");
}

TEST(PathsTest, MakeDirectoriesCreatesParents) {
  const std::string base = std::filesystem::temp_directory_path() / ("kavrel-mk-" + std::to_string(getpid()));
  EXPECT_TRUE(platform::MakeDirectories(base + "/a/b/c"));
  EXPECT_TRUE(platform::DirectoryExists(base + "/a/b/c"));
  // The parent exists, but as a folder, which does not count as a file.
  EXPECT_FALSE(platform::FileExists(base + "/a"));
  EXPECT_TRUE(platform::MakeDirectories(base + "/a/b/c"));  // already there
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace platform_paths_test
