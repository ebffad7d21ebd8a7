// The clean environment every test program and test command starts from
// (platform/test/support/TestEnvironment.h), and the sanitizer detection of
// platform/Sanitizers.h.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/RuntimeDir.h"
#include "platform/Sanitizers.h"
#include "platform/ServiceControl.h"

extern char** environ;

namespace platform_test_environment_test {
namespace {

namespace fs = std::filesystem;

// Not a KAVREL_ variable: the clean start keeps it.
constexpr char kChildVariable[] = "PLATFORM_TEST_ENVIRONMENT_CHILD";

struct RunResult {
  // Stays -1 if the program could not be forked or was ended by a signal, so it never looks like
  // an exit code.
  int status = -1;
  std::string output;
};

// Runs `argv` with exactly `env`, its standard output and error collected.
RunResult RunWith(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    // execve wants arrays of pointers that end in a null pointer. The pointers borrow from argv
    // and env, which stay in place until the new program takes over.
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  ::close(out[1]);
  RunResult run;
  char buffer[4096];
  // The output is read to its end before waitpid: a child that filled the pipe would block in
  // write while the parent waited for it. The end comes only because the parent has closed its own
  // copy of the write end.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// The tests start their own executable again, with a filter that picks the child test.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// A caller's folders, each of which must stay empty.
class CallerFolders {
 public:
  CallerFolders() {
    std::string path = (fs::temp_directory_path() / "kavrel-caller-XXXXXX").string();
    if (::mkdtemp(path.data()) != nullptr) root_ = path;
    for (const char* sub : {"data", "registry", "run", "system", "sysroot", "home", "config", "xdg-run", "fake-root"})
      fs::create_directories(root_ / sub);
    // The umask decides the mode of a newly created folder, and a runtime folder open to the group
    // or others is refused. These three are therefore set to 0700 explicitly.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root_ / "xdg-run", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root_ / "fake-root", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~CallerFolders() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path operator/(const char* sub) const { return root_ / sub; }
  const fs::path& root() const { return root_; }

  // The variables a developer's shell or a CI job may have exported.
  std::vector<std::string> Exported() const {
    // The folder variables lead to subfolders of this object, so a setting that survives the clean
    // start shows up as a file in Written(). PATH is not part of the list; callers add it
    // themselves.
    return {"KAVREL_DATA_DIR=" + (root_ / "data").string(),
            "KAVREL_REGISTRY_DIR=" + (root_ / "registry").string(),
            "KAVREL_RUNTIME_DIR=" + (root_ / "run").string(),
            "KAVREL_SYSTEM_RUNTIME_DIR=" + (root_ / "system").string(),
            "KAVREL_SYSTEM_ROOT=" + (root_ / "sysroot").string(),
            "KAVREL_HOME=" + (root_ / "home").string(),
            "KAVREL_TEST_ROOT=" + (root_ / "fake-root").string(),
            "KAVREL_SIMFRAME=tap",
            "KAVREL_SYSTEM_INPUT=off",
            "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "xdg-run").string(),
            "XDG_SESSION_ID=c7"};
  }

  // Every file anyone wrote into the caller's folders.
  std::vector<std::string> Written() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      // Folders are passed over, since the constructor makes some itself. An empty folder left by
      // a program goes unnoticed too.
      if (!entry.is_directory()) files.push_back(entry.path().string());
    }
    return files;
  }

 private:
  fs::path root_;
};

// The environment of this process with `extra` in place of the variables of the same
// names.
std::vector<std::string> ThisEnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its equals sign, so that one name cannot match the start of a longer one:
    // "HOME=" does not match "HOMEPAGE=x".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  return env;
}

TEST(TestEnvironmentTest, ATestProgramStartsCleanWhateverTheCallerExported) {
  // The child gets the caller's variables and nothing from this process. It checks its own folders
  // and reports through its exit status, while the test looks for files that landed in the
  // caller's folders.
  CallerFolders caller;
  std::vector<std::string> env = caller.Exported();
  env.push_back(std::string(kChildVariable) + "=clean");
  env.push_back("PATH=/usr/bin:/bin");
  const RunResult run = RunWith({SelfPath(), "--gtest_filter=TestEnvironmentChild.*"}, env);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(caller.Written(), std::vector<std::string>{}) << run.output;
}

TEST(TestEnvironmentTest, AProgramStartedByATestKeepsWhatTheTestGaveIt) {
  CallerFolders caller;
  const std::string runtime = (caller / "run").string();
  // Unlike the test above, the child inherits this process's environment with two variables
  // replaced. The second one carries the path that the child has to see as its runtime folder.
  const RunResult run = RunWith({SelfPath(), "--gtest_filter=TestEnvironmentChild.*"},
                          ThisEnvironmentWith({"KAVREL_RUNTIME_DIR=" + runtime, std::string(kChildVariable) + "=" +
                                                                                    runtime}));
  EXPECT_EQ(run.status, 0) << run.output;
}

// Runs in the program the two tests above start.
TEST(TestEnvironmentChild, SeesOnlyItsOwnFolders) {
  const char* mode = std::getenv(kChildVariable);
  // A run of the whole test program reaches this test as well, without the variable, and skips it.
  if (mode == nullptr) GTEST_SKIP() << "runs only as the child of TestEnvironmentTest";
  const std::string root = platform::TestRootDir();
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(fs::exists(root + ".kavrel-test-root")) << root;
  if (std::string(mode) != "clean") {
    // Started by a test: its settings stand, beside a root of its own.
    EXPECT_EQ(platform::RuntimeDir(), std::string(mode) + "/");
    return;
  }
  std::string error;
  // The root ends in a slash, so one is added to the plain variables; a folder equal to the root
  // then passes too.
  for (const std::string& folder :
       {platform::DataDir(), platform::RuntimeDir(&error), platform::SystemRuntimeDir(&error),
        platform::RegistryFolder(platform::RegistryHive::kCurrentUser),
        platform::RegistryFolder(platform::RegistryHive::kLocalMachine), platform::SystemRoot(),
        std::string(std::getenv("HOME")) + "/", std::string(std::getenv("XDG_CONFIG_HOME")) + "/",
        std::string(std::getenv("XDG_RUNTIME_DIR")) + "/"}) {
    EXPECT_TRUE(folder.starts_with(root)) << folder << " is not under " << root << " " << error;
  }
  // The caller's KAVREL_HOME named another folder, so this holds only if that variable was dropped
  // and the program's own location counts.
  EXPECT_EQ(platform::ProgramDir(), fs::path(SelfPath()).parent_path().string() + "/") << "KAVREL_HOME stayed";
  EXPECT_EQ(std::getenv("KAVREL_SIMFRAME"), nullptr);
  EXPECT_EQ(std::getenv("XDG_SESSION_ID"), nullptr);
  ASSERT_NE(std::getenv("KAVREL_SYSTEM_INPUT"), nullptr);
  EXPECT_STREQ(std::getenv("KAVREL_SYSTEM_INPUT"), "off");
  // What the program writes lands under its root.
  std::ofstream(platform::DataDir() + "written.txt") << "x";
  // The value is written for the parent's sake: had the registry folder stayed the caller's, the
  // file would appear in Written().
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser, "Software\\Kavrel", &key),
            platform::RegistryResult::kOk);
  EXPECT_EQ(key.WriteDword("Written", 1), platform::RegistryResult::kOk);
}

TEST(TestEnvironmentTest, ATestCommandRunsCleanAndItsRootGoesWithIt) {
  CallerFolders caller;
  std::vector<std::string> env = caller.Exported();
  env.push_back("PATH=/usr/bin:/bin");
  // The command prints its own environment, so the output shows what a test command gets to see.
  const RunResult run = RunWith({KAVREL_TEST_ENV_PROGRAM, "/usr/bin/env"}, env);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find(caller.root().string()), std::string::npos) << run.output;
  // The newline put in front lets the first line match as well, and the one at the end rules out a
  // longer value.
  EXPECT_NE(("\n" + run.output).find("\nKAVREL_SYSTEM_INPUT=off\n"), std::string::npos) << run.output;
  const size_t at = run.output.find("KAVREL_TEST_ROOT=");
  ASSERT_NE(at, std::string::npos) << run.output;
  // 17 is the length of "KAVREL_TEST_ROOT=". With the name at 40 and the line's end at 70, the
  // value starts at 57 and has 70 - 40 - 17 = 13 characters.
  const std::string root = run.output.substr(at + 17, run.output.find('\n', at) - at - 17);
  // The root lasts as long as the command does and is gone once the starting program has returned.
  EXPECT_FALSE(fs::exists(root)) << root << " was left behind";

  // Input to the desktop off and windows offscreen, unless the caller chose otherwise.
  const struct {
    const char* name;
    const char* chosen;
    const char* otherwise;
  } desktop[] = {{"KAVREL_SYSTEM_INPUT", "on", "off"}, {"QT_QPA_PLATFORM", "minimal", "offscreen"}};
  for (const auto& d : desktop) {
    // An empty string stands for a caller who chose nothing, which should give the default in the
    // third column.
    for (const char* value : {"", d.chosen}) {
      const std::string prefix = std::string(d.name) + "=";
      std::vector<std::string> without;
      for (const std::string& e : env) {
        // The exported list already holds KAVREL_SYSTEM_INPUT=off, which would hide the default
        // and clash with the chosen value.
        if (!e.starts_with(prefix)) without.push_back(e);
      }
      if (*value != 0) without.push_back(prefix + value);
      const RunResult asked = RunWith({KAVREL_TEST_ENV_PROGRAM, "/usr/bin/env"}, without);
      ASSERT_EQ(asked.status, 0) << asked.output;
      EXPECT_NE(("\n" + asked.output).find("\n" + prefix + (*value != 0 ? value : d.otherwise) + "\n"),
                std::string::npos)
          << asked.output;
    }
  }

  // The command's exit status is handed through unchanged.
  EXPECT_EQ(RunWith({KAVREL_TEST_ENV_PROGRAM, "/bin/sh", "-c", "exit 3"}, env).status, 3);
  const RunResult missing = RunWith({KAVREL_TEST_ENV_PROGRAM, "/nonexistent/program"}, env);
  // 127 is also what a shell returns for a command it cannot find. The load line turns up in the
  // output because RunWith collects standard error too.
  EXPECT_EQ(missing.status, 127);
  EXPECT_NE(missing.output.find("machine load "), std::string::npos) << missing.output;
}

// KAVREL_TREE_SANITIZERS: the tree's -fsanitize= lists, from its compile options.
TEST(SanitizersTest, TheHeaderKnowsTheSanitizersOfThisTree) {
  const std::string tree = KAVREL_TREE_SANITIZERS;
  // Compared in both directions, so a constant that is true in a plain build fails just like one
  // that misses a sanitizer.
  EXPECT_EQ(platform::kAddressSanitizer, tree.find("address") != std::string::npos) << "tree: " << tree;
  EXPECT_EQ(platform::kThreadSanitizer, tree.find("thread") != std::string::npos) << "tree: " << tree;
}

}  // namespace
}  // namespace platform_test_environment_test
