/*
 * Runs the XML and UDP inputs of one relay over loopback and records the events their clients hand
 * out. PushTouchFrame gives either server the same three points, and Collect passes what comes
 * back to the Recorder named by the user pointer. Both paths can therefore be held to the same
 * numbers.
 */
#include "tuio/TuioSourceRelay.h"

#include <gtest/gtest.h>

#include "tuio/test/LoopbackPeers.h"

namespace tuio_tuio_source_relay_test {
namespace {

using looptest::Recorder;

// The cast is unchecked, so the user pointer given to SetCallback has to be a
// Recorder<TouchPointData>.
void Collect(const TouchPointData* event, void* user) { static_cast<Recorder<TouchPointData>*>(user)->Add(*event); }

JY_KV_Service::TouchPoint Point(int kind, int id = 0, int x = 0, int y = 0) {
  JY_KV_Service::TouchPoint p;
  p.kind = kind;
  p.id = static_cast<int16_t>(id);
  p.x = x;
  p.y = y;
  return p;
}

void PushTouchFrame(JY_KV_Service::IJYTuioServer& server) {
  server.Push(Point(4));
  server.Push(Point(0, 1, 16384, 16384));
  server.Push(Point(5));
}

TEST(TuioSourceRelayTest, ARelayNeverUsedDeliversNothing) {
  Recorder<TouchPointData> events;
  {
    // The inner scope destroys the relay before the count is read, so an event sent during
    // teardown would fail the test too.
    TuioSourceRelay relay;
    relay.XmlClient().SetCallback(&Collect, &events);
    relay.UdpClient().SetCallback(&Collect, &events);
  }
  EXPECT_EQ(events.Count(), 0u);
}

TEST(TuioSourceRelayTest, CursorSizeReachesBothInputs) {
  Recorder<TouchPointData> xml_events;  // outlive the relay, which delivers the releases
  Recorder<TouchPointData> udp_events;
  TuioSourceRelay relay;
  relay.XmlServer().SetCoordMode(1);
  relay.UdpServer().SetCoordMode(1);
  relay.XmlClient().SetCoordMode(1);
  relay.UdpClient().SetCoordMode(1);
  relay.XmlClient().SetCallback(&Collect, &xml_events);
  relay.UdpClient().SetCallback(&Collect, &udp_events);
  relay.SetCursorSize(0.01, 0.02);

  relay.XmlServer().SetBindAddress("127.0.0.1");
  ASSERT_EQ(relay.XmlServer().Start(), 0);
  ASSERT_EQ(relay.XmlClient().Open(1, "127.0.0.1", relay.XmlServer().Port()), 0);
  // Pushing waits until the server counts its client, so the frame has a receiver.
  ASSERT_TRUE(looptest::Eventually([&] { return relay.XmlServer().ClientCount() == 1; }));
  PushTouchFrame(relay.XmlServer());

  // Here the client opens first: port 0 lets the system choose, and the server then needs that
  // port as its target.
  ASSERT_EQ(relay.UdpClient().Open(2, "127.0.0.1", 0), 0);
  ASSERT_EQ(relay.UdpServer().SetEndpoint("127.0.0.1", relay.UdpClient().LocalPort()), 0);
  ASSERT_EQ(relay.UdpServer().Start(), 0);
  PushTouchFrame(relay.UdpServer());

  for (auto* events : {&xml_events, &udp_events}) {
    // The UDP sender opens with empty frames; the touch comes in the first frame that has one.
    const auto first_down = [events] {
      for (const TouchPointData& e : events->Items()) {
        if (e.kind == kTouchDown) return e;
      }
      return TouchPointData{};
    };
    ASSERT_TRUE(looptest::Eventually([&] { return first_down().kind == kTouchDown; }));
    const TouchPointData down = first_down();
    EXPECT_EQ(down.x, 16384u);
    EXPECT_EQ(down.width, 327u);  // 0.01 * 32768, truncated
    // 0.02 * 32768 = 655.36, truncated. Width and height differ, so a swap of the two would show.
    EXPECT_EQ(down.height, 655u);
  }
}

}  // namespace
}  // namespace tuio_tuio_source_relay_test
