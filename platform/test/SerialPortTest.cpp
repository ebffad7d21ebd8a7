/*
 * Drives the serial port class against a pseudo terminal, so no hardware is needed: the port opens
 * the slave side and the test plays the device on the other. The calls run in the order open,
 * configure, then read or write. Failures come back as a text from Open, or as special return
 * values from Read and Write.
 */
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/test/PtyPair.h"

namespace platform_serial_port_test {
namespace {

using platform::SerialPort;

TEST(SerialPortTest, RefusesPathsThatAreNotSerialDevices) {
  const struct {
    const char* path;
    const char* reason;
  } kCases[] = {
      {"COM3", "absolute"},                // the Windows form
      {"ttyUSB0", "absolute"},             // relative
      {"/etc/hostname", "/dev"},           // a regular file outside /dev
      {"/dev/../etc/hostname", "/dev"},    // resolves outside /dev
      {"/dev/null/x", "resolve"},          // does not exist
      {"/dev/null", "terminal"},           // a character device, but no terminal
  };
  for (const auto& c : kCases) {
    SerialPort port;
    std::string why;
    EXPECT_FALSE(port.Open(c.path, &why)) << c.path;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.path << ": " << why;
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST(SerialPortTest, ConfiguresRawAndExchangesBytesWithThePeer) {
  ptytest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  std::string why;
  ASSERT_TRUE(port.Open(pty.slave_path(), &why)) << why;
  ASSERT_TRUE(port.Configure(platform::SerialSettings{}, &why)) << why;
  EXPECT_TRUE(port.Purge());

  // Terminal settings belong to the device and not to the descriptor, so stty, a separate process,
  // sees what Configure did while the port is still open.
  const std::string settings = ptytest::CommandOutput("stty -a -F " + pty.slave_path());
  EXPECT_NE(settings.find("speed 115200 baud"), std::string::npos) << settings;
  // A leading minus means the flag is off. The first three give eight data bits, no parity and one
  // stop bit.
  for (const char* flag : {"cs8", "-parenb", "-cstopb", "-icanon", "-echo", "-opost", "-ixon", "-icrnl", "-isig"}) {
    EXPECT_TRUE(ptytest::SttyHasFlag(settings, flag)) << flag << " in " << settings;
  }

  // Every byte value passes unchanged both ways (no translation of CR, LF, ^C, ^S).
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(port.Write(all.data(), all.size(), 1000), 256);
  EXPECT_EQ(pty.Receive(256), all);

  pty.Send(all);
  std::vector<uint8_t> got;
  while (got.size() < all.size()) {
    // 63 does not divide 256, so even full reads end with a short one: four times 63 is 252, which
    // leaves 4 bytes.
    uint8_t buffer[63];
    const int n = port.Read(buffer, sizeof(buffer), 2000);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ(got, all);

  uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1, 10), platform::kSerialTimeout);
}

TEST(SerialPortTest, InterruptWakesAWaitingReaderUntilCleared) {
  ptytest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.slave_path()));
  ASSERT_TRUE(port.Configure(platform::SerialSettings{}));
  // The reader thread writes this and the test reads it after join(), which orders the two without
  // a lock.
  int result = 1;
  std::thread reader([&] {
    uint8_t byte = 0;
    result = port.Read(&byte, 1, 0xFFFFFFFFu);
  });
  // This may run before the reader has entered Read. The interrupt stays set until it is cleared,
  // so the reader ends in either order, and the later Write is turned away too.
  port.Interrupt();
  reader.join();
  EXPECT_EQ(result, platform::kSerialInterrupted);
  uint8_t byte = 0;
  EXPECT_EQ(port.Write(&byte, 1, 10), platform::kSerialInterrupted);
  port.ClearInterrupt();
  EXPECT_EQ(port.Write(&byte, 1, 10), 1);
}

TEST(SerialPortTest, ASecondOpenOfAHeldPortIsRefused) {
  ptytest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort first;
  SerialPort second;
  ASSERT_TRUE(first.Open(pty.slave_path()));
  std::string why;
  EXPECT_FALSE(second.Open(pty.slave_path(), &why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  // Closing gives up the hold, and the object whose first Open failed can be used for another try.
  first.Close();
  EXPECT_TRUE(second.Open(pty.slave_path()));
}

}  // namespace
}  // namespace platform_serial_port_test
