/*
 * Exercises named pipes from both ends inside one process: a server is created under a name, a
 * client opens that name, and the server's Connect then accepts it. The fixture does these steps
 * for most tests, which then write, read or close one end and compare the status seen at the
 * other. Helper threads appear where a call has to be blocked while the main thread ends the wait.
 * The socket files lie in the fixture's temporary folder, so tests can plant, check or
 * re-permission them directly.
 */
#include "platform/Pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/PeerTestSupport.h"

namespace platform_pipe_test {
namespace {

using platform::PipeDirection;
using platform::PipeStatus;

// Each test gets the runtime folder from the base class as dir_, and a server named "Name" appears
// there as the file dir_/Name.
class PipeTest : public platformtest::TempRuntimeDirTest {
 protected:
  PipeTest() : TempRuntimeDirTest("kavrel-pipe-test") {}

  // A connected pair: the server end of `direction` and the client end.
  void Pair(PipeDirection direction, std::shared_ptr<platform::PipeServer>* server,
            std::shared_ptr<platform::PipeEnd>* client, const std::string& name = "TestPipe") {
    // The server has to come first, because opening a name without a server fails. OpenPipe
    // returns before Connect is called, which is why a single thread can set up both ends.
    std::string error;
    *server = platform::CreatePipeServer(name, direction, &error);
    ASSERT_TRUE(*server) << error;
    *client = platform::OpenPipe(name, direction, &error);
    ASSERT_TRUE(*client) << error;
    ASSERT_EQ((*server)->Connect(1000).status, PipeStatus::kOk);
  }

};

// Byte i is seed + 7 * i, cut to 8 bits: Pattern(5, 9) gives 9, 16, 23, 30, 37. Messages with
// different seeds already differ in their first byte, so a swapped order is noticed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(PipeTest, KeepsMessageBoundariesAndOrderInBothDirections) {
  for (PipeDirection direction : {PipeDirection::kInbound, PipeDirection::kOutbound}) {
    std::shared_ptr<platform::PipeServer> server;
    std::shared_ptr<platform::PipeEnd> client;
    Pair(direction, &server, &client, direction == PipeDirection::kInbound ? "In" : "Out");
    // The direction is named from the server's side: with kInbound the client writes and the
    // server reads, with kOutbound it is the reverse.
    platform::PipeEnd& writer = direction == PipeDirection::kInbound ? *client : *server;
    platform::PipeEnd& reader = direction == PipeDirection::kInbound ? *server : *client;
    const std::vector<size_t> sizes = {1, 13, 4096, 2, 1024};
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto data = Pattern(sizes[i], static_cast<uint8_t>(i));
      ASSERT_TRUE(writer.Write(data.data(), data.size(), false).ok());
    }
    // All five messages are queued before the first read. They total 5136 bytes, less than the
    // 8192-byte buffer, so a pipe that ran messages together would return too many bytes at once
    // and fail the comparison.
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<uint8_t> buf(8192);
      auto r = reader.Read(buf.data(), buf.size(), 1000);
      ASSERT_EQ(r.status, PipeStatus::kOk);
      buf.resize(r.bytes);
      EXPECT_EQ(buf, Pattern(sizes[i], static_cast<uint8_t>(i)));
    }
    // Each end goes one way only.
    char c = 0;
    EXPECT_EQ(reader.Write(&c, 1, false).status, PipeStatus::kWrongWay);
    EXPECT_EQ(writer.Read(&c, 1, 0).status, PipeStatus::kWrongWay);
  }
}

TEST_F(PipeTest, LongerMessageThanBufferComesInPiecesLikeMessageMode) {
  std::shared_ptr<platform::PipeServer> server;
  std::shared_ptr<platform::PipeEnd> client;
  Pair(PipeDirection::kOutbound, &server, &client);
  // 2500 bytes read through a 1024-byte buffer give 1024 + 1024 + 452. The first two reads report
  // kMoreData and the third, which reaches the end of the message, reports kOk.
  const auto big = Pattern(2500, 3);
  const auto next = Pattern(5, 9);
  ASSERT_TRUE(server->Write(big.data(), big.size(), false).ok());
  ASSERT_TRUE(server->Write(next.data(), next.size(), false).ok());

  struct Step { PipeStatus status; size_t bytes; size_t offset; };
  const Step steps[] = {{PipeStatus::kMoreData, 1024, 0},
                        {PipeStatus::kMoreData, 1024, 1024},
                        {PipeStatus::kOk, 452, 2048}};
  for (const Step& s : steps) {
    std::vector<uint8_t> buf(1024);
    auto r = client->Read(buf.data(), buf.size(), 1000);
    ASSERT_EQ(r.status, s.status);
    ASSERT_EQ(r.bytes, s.bytes);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(s.bytes),
                           big.begin() + static_cast<long>(s.offset)));
  }
  // The third piece left 572 bytes of its buffer unused, yet the following message was not added
  // to it; it arrives whole in a read of its own.
  std::vector<uint8_t> buf(1024);
  auto r = client->Read(buf.data(), buf.size(), 1000);
  ASSERT_EQ(r.status, PipeStatus::kOk);
  buf.resize(r.bytes);
  EXPECT_EQ(buf, next);
}

TEST_F(PipeTest, PeerExitBreaksThePipeBothWays) {
  std::shared_ptr<platform::PipeServer> in_server, out_server;
  std::shared_ptr<platform::PipeEnd> in_client, out_client;
  Pair(PipeDirection::kInbound, &in_server, &in_client, "In");
  Pair(PipeDirection::kOutbound, &out_server, &out_client, "Out");
  // A message sent before the peer went away is still delivered.
  const char last[] = "bye";
  ASSERT_TRUE(in_client->Write(last, sizeof(last), false).ok());

  // The waits are infinite, so the second read returns only if the client's closing is noticed. It
  // does not matter whether the client closes before or after the first read: the queued message
  // must come first either way, and kBroken after it.
  std::thread reader([&] {
    char buf[64];
    EXPECT_EQ(in_server->Read(buf, sizeof(buf), platform::kInfinite).status, PipeStatus::kOk);
    EXPECT_EQ(in_server->Read(buf, sizeof(buf), platform::kInfinite).status, PipeStatus::kBroken);
  });
  // Dropping these references destroys the client ends, which stands in for the peer's exit.
  in_client.reset();
  out_client.reset();
  reader.join();
  char c = 'x';
  // The writing side has no wait to be woken from; it learns of the lost peer from the status of
  // its next write.
  EXPECT_EQ(out_server->Write(&c, 1, false).status, PipeStatus::kBroken);
}

TEST_F(PipeTest, NonBlockingWriteReportsAFullPipeInsteadOfWaiting) {
  std::shared_ptr<platform::PipeServer> server;
  std::shared_ptr<platform::PipeEnd> client;
  Pair(PipeDirection::kOutbound, &server, &client);
  const auto msg = Pattern(4096, 1);
  int sent = 0;
  platform::PipeResult r;
  // The bound only keeps the loop finite if a full pipe is never reported. In that case r stays ok
  // and the kNoData check fails.
  for (; sent < 100000; ++sent) {
    r = server->Write(msg.data(), msg.size(), false);
    if (!r.ok()) break;
  }
  EXPECT_EQ(r.status, PipeStatus::kNoData);
  // The refused write leaves the loop before the increment, so sent counts only accepted messages.
  EXPECT_GT(sent, 0);
  // Once the reader takes one message there is room again.
  std::vector<uint8_t> buf(4096);
  ASSERT_TRUE(client->Read(buf.data(), buf.size(), 1000).ok());
  EXPECT_TRUE(server->Write(msg.data(), msg.size(), false).ok());
}

TEST_F(PipeTest, CancelAndTimeOutEndWaits) {
  auto server = platform::CreatePipeServer("Wait", PipeDirection::kInbound);
  ASSERT_TRUE(server);
  // No client exists, so the 20 ms run out. A timeout is reported as kNoData, distinct from the
  // kCancelled of an ended wait.
  EXPECT_EQ(server->Connect(20).status, PipeStatus::kNoData);
  char buf[16];
  // Created but not connected: the read fails with kNotConnected, not with the kNoData of a silent
  // peer.
  EXPECT_EQ(server->Read(buf, sizeof(buf), 0).status, PipeStatus::kNotConnected);

  std::thread waiter([&] { EXPECT_EQ(server->Connect(platform::kInfinite).status, PipeStatus::kCancelled); });
  // Gives the thread time to enter Connect, so that Cancel meets a wait already in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server->Cancel();
  waiter.join();

  std::shared_ptr<platform::PipeServer> s2;
  std::shared_ptr<platform::PipeEnd> c2;
  Pair(PipeDirection::kInbound, &s2, &c2, "Wait2");
  // Here a client is connected but has sent nothing, so the same kind of read ends in kNoData.
  EXPECT_EQ(s2->Read(buf, sizeof(buf), 10).status, PipeStatus::kNoData);
  std::thread reader([&] { EXPECT_EQ(s2->Read(buf, sizeof(buf), platform::kInfinite).status, PipeStatus::kBroken); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s2->Close();  // closing our own end also wakes the reader
  reader.join();
}

TEST_F(PipeTest, NamesAreCheckedAndStaleSocketsReplaced) {
  std::string error;
  // Refused are the empty name, anything with a slash, a leading dot and a space. Names become
  // file names in the runtime folder, so "../x" would otherwise point outside it.
  for (const char* bad : {"", "../x", "a/b", ".hidden", "sp ace"}) {
    EXPECT_FALSE(platform::CreatePipeServer(bad, PipeDirection::kInbound, &error)) << bad;
  }
  EXPECT_FALSE(platform::OpenPipe("Missing", PipeDirection::kInbound, &error));

  auto live = platform::CreatePipeServer("Name", PipeDirection::kInbound);
  ASSERT_TRUE(live);
  // While the first server lives, its name cannot be taken again, even by the same process. The
  // error must say "in use", unlike the stale file below, which is replaced without complaint.
  EXPECT_FALSE(platform::CreatePipeServer("Name", PipeDirection::kInbound, &error));
  EXPECT_NE(error.find("in use"), std::string::npos);

  // A socket file whose server is gone is replaced.
  {
    const std::string path = dir_ + "/Stale";
    // Closing a bound Unix socket does not remove its file, so bind followed by close leaves what
    // a crashed server would: a name with nobody listening.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
  }
  auto fresh = platform::CreatePipeServer("Stale", PipeDirection::kInbound, &error);
  ASSERT_TRUE(fresh) << error;
  // Closing the server removes its name.
  live->Close();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Name"));
}

// A live server under a system name keeps it unless the new server's rule allows
// taking it; then clients reach the new server and the holder is reported.
TEST_F(PipeTest, ASystemNameIsTakenFromItsHolderOnlyWhenAllowed) {
  const std::string system = dir_ + "/system";
  ASSERT_EQ(mkdir(system.c_str(), 0770), 0);
  // Points the system scope at a folder inside the test's own, so the test never touches the
  // machine's real one.
  setenv("KAVREL_SYSTEM_RUNTIME_DIR", system.c_str(), 1);
  auto holder = platform::CreatePipeServer("Held", PipeDirection::kInbound, nullptr, platform::PipeScope::kSystem);
  ASSERT_TRUE(holder);
  platform::PipeNameHolder seen;
  struct Row {
    bool with_rule;
    bool allow;
  };
  // The rows run from no rule, through a rule that says no, to a rule that says yes. The last must
  // stay last, since it takes the name from the holder the earlier rows rely on.
  for (const Row row : {Row{false, false}, Row{true, false}, Row{true, true}}) {
    SCOPED_TRACE(std::to_string(row.with_rule) + std::to_string(row.allow));
    platform::PipeNameTakeOver take_over;
    if (row.with_rule) {
      // Copying the holder out shows that the rule was asked, and about whom. Holder and new
      // server live in this process, so its own pid and effective uid are expected.
      take_over.allow = [&](const platform::PipeNameHolder& h) {
        seen = h;
        return row.allow;
      };
    }
    std::string error;
    auto server = platform::CreatePipeServer("Held", PipeDirection::kInbound, &error, platform::PipeScope::kSystem,
                                             platform::PipeGroupAccess::kRootServerOnly, &take_over);
    EXPECT_EQ(server != nullptr, row.allow) << error;
    // The taken flag must follow the outcome: it stays false both when no rule was given and when
    // the rule refused.
    EXPECT_EQ(take_over.taken, row.allow);
    if (row.with_rule) {
      EXPECT_EQ(seen.pid, static_cast<long>(getpid()));
      EXPECT_EQ(seen.uid, static_cast<long>(geteuid()));
    }
    if (!server) {
      EXPECT_NE(error.find("in use"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(take_over.taken_from.pid, static_cast<long>(getpid()));
    // Opening by name and then connecting on the new server proves that the name now leads there.
    // The old server object still exists, but StillNamed tells it that it lost the name.
    auto client = platform::OpenPipe("Held", PipeDirection::kInbound, &error, platform::PipeScope::kSystem);
    ASSERT_TRUE(client) << error;
    EXPECT_EQ(server->Connect(5000).status, PipeStatus::kOk);
    EXPECT_FALSE(holder->StillNamed());
  }
  unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
}

// A server that keeps several clients takes each one out as an end of its own.
TEST_F(PipeTest, ATakenClientIsAnEndOfItsOwn) {
  std::string error;
  auto server = platform::CreatePipeServer("Many", PipeDirection::kInbound, &error);
  ASSERT_TRUE(server) << error;
  // Without an accepted client there is nothing to hand out, and the result is null.
  EXPECT_EQ(server->TakeClient(), nullptr);
  // Both clients open before the server accepts either, so they queue and are accepted in the
  // order they came: a, then b.
  auto a = platform::OpenPipe("Many", PipeDirection::kInbound, &error);
  auto b = platform::OpenPipe("Many", PipeDirection::kInbound, &error);
  ASSERT_TRUE(a && b) << error;
  ASSERT_EQ(server->Connect(5000).status, PipeStatus::kOk);
  std::shared_ptr<platform::PipeEnd> end_a = server->TakeClient();
  ASSERT_TRUE(end_a);
  // Taking the client out leaves the server unconnected, which frees it to accept the next one.
  EXPECT_FALSE(server->IsConnected());
  ASSERT_EQ(server->Connect(5000).status, PipeStatus::kOk);
  std::shared_ptr<platform::PipeEnd> end_b = server->TakeClient();
  ASSERT_TRUE(end_b);
  EXPECT_EQ(end_a->PeerPid(), static_cast<long>(getpid()));
  // b writes before a, so reading 'a' from end_a shows that each end is tied to its own client and
  // not to the order of writing.
  ASSERT_TRUE(b->Write("b", 1, true).ok());
  ASSERT_TRUE(a->Write("a", 1, true).ok());
  char c = 0;
  ASSERT_TRUE(end_a->Read(&c, 1, 5000).ok());
  EXPECT_EQ(c, 'a');
  ASSERT_TRUE(end_b->Read(&c, 1, 5000).ok());
  EXPECT_EQ(c, 'b');
  EXPECT_FALSE(end_a->HasInput());
  a->Close();
  EXPECT_TRUE(end_a->HasInput());  // the hang-up shows
  // HasInput also turns true on a hang-up, so a caller that reads only when there is input still
  // gets to see kBroken.
  EXPECT_EQ(end_a->Read(&c, 1, 5000).status, PipeStatus::kBroken);
  EXPECT_TRUE(end_b->IsConnected());
}

TEST_F(PipeTest, EveryDescriptorIsCloseOnExec) {
  std::shared_ptr<platform::PipeServer> server;
  std::shared_ptr<platform::PipeEnd> client;
  Pair(PipeDirection::kInbound, &server, &client);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // The links read like "socket:[123]" or "anon_inode:[eventfd]". Other descriptors are skipped,
    // since they may be inherited from whatever started the test.
    if (target.rfind("socket:", 0) != 0 && target.find("eventfd") == std::string::npos) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the directory listing's own descriptor, already closed
    EXPECT_TRUE(flags & FD_CLOEXEC) << target;
    ++checked;
  }
  EXPECT_GE(checked, 3);  // listener, accepted socket, client socket (and wake descriptors)
}

TEST_F(PipeTest, ConnectionFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to switch user";
  auto server = platform::CreatePipeServer("Guarded", PipeDirection::kInbound);
  ASSERT_TRUE(server);
  // Let the other user reach the socket at all, so that only the peer check stands.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  // Connecting to a Unix socket needs search permission on its folder and write permission on the
  // socket file, so both are opened up here.
  ASSERT_EQ(chmod(server->Path().c_str(), 0777), 0);

  // The child's read returns only once the server has closed the connection, so its clean exit
  // also shows that the refused client was really dropped.
  const pid_t child = platformtest::ForkClientOfOtherUser(server->Path(), [](int fd) {
    (void)!write(fd, "quit", 4);
    char c;
    // Wait until the server drops us.
    (void)!read(fd, &c, 1);
    return 0;
  });
  ASSERT_GE(child, 0);
  // A refused peer ends the Connect call with its own status; the server does not silently go on
  // waiting for another client.
  EXPECT_EQ(server->Connect(20000).status, PipeStatus::kRefused);
  EXPECT_EQ(server->LastRefusedUid(), 65534);
  EXPECT_FALSE(server->IsConnected());
  ASSERT_NO_FATAL_FAILURE(platformtest::ExpectCleanExit(child));

  // The pipe still takes a connection of our own user.
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  auto client = platform::OpenPipe("Guarded", PipeDirection::kInbound);
  ASSERT_TRUE(client);
  ASSERT_EQ(server->Connect(1000).status, PipeStatus::kOk);
  EXPECT_EQ(server->PeerUid(), static_cast<long>(geteuid()));
}

}  // namespace
}  // namespace platform_pipe_test
