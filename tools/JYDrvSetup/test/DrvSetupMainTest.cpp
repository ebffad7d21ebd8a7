// DrvSetup's command line, messages and exit codes over a scripted driver store, and the
// program on this system's store, which has none.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/DriverStore.h"
#include "platform/FakeDriverStore.h"
#include "tools/JYDrvSetup/DrvSetupMain.h"

namespace drv_setup_main_test {
namespace {

using platform::InfCopyStyle;
using platform::RecordingDriverStore;
using Device = RecordingDriverStore::Device;

const std::string kGuid = platform::kBulkInterfaceClass;
const std::string kSys = R"(C:\Windows\system32)";
const std::string kRepo = kSys + R"(\DriverStore\FileRepository)";
// Ends with a backslash, unlike kRepo, so entry names can be appended directly.
const std::string kBackups = kSys + R"(\ReinstallBackups\)";
const std::string kPress = "press Enter to exit...";

// The expected usage text comes from a data file and is compared byte for byte, so a change to
// PrintUsage needs the same change there. It ends with the key prompt and no line break.
std::string Usage() {
  const std::vector<uint8_t> bytes = testtools::ReadBytes(std::string(KAVREL_TEST_DATA) + "/usage.txt");
  return std::string(bytes.begin(), bytes.end());
}

// One scripted run: the command line, the store's prepared answers, and what must come out.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(RecordingDriverStore&)> script;
  std::string output;
  int exit_code;
  // Store calls in order; unchecked when empty and `no_calls` is false.
  std::vector<std::string> calls;
  // Tells "no calls may happen" apart from "calls aren't checked", as the list is empty in both
  // cases.
  bool no_calls = false;
  // Characters read from the input "xy".
  int characters_read = 0;
};

// Leaves the store's device list unset, for runs that don't get as far as needing one.
void NoDevicesAnyway(RecordingDriverStore&) {}

// Sets a device list with no entries, which is not the same as leaving it unset.
void EmptyStore(RecordingDriverStore& s) { s.devices.emplace(); }

// The details of one successful UninstallOemInfCopy. The "succeed." line that follows comes from
// its caller, so the cases add it themselves.
std::string UninstallLines(const std::string& path, const std::string& destination,
                           const std::string& name) {
  return "name of \"" + path + "\" is\n\"" + destination + "\"\ndestInfName:" + name +
         "\nSetupUninstallOEMInf succeed\n";
}

// Compares the complete output of each case, so the wording, spelling and order of the messages
// are all fixed by this table.
TEST(DrvSetupMainTest, GoldenRunsOverAScriptedStore) {
  // Must equal the path CleanDriverStore builds from repository, entry and inf name, because the
  // scripted copies are looked up by it.
  const std::string repo_copy = kRepo + R"(\a.inf_amd64_1\a.inf)";
  auto backup_inf = [](const std::string& entry) { return kBackups + entry + R"(\DriverFiles\a.inf)"; };
  const std::vector<Case> cases = {
      {"no arguments", {}, NoDevicesAnyway, Usage(), 0, {}, true, 1},
      {"a faulty letter alone", {"-x"}, NoDevicesAnyway, Usage(), 0, {}, true, 1},
      {"remove with a faulty letter: usage, read, then the removal",
       {"-rx"}, NoDevicesAnyway, Usage(), 0, {"devices " + kGuid}, false, 1},
      {"remove beats install",
       {"-ri", "a.inf", "sec"}, EmptyStore, "", 0,
       {"devices " + kGuid, "systemdir", "list " + kBackups + "*", "systemdir",
        "list " + kRepo + R"(\a.inf*)"}},
      {"an inf without section, quiet", {"-i", "a.inf"}, NoDevicesAnyway, "", 0, {}, true},
      {"the argument after an inf is its section, whatever it is",
       {"-is", "a.inf", "-x"}, NoDevicesAnyway, kPress, 0, {"open /opt/kavrel/a.inf"}, false, 1},
      {"the last inf without section, shown",
       {"-is", "a.inf"}, NoDevicesAnyway, "no section name for [a.inf]\n" + kPress, 0, {}, true, 1},
      {"the install letter after the pair",
       {"a.inf", "sec", "-iS"}, NoDevicesAnyway,
       " the inf name and section name should be in pairs when installing\n" + kPress, 0, {}, true, 1},
      {"a capital extension is not an inf name",
       {"-Is", "A.INF", "sec"}, NoDevicesAnyway, kPress, 0, {}, true, 1},
      {"removal with no device still purges the store",
       {"-rs", "a.inf"},
       [&](RecordingDriverStore& s) {
         s.devices.emplace();
         s.listings[kRepo + R"(\a.inf*)"] = {"a.inf_amd64_1"};
         // The copy reports "exists" but still gives a destination, and the uninstall must go on
         // with oem7.inf.
         s.copies[{repo_copy, InfCopyStyle::kNoOverwrite}] = {platform::kStoreFileExists,
                                                              R"(C:\Windows\INF\oem7.inf)"};
       },
       "systemdir:" + kSys + "\nnot found dir:" + kBackups + "*\nsystemdir:" + kSys + "\nremove :" +
           repo_copy + "," + UninstallLines(repo_copy, R"(C:\Windows\INF\oem7.inf)", "oem7.inf") +
           "succeed.\n" + kPress,
       0, {}, false, 1},
      {"a restart wins over a failure",
       {"-Rs"},
       [](RecordingDriverStore& s) {
         // The three numbers after the name are the errors of setting the parameters, calling the
         // installer and reading the flags; the last is the flags. d1 fails with 5, d2 asks for a
         // restart, d3 fails with 13, and the later failure must not replace the restart, so the
         // exit code is 1.
         s.devices = std::vector<Device>{{"d1", 0, 5, 0, 0}, {"d2", 0, 0, 0, 0x100}, {"d3", 13, 0, 0, 0}};
       },
       "SetupDiCallClassInstaller FAILED:5\nNeed Restart Computer\nSetupDiSetClassInstallParams FAILED:13\n" +
           kPress,
       1, {}, false, 1},
      {"a failure wins over done; unreadable flags are done",
       {"-r"},
       [](RecordingDriverStore& s) {
         // d1's flags can't be read, so its 0x80 is not seen and it counts as done. d2 fails with
         // 13, and d3's 0x40 doesn't ask for a restart, which leaves exit code 2.
         s.devices = std::vector<Device>{{"d1", 0, 0, 6, 0x80}, {"d2", 13, 0, 0, 0}, {"d3", 0, 0, 0, 0x40}};
       },
       "", 2, {}},
      {"install: copy exists, then replaced",
       {"-is", "a.inf", "sec"},
       [](RecordingDriverStore& s) {
         s.openable_infs = {"/opt/kavrel/a.inf"};
         s.copies[{"/opt/kavrel/a.inf", InfCopyStyle::kNoOverwrite}] = {platform::kStoreFileExists, ""};
         // Error 0 makes the second copy succeed. The expected calls then show handle 1 used for
         // the section and closed afterwards.
         s.copies[{"/opt/kavrel/a.inf", InfCopyStyle::kReplaceOnly}] = {0, R"(C:\Windows\INF\oem9.inf)"};
       },
       "alreadt exist,name of \"a.inf\", overwrite\nname of \"a.inf\" is\n\"C:\\Windows\\INF\\oem9.inf\"\n" + kPress,
       0,
       {"open /opt/kavrel/a.inf", "copy /opt/kavrel/a.inf path noover", "copy /opt/kavrel/a.inf path replace",
        "section 1 sec 0x3ef", "close 1"},
       false, 1},
      {"install: replace fails too, no section; an unopened inf is passed over",
       {"-is", "a.inf", "sec", "b.inf", "x.inf"},
       [](RecordingDriverStore& s) {
         // b.inf is left out, so its open fails: the calls end with that open and no message is
         // printed for it.
         s.openable_infs = {"/opt/kavrel/a.inf"};
         s.copies[{"/opt/kavrel/a.inf", InfCopyStyle::kNoOverwrite}] = {platform::kStoreFileExists, ""};
         s.copies[{"/opt/kavrel/a.inf", InfCopyStyle::kReplaceOnly}] = {5, ""};
       },
       "alreadt exist,name of \"a.inf\", overwrite\nSetupCopyOEMInf fail:5\n" + kPress, 0,
       {"open /opt/kavrel/a.inf", "copy /opt/kavrel/a.inf path noover", "copy /opt/kavrel/a.inf path replace",
        "close 1", "open /opt/kavrel/b.inf"},
       false, 1},
      {"reinstall backups: uninstalled once, every folder deleted",
       {"-rs", "a.inf"},
       [&](RecordingDriverStore& s) {
         s.devices.emplace();
         // Entry 0002 has no inf among the files below and must be passed over without a message.
         s.listings[kBackups + "*"] = {"0001", "0002", "0003", "0004"};
         s.files = {backup_inf("0001"), backup_inf("0003"), backup_inf("0004")};
         // 0001 has no scripted copy and fails with error 2, so 0003 gets the next try and
         // succeeds. 0004 is then deleted without an uninstall, and that deletion fails with 5.
         s.copies[{backup_inf("0003"), InfCopyStyle::kNoOverwrite}] = {0, R"(C:\Windows\INF\oem3.inf)"};
         s.delete_errors[kBackups + "0004"] = 5;
       },
       "systemdir:" + kSys + "\nSetupCopyOEMInf fail:2\nfailed:No such file or directory.\n" +
           "try to delete folder:" + kBackups + "0001\ndone\n" +
           UninstallLines(backup_inf("0003"), R"(C:\Windows\INF\oem3.inf)", "oem3.inf") + "succeed.\n" +
           "try to delete folder:" + kBackups + "0003\ndone\n" + "try to delete folder:" + kBackups +
           "0004\nfail:Input/output error\n" + "systemdir:" + kSys + "\nfindfirst(" + kRepo +
           R"(\a.inf*) fail:No such file or directory)" + "\n" + kPress,
       0, {}, false, 1},
      {"an uninstall failure and no system folder",
       {"-rs", "a.inf"},
       [&](RecordingDriverStore& s) {
         s.devices.emplace();
         s.listings[kRepo + R"(\a.inf*)"] = {"a.inf_1"};
         // This destination has no backslash, so the whole string must be used as the name to
         // uninstall.
         s.copies[{kRepo + R"(\a.inf_1\a.inf)", InfCopyStyle::kNoOverwrite}] = {0, "oem4.inf"};
         s.uninstall_errors["oem4.inf"] = 13;
       },
       "systemdir:" + kSys + "\nnot found dir:" + kBackups + "*\nsystemdir:" + kSys + "\nremove :" + kRepo +
           R"(\a.inf_1\a.inf,name of ")" + kRepo + R"(\a.inf_1\a.inf" is)" +
           "\n\"oem4.inf\"\ndestInfName:oem4.inf\nSetupUninstallOEMInf fail:13\nfailed:Permission denied.\n" +
           kPress,
       0, {}, false, 1},
  };
  for (const Case& c : cases) {
    // Store and streams are new for each case, so recorded calls and unread input don't carry
    // over.
    RecordingDriverStore store;
    c.script(store);
    std::istringstream in("xy");
    std::ostringstream out;
    EXPECT_EQ(drvsetup::DrvSetupMain(c.args, store, "/opt/kavrel/", out, in), c.exit_code) << c.name;
    EXPECT_EQ(out.str(), c.output) << c.name;
    if (c.no_calls || !c.calls.empty()) {
      EXPECT_EQ(store.calls, c.calls) << c.name;
    }
    // What is left of "xy" shows how many characters the run took: after one wait, "y" remains.
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, std::string("xy").substr(static_cast<size_t>(c.characters_read))) << c.name;
  }
}

// b.inf comes last while the install letter is set, so it is dropped for lack of a section, though
// "-r" came before it. Removal then wins and purges a.inf alone, and its two purges account for
// the two system folder errors.
TEST(DrvSetupMainTest, SystemStoreChangesNothingAndSaysSoOnce) {
  std::vector<std::string> logged;
  auto store = platform::MakeSystemDriverStore([&](const std::string& text) { logged.push_back(text); });
  // The input is empty, so the final wait meets its end at once.
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(drvsetup::DrvSetupMain({"-is", "a.inf", "sec", "-r", "b.inf"}, *store, "/opt/kavrel/", out, in), 0);
  EXPECT_EQ(out.str(), "no section name for [b.inf]\ngetsystemdir fail:95\ngetsystemdir fail:95\n" + kPress);
  // The run makes several store calls, but the notice must be logged a single time.
  EXPECT_EQ(logged, std::vector<std::string>{"driver store: not available on this platform\n"});
}

TEST(DrvSetupMainTest, TheProgramOnThisSystem) {
  // No arguments, input at its end: the usage and an exit at once.
  testtools::ToolResult r = testtools::RunTool({KAVREL_DRVSETUP_PROGRAM});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, Usage());
  // With "sh -c" the argument after the script becomes $0, here the program, and the rest become
  // "$@". exec replaces the shell, so the status is the program's own; the store's notice on
  // standard error is thrown away.
  const std::string quiet = "exec \"$0\" \"$@\" 2>/dev/null";
  r = testtools::RunTool({"/bin/sh", "-c", quiet, KAVREL_DRVSETUP_PROGRAM, "-r", "jybulk.inf", "JYKVDrv.inf"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  r = testtools::RunTool({"/bin/sh", "-c", quiet, KAVREL_DRVSETUP_PROGRAM, "-rs", "jybulk.inf", "JYKVDrv.inf"});
  EXPECT_EQ(r.status, 0);
  // Two packages with two purges each ask for the system folder four times.
  EXPECT_EQ(r.output, "getsystemdir fail:95\ngetsystemdir fail:95\ngetsystemdir fail:95\ngetsystemdir fail:95\n" + kPress);
  r = testtools::RunTool({KAVREL_DRVSETUP_PROGRAM, "-i", "jybulkplus.inf", "ondrel.dev"});
  EXPECT_EQ(r.status, 0);
  // Here standard error isn't discarded, so the notice appears with the prefix main adds. The
  // install itself prints nothing without "-s" and still exits with 0.
  EXPECT_EQ(r.output, "DrvSetup: driver store: not available on this platform\n");
}

TEST(DrvSetupMainTest, TheInstallerRunsItFromItsFolder) {
  testtools::TempDir folder;
  // The slash is needed because the file names below are appended directly.
  const std::string program_folder = folder.path() + "/";
  std::filesystem::copy_file(KAVREL_INSTALLER_SO, program_folder + "libinstaller.so");
  // The program has to lie beside the library, as the command lines name it without a folder.
  std::filesystem::copy_file(KAVREL_DRVSETUP_PROGRAM, program_folder + "DrvSetup");
  // RTLD_NOW makes unresolved symbols fail here, where dlerror can report them, and not in the
  // middle of a call.
  void* library = ::dlopen((program_folder + "libinstaller.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using LineFunction = int (*)(const char*);
  // dlsym looks up the plain name, so the library must export Execute without C++ name mangling.
  const auto execute = reinterpret_cast<LineFunction>(::dlsym(library, "Execute"));
  ASSERT_NE(execute, nullptr);
  // Its standard input is closed: the usage's key press ends at once.
  for (const char* line : {"DrvSetup.exe", "DrvSetup.exe -rs jybulk.inf JYBulkPlus.inf JYKVDrvPlus.inf",
                           "DrvSetup.exe -i jybulkplus.inf ondrel.dev jykvdrvplus.inf OndrelTouchInst.Win7"}) {
    // Checks the returned code alone; the output of these runs isn't compared.
    EXPECT_EQ(execute(line), 0) << line;
  }
  ::dlclose(library);
}

}  // namespace
}  // namespace drv_setup_main_test
