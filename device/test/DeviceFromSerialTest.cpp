/*
 * Tests the serial touch source, which turns marked and escaped byte frames into point lists for a
 * handler. Some tests push bytes straight into ParseBytes after SetHandlerForTesting, so parsing
 * runs on the test's own thread. The pseudo-terminal test goes through Configure, Start and Stop,
 * where a reader thread calls the handler and the test has to wait for frames. A recording handler
 * collects the results in both cases. The helpers at the top build frames and compare the recorded
 * points field by field.
 */
#include "device/config/DeviceFromSerial.h"

#include <gtest/gtest.h>

#include "device/points/RecordingTouchPointHandler.h"
#include "platform/test/PtyPair.h"

namespace device_device_from_serial_test {
namespace {

using device::DeviceFromSerial;
using device::DevicePoint;
using device::RecordingTouchPointHandler;
using Bytes = std::vector<uint8_t>;

// A point record: contact bit, id in bits 3-7, x and y little-endian.
Bytes Record(bool contact, int id, int x, int y) {
  // Five bits hold the id, so it runs from 0 to 31. Contact with id 4 gives (4 << 3) | 1 = 0x21,
  // and lifting it gives 0x20.
  return {static_cast<uint8_t>((id << 3) | (contact ? 1 : 0)), static_cast<uint8_t>(x),
          static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8)};
}

// A point frame as the controller sends it: '~', kind 2, records, four trailing
// bytes, '~' (no escaping: the values used avoid 0x7D and 0x7E).
Bytes PointFrame(const std::vector<Bytes>& records) {
  // The kind byte and the four trailing bytes add five to the records, which is why the parser's
  // count is size / 5 - 1: two records make 1 + 10 + 4 = 15 bytes, and 15 / 5 - 1 = 2.
  Bytes out{0x7E, 0x02};
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  out.insert(out.end(), {0xA1, 0xA2, 0xA3, 0xA4});
  out.push_back(0x7E);
  return out;
}

struct Expected {
  int status;
  int id;
  int x;
  int y;
};

void ExpectPoints(const RecordingTouchPointHandler::Frame& frame, const std::vector<Expected>& expected) {
  // A failed ASSERT leaves just this helper and the calling test goes on, but it does protect the
  // indexing below.
  ASSERT_EQ(frame.points.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const DevicePoint& p = frame.points[i];
    EXPECT_EQ(p.status, expected[i].status) << i;
    EXPECT_EQ(p.id, expected[i].id) << i;
    EXPECT_EQ(p.x, expected[i].x) << i;
    EXPECT_EQ(p.y, expected[i].y) << i;
    EXPECT_EQ(p.width | p.height | p.angle | p.flags | p.reserved1 | p.reserved2 | p.reserved3, 0) << i;
  }
  EXPECT_EQ(frame.info, Bytes(device::kDevicePointInfoBytes, 0));
}

TEST(DeviceFromSerialTest, FramesBecomeOnePointListEach) {
  const struct {
    const char* name;
    Bytes bytes;
    // One empty inner list means the handler gets a frame without points. An empty outer list
    // means it is not called at all.
    std::vector<std::vector<Expected>> frames;
  } kCases[] = {
      {"kind byte and one record: (6 / 5) - 1 = 0 records",
       {0x7E, 0x02, 0x09, 0x10, 0x00, 0x20, 0x00, 0x7E},
       {{}}},
      {"two records and four more bytes give two",
       PointFrame({Record(true, 1, 100, 200), Record(true, 31, 32767, 0)}),
       {{{1, 1, 100, 200}, {1, 31, 32767, 0}}}},
      {"escapes: 7D 5D stores 7D, 7D 5E stores 7E, 7D 61 stores both",
       {0x7E, 0x02, 0x09, 0x7D, 0x5D, 0x01, 0x7D, 0x5E, 0x02, 0x11, 0x7D, 0x61, 0x03, 0x04, 0, 0, 0, 0, 0x7E},
       {{{1, 1, 0x017D, 0x027E}, {1, 2, 0x617D, 0x0403}}}},
      {"other kinds, bytes between frames and empty frames are dropped",
       {0x55, 0x7E, 0x03, 0x09, 1, 0, 1, 0, 0, 0, 0, 0, 0x7E, 0x66, 0x7E, 0x7E},
       {}},
      {"a frame longer than the buffer is dropped whole; the next one counts",
       [] {
         // The kind byte and 14 records make 71 bytes, more than the 66 the buffer holds.
         Bytes long_frame{0x7E, 0x02};
         for (int i = 0; i < 14; ++i) {
           const Bytes r = Record(true, 2, 10, 10);
           long_frame.insert(long_frame.end(), r.begin(), r.end());
         }
         const Bytes next = PointFrame({Record(true, 3, 7, 8)});
         // Closes the long frame. Without it the opening mark of the next frame would be taken as
         // the end, and the good record would be lost as bytes between frames.
         long_frame.push_back(0x7E);
         long_frame.insert(long_frame.end(), next.begin(), next.end());
         return long_frame;
       }(),
       {{{1, 3, 7, 8}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingTouchPointHandler handler;
    // A new source for each case, so no parse state carries over.
    DeviceFromSerial source;
    source.SetHandlerForTesting(&handler);
    source.ParseBytes(c.bytes.data(), c.bytes.size());
    const auto frames = handler.Frames();
    ASSERT_EQ(frames.size(), c.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) ExpectPoints(frames[i], c.frames[i]);
    EXPECT_EQ(source.State(), DeviceFromSerial::ParseState::kBetweenFrames);
  }
}

TEST(DeviceFromSerialTest, AnOverlongFrameIsCountedOnce) {
  RecordingTouchPointHandler handler;
  DeviceFromSerial source;
  source.SetHandlerForTesting(&handler);
  Bytes frame{0x7E};
  // The bytes all equal the point kind, so length is the one reason to drop the frame. The count
  // must be 1, not one for each surplus byte.
  frame.insert(frame.end(), 200, 0x02);
  frame.push_back(0x7E);
  source.ParseBytes(frame.data(), frame.size());
  EXPECT_EQ(source.OverlongFrames(), 1u);
  EXPECT_TRUE(handler.Frames().empty());
}

TEST(DeviceFromSerialTest, StartRefusesWhatIsNotASerialDevice) {
  RecordingTouchPointHandler handler;
  DeviceFromSerial source;
  EXPECT_EQ(source.Start(&handler), -1);  // not configured

  device::NonUsbDeviceConfig config;
  config.type = device::kTuioSource;
  config.name = config.device_path = "/dev/null";
  source.Configure(config);  // another type is ignored
  EXPECT_EQ(source.Start(&handler), -1);

  // Neither a regular file nor /dev/null is a terminal, so existing and being openable is not
  // enough.
  for (const char* port : {"COM3", "com3", "/etc/hostname", "/dev/null"}) {
    config.type = device::kSerialSource;
    config.device_path = port;
    config.name = port;
    source.Configure(config);
    EXPECT_EQ(source.Start(&handler), -1) << port;
  }
  // A refused start must not announce anything to the handler.
  EXPECT_FALSE(handler.HardwareType().has_value());
}

TEST(DeviceFromSerialTest, APtyPeerSeesTheStartCommandAndItsFramesReachTheHandler) {
  ptytest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  device::NonUsbDeviceConfig config;
  config.type = device::kSerialSource;
  config.device_path = pty.slave_path();
  config.name = pty.slave_path();
  config.width = 540;
  config.height = 302;
  // The handler outlives the source: the source's destructor stops the reader thread
  // that calls it (the other way round the thread called a destroyed handler).
  RecordingTouchPointHandler handler;
  DeviceFromSerial source;
  source.Configure(config);
  ASSERT_EQ(source.Start(&handler), 0);

  EXPECT_EQ(pty.Receive(11), (Bytes{0x11, 0xED, 5, 5, 5, 5, 5, 5, 5, 0x0A, 0x00}));
  // The settings belong to the terminal, not to one descriptor, so a separate stty process sees
  // what the source set.
  const std::string settings = ptytest::CommandOutput("stty -a -F " + pty.slave_path());
  EXPECT_NE(settings.find("speed 115200 baud"), std::string::npos) << settings;
  for (const char* flag : {"cs8", "-parenb", "-cstopb", "-icanon", "-echo", "-opost", "-crtscts"}) {
    EXPECT_TRUE(ptytest::SttyHasFlag(settings, flag)) << flag << " in " << settings;
  }
  EXPECT_EQ(handler.HardwareType(), device::kConfigSourceHardwareType);
  ASSERT_TRUE(handler.Properties().has_value());
  // The peer has sent nothing yet, so these counts cannot have been reported by it.
  EXPECT_EQ(handler.Properties()->x_led_count, 100);
  EXPECT_EQ(handler.Properties()->y_led_count, 55);
  // The serial text keeps at most the first 14 characters of the port name.
  EXPECT_EQ(handler.Properties()->SerialText(), pty.slave_path().substr(0, 14));

  // Down, move (split across two writes), escaped position, up.
  Bytes stream = PointFrame({Record(true, 4, 1000, 2000)});
  const Bytes second = PointFrame({Record(true, 4, 1010, 2010), Record(true, 5, 300, 400)});
  // Seven bytes are the mark, the kind and the whole first record, so the second write starts at
  // the second record. The parser has to keep its state between reads.
  stream.insert(stream.end(), second.begin(), second.begin() + 7);
  pty.Send(stream);
  pty.Send(Bytes(second.begin() + 7, second.end()));
  // 0x20 and 0x28 are ids 4 and 5 with the contact bit clear. The escapes count as one stored byte
  // each, giving 15 bytes and two points.
  pty.Send({0x7E, 0x02, 0x20, 0x7D, 0x5E, 0x00, 0x7D, 0x5D, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 1, 2, 3, 4, 0x7E});
  // Frames arrive on the reader thread, so the test must wait before it looks.
  ASSERT_TRUE(handler.WaitForFrames(3));
  auto frames = handler.Frames();
  ASSERT_EQ(frames.size(), 3u);
  ExpectPoints(frames[0], {{1, 4, 1000, 2000}});
  ExpectPoints(frames[1], {{1, 4, 1010, 2010}, {1, 5, 300, 400}});
  ExpectPoints(frames[2], {{0, 4, 0x7E, 0x7D}, {0, 5, 0, 0}});

  // After Stop nothing reaches the handler, and the port is free again.
  source.Stop();
  pty.Send(PointFrame({Record(true, 6, 1, 1)}));
  platform::SerialPort probe;
  EXPECT_TRUE(probe.Open(pty.slave_path()));
  probe.Close();
  EXPECT_EQ(handler.Frames().size(), 3u);

  // A restart opens the port anew and sends the start command again.
  ASSERT_EQ(source.Start(&handler), 0);
  EXPECT_EQ(pty.Receive(11).size(), 11u);
  pty.Send(PointFrame({Record(true, 7, 5, 6)}));
  ASSERT_TRUE(handler.WaitForFrames(4));
  // Index 3 must be id 7. Had the frame with id 6, sent while stopped, been delivered after the
  // restart, it would stand here instead.
  ExpectPoints(handler.Frames()[3], {{1, 7, 5, 6}});
  source.Stop();
}

}  // namespace
}  // namespace device_device_from_serial_test

namespace device_device_from_serial_test {
namespace {

TEST(DeviceFromSerialTest, ArbitraryBytesNeverOverrunTheFrameBuffer) {
  RecordingTouchPointHandler handler;
  DeviceFromSerial source;
  source.SetHandlerForTesting(&handler);
  // A deterministic stream rich in frame marks, escapes and point-frame kinds.
  uint32_t state = 12345;
  Bytes stream(200000);
  for (uint8_t& byte : stream) {
    // Unsigned arithmetic wraps by definition, so each run gives the same bytes. The values are
    // taken from the upper bits because the low bits of such a generator repeat after short
    // periods.
    state = state * 1103515245u + 12345u;
    const uint32_t pick = (state >> 16) % 16;
    byte = pick == 0 ? 0x7E : pick == 1 ? 0x7D : pick == 2 ? 0x02 : static_cast<uint8_t>(state >> 24);
  }
  source.ParseBytes(stream.data(), stream.size());
  const auto frames = handler.Frames();
  // Without at least one frame the loop below would check nothing.
  EXPECT_FALSE(frames.empty());
  for (const auto& frame : frames) EXPECT_LE(frame.points.size(), 12u);  // (66 / 5) - 1
}

}  // namespace
}  // namespace device_device_from_serial_test
