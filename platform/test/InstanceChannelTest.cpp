/*
 * Tests the message channel and the lock that go by a name, using real sockets and files in a
 * runtime folder made for each test. The channel tests listen on a name, send to it through
 * InstanceChannel::Send or as raw bytes on the socket, and judge the result by what the two
 * callbacks recorded. Where bad input is sent, a valid message follows it, so its arrival shows
 * that the channel still serves and that nothing before it was delivered.
 */
#include "platform/InstanceChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/InstanceLock.h"
#include "platform/test/PeerTestSupport.h"

namespace platform_instance_channel_test {
namespace {

using platform::InstanceLock;
using platform::InstanceLockStatus;
using platform::InstanceMessage;

// Takes its own runtime folder from the base class, so sockets and lock files of one test cannot
// meet those of another. The channel callbacks capture this, so a channel must not outlive the
// fixture; the tests hold it in a local variable, which goes first.
class InstanceTest : public platformtest::TempRuntimeDirTest {
 protected:
  InstanceTest() : TempRuntimeDirTest("kavrel-instance-test") {}

  // Listens on "TestChannel" and records what arrives and what is dropped.
  std::unique_ptr<platform::InstanceChannel> Listen(const std::string& name = "TestChannel") {
    std::string error;
    // 7 is the highest code let through: code 8 ends in the log, not in received_.
    auto channel = platform::InstanceChannel::Listen(
        name, 7,
        [this](const InstanceMessage& m) {
          std::lock_guard lock(mutex_);
          // Stored before the event is set, so a test woken by arrived_ finds the message.
          received_.push_back(m);
          arrived_.Set();
        },
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          logged_.push_back(line);
        },
        &error);
    // Not an ASSERT, which cannot be used in a function that returns a value; callers check the
    // returned pointer themselves.
    EXPECT_TRUE(channel) << error;
    return channel;
  }

  // Connects to the channel's socket directly, sends `bytes` as one message and
  // returns once the channel has dropped the connection.
  void SendRaw(const std::string& name, const std::vector<uint8_t>& bytes) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", platform::PipePath(name).c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // SEQPACKET keeps message borders, so one send is one message. MSG_NOSIGNAL turns a closed
    // peer into a failed send instead of a SIGPIPE that would end the test program.
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char c;
    // Blocks until the channel closes its side, which keeps successive calls, and so their log
    // lines, in order.
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
  }

  std::mutex mutex_;
  std::vector<InstanceMessage> received_;
  std::vector<std::string> logged_;
  platform::Event arrived_;
};

// Lays each word out as four bytes, lowest first; the cast to unsigned makes the shifts work on
// the plain bit pattern. Le({8, 1}) gives 08 00 00 00 01 00 00 00, and -1 gives four bytes of FF.
std::vector<uint8_t> Le(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes;
  for (int32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
  return bytes;
}

TEST(InstanceMessageTest, EightBytesLittleEndian) {
  const auto bytes = platform::EncodeInstanceMessage({4, 1});
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            (std::vector<uint8_t>{0x04, 0, 0, 0, 0x01, 0, 0, 0}));
  const auto other = platform::EncodeInstanceMessage({7, -2});
  EXPECT_EQ(std::vector<uint8_t>(other.begin(), other.end()),
            (std::vector<uint8_t>{0x07, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));

  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
  };
  // With a highest code of 7, codes 0 and 7 pass while -1 and 8 fail; the second word has no such
  // limit. Lengths 0, 7, 9 and 4096 fail, since a message is exactly 8 bytes.
  const Case cases[] = {
      {Le({0, 0}), true}, {Le({7, 0x7FFFFFFF}), true}, {Le({-1, 0}), false}, {Le({8, 0}), false},
      {{}, false}, {std::vector<uint8_t>(7), false}, {std::vector<uint8_t>(9), false},
      {std::vector<uint8_t>(4096), false},
  };
  for (const Case& c : cases) {
    InstanceMessage m{99, 99};
    std::string why;
    EXPECT_EQ(platform::DecodeInstanceMessage(c.bytes.data(), c.bytes.size(), 7, &m, &why), c.ok)
        << c.bytes.size();
    EXPECT_EQ(why.empty(), c.ok);
  }
  InstanceMessage m;
  ASSERT_TRUE(platform::DecodeInstanceMessage(Le({5, -3}).data(), 8, 7, &m));
  EXPECT_EQ(m, (InstanceMessage{5, -3}));
}

TEST_F(InstanceTest, MalformedMessagesAreDroppedAndLoggedAndTheChannelGoesOn) {
  auto channel = Listen();
  ASSERT_TRUE(channel);
  SendRaw("TestChannel", {});
  SendRaw("TestChannel", std::vector<uint8_t>(7, 1));
  SendRaw("TestChannel", std::vector<uint8_t>(9, 1));
  SendRaw("TestChannel", std::vector<uint8_t>(4096, 4));  // its tail must not reach the next peer
  SendRaw("TestChannel", Le({-1, 1}));
  SendRaw("TestChannel", Le({8, 1}));
  ASSERT_TRUE(platform::InstanceChannel::Send("TestChannel", {4, 1}));
  ASSERT_TRUE(arrived_.Wait(10000));
  channel->Stop();
  EXPECT_EQ(received_, (std::vector<InstanceMessage>{{4, 1}}));
  // One line for each bad message, in sending order: lengths 0, 7, 9 and 4096, then codes -1 and
  // 8. So index 3 is the 4096-byte one and index 5 is code 8.
  ASSERT_EQ(logged_.size(), 6u);
  EXPECT_NE(logged_[0].find("0 bytes"), std::string::npos) << logged_[0];
  EXPECT_NE(logged_[3].find("4096 bytes"), std::string::npos) << logged_[3];
  EXPECT_NE(logged_[5].find("code 8"), std::string::npos) << logged_[5];
}

TEST_F(InstanceTest, OneChannelPerNameAndSendNeedsAListener) {
  std::string error;
  EXPECT_FALSE(platform::InstanceChannel::Send("TestChannel", {0, 0}, &error));
  EXPECT_FALSE(error.empty());
  auto first = Listen();
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::InstanceChannel::Listen("TestChannel", 7, {}, {}, &error));
  auto other = Listen("TestChannel_Client");  // another name stands beside it
  ASSERT_TRUE(other);
  first->Stop();
  first->Stop();
  EXPECT_FALSE(platform::InstanceChannel::Send("TestChannel", {0, 0}));
  auto again = Listen();
  ASSERT_TRUE(again);
  EXPECT_TRUE(platform::InstanceChannel::Send("TestChannel", {2, 0}));
  ASSERT_TRUE(arrived_.Wait(10000));
  EXPECT_EQ(received_, (std::vector<InstanceMessage>{{2, 0}}));
}

TEST_F(InstanceTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to switch user";
  auto channel = Listen();
  ASSERT_TRUE(channel);
  const std::string path = platform::PipePath("TestChannel");
  // Let the other user reach the socket at all, so that only the peer check stands.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  // Code 1 is in range and the length is right, so only the peer check can keep this out of
  // received_. Built before the fork because the child must not allocate.
  const std::vector<uint8_t> quit = Le({1, 0});
  const pid_t child = platformtest::ForkClientOfOtherUser(path, [&quit](int fd) {
    (void)!send(fd, quit.data(), quit.size(), MSG_NOSIGNAL);
    char c;
    (void)!read(fd, &c, 1);  // until the channel drops us
    return 0;
  });
  ASSERT_GE(child, 0);
  // The ASSERT inside the helper only leaves the helper; this wrapper makes it end the test too.
  ASSERT_NO_FATAL_FAILURE(platformtest::ExpectCleanExit(child));
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  ASSERT_TRUE(platform::InstanceChannel::Send("TestChannel", {3, 0}));
  ASSERT_TRUE(arrived_.Wait(10000));
  channel->Stop();
  EXPECT_EQ(received_, (std::vector<InstanceMessage>{{3, 0}}));
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("refused a peer of user 65534"), std::string::npos) << logged_[0];
}

TEST_F(InstanceTest, LockIsExclusivePerNameUntilReleased) {
  // Two objects of one name compete even within one process, so the lock belongs to the object
  // that took it.
  InstanceLock first("OneMutex");
  InstanceLock second("OneMutex");
  InstanceLock client("OneMutex_Client");
  EXPECT_EQ(first.TryAcquire(), InstanceLockStatus::kAcquired);
  EXPECT_EQ(first.TryAcquire(), InstanceLockStatus::kAcquired);  // already held
  EXPECT_EQ(second.TryAcquire(), InstanceLockStatus::kBusy);
  EXPECT_EQ(client.TryAcquire(), InstanceLockStatus::kAcquired);
  first.Release();
  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_EQ(second.TryAcquire(), InstanceLockStatus::kAcquired);
  EXPECT_EQ(InstanceLock::LockPath("OneMutex"), dir_ + "/OneMutex.lock");
}

TEST_F(InstanceTest, LockRefusesBadNamesLinksAndFolders) {
  std::string error;
  for (const char* name : {"", "a/b", "..", "x y"}) {
    InstanceLock lock(name);
    EXPECT_EQ(lock.TryAcquire(&error), InstanceLockStatus::kError) << name;
  }
  std::filesystem::create_symlink(dir_ + "/elsewhere", dir_ + "/Linked.lock");
  InstanceLock linked("Linked");
  EXPECT_EQ(linked.TryAcquire(&error), InstanceLockStatus::kError);
  // The link's target does not exist; following the link on opening could have created it.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
  std::filesystem::create_directory(dir_ + "/Folder.lock");
  InstanceLock folder("Folder");
  EXPECT_EQ(folder.TryAcquire(&error), InstanceLockStatus::kError);
}

}  // namespace
}  // namespace platform_instance_channel_test
