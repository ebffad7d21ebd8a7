// The KavrelTouchSvc program as systemd runs it: it tells its states through the
// notify socket, serves the pipes and ends with 0 on SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include "device/test/ScopedEnv.h"
#include "foundation/ServicePipeLink.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_service_program_test {
namespace {

// The next datagram on `fd` within 20 s, or "".
std::string NextNotice(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 20000) <= 0) return {};
  char buffer[256];
  const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(ServiceProgramTest, RunsUnderSystemdsProtocolAndEndsWithZeroOnSigterm) {
  svctest::TempFolder folder("touchsvc-program");
  const std::string run = folder.path() + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0770), 0);
  const std::string notify_path = folder.path() + "/notify";
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", notify_path.c_str());
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  device_test::ScopedEnv root("KAVREL_SYSTEM_ROOT", folder.path() + "/root");
  device_test::ScopedEnv runtime("KAVREL_SYSTEM_RUNTIME_DIR", run);
  device_test::ScopedEnv registry("KAVREL_REGISTRY_DIR", folder.path() + "/registry");
  device_test::ScopedEnv socket_env("NOTIFY_SOCKET", notify_path);
  device_test::ScopedEnv sim("KAVREL_SIMFRAME", "tap,hid,loop");
  std::unique_ptr<platform::Process> service = platform::Process::Start({KAVREL_TOUCHSVC_PROGRAM});
  ASSERT_TRUE(service);
  EXPECT_EQ(NextNotice(notify), "STATUS=starting");
  EXPECT_EQ(NextNotice(notify), "READY=1\nSTATUS=running");
  // Ready means reachable: the service pipe is there already.
  struct stat pipe_stat {};
  ASSERT_EQ(lstat((run + "/" + kServicePipeName).c_str(), &pipe_stat), 0) << "ready before its pipe exists";
  EXPECT_TRUE(S_ISSOCK(pipe_stat.st_mode));

  // A second instance finds the first and ends with a failure, leaving it alone.
  {
    device_test::ScopedEnv no_notify("NOTIFY_SOCKET", "");
    std::unique_ptr<platform::Process> second = platform::Process::Start({KAVREL_TOUCHSVC_PROGRAM});
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Wait(20000)) << "a second service keeps running";
    EXPECT_NE(second->ExitCode(), 0);
  }

  auto reply = platform::CreatePipeServer(kServiceReplyPipeName, platform::PipeDirection::kInbound, nullptr,
                                          platform::PipeScope::kSystem);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->Connect(20000).ok());
  char buffer[64];
  const platform::PipeResult r = reply->Read(buffer, sizeof(buffer), 20000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buffer, r.bytes), std::string("servicerunning\0", 15));

  // The simulated HID frame (999 x 561 mm) was opened and its size stored.
  const auto param = [](const char* name) {
    platform::RegistryKey key;
    uint32_t value = 0;
    if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, "Software\\Ondrel\\VDevice", &key) !=
            platform::RegistryResult::kOk ||
        key.ReadDword(name, &value) != platform::RegistryResult::kOk) {
      return uint32_t{0};
    }
    return value;
  };
  for (int i = 0; i < 2000 && param("Param2") == 0; ++i) usleep(10000);  // the service's own threads
  EXPECT_EQ(param("Param1"), 3933u);
  EXPECT_EQ(param("Param2"), 2208u);

  ASSERT_EQ(kill(service->Id(), SIGTERM), 0);
  EXPECT_EQ(NextNotice(notify), "STOPPING=1\nSTATUS=stopping");
  EXPECT_EQ(NextNotice(notify), "STATUS=stopped");
  ASSERT_TRUE(service->Wait(30000));
  EXPECT_EQ(service->ExitCode(), 0);
  close(notify);
}

}  // namespace
}  // namespace touchsvc_service_program_test
