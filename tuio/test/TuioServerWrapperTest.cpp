// The UDP output server: records in, bundles out, with the update modes, profiles
// and coordinate modes.
#include "tuio/TuioServerWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/DisplayOrientation.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "tuio/test/OscDescribe.h"
#include "tuio/test/TuioTestSupport.h"

namespace tuio_tuio_server_wrapper_test {
namespace {

using JY_KV_Service::TouchPoint;
using JY_KV_Service::TuioServerWrapper;
using tuio_test::Describe;

TouchPoint Point(int kind, int id, int x = 0, int y = 0, int immediate = 0) {
  TouchPoint p;
  p.kind = kind;
  p.id = static_cast<int16_t>(id);
  p.x = x;
  p.y = y;
  p.width = 4096;
  p.height = 2048;
  p.immediateUpdate = immediate;
  return p;
}

const std::string kEmptyCur = "/tuio/2Dcur alive | /tuio/2Dcur fseq -1";
const std::string kEmptyObj = "/tuio/2Dobj alive | /tuio/2Dobj fseq -1";
const std::string kEmptyRect = "/tuio/_rect alive | /tuio/_rect fseq -1";
const std::string kEmptyBlob = "/tuio/2Dblb alive | /tuio/2Dblb fseq -1";

class TuioServerWrapperTest : public ::testing::Test {
 protected:
  void Start(int profile = 0, int update_mode = 0, int coord_mode = 1) {
    if (started_) {
      server_.Stop();
      Received(7);  // its closing bundles
    }
    started_ = true;
    ASSERT_EQ(server_.SetEndpoint("127.0.0.1", capture_.Port()), 0);
    server_.SetCoordMode(coord_mode);
    server_.SetUpdateMode(update_mode);
    server_.SetProfile(profile, false);
    ASSERT_EQ(server_.Start(), 0);
    EXPECT_EQ(Received(4), (std::vector<std::string>{kEmptyCur, kEmptyObj, kEmptyRect, kEmptyBlob}));
  }
  // One frame of records, a few milliseconds after the previous one; returns the
  // datagram it sends (the worker has handled the frame once it is here).
  std::string Frame(int number, std::vector<TouchPoint> points) {
    clock_.Advance(10);
    server_.Push(Point(4, number));
    for (const TouchPoint& p : points) server_.Push(p);
    server_.Push(Point(5, number));
    return Received(1)[0];
  }
  std::vector<std::string> Received(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
      std::optional<tuio_test::Bytes> d = capture_.Receive();
      out.push_back(d ? Describe(*d) : "(nothing)");
    }
    return out;
  }

  bool started_ = false;
  platform::FakeClock clock_{20000};
  platform::ScopedClockOverride use_clock_{clock_};
  tuio_test::UdpCapture capture_;
  TuioServerWrapper server_;
};

TEST_F(TuioServerWrapperTest, AtMostOneUpdatePerTouchAndFrame) {
  Start();
  std::vector<std::string> got;
  got.push_back(Frame(0, {Point(1, 3, 16384, 8192)}));  // a move without a cursor adds one
  got.push_back(Frame(1, {Point(1, 3, 19660, 8192), Point(1, 3, 22937, 8192)}));
  got.push_back(Frame(2, {Point(1, 3, 26214, 8192), Point(1, 3, 29491, 8192, /*immediate=*/1)}));
  // A down and then a move in one frame: the cursor stays where it went down.
  got.push_back(Frame(3, {Point(0, 4, 3277, 3277), Point(1, 4, 6554, 6554)}));
  EXPECT_EQ(got[0], "/tuio/2Dcur alive 0 | /tuio/2Dcur set 0 0.5 0.25 0 0 0 | /tuio/2Dcur fseq 0");
  EXPECT_NE(got[1].find("set 0 0.599976 0.25"), std::string::npos) << got[1];
  EXPECT_NE(got[2].find("set 0 0.899994 0.25"), std::string::npos) << got[2];
  EXPECT_NE(got[3].find("/tuio/2Dcur set 1 0.100006 0.100006 0 0 0 |"), std::string::npos)
      << got[3];
  // Cursor 0 was not moved in that frame: it is stopped (speed 0).
  EXPECT_NE(got[3].find("/tuio/2Dcur set 0 0.899994 0.25 0 0 "), std::string::npos) << got[3];
}

TEST_F(TuioServerWrapperTest, UpdateModeOneAppliesEveryMove) {
  Start(0, 1);
  EXPECT_NE(Frame(0, {Point(0, 3, 16384, 8192), Point(1, 3, 22937, 8192)})
                .find("set 0 0.699982 0.25"),
            std::string::npos);
}

TEST_F(TuioServerWrapperTest, StopSendsTheClosingBundlesAndRecordsAroundItAreDropped) {
  server_.Push(Point(4, 0));  // not started: dropped
  Start();
  EXPECT_NE(Frame(0, {Point(0, 3, 16384, 8192)}).find("alive 0 |"), std::string::npos);
  server_.Stop();
  started_ = false;
  EXPECT_EQ(Received(7), (std::vector<std::string>{kEmptyCur, kEmptyObj, "/tuio/_rect alive | /tuio/_rect fseq 0",
                                                   kEmptyCur, kEmptyObj, kEmptyRect, kEmptyBlob}));
  server_.Push(Point(4, 1));  // stopped: dropped
  EXPECT_TRUE(capture_.NothingMore());
}

TEST_F(TuioServerWrapperTest, RectanglesAndBlobs) {
  Start(1);
  TouchPoint p = Point(0, 7, 16384, 8192);
  p.angle = 1.5f;
  p.extraValue = 0.75f;
  p.pointClass = 2;
  p.status = 3;
  EXPECT_EQ(Frame(0, {p}),
            "/tuio/_rect alive 0 | /tuio/_rect set 0 7 0.5 0.25 0.125 0.0625 1.5 0.75 2 3 | "
            "/tuio/_rect fseq 0");
  p.kind = 2;
  EXPECT_EQ(Frame(1, {p}), "/tuio/_rect alive | /tuio/_rect fseq 1");

  Start(2);
  EXPECT_EQ(Frame(0, {Point(0, 7, 16384, 8192)}),
            "/tuio/2Dblb alive 0 | /tuio/2Dblb set 0 0.5 0.25 0 0.125 0.0625 0.0078125 0 0 0 0 0"
            " | /tuio/2Dblb fseq 0");
}

TEST_F(TuioServerWrapperTest, AnUnknownProfileSendsNothing) {
  Start(3);
  clock_.Advance(10);
  server_.Push(Point(4, 0));
  server_.Push(Point(0, 7, 16384, 8192));
  server_.Push(Point(5, 0));
  server_.Stop();
  started_ = false;
  // Only the closing bundles follow the opening ones.
  EXPECT_EQ(Received(7), (std::vector<std::string>{kEmptyCur, kEmptyObj, "/tuio/_rect alive | /tuio/_rect fseq -1",
                                                   kEmptyCur, kEmptyObj, kEmptyRect, kEmptyBlob}));
  EXPECT_EQ(server_.SetEndpoint(nullptr, 3333), -1);
}

TEST_F(TuioServerWrapperTest, OrientationTurnsTheOriginToTheFarCorner) {
  platform::ConfiguredDisplays upside_down({{0, 0, 1920, 1080, 2}});
  platform::ScopedDisplaysOverride displays(upside_down);
  ASSERT_EQ(GetDisplayOrientation(true), 2);
  Start(0, 0, /*coord_mode=*/0);
  const std::string got = Frame(0, {Point(0, 1, 0, 0)});
  ResetDisplayOrientationForTesting();
  EXPECT_NE(got.find("set 0 1 1 0 0 0"), std::string::npos) << got;
}

TEST_F(TuioServerWrapperTest, UnreachableTargetsAreRetriedWithEveryRecord) {
  tuio_test::LogCapture log;
  ASSERT_EQ(server_.SetEndpoint("", 3333), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(server_.Start(), 0);
  server_.Push(Point(4, 0));
  server_.Push(Point(5, 0));
  server_.Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tuio_test::LogCapture::Count(out, "Error Message: unable to connect udp socket"), 3);
  EXPECT_EQ(tuio_test::LogCapture::Count(log.Text(), "listen to tuio server failed, will retry"), 1);
}


// A name server that never answers: the name is looked up once, on the resolver's
// thread, the records go on without stalling, and Stop gives the lookup up at once.
TEST(TuioServerWrapperNamesTest, ASilentNameServerStallsNeitherTheRecordsNorTheStop) {
  std::atomic<int> lookups{0};
  TuioServerWrapper server([&](const std::string& host, uint32_t*, const std::atomic<bool>& cancelled) {
    EXPECT_EQ("tuio-target.invalid", host);
    ++lookups;
    while (!cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  });
  tuio_test::LogCapture log;
  ASSERT_EQ(server.SetEndpoint("tuio-target.invalid", 3333), 0);
  server.SetProfile(0, false);
  ASSERT_EQ(server.Start(), 0);
  auto pushes = std::async(std::launch::async, [&] {
    for (int frame = 0; frame < 300; ++frame) {
      server.Push(Point(4, frame));
      server.Push(Point(1, 1, frame, frame));
      server.Push(Point(5, frame));
    }
  });
  EXPECT_EQ(std::future_status::ready, pushes.wait_for(std::chrono::seconds(10)));
  // The pushes may all be done before the resolver's thread has begun its lookup (a
  // loaded machine); the stop is timed on a lookup under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lookups.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto stopping = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
  pushes.wait();
  EXPECT_EQ(1, lookups.load());
}

// A name that does not resolve is logged once and tried again after the back-off,
// not with every record; once it resolves, the output opens to its address.
TEST(TuioServerWrapperNamesTest, ANameThatFailsIsTriedAgainAfterABackOff) {
  tuio_test::UdpCapture capture;
  std::atomic<int> lookups{0};
  TuioServerWrapper server([&](const std::string&, uint32_t* address, const std::atomic<bool>&) {
    if (++lookups == 1) return false;
    *address = JY_KV_Service::kLoopbackAddress;
    return true;
  });
  tuio_test::LogCapture log;
  ASSERT_EQ(server.SetEndpoint("tuio-target.invalid", capture.Port()), 0);
  server.SetProfile(0, false);
  ASSERT_EQ(server.Start(), 0);
  std::optional<tuio_test::Bytes> first;
  for (int frame = 0; frame < 100 && !first; ++frame) {
    server.Push(Point(4, frame));
    server.Push(Point(5, frame));
    first = capture.Receive(50);
  }
  ASSERT_TRUE(first) << "the output never opened";
  EXPECT_EQ(kEmptyCur, Describe(*first));
  EXPECT_EQ(2, lookups.load());
  server.Stop();
  const std::string text = log.Text();
  EXPECT_EQ(1, tuio_test::LogCapture::Count(text, "tuio target tuio-target.invalid:" +
                                                      std::to_string(capture.Port()) +
                                                      ": the name does not resolve, next try in 1 s"))
      << text;
}

// A worker that cannot keep up: frames that begin while the queue is full are dropped
// whole (counted, logged once) instead of holding the producer; an "up" in a dropped
// frame goes with the next frame sent.
class HeldWrapper : public TuioServerWrapper {
 public:
  ~HeldWrapper() override { Stop(); }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::atomic<int> ups{0};

 protected:
  void Handle(const TouchPoint& point) override {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return released_; });
    }
    if (point.kind == 2) ++ups;
    TuioServerWrapper::Handle(point);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(TuioServerWrapperQueueTest, AFullQueueDropsWholeFramesInsteadOfWaiting) {
  tuio_test::UdpCapture capture;
  tuio_test::LogCapture log;
  HeldWrapper server;
  ASSERT_EQ(server.SetEndpoint("127.0.0.1", capture.Port()), 0);
  server.SetProfile(0, false);
  ASSERT_EQ(server.Start(), 0);
  auto pushes = std::async(std::launch::async, [&] {
    for (int frame = 0; frame < 100; ++frame) {
      server.Push(Point(4, frame));
      server.Push(Point(1, 1, frame, frame));
      if (frame == 99) server.Push(Point(2, 1));  // in a dropped frame
      server.Push(Point(5, frame));
    }
  });
  const bool returned = pushes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a producer waited for the worker";
  // Frames 0 to 10 fill the queue past half its mark; the other 89 are dropped.
  EXPECT_EQ(89u, server.DroppedFrames());
  server.Release();
  pushes.wait();
  for (int waited = 0; server.QueuedCount() > 0 && waited < 10000; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the worker catches up
  }
  server.Push(Point(4, 100));
  server.Push(Point(5, 100));
  server.Stop();
  EXPECT_EQ(1, server.ups.load());  // the touch ended in the first frame sent
  const std::string text = log.Text();
  EXPECT_EQ(1, tuio_test::LogCapture::Count(text, "tuio output is behind: frame dropped")) << text;
}

}  // namespace
}  // namespace tuio_tuio_server_wrapper_test
