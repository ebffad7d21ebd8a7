/*
 * Checks how a TUIO device source starts and how it turns touch events into point lists for its
 * handler. The first test covers which targets let Start succeed, the second feeds events straight
 * into OnTuioEvent, and the last goes the whole way from a configuration file through the registry
 * to OSC messages sent over UDP by an external program. A source has to be configured and started
 * before events reach the handler, and Stop cuts them off again.
 */
#include "records/test/TouchPointMaker.h"
#include "tuio/DeviceFromTuioSource.h"

#include <gtest/gtest.h>

#include <fstream>

#include "device/points/RecordingTouchPointHandler.h"
#include "foundation/SystemServices.h"
#include "foundation/test/TestFolder.h"
#include "platform/Process.h"
#include "tuio/test/LoopbackPeers.h"

namespace tuio_device_from_tuio_source_test {
namespace {

using device::DataTarget;
using device::NonUsbDeviceConfig;
using device::RecordingTouchPointHandler;

// The name is longer than the 14 bytes the first test compares. The width of 540 is expected back
// as an x_led_count of 100; the registry test doubles it to 1080 and expects 200.
NonUsbDeviceConfig TuioConfig(std::vector<DataTarget> targets) {
  NonUsbDeviceConfig config;
  config.type = device::kTuioSource;
  config.name = "tuio-source-with-a-long-name";
  config.width = 540;
  config.height = 302;
  config.targets = std::move(targets);
  return config;
}

TouchPointData Event(int kind, int id = 0, uint32_t x = 0, uint32_t y = 0) { return records_test::TouchPoint(kind, id, x, y); }

TEST(DeviceFromTuioSourceTest, StartSucceedsWhenAnyTargetOpens) {
  const int closed_port = looptest::FreePort();
  const struct {
    const char* name;
    std::vector<DataTarget> targets;
    int result;
  } kCases[] = {
      {"no target", {}, -1},
      {"a target of another kind counts as opened", {{0, "10.0.0.1", 1, ""}}, 0},
      // The TCP input keeps trying to connect in the background.
      {"a tcp target nobody listens on yet", {{device::kTargetTcp, "127.0.0.1", closed_port, ""}}, 0},
      {"a udp host that is not a local address", {{device::kTargetUdp, "10.255.255.1", -1, ""}}, -1},
      {"a good udp target after a bad one",
       {{device::kTargetUdp, "10.255.255.1", -1, ""}, {device::kTargetUdp, "127.0.0.1", -1, ""}},
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingTouchPointHandler handler;
    DeviceFromTuioSource source;
    source.Configure(TuioConfig(c.targets));
    EXPECT_EQ(source.Start(&handler), c.result);
    // The properties are reported either way.
    EXPECT_EQ(handler.HardwareType(), device::kConfigSourceHardwareType);
    ASSERT_TRUE(handler.Properties().has_value());
    EXPECT_EQ(handler.Properties()->x_led_count, 100);
    // Takes exactly 14 bytes, so the check needs no terminator in the field.
    EXPECT_EQ(std::string(handler.Properties()->serial, 14), "tuio-source-wi");
    source.Stop();
  }

  DeviceFromTuioSource unconfigured;
  RecordingTouchPointHandler handler;
  // Target kind 0 would count as opened, as in the table above, so the -1 below comes from the
  // ignored configuration. Unlike a failed target, it also leaves the properties unreported.
  NonUsbDeviceConfig serial = TuioConfig({{0, "x", 1, ""}});
  serial.type = device::kSerialSource;
  unconfigured.Configure(serial);  // another type is ignored
  EXPECT_EQ(unconfigured.Start(&handler), -1);
  EXPECT_FALSE(handler.Properties().has_value());
}

TEST(DeviceFromTuioSourceTest, EventsOfAFrameBecomeOnePointList) {
  RecordingTouchPointHandler handler;
  DeviceFromTuioSource source;
  source.OnTuioEvent(Event(kFrameBegin));  // no handler yet: nothing
  source.OnTuioEvent(Event(kFrameEnd));
  // A kind 0 target lets Start succeed without a network input, so the events come from the test
  // alone.
  source.Configure(TuioConfig({{0, "", 0, ""}}));
  ASSERT_EQ(source.Start(&handler), 0);

  source.OnTuioEvent(Event(kFrameBegin));
  // The id is expected as 0x34 below: only the low byte of 0x1234 is kept.
  TouchPointData down = Event(kTouchDown, 0x1234, 16384, 8192);
  down.width = 327;
  down.height = 655;
  down.angle = 1.0f;  // 57.2958 degrees
  source.OnTuioEvent(down);
  TouchPointData up = Event(kTouchUp, 7, 32767, 0);
  // Slightly less than pi, about 179.99999 degrees, yet 180 is expected below; a result cut down
  // to 179 would fail.
  up.angle = 3.1415925f;
  source.OnTuioEvent(up);
  source.OnTuioEvent(Event(kFrameEnd));

  // More than 256 touches in a frame: the first 256 are kept.
  source.OnTuioEvent(Event(kFrameBegin));
  // Ids 0 to 299 go in. The checks expect 256 points with id 255 last, so the 44 touches after it
  // are dropped while the frame itself is still delivered.
  for (int i = 0; i < 300; ++i) source.OnTuioEvent(Event(kTouchMove, i, 10, 10));
  source.OnTuioEvent(Event(kFrameEnd));

  const auto frames = handler.Frames();
  // Three frames were begun by now, but the one sent before Start must have left nothing behind.
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].points.size(), 2u);
  const device::DevicePoint& a = frames[0].points[0];
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.id, 0x34);
  EXPECT_EQ(a.x, 16384);
  EXPECT_EQ(a.y, 8192);
  EXPECT_EQ(a.width, 327);
  EXPECT_EQ(a.height, 655);
  EXPECT_EQ(a.angle, 57);
  EXPECT_EQ(a.flags, 4);
  const device::DevicePoint& b = frames[0].points[1];
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.id, 7);
  EXPECT_EQ(b.x, 32767);
  EXPECT_EQ(b.angle, 180);
  EXPECT_EQ(frames[0].info, std::vector<uint8_t>(device::kDevicePointInfoBytes, 0));
  ASSERT_EQ(frames[1].points.size(), 256u);
  EXPECT_EQ(frames[1].points[255].id, 255);

  source.Stop();
  source.OnTuioEvent(Event(kFrameBegin));
  source.OnTuioEvent(Event(kFrameEnd));
  EXPECT_EQ(handler.Frames().size(), 2u);
}

// Takes the OSC path, the type letters and the values as separate arguments. Waiting for the
// program to exit makes the sends happen one after another. A failing ASSERT leaves only this
// function, so the calling test still runs on to its own checks.
void OscSend(int port, const std::vector<std::string>& message) {
  std::vector<std::string> args = {"/usr/bin/oscsend", "127.0.0.1", std::to_string(port)};
  args.insert(args.end(), message.begin(), message.end());
  std::string error;
  auto program = platform::Process::Start(args, &error);
  ASSERT_NE(program, nullptr) << "oscsend (Debian package liblo-tools) is needed: " << error;
  ASSERT_TRUE(program->Wait(10000));
  ASSERT_EQ(program->ExitCode(), 0);
}

TEST(DeviceFromTuioSourceTest, OscsendFramesReachTheHandlerThroughTheRegistry) {
  testutil::TestFolder folder;
  const std::string path = folder / "service.jyx";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the registry reads it.
  std::ofstream(path) << R"(<config><non_usb_device>
      <data_source type="tuio">
        <hardware sn="TuioTable" x="1080" y="604"/>
        <tuioclient type="udp" host="127.0.0.1" port="-1"/>
      </data_source></non_usb_device></config>)";
  device::ConfigDeviceRegistry registry;
  RegisterTuioSourceFactory(registry);
  std::vector<std::wstring> names;
  ASSERT_EQ(registry.ListDevices(AnsiToWide(path), &names), 1);

  RecordingTouchPointHandler handler;
  ASSERT_EQ(registry.OpenDevice(names[0], &handler), 0);
  auto* source = dynamic_cast<DeviceFromTuioSource*>(registry.FindDevice(names[0]).get());
  ASSERT_NE(source, nullptr);
  // The configured port is -1, so the real one has to be read from the open input.
  const int port = source->Relay()->UdpClient().LocalPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(handler.Properties()->x_led_count, 200);
  EXPECT_EQ(handler.Properties()->SerialText(), "tuiotable");

  // One frame takes three messages: session 5 is alive, its position is set, and fseq ends the
  // frame. The handler gets 0.5 and 0.25 as 16384 and 8192, the fractions times 32768, and sees id
  // 0 instead of session id 5.
  OscSend(port, {"/tuio/2Dcur", "si", "alive", "5"});
  OscSend(port, {"/tuio/2Dcur", "sifffff", "set", "5", "0.5", "0.25", "0", "0", "0"});
  OscSend(port, {"/tuio/2Dcur", "si", "fseq", "1"});
  ASSERT_TRUE(handler.WaitForFrames(1));
  // An alive list without ids lifts the touch; the release comes with the next fseq, under the
  // same id 0.
  OscSend(port, {"/tuio/2Dcur", "s", "alive"});
  OscSend(port, {"/tuio/2Dcur", "si", "fseq", "2"});
  ASSERT_TRUE(handler.WaitForFrames(2));

  const auto frames = handler.Frames();
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].points.size(), 1u);
  EXPECT_EQ(frames[0].points[0].status, 1);
  EXPECT_EQ(frames[0].points[0].id, 0);
  EXPECT_EQ(frames[0].points[0].x, 16384);
  EXPECT_EQ(frames[0].points[0].y, 8192);
  EXPECT_EQ(frames[0].points[0].flags, 4);
  ASSERT_EQ(frames[1].points.size(), 1u);
  EXPECT_EQ(frames[1].points[0].status, 0);  // lifted
  EXPECT_EQ(frames[1].points[0].id, 0);

  // The handler is declared after the registry and so destroyed before it; shutting down here
  // happens while the handler still exists.
  registry.Shutdown();
}

}  // namespace
}  // namespace tuio_device_from_tuio_source_test
