// The UDP output server and the project's own receiver back to back: every frame
// pushed, however close in time to the one before, arrives as one update, and what
// was alive when the output stops is removed at the receiver.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tuio/TuioClient.h"
#include "tuio/TuioServerWrapper.h"

namespace tuio_tuio_frame_delivery_test {
namespace {

using JY_KV_Service::IpEndpoint;
using JY_KV_Service::TouchPoint;

std::string At(float x, float y) {
  char text[64];
  std::snprintf(text, sizeof(text), "%g,%g", x, y);
  return text;
}

// Writes every add, update and remove as one line.
class Recorder : public TUIO::TuioListener {
 public:
  void AddObject(const TUIO::TuioObject&) override { Note("add object"); }
  void UpdateObject(const TUIO::TuioObject&) override { Note("update object"); }
  void RemoveObject(const TUIO::TuioObject&) override { Note("remove object"); }
  void AddCursor(const TUIO::TuioCursor& c) override { Note("add " + At(c.GetX(), c.GetY())); }
  void UpdateCursor(const TUIO::TuioCursor& c) override { Note("update " + At(c.GetX(), c.GetY())); }
  void RemoveCursor(const TUIO::TuioCursor&) override { Note("remove"); }
  void AddRect(const TUIO::TuioRect& r) override { Note("add " + At(r.x, r.y)); }
  void UpdateRect(const TUIO::TuioRect& r) override { Note("update " + At(r.x, r.y)); }
  void RemoveRect(const TUIO::TuioRect&) override { Note("remove"); }
  void AddBlob(const TUIO::TuioBlob& b) override { Note("add " + At(b.GetX(), b.GetY())); }
  void UpdateBlob(const TUIO::TuioBlob& b) override { Note("update " + At(b.GetX(), b.GetY())); }
  void RemoveBlob(const TUIO::TuioBlob&) override { Note("remove"); }
  void Refresh(const TUIO::SessionTime&) override {}

  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  void Note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

TouchPoint Point(int kind, int id, int x = 0, int y = 0) {
  TouchPoint p;
  p.kind = kind;
  p.id = static_cast<int16_t>(id);
  p.x = x;
  p.y = y;
  p.width = 4096;
  p.height = 2048;
  return p;
}

TEST(TuioFrameDeliveryTest, FramesInOneMillisecondArriveOneForOneUpToTheStop) {
  const struct {
    const char* name;
    int profile;
  } kProfiles[] = {{"cursors", 0}, {"rectangles", 1}, {"blobs", 2}};
  constexpr int kFrames = 10;  // within what the output queues before it drops frames
  for (const auto& row : kProfiles) {
    SCOPED_TRACE(row.name);
    // The session clock stands still: every frame falls in the same millisecond.
    platform::FakeClock clock(20000);
    platform::ScopedClockOverride use_clock(clock);
    TUIO::TuioClient client(IpEndpoint::kAnyPort, JY_KV_Service::kLoopbackAddress);
    Recorder recorder;
    client.AddListener(&recorder);
    client.Connect();
    ASSERT_TRUE(client.IsConnected());

    JY_KV_Service::TuioServerWrapper server;
    ASSERT_EQ(server.SetEndpoint("127.0.0.1", client.LocalPort()), 0);
    server.SetCoordMode(1);  // x / 32768, no turning
    server.SetUpdateMode(0);
    server.SetProfile(row.profile, false);
    ASSERT_EQ(server.Start(), 0);
    // Touch 3 goes down in frame 0 and moves in every later frame, with no pause
    // between the frames; the output then stops with the touch still down.
    std::vector<std::string> expected;
    for (int f = 0; f < kFrames; ++f) {
      const int x = 1024 * (f + 1);
      server.Push(Point(4, f));
      server.Push(Point(f == 0 ? 0 : 1, 3, x, 16384));
      server.Push(Point(5, f));
      expected.push_back((f == 0 ? "add " : "update ") + At(static_cast<float>(f + 1) / 32, 0.5f));
    }
    server.Stop();
    expected.push_back("remove");
    EXPECT_EQ(recorder.WaitFor(expected.size()), expected);
    client.Disconnect();
  }
}

}  // namespace
}  // namespace tuio_tuio_frame_delivery_test
