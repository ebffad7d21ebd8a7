// The platform parts of the digitizer service: the system pipe scope's peer rule and
// peer ids, processes held through pidfds, and the service control under a root.
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Event.h"
#include "platform/FakeDeviceWatcher.h"
#include "platform/Pipe.h"
#include "platform/ServiceHost.h"
#include "platform/SystemSessionWatcher.h"
#include "platform/Thread.h"
#include "platform/ProcessHandle.h"
#include "platform/ServiceControl.h"

namespace platform_service_platform_test {
namespace {

using platform::PipeDirection;
using platform::PipeScope;
using platform::PipeStatus;

// Used as a bare number in chown and setgroups, so the machine needs no group entry for it.
constexpr gid_t kSuiteGroup = 4242;

// Gives the system pipe scope a folder of its own through KAVREL_SYSTEM_RUNTIME_DIR, so the tests
// touch no real system folder.
class SystemScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/kavrel-system-scope-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // mkdtemp creates the folder as 0700; the group bits are added because the tests are about
    // access through the folder's group.
    ASSERT_EQ(chmod(dir_.c_str(), 0770), 0);
    setenv("KAVREL_SYSTEM_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// A child of user 65534 with primary group `gid` and the supplementary `groups`,
// connecting to `path`; it exits 0 once the server dropped or answered it.
pid_t ForkClient(const std::string& path, gid_t gid, std::vector<gid_t> groups) {
  const pid_t child = fork();
  // The parent leaves here with the child's pid, or with -1 if fork failed, which the caller has
  // to check.
  if (child != 0) return child;
  // The order matters: groups and group ids go first, while the process is still privileged. After
  // setresuid it could no longer change them. Exit codes 2 and 3 tell a failed switch from a
  // failed connect.
  if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(65534, 65534, 65534) != 0) {
    _exit(2);
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
  (void)!write(fd, "hi", 2);
  // Blocks until the server answers or closes the connection, which keeps this process alive while
  // the parent looks at its pid. Either outcome counts, so the result is dropped.
  char c;
  (void)!read(fd, &c, 1);
  // _exit skips the exit handlers and the buffered output that fork copied from the test program.
  _exit(0);
}

TEST_F(SystemScopeTest, SocketsAreForTheSuitesGroupAndNamePeers) {
  auto server = platform::CreatePipeServer("jykavrel", PipeDirection::kInbound, nullptr, PipeScope::kSystem);
  ASSERT_TRUE(server);
  struct stat st{};
  ASSERT_EQ(stat(server->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  auto client = platform::OpenPipe("jykavrel", PipeDirection::kInbound, nullptr, PipeScope::kSystem);
  ASSERT_TRUE(client);
  ASSERT_EQ(server->Connect(1000).status, PipeStatus::kOk);
  // Both ends live in this process, so each one reports the test's own pid as its peer.
  EXPECT_EQ(server->PeerPid(), static_cast<long>(getpid()));
  EXPECT_EQ(client->PeerPid(), static_cast<long>(getpid()));
  server->Disconnect();
  EXPECT_EQ(server->PeerPid(), -1);
}

TEST_F(SystemScopeTest, MembersOfTheFoldersGroupAreAdmittedOthersRefused) {
  // Changing the folder's group and taking on another user both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs to switch user";
  // This is the one place where the server side learns of kSuiteGroup: the admitted group is taken
  // from the folder.
  ASSERT_EQ(chown(dir_.c_str(), 0, kSuiteGroup), 0);
  struct Row {
    const char* what;
    PipeScope scope;
    gid_t gid;
    std::vector<gid_t> groups;
    PipeStatus expected;
  } rows[] = {
      {"primary group", PipeScope::kSystem, kSuiteGroup, {}, PipeStatus::kOk},
      {"supplementary group", PipeScope::kSystem, 65534, {65534, kSuiteGroup}, PipeStatus::kOk},
      {"another group", PipeScope::kSystem, 65534, {65534}, PipeStatus::kRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto server = platform::CreatePipeServer("jykavrel", PipeDirection::kInbound, nullptr, row.scope);
    ASSERT_TRUE(server);
    // Open the way to the socket, so that only the peer rule decides.
    ASSERT_EQ(chmod(dir_.c_str(), 0771), 0);
    // Connecting needs search permission on the folder and write permission on the socket. Without
    // both modes the child in the third row would stop at connect with exit code 3, and the
    // refusal would never be put to the test.
    ASSERT_EQ(chmod(server->Path().c_str(), 0666), 0);
    const pid_t child = ForkClient(server->Path(), row.gid, row.groups);
    ASSERT_GT(child, 0);
    EXPECT_EQ(server->Connect(20000).status, row.expected);
    if (row.expected == PipeStatus::kOk) {
      EXPECT_EQ(server->PeerPid(), static_cast<long>(child));
    }
    // Dropping the connection ends the child's read. It has to come before waitpid, which would
    // otherwise wait for a child that is itself waiting.
    server->Disconnect();
    server->Close();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A refused child exits 0 as well: its connect succeeded and the server then dropped it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The next row creates its server in a folder with the mode the fixture gave it.
    ASSERT_EQ(chmod(dir_.c_str(), 0770), 0);
  }
}

TEST(ProcessHandleTest, HoldsOneProcessFromOpenToEnd) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Sleeps until a signal comes, so the child is certain to be running during the first checks.
    pause();
    _exit(0);
  }
  std::unique_ptr<platform::ProcessHandle> handle = platform::OpenProcessHandle(child);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->Id(), child);
  EXPECT_TRUE(handle->IsRunning());
  // A wait of 0 only polls, and false means the process has not ended.
  EXPECT_FALSE(handle->Wait(0));
  ASSERT_TRUE(handle->Signal(SIGKILL));
  EXPECT_TRUE(handle->Wait(10000));
  EXPECT_FALSE(handle->IsRunning());  // ended, not yet reaped
  EXPECT_TRUE(platform::OpenProcessHandle(child) != nullptr);  // a zombie opens, and reads ended
  EXPECT_FALSE(platform::OpenProcessHandle(child)->IsRunning());
  int status = 0;
  // Reaping frees the pid for reuse. The handle still stands for the ended process, so its Signal
  // fails instead of reaching a newcomer with the same number.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(handle->IsRunning());
  EXPECT_FALSE(handle->Signal(SIGTERM));
  std::string error;
  EXPECT_EQ(platform::OpenProcessHandle(child, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // To kill(), 0 and -1 mean groups of processes, not a single one, so neither may yield a handle.
  EXPECT_EQ(platform::OpenProcessHandle(0), nullptr);
  EXPECT_EQ(platform::OpenProcessHandle(-1), nullptr);
}

TEST(ServiceControlTest, UnderAnotherRootEveryUnitIsStoppedAndNothingRuns) {
  setenv("KAVREL_SYSTEM_ROOT", "/tmp/kavrel-some-root", 1);
  EXPECT_EQ(platform::SystemRoot(), "/tmp/kavrel-some-root/");
  EXPECT_EQ(platform::UnitFolder(platform::SystemRoot()), "/tmp/kavrel-some-root/etc/systemd/system/");
  int error = 0;
  auto control = platform::OpenServiceControl(platform::SystemRoot(), &error);
  // The control was opened with the root as an argument and must keep to it, so the calls below
  // run with the variable already gone.
  unsetenv("KAVREL_SYSTEM_ROOT");
  ASSERT_TRUE(control);
  platform::ServiceStatus status;
  // Starts with the opposite of the expected answer, so a query that leaves the status untouched
  // fails the test. The "x" in the dependents list does the same job.
  status.state = platform::ServiceState::kRunning;
  ASSERT_TRUE(control->QueryStatus("kavrel-touchsvc.service", &status, &error));
  EXPECT_EQ(status.state, platform::ServiceState::kStopped);
  EXPECT_TRUE(control->Stop("kavrel-touchsvc.service", &error));
  std::vector<std::string> dependents{"x"};
  EXPECT_TRUE(control->ActiveDependents("kavrel-touchsvc.service", &dependents, &error));
  EXPECT_TRUE(dependents.empty());
  EXPECT_EQ(platform::SystemRoot(), "/");
}

TEST(ServiceHostTest, SignalsDevicesSleepAndSessionsBecomeControlsOnTheRunThread) {
  platform::FakeDeviceWatcher devices;
  platform::FakeSystemSessionWatcher sessions;
  // The host gets plain pointers to both watchers, so they are declared before it and outlive it.
  std::unique_ptr<platform::ServiceHost> host = platform::CreateSystemdServiceHost(&devices, &sessions);
  std::vector<std::pair<uint32_t, uint32_t>> controls;
  std::wstring device_path;
  platform::Event five_seen;
  platform::Thread run;
  ASSERT_TRUE(host->RegisterControlHandler("KavrelTouchSvc", [&](uint32_t control, uint32_t type, const void* data) {
    // Since the handler runs on this one thread, it can fill controls and device_path without a
    // lock. The test reads them after Join.
    EXPECT_TRUE(run.IsCurrent());
    controls.emplace_back(control, type);
    if (control == platform::kServiceControlDeviceEvent) {
      device_path = static_cast<const platform::ServiceDeviceEvent*>(data)->path;
    }
    // Five is the number of events emitted below. Waiting for them before SIGTERM is raised makes
    // the stop the last entry.
    if (controls.size() == 5) five_seen.Set();
    if (control == platform::kServiceControlStop) host->ReportStatus(platform::ServiceState::kStopped);
    return 0u;
  }));
  host->ReportStatus(platform::ServiceState::kRunning);
  ASSERT_TRUE(run.Start([&] { host->Run(); }, "HostRun"));
  sessions.EmitPower(true);
  sessions.EmitPower(false);
  sessions.EmitChange(platform::SystemSessionChange::kLogon);
  sessions.EmitChange(platform::SystemSessionChange::kConsoleConnect);
  devices.Emit(platform::DeviceEvent{platform::DeviceEventKind::kRemoval, platform::DeviceInterfaceClass::kBulkDevice, L"p"});
  ASSERT_TRUE(five_seen.Wait(20000));
  ASSERT_EQ(raise(SIGTERM), 0);  // the host's handler turns it into a stop
  run.Join();
  // The pairs follow the order of the calls: sleep gives {13, 4} and waking {13, 18}, logon {14,
  // 5} and console connect {14, 1}, the removal {11, 0x8004}, and SIGTERM {1, 0}.
  EXPECT_EQ(controls, (std::vector<std::pair<uint32_t, uint32_t>>{{13, 4}, {13, 18}, {14, 5}, {14, 1}, {11, 0x8004}, {1, 0}}));
  EXPECT_EQ(device_path, L"p");
  host->UnregisterDeviceNotification();
  // The watcher is still alive but the host has unregistered, so this covers an event that arrives
  // late.
  devices.Emit(platform::DeviceEvent{platform::DeviceEventKind::kArrival, platform::DeviceInterfaceClass::kHid, L"q"});
  host.reset();  // puts the default signal actions back
}

TEST(LogindSessionWatcherTest, WithoutASystemBusItReportsNothing) {
  // No socket exists at this address, so the connection fails whether or not the machine has a
  // system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kavrel-test-bus", 1);
  testing::internal::CaptureStderr();
  std::unique_ptr<platform::SystemSessionWatcher> watcher = platform::CreateLogindSessionWatcher();
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_NE(said.find("sleep and session changes are not followed"), std::string::npos) << said;
  EXPECT_EQ(watcher->ActiveSession(), 0);
  // A subscription gets a nonzero id even without a bus, so callers can subscribe and unsubscribe
  // in the same way on any machine.
  const uint64_t id = watcher->SubscribeSystem([](platform::SystemSessionChange) {}, [](bool) {});
  EXPECT_NE(id, 0u);
  watcher->ReleaseSleepDelay();
  watcher->UnsubscribeSystem(id);
}

}  // namespace
}  // namespace platform_service_platform_test
