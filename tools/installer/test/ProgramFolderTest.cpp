// The whole road through the build's program folder: the library there runs the real
// service install utility and application-name service under a temporary root.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/test/OutsideTool.h"

namespace installer_program_folder_test {
namespace {

using LineFunction = int (*)(const char*);

// Loads the built library as a host program would and calls MyDllMain with one word at a time. The
// files are looked at only after the three install words and again after the three uninstall
// words, so the test does not pin which word writes which file.
TEST(ProgramFolderTest, InstallWordsLeaveRulesAndUnitsThatUninstallWordsRemove) {
  const std::string bin = KAVREL_BIN_DIR;
  for (const char* program : {"libinstaller.so", "KavrelTouchSvcUtil", "ProcLabelSrv", "KavrelTouchSvc"}) {
    ASSERT_TRUE(std::filesystem::exists(bin + "/" + program)) << program;
  }
  testtools::TempDir folder;
  const std::string root = folder.path() + "/root/";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(folder.path() + "/registry");
  // Both variables are set before the library is loaded, so code that reads them at load time or
  // on a call finds the temporary folders. Child processes inherit them by default.
  setenv("KAVREL_SYSTEM_ROOT", root.c_str(), 1);
  setenv("KAVREL_REGISTRY_DIR", (folder.path() + "/registry").c_str(), 1);
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails at the next
  // assertion with the loader's message and not in the middle of an install.
  void* library = ::dlopen((bin + "/libinstaller.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto my_dll_main = reinterpret_cast<LineFunction>(::dlsym(library, "MyDllMain"));
  ASSERT_NE(my_dll_main, nullptr);

  const std::string units = root + "etc/systemd/system/";
  const std::string files[] = {root + "etc/udev/rules.d/70-kavrel-touch.rules",
                               root + "etc/udev/rules.d/71-kavrel-input.rules", units + "kavrel-touchsvc.service",
                               units + "JYGetAppName.service"};
  for (const char* word : {"-installtouch", "-installdigitizer", "-installgetappname"}) {
    EXPECT_EQ(my_dll_main(word), 0) << word;
  }
  for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // The check is skipped where the tool is absent. Units are passed by full path because they lie
  // under the temporary root, outside systemd's own search folders.
  if (std::filesystem::exists("/usr/bin/systemd-analyze")) {
    for (const char* unit : {"kavrel-touchsvc.service", "JYGetAppName.service"}) {
      const testtools::ToolResult result = testtools::RunTool({"/usr/bin/systemd-analyze", "verify", units + unit});
      EXPECT_EQ(result.status, 0) << unit << ": " << result.output;
    }
  }
  for (const char* word : {"-uninstalltouch", "-uninstalldigitizer", "-uninstallgetappname"}) {
    EXPECT_EQ(my_dll_main(word), 0) << word;
  }
  for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  ::dlclose(library);
  unsetenv("KAVREL_SYSTEM_ROOT");
  unsetenv("KAVREL_REGISTRY_DIR");
}

}  // namespace
}  // namespace installer_program_folder_test
