// The real ProcLabelSrv as systemd runs it: a user of its own with the suite's group,
// serving a client of yet another user of that group in a system runtime folder of
// root and the group. Needs root (to make the users); skipped elsewhere.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/test/OutsideTool.h"
#include "platform/Process.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessQuery.h"

namespace proclabel_program_test {
namespace {

// Ids no account of the machine uses; the group stands for the suite's group.
constexpr char kGroup[] = "64990";
constexpr char kSetpriv[] = "/usr/bin/setpriv";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(ProcLabelProgramTest, AServiceOfItsOwnUserServesTheGroupsUsers) {
  if (::geteuid() != 0 || !std::filesystem::exists(kSetpriv)) GTEST_SKIP() << "needs root and setpriv";
  testtools::TempDir folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string runtime = folder.File("run");
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), 0, static_cast<gid_t>(std::stoi(kGroup))), 0);
  ASSERT_EQ(::chmod(runtime.c_str(), 02770), 0);
  const std::string client = folder.File("client.py");
  std::filesystem::copy_file(std::string(KAVREL_TEST_DATA) + "/proclabel_client.py", client);
  ::chmod(client.c_str(), 0644);

  std::unique_ptr<platform::Process> service = platform::Process::StartWithNullStreams(
      {kSetpriv, "--reuid=65534", "--regid=65534", std::string("--groups=") + kGroup, "--", "/usr/bin/env",
       "INVOCATION_ID=proclabel-test", "KAVREL_SYSTEM_RUNTIME_DIR=" + runtime, KAVREL_PROCLABEL_PROGRAM});
  ASSERT_NE(service, nullptr);
  for (int i = 0; i < 1000 && !std::filesystem::exists(runtime + "/jyapppipeout"); ++i) ::usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(runtime + "/jyapppipeout"));

  const std::string self = std::to_string(::getpid());
  const std::string reply = platform::ProcessShortName(::getpid()).value() + "jyidofname" + self + '\0';
  const testtools::ToolResult asked = testtools::RunTool({kSetpriv, "--reuid=65533", "--regid=65533",
                                                          std::string("--groups=") + kGroup, "--",
                                                          testtools::kPython, client, runtime, Hex(self)});
  EXPECT_EQ(asked.status, 0) << asked.output;
  EXPECT_EQ(asked.output, Hex(reply) + "\n");

  // systemd's stop: SIGTERM, and an orderly end.
  std::unique_ptr<platform::ProcessHandle> handle = platform::OpenProcessHandle(service->Id());
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(handle->Signal(SIGTERM));
  ASSERT_TRUE(service->Wait(20000));
  EXPECT_EQ(service->ExitCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(runtime + "/jyapppipein"));
}

}  // namespace
}  // namespace proclabel_program_test
