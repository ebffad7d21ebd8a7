// The application-name worker on real sockets in a temporary system runtime folder,
// asked by a Python client as a program outside the suite would ask it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/ProcessQuery.h"
#include "tools/JYProcLabelSrv/ProcLabelSrvWorker.h"

namespace proclabel_worker_test {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProcLabelWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = folder_.path() + "/run";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0770);
    setenv("KAVREL_SYSTEM_RUNTIME_DIR", runtime_.c_str(), 1);
    ASSERT_TRUE(worker_.Start());
    // The pipes are there once a client can connect.
    for (int i = 0; i < 500 && !std::filesystem::exists(runtime_ + "/jyapppipeout"); ++i) ::usleep(10000);
  }
  void TearDown() override {
    worker_.RequestStop();
    worker_.Join();
    unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
  }
  // The client's replies, one per request (hexadecimal, or "timeout").
  std::vector<std::string> Ask(const std::vector<std::string>& requests) {
    std::vector<std::string> args{testtools::kPython, std::string(KAVREL_TEST_DATA) + "/proclabel_client.py", runtime_};
    for (const std::string& r : requests) args.push_back(Hex(r));
    const testtools::ToolResult result = testtools::RunTool(args);
    EXPECT_EQ(result.status, 0) << result.output;
    return Lines(result.output);
  }

  testtools::TempDir folder_;
  std::string runtime_;
  proclabel::ProcLabelSrvWorker worker_{platform::ProcessShortName};
};

TEST_F(ProcLabelWorkerTest, NamesAChildAsPsDoes) {
  const std::string name = "kvlbl" + std::to_string(::getpid() % 100000);
  const std::string copy = folder_.File(name);
  std::filesystem::copy_file("/bin/sleep", copy);
  std::unique_ptr<platform::Process> child = platform::Process::Start({copy, "300"});
  ASSERT_NE(child, nullptr);
  const std::string pid = std::to_string(child->Id());
  const testtools::ToolResult ps = testtools::RunTool({"/usr/bin/ps", "-o", "comm=", "-p", pid});
  ASSERT_EQ(ps.status, 0);
  const std::string comm = Lines(ps.output).at(0);
  EXPECT_EQ(comm, name);

  const std::string reply = comm + "jyidofname" + pid + '\0';
  const std::string over(256, '7');
  const std::vector<std::string> replies =
      Ask({pid, pid + '\0', "2147483647", "", over, "x" + pid, pid});
  const std::string empty = Hex(std::string(1, '\0'));
  EXPECT_EQ(replies, (std::vector<std::string>{Hex(reply), Hex(reply), empty, empty, empty, empty, Hex(reply)}));
  child->Terminate();
}

TEST_F(ProcLabelWorkerTest, ServesTheNextClientAfterOneLeaves) {
  const std::string self = std::to_string(::getpid());
  const std::string mine = platform::ProcessShortName(::getpid()).value() + "jyidofname" + self + '\0';
  EXPECT_EQ(Ask({self}), std::vector<std::string>{Hex(mine)});
  EXPECT_EQ(Ask({self, self}), (std::vector<std::string>{Hex(mine), Hex(mine)}));
}

TEST_F(ProcLabelWorkerTest, AReplyGoesToTheSendersReplyEndOnly) {
  // This process holds a reply end first; the client's request is answered on the
  // client's own reply end, and this one gets nothing (it is kept for this process).
  std::string error;
  std::shared_ptr<platform::PipeEnd> stranger =
      platform::OpenPipe("jyapppipeout", platform::PipeDirection::kOutbound, &error, platform::PipeScope::kSystem);
  ASSERT_NE(stranger, nullptr) << error;
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> replies = Ask({self});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0], "timeout");
  // The one reply went to the client, which has read it: nothing is left for this end.
  char buffer[64];
  EXPECT_EQ(stranger->Read(buffer, sizeof(buffer), 0).status, platform::PipeStatus::kNoData);
}

// Clients that connect and leave without a request, and clients that connect and say
// nothing, hold no reply back: neither another process's nor their own process's.
TEST_F(ProcLabelWorkerTest, IdleAndVanishedClientsHoldNoReplyBack) {
  std::vector<std::shared_ptr<platform::PipeEnd>> idle;
  for (int i = 0; i < 24; ++i) {
    std::string error;
    auto request = platform::OpenPipe("jyapppipein", platform::PipeDirection::kInbound, &error,
                                      platform::PipeScope::kSystem);
    auto reply = platform::OpenPipe("jyapppipeout", platform::PipeDirection::kOutbound, &error,
                                    platform::PipeScope::kSystem);
    ASSERT_TRUE(request && reply) << error;
    if (i % 2 == 0) {  // the others leave at once
      idle.push_back(request);
      idle.push_back(reply);
    }
  }
  const std::string self = std::to_string(::getpid());
  const std::string mine = platform::ProcessShortName(::getpid()).value() + "jyidofname" + self + '\0';
  EXPECT_EQ(Ask({self}), std::vector<std::string>{Hex(mine)});

  std::string error;
  auto reply = platform::OpenPipe("jyapppipeout", platform::PipeDirection::kOutbound, &error,
                                  platform::PipeScope::kSystem);
  auto request = platform::OpenPipe("jyapppipein", platform::PipeDirection::kInbound, &error,
                                    platform::PipeScope::kSystem);
  ASSERT_TRUE(request && reply) << error;
  ASSERT_TRUE(request->Write(self.data(), self.size(), true).ok());
  char buffer[256];
  const platform::PipeResult r = reply->Read(buffer, sizeof(buffer), 20000);
  ASSERT_TRUE(r.ok()) << platform::ToString(r.status);
  EXPECT_EQ(std::string(buffer, r.bytes), mine);
}

}  // namespace
}  // namespace proclabel_worker_test
