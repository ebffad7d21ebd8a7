// The SDK port served on 127.0.0.1 for the loopback client test (test/sdk_client.py).
//
// A 1920 x 1080 desktop with one attached screen (serial "A<B&C", 527 x 296 mm), and a
// scripted two-touch drag played every 100 ms: touch 0 rests at the centre of the touch
// space, touch 1 moves right by 256 units a frame; a stroke is 20 frames (downs, moves,
// ups) and starts again. Each frame's begin carries the stroke's step in its frame value,
// so a client can work out where touch 1 must be. UI clients are sent a notification
// ("reply_to_ui" with code 3) every fifth frame.
//
// Prints the port it listens on as one line, then serves until its standard input ends.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gestures/base/DesktopMapping.h"
#include "gestures/sdk/BroadcastPoint.h"
#include "gestures/sdk/SdkSocketProtocol.h"
#include "gestures/test/SdkRecordingHost.h"
#include "platform/Displays.h"
#include "platform/SocketPeer.h"
#include "tuio/TcpSocketServer.h"

namespace {

using namespace JY_KV_Service;

class TestServer : public TcpSocketServer, public sdktest::SdkRecordingHost {
 public:
  TestServer() : protocol_(*this) {}
  ~TestServer() override { Stop(); }

  void SendToSocket(int socket, std::string_view text) override {
    if (IsListening()) SendToSockets({socket}, text);
  }
  bool HasClient(int socket) const override { return TcpSocketServer::HasClient(socket); }
  bool PeerIsLoopback(int socket) const override {
    return platform::IsLoopbackAddress(platform::SocketPeerAddress(socket));
  }

 protected:
  void OnConnect(int socket) override { protocol_.OnConnect(socket); }
  void OnDisconnect(int socket) override { protocol_.OnDisconnect(socket); }
  void OnMessage(int socket, const std::string& text) override { protocol_.OnMessage(socket, text); }

 private:
  SdkSocketProtocol protocol_;
};

PointItem Item(int32_t kind, int16_t id, int32_t x, int32_t y) {
  PointItem p;
  p.kind = kind;
  p.id = id;
  p.x = x;
  p.y = y;
  p.width = 320;
  p.height = 640;
  p.pointClass = 1;
  p.extraValue = 0.5f;
  return p;
}

void PlayDrag(TestServer& server, const std::atomic<bool>& stop) {
  constexpr int kSteps = 20;
  int16_t frame = 0;
  for (int step = 0; !stop.load(); step = (step + 1) % kSteps) {
    const int32_t kind = step == 0 ? 0 : step == kSteps - 1 ? 2 : 1;
    BroadcastPoint(server, Item(4, frame, step, 0));
    BroadcastPoint(server, Item(kind, 0, 16384, 16384));
    BroadcastPoint(server, Item(kind, 1, 8192 + 256 * step, 8192));
    BroadcastPoint(server, Item(5, frame, 0, 0));
    if (frame % 5 == 0) server.NotifyUi(3, {ExternalValue(int32_t{1})});
    ++frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main() {
  const auto displays = platform::ParseDisplayList("1920x1080+0+0");
  if (!displays) return 1;
  platform::ConfiguredDisplays configured(*displays);
  platform::ScopedDisplaysOverride useDisplays(configured);
  UpdateDisplayOrientation(false);

  TestServer server;
  ScreenInfo screen;
  screen.event = 0;
  screen.serial = "A<B&C";
  screen.widthMm = 527;
  screen.heightMm = 296;
  server.screens[screen.serial] = screen;
  if (server.Start(0) != 0) {
    std::fprintf(stderr, "sdk test server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", server.Port());
  std::fflush(stdout);

  std::atomic<bool> stop{false};
  std::thread drag([&] { PlayDrag(server, stop); });
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  stop.store(true);
  drag.join();
  server.Stop();
  return 0;
}
