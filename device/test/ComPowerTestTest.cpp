// The bench power test on a pseudo-terminal standing in for the switch's adapter.
#include "device/hid/ComPowerTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/Registry.h"
#include "platform/test/PtyPair.h"

namespace device_com_power_test_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the command into a vector so it compares directly with what the pty received. Each
// command is nine bytes: 99 03, the two address bytes, the function byte, then 23 99 0D 0A.
Bytes Cmd(uint8_t a1, uint8_t a2, uint8_t f) {
  auto c = device::ComPowerTest::Command(a1, a2, f);
  return Bytes(c.begin(), c.end());
}

// Keeps the order of the parts, so one comparison checks both the bytes and the sequence of
// commands.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class ComPowerTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistryFolderForTesting(registry_.path());
    ASSERT_TRUE(pty_.ok());
    test_.SetOutput([this](const std::string& s) { out_ += s; });
    test_.SetPortLister([this] { return std::vector<std::string>{pty_.slave_path()}; });
    test_.SetPause([](uint32_t) {});
  }
  void TearDown() override {
    // Stopped while out_, the pty and the test registry folder still exist. Members are destroyed
    // in reverse order, so out_ goes before test_, whose output callback appends to it.
    test_.Stop();
    platform::SetRegistryFolderForTesting("");
  }
  // A failed ASSERT here leaves only this helper; the calling test carries on.
  void SetSetting(uint32_t value) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryResult::kOk,
              platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, "software\\ondrel", &key));
    ASSERT_EQ(platform::RegistryResult::kOk, key.WriteDword("com_power_test", value));
  }

  testtools::TempDir registry_;
  ptytest::PtyPair pty_;
  device::ComPowerTest test_;
  std::string out_;
};

TEST_F(ComPowerTestTest, AddressFromSerialDigits) {
  // Characters 8 to 11 give the address, two decimal digits packed per byte: "0917" becomes 09 17.
  EXPECT_EQ((std::array<uint8_t, 2>{0x09, 0x17}), *device::ComPowerTest::AddressOf("ABCDEFGH0917XY"));
  EXPECT_EQ((std::array<uint8_t, 2>{0x99, 0x00}), *device::ComPowerTest::AddressOf("ABCDEFGH9900"));
  // A hex letter is no digit here, and a serial ending before character 11 has no address.
  EXPECT_FALSE(device::ComPowerTest::AddressOf("ABCDEFGH09A7XY"));
  EXPECT_FALSE(device::ComPowerTest::AddressOf("SHORT0917"));
  EXPECT_EQ((Bytes{0x99, 0x03, 0xFF, 0xFF, 0x4C, 0x23, 0x99, 0x0D, 0x0A}), Cmd(0xFF, 0xFF, 0x4C));
}

TEST_F(ComPowerTestTest, FirstRunSearchesPortThenSwitchesOffAndOn) {
  test_.Run("ABCDEFGH0917XY");
  // Function 0x44 switches off and 0x4C on, each sent twice: four commands of nine bytes make 36.
  EXPECT_EQ(Join({Cmd(9, 0x17, 0x44), Cmd(9, 0x17, 0x44), Cmd(9, 0x17, 0x4C), Cmd(9, 0x17, 0x4C)}),
            pty_.Receive(36));
  EXPECT_EQ(0u, out_.find("SN:ABCDEFGH0917XY\n\n------------\nTest Error:  GetLastError: "));
  EXPECT_NE(std::string::npos, out_.find("COM: " + pty_.slave_path() + "\n"));
  EXPECT_NE(std::string::npos, out_.find("Shut off the power.\n"));
  EXPECT_NE(std::string::npos, out_.find("Open the power.\n"));
  const std::string stty = ptytest::CommandOutput("stty -F " + pty_.slave_path());
  EXPECT_NE(std::string::npos, stty.find("speed 9600 baud")) << stty;
  // With the port held, the next run starts with the broadcast power-on test.
  out_.clear();
  test_.Run("ABCDEFGH0917XY");
  EXPECT_EQ(Join({Cmd(0xFF, 0xFF, 0x4C), Cmd(9, 0x17, 0x44), Cmd(9, 0x17, 0x44), Cmd(9, 0x17, 0x4C),
                  Cmd(9, 0x17, 0x4C)}),
            pty_.Receive(45));
  EXPECT_NE(std::string::npos, out_.find("Test success.\n"));
  // The port is still held, so no search runs and no port is reported.
  EXPECT_EQ(std::string::npos, out_.find("COM: "));
}

TEST_F(ComPowerTestTest, SerialWithoutDigitsWritesNothing) {
  // The serial is printed before its address is examined, so that line appears even though nothing
  // is sent.
  test_.Run("ABCDEFGH09x7XY");
  EXPECT_EQ("SN:ABCDEFGH09x7XY\n", out_);
  EXPECT_TRUE(pty_.Receive(1, 200).empty());
}

TEST_F(ComPowerTestTest, RequestsRunOnlyWithTheSetting) {
  EXPECT_FALSE(test_.Request("ABCDEFGH0917XY"));  // no setting
  SetSetting(0);
  EXPECT_FALSE(test_.Request("ABCDEFGH0917XY"));
  EXPECT_TRUE(pty_.Receive(1, 200).empty());
  // The same object refused before, so the setting is read anew on each request.
  SetSetting(1);
  ASSERT_TRUE(test_.Request("ABCDEFGH0917XY"));
  // No port is held yet, so the broadcast command is absent: 36 bytes, not 45.
  EXPECT_EQ(36u, pty_.Receive(36).size());
}

}  // namespace
}  // namespace device_com_power_test_test
