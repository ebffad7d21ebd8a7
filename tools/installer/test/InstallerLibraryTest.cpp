// The built libinstaller.so, copied beside small test programs in a temporary program
// folder and loaded from there, under a temporary system root.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "tools/installer/InstallerApi.h"

namespace installer_library_test {
namespace {

using LineFunction = int (*)(const char*);

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = testtools::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every test loads its own copy of the library. Since the library looks for programs beside
// itself, the place of the copy decides which programs and rules files it can reach.
class InstallerLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_folder_ = folder_.path() + "/bin/";
    root_ = folder_.path() + "/root/";
    std::filesystem::create_directories(program_folder_);
    std::filesystem::create_directories(root_);
    std::filesystem::copy_file(KAVREL_INSTALLER_SO, program_folder_ + "libinstaller.so");
    // One test program under three names. The ".cmd" copy exists and is a file, so its refusal
    // must come from its name; DrvSetup, Inst and ProcLabelSrv are left out, so their lines give
    // -1.
    for (const char* name : {"KavrelTouchSvcUtil", "Prog", "FlashPlayerTrust.cmd"}) {
      std::filesystem::copy_file(KAVREL_INSTALLER_TEST_PROGRAM, program_folder_ + name);
    }
    for (const char* rules : {"70-kavrel-touch.rules", "71-kavrel-input.rules"}) {
      std::filesystem::copy_file(std::string(KAVREL_CONFIG_DIR) + "/" + rules, program_folder_ + rules);
    }
    // Set before the first call into the library, so that the rules are written under the
    // temporary root. The value ends with '/', as SystemToolContext requires.
    setenv("KAVREL_SYSTEM_ROOT", root_.c_str(), 1);
    // RTLD_NOW resolves the functions at load time, so an unresolved one fails here and not in the
    // middle of a test.
    library_ = ::dlopen((program_folder_ + "libinstaller.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    my_dll_main_ = reinterpret_cast<LineFunction>(::dlsym(library_, "MyDllMain"));
    execute_ = reinterpret_cast<LineFunction>(::dlsym(library_, "Execute"));
    ASSERT_NE(my_dll_main_, nullptr);
    ASSERT_NE(execute_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the handle may still be null.
    if (library_ != nullptr) ::dlclose(library_);
    unsetenv("KAVREL_SYSTEM_ROOT");
  }
  std::string Rules(const char* file) const { return root_ + "etc/udev/rules.d/" + file; }

  testtools::TempDir folder_;
  std::string program_folder_;
  std::string root_;
  void* library_ = nullptr;
  LineFunction my_dll_main_ = nullptr;
  LineFunction execute_ = nullptr;
};

TEST_F(InstallerLibraryTest, ExecuteRunsProgramsOfItsOwnFolderOnly) {
  const std::string args_file = folder_.File("args.txt");
  EXPECT_EQ(execute_("Prog exit 3"), 3);
  EXPECT_EQ(execute_("prog.EXE exit 4"), -1);  // file names keep their case
  EXPECT_EQ(execute_("Prog.EXE exit 5"), 5);
  EXPECT_EQ(execute_("Prog read"), 0);  // its input is empty: it ends at once
  EXPECT_EQ(execute_("Prog kill"), 128 + 9);
  EXPECT_EQ(execute_(("Prog args " + args_file + R"( "a b" c\d "")").c_str()), 0);
  // One line for each argument: the quoted pair, the word with its backslash kept, and the empty
  // third, which leaves the lone newline at the end.
  EXPECT_EQ(Text(args_file), "a b\nc\\d\n\n");
  // The lines fail for different reasons: sh and sleep are not in the program folder although the
  // search path may hold them, four hold a folder, Inst is absent, and "." and ".." name folders.
  const std::string refused[] = {"", "  ", "sh -c true", "sleep 1", "./Prog exit 0", "bin/Prog exit 0",
                                 R"(bin\Prog exit 0)", program_folder_ + "Prog exit 0",
                                 "FlashPlayerTrust.cmd", "Inst.exe u", ".", ".."};
  for (const std::string& line : refused) EXPECT_EQ(execute_(line.c_str()), -1) << line;
  EXPECT_EQ(execute_(nullptr), -1);
}

TEST_F(InstallerLibraryTest, TouchWordsWriteAndRemoveTheRulesUnderTheRoot) {
  // The word's first lines remove rules that do not exist yet, which counts as done. Later lines
  // install the input file and, last of all, the frame file, whose 0 is returned.
  EXPECT_EQ(my_dll_main_("-installtouch"), 0);
  EXPECT_EQ(Text(Rules("70-kavrel-touch.rules")), Text(program_folder_ + "70-kavrel-touch.rules"));
  EXPECT_EQ(Text(Rules("71-kavrel-input.rules")), Text(program_folder_ + "71-kavrel-input.rules"));
  // The last two lines of this word name the same input file, so the final one finds it already
  // gone and still gives 0.
  EXPECT_EQ(my_dll_main_("-uninstalltouch"), 0);
  EXPECT_FALSE(std::filesystem::exists(Rules("70-kavrel-touch.rules")));
  EXPECT_FALSE(std::filesystem::exists(Rules("71-kavrel-input.rules")));
  // The driver setup utility is not shipped: its lines give -1, the last line decides.
  EXPECT_EQ(my_dll_main_("-installbulk"), 0);
  EXPECT_TRUE(std::filesystem::exists(Rules("70-kavrel-touch.rules")));
  // The first line deletes the frame file; the DrvSetup line after it fails and gives the result.
  EXPECT_EQ(my_dll_main_("-uninstallbulk"), -1);
  EXPECT_FALSE(std::filesystem::exists(Rules("70-kavrel-touch.rules")));
  EXPECT_EQ(my_dll_main_("-copytrust"), -1);
  EXPECT_EQ(my_dll_main_("-uninstallhadriver"), -1);
  // The stand-in program ends with 98 for "-i": the code comes back unchanged.
  EXPECT_EQ(my_dll_main_("-installdigitizer"), 98);
}

TEST_F(InstallerLibraryTest, ExportsOnlyItsThreeFunctions) {
  EXPECT_NE(::dlsym(library_, "CheckAndTerminateBVK"), nullptr);
  // Mangled names of two internal functions. They have to follow the signatures, since a name that
  // no longer fits is not found either and the check would pass without testing anything.
  for (const char* hidden : {"_ZN9installer13RunOptionLineEPKcRKNS_17InstallerServicesE",
                             "_ZN9installer16SplitCommandLineEPKcPNS_9SplitLineE"}) {
    EXPECT_EQ(::dlsym(library_, hidden), nullptr) << hidden;
  }
}

}  // namespace
}  // namespace installer_library_test
