/*
 * Tests the two-way message link between a console and the engine process it starts, carried by
 * one named pipe in each direction. The engine's part is played by a real child program, by the
 * test itself writing to the pipes while an idle process runs, or by a scripted pipe end handed
 * straight to the command reader. Messages reach the tests through a recording console that lets
 * them wait for the n-th arrival, and failures are checked through the log, which is polled
 * because another thread writes it. A test must see a first message from the other side before it
 * relies on its own sends.
 */
#include "foundation/CConsole.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/ErrorLogImpl.h"
#include "foundation/HelperPipeLink.h"
#include "foundation/NotifyValue.h"
#include "platform/Alert.h"
#include "platform/test/PeerTestSupport.h"

namespace foundation_pipe_link_test {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::PipeDirection;
using platform::PipeStatus;

// An upper limit on waiting, not a delay: a passing wait ends as soon as its condition holds.
constexpr auto kPatience = std::chrono::seconds(20);

// Builds the name, a zero byte, then the payload, so Command("Echo", "hello") is 4 + 1 + 5 = 10
// bytes.
Bytes Command(const std::string& name, const std::string& payload = {}) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Because 13 is odd, the bytes run through all 256 values before repeating (1, 14, 27, ...), so a
// message cut short or shifted by less than 256 bytes does not compare equal.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

// Keeps a copy of each incoming message in arrival order. The list is not cleared by Stop or
// Start, so indexes go on counting across a restart.
class RecordingConsole : public CConsole {
 public:
  using CConsole::CConsole;
  // Stops the link while the mutex, the list and the OnPipeData override still exist. Left to the
  // base destructor, a late message could meet members already destroyed.
  ~RecordingConsole() override { Stop(); }

  void OnPipeData(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(mutex_);
    received_.emplace_back(bytes, bytes + length);
    cv_.notify_all();
  }
  // The `index`-th message received, waiting for it to arrive.
  Bytes Received(size_t index) {
    std::unique_lock lock(mutex_);
    // A message that has already arrived is returned at once. On a timeout the result is empty, so
    // the caller's comparison fails instead of the test hanging.
    if (!cv_.wait_for(lock, kPatience, [&] { return received_.size() > index; })) return {};
    return received_[index];
  }
  // Does not wait, so the number means something only after Received has seen the last message
  // expected.
  size_t Count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  void SendBytes(const Bytes& b) { Send(b.data(), b.size()); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> received_;
};

class PipeLinkTest : public platformtest::TempRuntimeDirTest {
 protected:
  PipeLinkTest() : TempRuntimeDirTest("kavrel-link-test", true) {}
  void SetUp() override {
    TempRuntimeDirTest::SetUp();
    ErrorLogImpl::Instance().StartLog(dir_, "link.log");
  }
  void TearDown() override {
    ErrorLogImpl::Instance().StopLog();
    TempRuntimeDirTest::TearDown();
  }

  // Reads the whole file afresh on each call. A file that cannot be opened gives an empty string,
  // so LogShows simply polls again.
  std::string Log() const {
    std::ifstream in(ErrorLogImpl::Instance().FilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the log holds `text` (the logger writes on its own thread).
  bool LogShows(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Looks for the name in the runtime folder only; it does not tell whether anything is listening
  // there.
  bool SocketExists(const std::string& name) const {
    return std::filesystem::exists(runtime_ + "/" + name);
  }
};

TEST_F(PipeLinkTest, ExchangesMessagesWithAStartedEngine) {
  RecordingConsole console;
  ASSERT_TRUE(console.Start({KAVREL_PIPE_CHILD}));
  // Messages sent before the engine has connected are lost (and logged), so the
  // test waits for the engine's first word.
  ASSERT_EQ(console.Received(0), Command("Ready"));

  console.SendBytes(Command("Echo", "hello"));
  EXPECT_EQ(console.Received(1), Command("Echo", "hello"));

  const int32_t full = 4096;
  // The payload is the four raw bytes of the int32_t, asking for a reply of that size.
  console.SendBytes(Command("Big", std::string(reinterpret_cast<const char*>(&full), 4)));
  const Bytes big = console.Received(2);
  ASSERT_EQ(big.size(), 4096u);  // arrives whole
  // Four bytes are compared, so the zero after "Big" is checked as well.
  EXPECT_EQ(std::memcmp(big.data(), "Big", 4), 0);

  console.SendBytes(Command("Status"));
  const Bytes status = console.Received(3);
  NotifyMessage message;
  ASSERT_TRUE(NotifyMessage::ReadStatusReport(status.data(), status.size(), &message));
  EXPECT_EQ(message.Category(), 1);
  ASSERT_EQ(message.List().size(), 2u);
  EXPECT_EQ(message.List()[0].WideText(), L"SER-\u00c4");
  EXPECT_EQ(message.List()[1].Flag(), 1);

  // A command longer than 1024 bytes is not executed, not even its tail: "quit"
  // at byte 1024 does not end the engine.
  Bytes long_command = Command("Echo", std::string(1024 - 5, 'x'));
  // The command so far is 4 + 1 + 1019 = 1024 bytes, so "quit" starts exactly at byte 1024. A
  // reader that took the rest of an oversized message as a new command would see "quit" and end.
  long_command.insert(long_command.end(), {'q', 'u', 'i', 't'});
  ASSERT_EQ(long_command.size(), 1028u);
  console.SendBytes(long_command);
  console.SendBytes(Command("Echo", "after"));
  // Messages keep their order, so finding "after" at index 4 proves that the long command got no
  // reply.
  EXPECT_EQ(console.Received(4), Command("Echo", "after"));
  EXPECT_EQ(console.Count(), 5u);
  EXPECT_TRUE(console.HelperProcess()->IsRunning());

  EXPECT_EQ(console.Stop(), 1);
  EXPECT_EQ(console.HelperProcess(), nullptr);
  EXPECT_FALSE(SocketExists("JYMultiServerPipeIn"));
  console.SendBytes(Command("Echo", "late"));  // ignored after Stop
}

TEST_F(PipeLinkTest, EngineExitBreaksThePipeAndRestartNeedsNoQuestion) {
  platform::RecordingAlertSink alerts;
  platform::ScopedAlertSink scoped(alerts);
  RecordingConsole console;
  ASSERT_TRUE(console.Start({KAVREL_PIPE_CHILD}));
  ASSERT_EQ(console.Received(0), Command("Ready"));
  console.SendBytes(Command("Exit"));
  // The process must be gone before the next send; otherwise the write could still succeed and
  // nothing would be logged.
  ASSERT_TRUE(console.HelperProcess()->Wait(20000));
  EXPECT_EQ(console.HelperProcess()->ExitCode(), 3);
  console.SendBytes(Command("Echo", "2"));
  EXPECT_TRUE(LogShows("write pipe fail:32"));  // EPIPE: the engine has gone

  ASSERT_TRUE(console.Start({KAVREL_PIPE_CHILD}));
  EXPECT_TRUE(alerts.Alerts().empty());
  // Index 1, because the first engine's "Ready" is still at index 0 and the lost "Echo" brought no
  // reply.
  ASSERT_EQ(console.Received(1), Command("Ready"));
  console.SendBytes(Command("Echo", "3"));
  EXPECT_EQ(console.Received(2), Command("Echo", "3"));
}

TEST_F(PipeLinkTest, ReaderTakesFullSizeMessagesAndDropsLongerOnes) {
  RecordingConsole console;
  // The sleeping process only gives Start something to run. It leaves the pipes alone, so the test
  // can connect to them in its place.
  ASSERT_TRUE(console.Start({"/bin/sleep", "30"}));
  // The test plays the engine itself, writing raw messages.
  auto to_tray = platform::OpenPipe("JYMultiServerPipeIn", PipeDirection::kInbound);
  auto from_tray = platform::OpenPipe("JYMultiServerPipeOut", PipeDirection::kOutbound);
  ASSERT_TRUE(to_tray && from_tray);

  const Bytes full = Pattern(4096), too_long = Pattern(4097), next = Command("Next");
  for (const Bytes* m : {&full, &too_long, &next}) {
    ASSERT_TRUE(to_tray->Write(m->data(), m->size(), true).ok());
  }
  EXPECT_EQ(console.Received(0), full);
  EXPECT_EQ(console.Received(1), next);  // the link survived the long message
  EXPECT_TRUE(LogShows("pipe message of 4097 bytes dropped"));
  // "Next" was written last and has arrived, so no earlier message can still be on its way and the
  // count is final.
  EXPECT_EQ(console.Count(), 2u);

  console.SendBytes(Command("GetVersion"));
  Bytes buf(4096);
  auto r = from_tray->Read(buf.data(), buf.size(), 20000);
  ASSERT_EQ(r.status, PipeStatus::kOk);
  buf.resize(r.bytes);
  EXPECT_EQ(buf, Command("GetVersion"));
}

TEST_F(PipeLinkTest, ConnectionOfAnotherUserIsRefusedAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to switch user";
  RecordingConsole console;
  ASSERT_TRUE(console.Start({"/bin/sleep", "30"}));
  const std::string out_path = runtime_ + "/JYMultiServerPipeOut";
  // Let the other user reach the socket at all, so that only the peer check stands.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(out_path.c_str(), 0777), 0);
  const pid_t child = platformtest::ForkClientOfOtherUser(out_path, [](int fd) {
    char c;
    // A read of 0 means the other end closed the connection, and the child then exits with 0. Any
    // byte received, or a read error, gives 4.
    return read(fd, &c, 1) == 0 ? 0 : 4;  // the tray program hangs up without a word
  });
  ASSERT_GE(child, 0);
  ASSERT_NO_FATAL_FAILURE(platformtest::ExpectCleanExit(child));
  EXPECT_TRUE(LogShows("JYMultiServerPipeOut refused a connection from user 65534"));

  // The link still comes up for the engine of our own user.
  ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  auto to_tray = platform::OpenPipe("JYMultiServerPipeIn", PipeDirection::kInbound);
  auto from_tray = platform::OpenPipe("JYMultiServerPipeOut", PipeDirection::kOutbound);
  ASSERT_TRUE(to_tray && from_tray);
  const Bytes hello = Command("Hello");
  ASSERT_TRUE(to_tray->Write(hello.data(), hello.size(), true).ok());
  // The refused connection must not have used up the pipe: a later client of the right user is
  // still served.
  EXPECT_EQ(console.Received(0), hello);
}

TEST_F(PipeLinkTest, WriteThatFindsThePipeFullIsLostWithALog) {
  RecordingConsole console;
  ASSERT_TRUE(console.Start({"/bin/sleep", "30"}));
  auto to_tray = platform::OpenPipe("JYMultiServerPipeIn", PipeDirection::kInbound);
  auto from_tray = platform::OpenPipe("JYMultiServerPipeOut", PipeDirection::kOutbound);
  ASSERT_TRUE(to_tray && from_tray);
  // Wait until the reader has taken the connection, so that writes reach the pipe.
  const Bytes hello = Command("Hello");
  ASSERT_TRUE(to_tray->Write(hello.data(), hello.size(), true).ok());
  ASSERT_EQ(console.Received(0), hello);

  const Bytes big = Pattern(4096);
  // 400 messages of 4096 bytes make 1638400 bytes. from_tray stays open but unread, so the failure
  // is a full pipe and not a broken one.
  for (int i = 0; i < 400; ++i) console.SendBytes(big);  // the "engine" reads none of them
  EXPECT_TRUE(LogShows("write pipe fail:11"));           // EAGAIN: no room, message lost
}

TEST_F(PipeLinkTest, StartAndStopEdges) {
  platform::RecordingAlertSink alerts;
  platform::ScopedAlertSink scoped(alerts);
  {
    RecordingConsole idle;
    EXPECT_EQ(idle.Stop(), 1);  // never started
    EXPECT_FALSE(idle.Start({}));
    EXPECT_FALSE(idle.Start({""}));
    EXPECT_FALSE(idle.Start({"relative/program"}));  // pipes made, program refused, pipes gone
    // A failed Start must leave no socket behind, not even after the pipes were made.
    EXPECT_TRUE(std::filesystem::is_empty(runtime_));
  }

  // Client mode adds "_Client" to both pipe names.
  RecordingConsole console(/*client_mode=*/true);
  ASSERT_TRUE(console.Start({"/bin/sleep", "30"}));
  EXPECT_TRUE(SocketExists("JYMultiServerPipeIn_Client"));
  EXPECT_TRUE(SocketExists("JYMultiServerPipeOut_Client"));
  const int first = console.HelperProcess()->Id();

  alerts.SetAnswer(platform::AlertResult::kNo);
  // Start asks because the first process is still running. Answering no still returns true and
  // leaves that process in place, which the unchanged id shows.
  EXPECT_TRUE(console.Start({"/bin/sleep", "31"}));
  EXPECT_EQ(console.HelperProcess()->Id(), first);  // kept
  ASSERT_EQ(alerts.Alerts().size(), 1u);
  EXPECT_EQ(alerts.Alerts()[0].text, "Restart Server?");
  EXPECT_EQ(alerts.Alerts()[0].buttons, platform::AlertButtons::kYesNo);

  alerts.SetAnswer(platform::AlertResult::kYes);
  EXPECT_TRUE(console.Start({"/bin/sleep", "32"}));
  EXPECT_NE(console.HelperProcess()->Id(), first);
  EXPECT_EQ(console.Stop(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(runtime_));
}

// A reading end that answers each Read from a script, then reports a broken pipe.
class ScriptedReadEnd : public platform::PipeEnd {
 public:
  struct Step {
    PipeStatus status;
    Bytes message;  // for kOk
    int error = 0;
  };
  explicit ScriptedReadEnd(std::vector<Step> steps) : steps_(std::move(steps)) {}

  // Ignores the timeout and never blocks. Each scripted step is used once; after the last one the
  // end reports kBroken, so a reader that misses its stopping point still finishes.
  platform::PipeResult Read(void* buffer, size_t capacity, uint32_t) override {
    platform::PipeResult r;
    r.status = PipeStatus::kBroken;
    if (next_ >= steps_.size()) return r;
    const Step& step = steps_[next_++];
    r.status = step.status;
    r.error = step.error;
    if (step.status == PipeStatus::kOk) {
      r.bytes = std::min(capacity, step.message.size());
      std::memcpy(buffer, step.message.data(), r.bytes);
    }
    return r;
  }
  platform::PipeResult Write(const void*, size_t, bool) override { return {PipeStatus::kWrongWay}; }
  void Cancel() override {}
  void Close() override {}
  bool IsConnected() const override { return true; }
  PipeDirection Direction() const override { return PipeDirection::kOutbound; }
  long PeerUid() const override { return -1; }
  // Counts the scripted steps used; reads past the end of the script are not included.
  size_t Reads() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
};

TEST_F(PipeLinkTest, EngineReadsOnAfterReadErrorsAndStopsOnlyWhenTheEndIsGone) {
  const Bytes echo = Command("Echo", "x"), quit = Command("quit");
  // A system error and a message too large to take are logged and read past.
  std::vector<ScriptedReadEnd::Step> steps = {
      {PipeStatus::kError, {}, 5}, {PipeStatus::kOk, echo}, {PipeStatus::kTooLarge, {}, 105},
      {PipeStatus::kOk, echo}};
  // Twelve errors in a row take the run past its tenth, which is logged again, and show that a
  // long run does not end the reader.
  for (int i = 0; i < 12; ++i) steps.push_back({PipeStatus::kError, {}, 5});
  steps.push_back({PipeStatus::kOk, quit});
  steps.push_back({PipeStatus::kOk, echo});  // never read
  ScriptedReadEnd pipe(steps);
  std::vector<Bytes> dispatched;
  std::atomic<bool> stop{false};
  HelperPipeLink::ReadCommands(pipe, stop, [&](const uint8_t* m, size_t n) { dispatched.emplace_back(m, m + n); });
  // "quit" ends the loop without being dispatched, so only the two echoes appear.
  EXPECT_EQ(dispatched, (std::vector<Bytes>{echo, echo}));
  // 17 of the 18 steps are used: the read that returns "quit" is the last.
  EXPECT_EQ(pipe.Reads(), steps.size() - 1);
  EXPECT_TRUE(LogShows("read pipe fail: system error (error 5, 1 in a row); reading on"));
  EXPECT_TRUE(LogShows("read pipe fail: message too large (error 105, 1 in a row); reading on"));
  EXPECT_TRUE(LogShows("read pipe fail: system error (error 5, 10 in a row); reading on"));
  // This text would also match "12 in a row", so neither the second nor the twelfth error may be
  // logged.
  EXPECT_EQ(Log().find("2 in a row"), std::string::npos);  // a run is logged now and then

  // An end that can never be read again ends the reader.
  for (const PipeStatus gone : {PipeStatus::kCancelled, PipeStatus::kNotConnected, PipeStatus::kBroken}) {
    SCOPED_TRACE(platform::ToString(gone));
    ScriptedReadEnd end({{gone, {}}, {PipeStatus::kOk, echo}});
    dispatched.clear();
    HelperPipeLink::ReadCommands(end, stop, [&](const uint8_t* m, size_t n) { dispatched.emplace_back(m, m + n); });
    EXPECT_TRUE(dispatched.empty());
    // One read is enough to end the loop; the echo scripted behind it is never fetched.
    EXPECT_EQ(end.Reads(), 1u);
  }
}

// The engine's side on its own, against pipes the test creates as the tray would.
TEST_F(PipeLinkTest, EngineSideDropsLongCommandsAndEndsOnQuitOrBrokenPipe) {
  HelperPipeLink missing(false);
  EXPECT_FALSE(missing.Open());

  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "broken pipe");
    auto in = platform::CreatePipeServer("JYMultiServerPipeIn", PipeDirection::kInbound);
    auto out = platform::CreatePipeServer("JYMultiServerPipeOut", PipeDirection::kOutbound);
    ASSERT_TRUE(in && out);
    HelperPipeLink link(false);
    // The engine's side opens before either server end calls Connect, so Open must succeed while
    // the connections are still waiting to be accepted.
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(out->Connect(1000).ok());
    ASSERT_TRUE(in->Connect(1000).ok());

    std::vector<Bytes> dispatched;
    bool tail_is_zero = true;
    std::atomic<bool> stop{false};
    // RunReader blocks until "quit" or a broken pipe, hence its own thread. `dispatched` and
    // `tail_is_zero` need no lock because the test reads them only after join.
    std::thread reader([&] {
      link.RunReader(stop, [&](const uint8_t* m, size_t n) {
        dispatched.emplace_back(m, m + n);
        // The buffer must be readable up to kPipeDataSize and zero after the command. Without
        // clearing, the short echo would still have bytes of the 1024-byte pattern behind it.
        for (size_t i = n; i < kPipeDataSize; ++i) tail_is_zero = tail_is_zero && m[i] == 0;
      });
    });
    const Bytes exact = Pattern(1024), over = Pattern(1025), small = Command("Echo", "x");
    for (const Bytes* m : {&exact, &over, &small}) ASSERT_TRUE(out->Write(m->data(), m->size(), true).ok());
    if (quit) {
      // The name ends at its zero byte, so "quit" must be recognised whatever follows it.
      const Bytes q = Command("quit", "trailing bytes");
      ASSERT_TRUE(out->Write(q.data(), q.size(), true).ok());
    } else {
      // Closing right after the writes also checks that messages already sent are still delivered
      // before the break is seen.
      out->Close();
    }
    reader.join();
    EXPECT_TRUE(stop.load());
    EXPECT_EQ(dispatched, (std::vector<Bytes>{exact, small}));
    EXPECT_TRUE(tail_is_zero);
    EXPECT_TRUE(LogShows("pipe command of 1025 bytes dropped"));
    if (!quit) {
      EXPECT_TRUE(LogShows(" pipe broken"));
    }

    // The engine's messages still go out after the reader has ended.
    link.Send(small.data(), small.size());
    Bytes buf(64);
    auto r = in->Read(buf.data(), buf.size(), 20000);
    ASSERT_EQ(r.status, PipeStatus::kOk);
    buf.resize(r.bytes);
    EXPECT_EQ(buf, small);
  }
}

}  // namespace
}  // namespace foundation_pipe_link_test
