// Black-box tests of libUnitProfile.so: loaded from the program folder by name and
// driven only through its exports, as the device layer's hooks use them.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "device/protocol/DeviceParamBlocks.h"
#include "platform/DynamicLibrary.h"
#include "platform/test/LibraryExports.h"

extern char** environ;

namespace unitprofile_library_test {
namespace {

// The first test resolves each of these names and then passes the same array as the exact set the
// library must define, so adding or dropping an export means changing this list too.
const char* const kExports[] = {"OpenDeviceBySNA",        "OpenDeviceBySNW",        "OpenDeviceByPathA",
                                "OpenDeviceByPathW",      "CloseDevice",            "QueryDeviceParam",
                                "QueryDeviceParamByPathA", "QueryDeviceParamByPathW", "QueryDeviceUserParam",
                                "SaveDeviceUserParam"};
// RunChild puts this variable into the child's environment with the first two characters of the
// firmware as its value, "10" or "22". Without it the child test skips itself, so an ordinary run
// of the whole program does not need a simulated frame.
constexpr char kChildVariable[] = "KAVREL_UNITPROFILE_TEST_CHILD";
constexpr wchar_t kSimCommandPath[] = L"hid#vid_7a3c&pid_0001&mi_00&col02#9-1#simframe1";

TEST(UnitProfileLibraryTest, LivesInTheProgramFolderAndExportsExactlyTheTenNames) {
  const std::string path = KAVREL_UNITPROFILE_SO;
  EXPECT_EQ(path, std::string(KAVREL_BIN_DIR) + "/" + platform::LibraryFileName("UnitProfile.dll"));
  std::string error;
  auto lib = platform::DynamicLibrary::Open(path, &error);
  ASSERT_TRUE(lib) << error;
  for (const char* name : kExports) EXPECT_NE(lib->Symbol(name), nullptr) << name;

  // A fatal assertion inside a helper returns from that helper alone; this wrapper makes the
  // failure end the test as well.
  ASSERT_NO_FATAL_FAILURE(
      platformtest::ExpectDefinesExactly(path, std::set<std::string>(std::begin(kExports), std::end(kExports))));

  // The function types come from DeviceParamHooks, so the exports are called with the signatures
  // the hooks declare. Every call below passes a null handle or path and must answer 0.
  auto close = lib->Function<DeviceParamHooks::CloseHandle>("CloseDevice");
  auto query = lib->Function<DeviceParamHooks::QueryParam>("QueryDeviceParam");
  auto user = lib->Function<DeviceParamHooks::QueryUserParam>("QueryDeviceUserParam");
  auto by_path = lib->Function<DeviceParamHooks::QueryByPath>("QueryDeviceParamByPathW");
  DeviceParam p;
  EXPECT_EQ(close(nullptr), 0);
  EXPECT_EQ(query(nullptr, &p), 0);
  // The sizes are those of one 144-byte user block and 64 records of 12 bytes, 64 * 12 = 768.
  uint8_t block[144], records[768];
  EXPECT_EQ(user(nullptr, block, records), 0);
  auto save = lib->Function<int (*)(void*, const uint8_t*, const uint8_t*)>("SaveDeviceUserParam");
  EXPECT_EQ(save(nullptr, block, records), 0);
  EXPECT_EQ(by_path(nullptr, &p), 0);
}

// Runs this program again with only the child test, the library seeing the
// simulated frame of `firmware` from the environment. True when the child passed.
bool RunChild(const std::string& firmware, const std::string& folder) {
  const std::string scene = folder + "/frame.scene";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file, so the child finds it complete.
  std::ofstream(scene) << "model hid\nfirmware " << firmware << "\n60000 end\n";
  const std::string key = folder + "/unitprofile.key";
  std::ofstream(key) << "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";
  chmod(key.c_str(), 0600);
  std::vector<std::string> env_text;
  // The parent's environment is copied first and the test's own variables are appended, so the
  // child keeps settings such as library search paths.
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("KAVREL_SIMFRAME=" + scene);
  env_text.push_back("KAVREL_UNITPROFILE_KEY=" + key);
  // For "10.05.03" the value is "10", which the child parses as hexadecimal and compares with the
  // high byte of firmware_word.
  env_text.push_back(std::string(kChildVariable) + "=" + firmware.substr(0, 2));
  std::vector<char*> env;
  // Pointers are taken only after the last push_back: growing env_text moves its strings, and
  // pointers taken earlier could dangle.
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string self(4096, '\0');
  // readlink writes no terminating zero and returns the length, so the resize cuts the buffer to
  // the path itself.
  self.resize(static_cast<size_t>(readlink("/proc/self/exe", self.data(), self.size())));
  // The filter selects the child suite alone; otherwise the child would run the parent test too
  // and start further children.
  std::string filter = "--gtest_filter=UnitProfileLibraryChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so a crash counts as a failure just as a
  // non-zero exit does.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each firmware gets a process of its own, because the library keeps its simulated frame until the
// process exits and a second scene could not replace it there.
TEST(UnitProfileLibraryTest, QueryByPathReadsTheSimulatedFramesBlock) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/unitprofile-so-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  EXPECT_TRUE(RunChild("10.05.03", folder)) << "a secure-read type";
  EXPECT_TRUE(RunChild("22.20.07", folder)) << "a checked-dump type";
  // rmdir removes only an empty folder, so both files go first. The checks above are non-fatal, so
  // this cleanup runs even when a child fails.
  std::remove((std::string(folder) + "/frame.scene").c_str());
  std::remove((std::string(folder) + "/unitprofile.key").c_str());
  rmdir(folder);
}

TEST(UnitProfileLibraryChild, Query) {
  const char* type = std::getenv(kChildVariable);
  if (!type) GTEST_SKIP() << "runs only as the child of QueryByPathReadsTheSimulatedFramesBlock";
  std::string error;
  // Kept loaded to the end of the process, as a program keeps it: the library's
  // process-wide state (the simulated frame it installed) lives until exit.
  static platform::DynamicLibrary* lib = platform::DynamicLibrary::Open(KAVREL_UNITPROFILE_SO, &error).release();
  ASSERT_TRUE(lib) << error;
  auto by_path = lib->Function<DeviceParamHooks::QueryByPath>("QueryDeviceParamByPathW");
  auto open = lib->Function<DeviceParamHooks::OpenByPath>("OpenDeviceByPathW");
  auto close = lib->Function<DeviceParamHooks::CloseHandle>("CloseDevice");
  auto user = lib->Function<DeviceParamHooks::QueryUserParam>("QueryDeviceUserParam");
  auto by_serial = lib->Function<void* (*)(const char*)>("OpenDeviceBySNA");
  DeviceParam p;
  ASSERT_EQ(by_path(kSimCommandPath, &p), 1);
  // The high byte of firmware_word is the hardware type: "10" parses to 0x10, the first field of
  // "10.05.03".
  EXPECT_EQ(p.firmware_word >> 8, std::stoi(type, nullptr, 16));
  EXPECT_EQ(p.x_board_count, 2);
  EXPECT_EQ(p.y_board_count, 1);
  EXPECT_EQ(p.x_board[0], 93);
  EXPECT_EQ(p.x_board[1], 92);
  EXPECT_EQ(p.y_board[0], 104);

  void* handle = open(kSimCommandPath);
  ASSERT_NE(handle, nullptr);
  uint8_t block[144] = {}, records[768] = {};
  EXPECT_EQ(user(handle, block, records), 1);
  EXPECT_EQ(block[0], 0xDD);
  // Entries are 12 bytes with the value's low byte at offset 2. Index 2 is the third entry, the Y
  // board that follows the two X boards.
  EXPECT_EQ(records[2 * 12 + 2], 104);

  // Saved through the export and read back.
  auto save = lib->Function<int (*)(void*, const uint8_t*, const uint8_t*)>("SaveDeviceUserParam");
  // Flipping bits guarantees a value different from the one just read, so a save that changed
  // nothing would show up in the read-back.
  block[50] ^= 0x5A;
  records[2 * 12 + 2] = 105;
  ASSERT_EQ(save(handle, block, records), 1);
  // Fresh zeroed buffers make sure the values compared come from the second query and not from the
  // first.
  uint8_t again[144] = {}, again_records[768] = {};
  EXPECT_EQ(user(handle, again, again_records), 1);
  EXPECT_EQ(again[50], block[50]);
  EXPECT_EQ(again_records[2 * 12 + 2], 105);
  EXPECT_EQ(close(handle), 1);

  void* by_sn = by_serial("KSIMH0000001");
  EXPECT_NE(by_sn, nullptr);
  EXPECT_EQ(close(by_sn), 1);
  // The same serial in lower case must not match: the comparison is case-sensitive.
  EXPECT_EQ(by_serial("ksimh0000001"), nullptr);
}

}  // namespace
}  // namespace unitprofile_library_test
