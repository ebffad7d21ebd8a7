// The hook pipe link: the text of each record, the button latches, the queue's limits,
// and the writer end to end against a pipe server standing in for the hook library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "foundation/test/TestFolder.h"
#include "gestures/input/DInputHookLink.h"
#include "gestures/input/HookPipe.h"
#include "gestures/test/GestureTestSupport.h"
#include "platform/Cursor.h"
#include "platform/Event.h"
#include "platform/Pipe.h"

namespace JY_KV_Service {
namespace gestures_hook_pipe_test {
namespace {

using platform::InputRecord;

// Follows mouse records from the hook queue to the text a pipe server reads. The base fixture maps
// one 1920x1080 display, puts a fake cursor at (100, 100) and formats records directly through
// Text. The derived fixture adds a private copy of the hook library, a runtime folder and a real
// pipe server, so that DInputHookLink's writer carries the records. HookQueue is a singleton
// shared by all these tests, which is why it is emptied both before and after each one.
class HookPipeTest : public gesturetest::GestureStateTest {
 protected:
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0");
    HookQueue::Instance().Clear();
    cursor_.Place(100, 100);
  }
  void TearDown() override {
    // A test may leave the flag set and the queue full; dropping it makes the next test start with
    // a queue that refuses records.
    HookQueue::Instance().SetWriterPresent(false);
    HookQueue::Instance().Clear();
    GestureStateTest::TearDown();
  }

  // Measures against a fixed cursor at (100, 100), but latches_ carries over from call to call, so
  // the order of calls affects the text.
  std::string Text(const InputRecord& r) {
    int32_t dx = 0, dy = 0;
    HookMovement(r, 100, 100, dx, dy);
    char text[kMaxHookText + 1];
    const size_t n = FormatHookText(r, dx, dy, latches_, text);
    return std::string(text, n);
  }

  platform::FakeCursor cursor_;
  // Declared after cursor_, so it is destroyed first and the override never outlives the cursor it
  // refers to.
  platform::ScopedCursorOverride cursor_override_{cursor_};
  ButtonLatches latches_;
};

// The steps share one set of latches and must stay in order. The first absolute point is pixel
// (960, 540), which less the cursor (100, 100) gives 860 440. A button's 128 stays in later texts
// until its up flag comes; down and up in one record leave 0. The last step shows that the third
// number is the signed mouse data even without the wheel flag.
TEST_F(HookPipeTest, TextsAndButtonLatches) {
  const uint32_t wheel = static_cast<uint32_t>(-120);
  const std::vector<std::pair<InputRecord, std::string>> steps = {
      {InputRecord::Mouse(32768, 32768, 0x8001), "860 440 0 0 0 0 0"},
      {InputRecord::Mouse(0, 0, 0x0002), "0 0 0 128 0 0 0"},
      {InputRecord::Mouse(5, -7, 0x0001), "5 -7 0 128 0 0 0"},
      {InputRecord::Mouse(0, 0, 0x0004), "0 0 0 0 0 0 0"},
      {InputRecord::Mouse(0, 0, 0x0002 | 0x0004), "0 0 0 0 0 0 0"},
      {InputRecord::Mouse(0, 0, 0x0001), "0 0 0 0 0 0 0"},
      {InputRecord::Mouse(0, 0, 0x0008 | 0x0020), "0 0 0 0 128 128 0"},
      {InputRecord::Mouse(0, 0, 0x0010), "0 0 0 0 0 128 0"},
      {InputRecord::Mouse(0, 0, 0x0800, wheel), "0 0 -120 0 0 128 0"},
      {InputRecord::Mouse(0, 0, 0x0040), "0 0 0 0 0 0 0"},
      {InputRecord::Mouse(INT32_MIN, INT32_MAX, 0x0001, 0x80000000u), "-2147483648 2147483647 -2147483648 0 0 0 0"},
  };
  for (const auto& [record, text] : steps) EXPECT_EQ(Text(record), text);
}

// A full queue refuses the new record and keeps its size. The loop asserts, so the first early
// refusal ends the test.
TEST_F(HookPipeTest, QueueTakesNothingWithoutAWriterAndHoldsAtMost4096) {
  EXPECT_FALSE(AppendHookRecord(InputRecord::Mouse(1, 1, 1)));
  EXPECT_EQ(HookQueue::Instance().Size(), 0u);
  HookQueue::Instance().SetWriterPresent(true);
  for (size_t i = 0; i < kMaxHookRecords; ++i) ASSERT_TRUE(AppendHookRecord(InputRecord::Mouse(1, 1, 1)));
  EXPECT_FALSE(AppendHookRecord(InputRecord::Mouse(1, 1, 1)));
  EXPECT_EQ(HookQueue::Instance().Size(), kMaxHookRecords);
}

TEST_F(HookPipeTest, WithoutTheLibraryThereIsNoWriter) {
  testutil::TestFolder folder;
  // The folder is empty, so the path names no file; construction must still succeed and leave the
  // link unloaded.
  DInputHookLink link(folder / "libRIDODERA.so");
  EXPECT_FALSE(link.IsLoaded());
  EXPECT_FALSE(link.WriterRunning());
  EXPECT_FALSE(link.InstallHook());
  EXPECT_FALSE(AppendHookRecord(InputRecord::Mouse(1, 1, 1)));
}

class HookPipeEndToEndTest : public HookPipeTest {
 protected:
  void SetUp() override {
    HookPipeTest::SetUp();
    // Held in an optional so that TearDown can restore the variable while runtime_ still exists;
    // plain member destruction would remove the folder first.
    runtime_env_.emplace("KAVREL_RUNTIME_DIR", runtime_ / "run");
    library_ = program_ / "libRIDODERA.so";
    std::filesystem::copy_file(KAVREL_TEST_HOOK_LIBRARY, library_);
    ::chmod(library_.c_str(), 0755);
  }
  void TearDown() override {
    runtime_env_.reset();
    HookPipeTest::TearDown();
  }

  std::optional<device_test::ScopedEnv> runtime_env_;

  // Uses EXPECT because ASSERT needs a function returning void; callers check for null themselves.
  std::shared_ptr<platform::PipeServer> Serve() {
    std::string error;
    auto server = platform::CreatePipeServer(DInputHookLink::kPipeName, platform::PipeDirection::kInbound, &error);
    EXPECT_NE(server, nullptr) << error;
    return server;
  }

  // The next text the server receives (connecting first when needed).
  static std::string Receive(platform::PipeServer& server) {
    // Failures come back as text, so a caller's comparison shows whether connecting or reading
    // failed. One read is expected to return exactly one record's text.
    if (!server.IsConnected()) {
      const platform::PipeResult connected = server.Connect(10000);
      if (!connected.ok()) return std::string("connect: ") + platform::ToString(connected.status);
    }
    char buffer[1024];
    const platform::PipeResult read = server.Read(buffer, sizeof(buffer), 10000);
    if (!read.ok()) return std::string("read: ") + platform::ToString(read.status);
    return std::string(buffer, read.bytes);
  }

  testutil::TestFolder runtime_;
  testutil::TestFolder program_;
  std::string library_;
};

TEST_F(HookPipeEndToEndTest, RecordsArriveAsTextAndThePointerFollows) {
  std::shared_ptr<platform::PipeServer> server = Serve();
  ASSERT_NE(server, nullptr);
  DInputHookLink link(library_);
  ASSERT_TRUE(link.IsLoaded());
  EXPECT_TRUE(link.InstallHook());
  ASSERT_TRUE(link.WriterRunning());

  ASSERT_TRUE(AppendHookRecord(InputRecord::Mouse(32768, 32768, 0x8001)));
  EXPECT_EQ(Receive(*server), "860 440 0 0 0 0 0");
  // Checked without waiting, so the writer has to move the pointer before it sends the text.
  ASSERT_FALSE(cursor_.Moves().empty());
  EXPECT_EQ(cursor_.Moves().back(), (platform::FakeCursor::Point{960, 540}));

  AppendHookRecord(InputRecord::Mouse(0, 0, 0x0002));
  AppendHookRecord(InputRecord::Mouse(3, 4, 0x0001));
  AppendHookRecord(InputRecord::Mouse(0, 0, 0x0004));
  AppendHookRecord(InputRecord::Mouse(0, 0, 0x0002 | 0x0004));
  AppendHookRecord(InputRecord::Mouse(0, 0, 0x0800, static_cast<uint32_t>(-120)));
  EXPECT_EQ(Receive(*server), "0 0 0 128 0 0 0");
  EXPECT_EQ(Receive(*server), "3 4 0 128 0 0 0");
  EXPECT_EQ(Receive(*server), "0 0 0 0 0 0 0");
  EXPECT_EQ(Receive(*server), "0 0 0 0 0 0 0");
  EXPECT_EQ(Receive(*server), "0 0 -120 0 0 0 0");

  // The server restarts: the writer reconnects once and the next text arrives there.
  server->Close();
  // The old server is released before a new one is created under the same pipe name.
  server.reset();
  std::shared_ptr<platform::PipeServer> restarted = Serve();
  ASSERT_NE(restarted, nullptr);
  // Appended only once the new server exists, so that the single reconnect finds it.
  AppendHookRecord(InputRecord::Mouse(7, 0, 0x0001));
  EXPECT_EQ(Receive(*restarted), "7 0 0 0 0 0 0");
}

// A cursor that tells when it was moved.
class SignallingCursor : public platform::FakeCursor {
 public:
  bool SetPos(int32_t x, int32_t y) override {
    // The move is recorded before the signal, so a test woken by the event already finds it in
    // Moves().
    FakeCursor::SetPos(x, y);
    moved.Set();
    return true;
  }
  platform::Event moved;
};

TEST_F(HookPipeEndToEndTest, WithoutAServerRecordsAreConsumedAndThePointerStillFollows) {
  // Declared before the link: the writer is joined in the link's destructor and may call this
  // cursor until then.
  SignallingCursor cursor;
  cursor.Place(100, 100);
  platform::ScopedCursorOverride use(cursor);
  DInputHookLink link(library_);
  ASSERT_TRUE(link.WriterRunning());
  ASSERT_TRUE(AppendHookRecord(InputRecord::Mouse(10, 20, 0x0001)));
  ASSERT_TRUE(cursor.moved.Wait(10000));
  ASSERT_EQ(cursor.Moves().size(), 1u);
  EXPECT_EQ(cursor.Moves()[0], (platform::FakeCursor::Point{110, 120}));
  // Holds as soon as the move is signalled, so a record has to leave the queue before the pointer
  // moves.
  EXPECT_EQ(HookQueue::Instance().Size(), 0u);
}

TEST_F(HookPipeEndToEndTest, AServerThatStopsReadingStallsOnlyTheWriterUntilReset) {
  std::shared_ptr<platform::PipeServer> server = Serve();
  ASSERT_NE(server, nullptr);
  {
    DInputHookLink link(library_);
    // 2000 records stay below the queue's limit of 4096, so the stall comes from the unread pipe
    // and not from a full queue.
    for (int i = 0; i < 2000; ++i) AppendHookRecord(InputRecord::Mouse(1, 0, 0x0001));
    EXPECT_EQ(Receive(*server), "1 0 0 0 0 0 0");
    // The link's end cancels the stalled write and joins the writer.
  }
  // The refusal shows that the ended link has withdrawn its writer from the queue.
  EXPECT_FALSE(AppendHookRecord(InputRecord::Mouse(1, 0, 0x0001)));
}

}  // namespace
}  // namespace gestures_hook_pipe_test
}  // namespace JY_KV_Service
