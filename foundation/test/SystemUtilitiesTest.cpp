/*
 * Checks process lookup, relay detection, relay commands, the display list and the machine block
 * of the error log. The process and relay tests use real objects, such as a copied sleep program,
 * a held lock file and a named pipe, with files kept in the fixture's temporary folders. Displays
 * and most machine facts are supplied as data instead. Several tests ask the same question before
 * and after the object exists, so the order of their steps is part of the check.
 */
#include "foundation/SystemUtilities.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Displays.h"
#include "platform/Process.h"
#include "platform/ProcessQuery.h"
#include "platform/test/OtherUserProcess.h"
#include "platform/test/PeerTestSupport.h"

namespace foundation_system_utilities_test {
namespace {

class SystemUtilitiesTest : public platformtest::TempRuntimeDirTest {
 protected:
  SystemUtilitiesTest() : TempRuntimeDirTest("kavrel-sysutil", true) {}
  // A copy of a harmless system program under `name`, started with `args`.
  std::unique_ptr<platform::Process> StartCopy(const std::string& name) {
    // The file name of the copy becomes the name of the process, which lets a test search for a
    // name no other process should have. copy_file throws if the target exists, so a name can be
    // used once per folder.
    const std::string path = dir_ + "/" + name;
    std::filesystem::copy_file("/bin/sleep", path);
    // The 30 seconds bound the life of the child should nothing end it sooner.
    return platform::Process::Start({path, "30"});
  }
};

TEST(FileNameTest, SplitsAtEitherSeparator) {
  struct Case { const char* path; const char* name; int32_t last; };
  // The number is the index of the last separator of either kind, and the name is what follows it.
  // In the first path the last backslash is at 23, so the name starts at 24. With no separator the
  // index is -1 and the whole text is the name; a separator at the end leaves an empty name.
  for (const Case& c : {Case{"C:\\Program Files\\Kavrel\\KavrelHelper.exe", "KavrelHelper.exe", 23},
                        Case{"/opt/kavrel/bin/KavrelHelper", "KavrelHelper", 15},
                        Case{"mixed/dir\\file", "file", 9}, Case{"plain", "plain", -1},
                        Case{"ends/", "", 4}, Case{"", "", -1}}) {
    EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
    EXPECT_EQ(FindLastBackslash(c.path), c.last) << c.path;
  }
}

TEST_F(SystemUtilitiesTest, FindsProcessesByNameWithoutRegardToCase) {
  auto child = StartCopy("KavrelMedicProbe");
  ASSERT_TRUE(child);
  std::vector<int> pids;
  ASSERT_TRUE(FindProcessIdsByName("KAVRELMEDICPROBE", pids));
  EXPECT_EQ(pids, std::vector<int>{child->Id()});
  // Linux keeps only 15 characters of a process name in /proc/<pid>/comm. The full name has 16, so
  // this shorter one is just what the kernel would show, and a lookup relying on it would match
  // wrongly.
  EXPECT_FALSE(FindProcessIdsByName("KavrelMedicProb", pids));  // exact names, never patterns
  // The failed lookup has to empty the list, which still held the child's id.
  EXPECT_TRUE(pids.empty());

  std::string name;
  ASSERT_TRUE(GetProcessExeName(child->Id(), name));
  EXPECT_EQ(name, "KavrelMedicProbe");
  std::string path;
  ASSERT_TRUE(GetProcessImagePath(child->Id(), path));
  EXPECT_EQ(path, dir_ + "/KavrelMedicProbe");
  int handle = 0;
  EXPECT_TRUE(OpenProcessWithDebugPrivilege(child->Id(), 0, handle));
  EXPECT_EQ(handle, child->Id());

  // The two lookups report a missing process differently: GetProcessExeName succeeds with an empty
  // name, while GetProcessImagePath fails. A caller of the first must test the name too.
  ASSERT_TRUE(child->Terminate());
  EXPECT_TRUE(GetProcessExeName(child->Id(), name));  // the list was read ...
  EXPECT_EQ(name, "");                                // ... and has no such process
  EXPECT_FALSE(GetProcessImagePath(child->Id(), path));
}

TEST_F(SystemUtilitiesTest, AnotherUsersProcessIsRefusedWithBothLines) {
  // Root reaches no other user's process either: as root the other user is a child
  // that became nobody; otherwise init, which runs as root.
  std::string why;
  auto other = platformtest::OtherUserProcess::Start("/bin/sleep", {"60"}, &why);
  if (!other) {
    // Going without the helper process is acceptable only for an ordinary user, for whom init
    // belongs to somebody else. Root owns init, so the refusal could not be tested on it.
    ASSERT_NE(platform::CurrentUid(), 0) << why;
  }
  const int pid = other ? other->Id() : 1;
  ErrorLogImpl::Instance().StartLog(dir_, "open.log");
  int handle = -5;
  EXPECT_FALSE(OpenProcessWithDebugPrivilege(pid, 0, handle));
  // A refused open must leave the caller's handle untouched.
  EXPECT_EQ(handle, -5);
  ErrorLogImpl::Instance().StopLog();
  // StartLog puts the file into a "log" folder below the one it is given.
  std::ifstream in(dir_ + "/log/open.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find(" ***** get app error,@@:"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(" ***** after look up privilege, get app error,@@:"), std::string::npos);
}

TEST_F(SystemUtilitiesTest, RelayIsRunningWhileItsLockIsHeldOrClosedToUs) {
  const std::string lock = runtime_ + "/" + kRelayLockName + ".lock";
  // The lock decides, not the file: a missing file and one that nobody holds both mean no relay. A
  // file that may not be opened counts as a running relay.
  EXPECT_FALSE(IsRelayProgramRunning());  // no lock file
  {
    auto held = platform::HeldLockFile::Take(lock);
    ASSERT_TRUE(held);
    EXPECT_TRUE(IsRelayProgramRunning());
  }
  EXPECT_FALSE(IsRelayProgramRunning());  // a stale file nobody holds
  // Root passes permission bits, so taking them away would prove nothing there.
  if (platform::CurrentUid() != 0) {
    std::filesystem::permissions(lock, std::filesystem::perms::none);
    EXPECT_TRUE(IsRelayProgramRunning());  // a relay of another user
  }
  // For an ordinary user the closed file would go on reporting a relay and hide the result of the
  // checks on the system folder.
  std::filesystem::remove(lock);
  // A relay holding the machine-wide lock in the system runtime folder is seen too.
  const std::string system = dir_ + "/system";
  std::filesystem::create_directory(system);
  std::filesystem::permissions(system, std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
  setenv("KAVREL_SYSTEM_RUNTIME_DIR", system.c_str(), 1);
  const std::vector<std::string> paths = RelayLockPaths();
  ASSERT_EQ(paths.size(), 2u);
  // The machine-wide lock comes first and the user's own second; holding either one is enough.
  EXPECT_EQ(paths[0], system + "/JYKavrelRelayMutex.lock");
  EXPECT_EQ(paths[1], lock);
  {
    auto held = platform::HeldLockFile::Take(paths[0]);
    ASSERT_TRUE(held);
    EXPECT_TRUE(IsRelayProgramRunning());
  }
  EXPECT_FALSE(IsRelayProgramRunning());
  unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
}

TEST_F(SystemUtilitiesTest, SendsRelayCommandsWithTheirValue) {
  EXPECT_FALSE(SendToRelayPipe("notifyscreentype", 1));  // no relay: false at once
  auto relay = platform::CreatePipeServer(kRelayPipeName, platform::PipeDirection::kInbound);
  ASSERT_TRUE(relay);
  // The command is sent before the server accepts the connection, so a single thread can play both
  // ends; the bytes wait in the pipe until Read.
  ASSERT_TRUE(SendToRelayPipe("notifyscreentype", -2));
  ASSERT_TRUE(relay->Connect(10000).ok());
  std::vector<uint8_t> buffer(2048);
  const platform::PipeResult r = relay->Read(buffer.data(), buffer.size(), 10000);
  ASSERT_TRUE(r.ok());
  buffer.resize(r.bytes);
  const std::string command = "notifyscreentype";
  std::vector<uint8_t> expected(command.begin(), command.end());
  // The message is the command, a zero byte and the value as four little-endian bytes. -2 is
  // 0xFFFFFFFE and travels as FE FF FF FF, which makes 16 + 1 + 4 = 21 bytes.
  expected.insert(expected.end(), {0, 0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(buffer, expected);

  // The limit is inclusive: kRelayCommandMax characters are accepted and one more is refused,
  // although the relay pipe still exists.
  EXPECT_TRUE(SendToRelayPipe(std::string(kRelayCommandMax, 'a'), 0));
  EXPECT_FALSE(SendToRelayPipe(std::string(kRelayCommandMax + 1, 'a'), 0));
}

TEST(DisplayIndicesTest, ListsTheDisplaysUpToSixtyFour) {
  std::vector<int> indices;
  {
    platform::ConfiguredDisplays none({});
    platform::ScopedDisplaysOverride use(none);
    EXPECT_FALSE(ListDisplayIndices(indices));
    EXPECT_TRUE(indices.empty());
  }
  // 70 equal displays exceed the limit. The surplus is dropped without an error, which leaves the
  // indices 0 to 63.
  platform::ConfiguredDisplays many(std::vector<platform::DisplayInfo>(70, {0, 0, 800, 600, 0}));
  platform::ScopedDisplaysOverride use(many);
  ASSERT_TRUE(ListDisplayIndices(indices));
  ASSERT_EQ(indices.size(), 64u);
  EXPECT_EQ(indices.front(), 0);
  EXPECT_EQ(indices.back(), 63);
}

TEST(UnavailableFacilitiesTest, GiveTheirFailureValues) {
  std::string text = "kept";
  // This process and /bin/sleep both exist, so the calls do not fail for want of a target. Neither
  // may touch the output text.
  EXPECT_FALSE(GetProcessFileDescription(getpid(), text));
  EXPECT_FALSE(GetFileVersionString("/bin/sleep", text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(IsDigitizerCalibrationToolRunning());
  EXPECT_EQ(GetWindowClassName(platform::kNoWindow), "");
  EXPECT_EQ(platform::CurrentWindowQuery().WindowAt(10, 10), platform::kNoWindow);
  EXPECT_EQ(platform::CurrentWindowQuery().AppBarState(), 0u);
}

TEST(MachineBlockTest, FollowsTheLogLayout) {
  platform::MachineFacts facts;
  facts.architecture = 9;
  facts.processors = 8;
  facts.total_physical = 16;
  facts.total_virtual = 32;
  facts.available_physical = 4;
  facts.available_virtual = 30;
  facts.memory_ok = true;
  facts.kernel_major = 6;
  facts.kernel_minor = 1;
  facts.kernel_release = "6.1.0-18-amd64";
  facts.pretty_name = "Debian GNU/Linux 12 (bookworm)";
  EXPECT_EQ(ErrorLogImpl::DescribeWindowsVersion(facts),
            "Linux (6.1) Debian GNU/Linux 12 (bookworm) (build 6.1.0-18-amd64), 64-bit ");
  // Without a distribution name the plain word "Linux" takes its place. The first facts never set
  // is_64bit, so their "64-bit" comes from its default.
  platform::MachineFacts bare = facts;
  bare.pretty_name.clear();
  bare.is_64bit = false;
  EXPECT_EQ(ErrorLogImpl::DescribeWindowsVersion(bare), "Linux (6.1) Linux (build 6.1.0-18-amd64), 32-bit ");

  char tmpl[] = "/tmp/kavrel-machine-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ErrorLogImpl::Instance().StartLog(dir, "machine.log");
  ErrorLogImpl::Instance().LogSystemInfo(facts);
  // When memory cannot be read, a line with the error number replaces the memory figures, and the
  // version line still follows.
  platform::MachineFacts failed = facts;
  failed.memory_ok = false;
  failed.memory_error = 12;
  ErrorLogImpl::Instance().LogSystemInfo(failed);
  ErrorLogImpl::Instance().LogSystemInfo();  // the real machine: written in any case
  ErrorLogImpl::Instance().StopLog();
  std::ifstream in(dir + "/log/machine.log");
  std::stringstream s;
  s << in.rdbuf();
  std::filesystem::remove_all(dir);
  // Thread numbers depend on what logged before; each line's prefix becomes '|'.
  const std::string log = std::regex_replace(s.str(), std::regex("\\[[0-9]+\\]:"), "|");
  // Compared byte for byte, with spelling, tabs and the space before the last line break all part
  // of the layout.
  const std::string block =
      "|get system info here\n"
      "|hardwareInfo:\n"
      "|\tarchitecture:9,numOfProcessors:8\n"
      "|memoryInfo: totoalPhysical:16,totalVirtual:32,availPhysical:4,availVirtual:30\n"
      "|Linux (6.1) Debian GNU/Linux 12 (bookworm) (build 6.1.0-18-amd64), 64-bit \n";
  EXPECT_NE(log.find(block), std::string::npos) << log;
  EXPECT_NE(log.find("|get memory info fail:12\n|Linux (6.1)"), std::string::npos) << log;
  size_t blocks = 0;
  // Going on from at + 1 keeps a match from being counted twice. Three blocks are expected, one
  // for each LogSystemInfo call; for the real machine the count is the only check, as its values
  // differ from host to host.
  for (size_t at = log.find("get system info here"); at != std::string::npos;
       at = log.find("get system info here", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 3u);
  EXPECT_EQ(log.find("machine-id"), std::string::npos);
}

}  // namespace
}  // namespace foundation_system_utilities_test
