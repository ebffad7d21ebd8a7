/*
 * Checks how a service declaration becomes NonUsbDeviceConfig records, and how LED counts and
 * device properties are then derived from a record. The parsing tests hand XML text to Load, which
 * writes it to a file in a temporary folder, runs the real loader on it and passes back the
 * records and, if wanted, the return code. The last test skips files and calls the two derivation
 * functions directly. No state is shared between tests, so they can run in any order.
 */
#include "device/config/NonUsbDeviceConfig.h"

#include <gtest/gtest.h>

#include "device/test/ConfigSourceTestSupport.h"
#include "foundation/test/TestFolder.h"

namespace device_non_usb_device_config_test {
namespace {

using configtest::DeclarationFile;
using configtest::WriteText;
using device::NonUsbDeviceConfig;

// The return code reaches the caller only through the optional pointer; tests that pass none judge
// by the records alone.
std::vector<NonUsbDeviceConfig> Load(const std::string& text, int* result = nullptr) {
  testutil::TestFolder folder;
  WriteText(folder / "service.jyx", text);
  std::vector<NonUsbDeviceConfig> records;
  const int r = device::LoadNonUsbDeviceConfig(folder / "service.jyx", records);
  if (result != nullptr) *result = r;
  return records;
}

TEST(NonUsbDeviceConfigTest, ReadsEverySourceInFileOrder) {
  int result = 1;
  // The types and flags mix upper and lower case ("Serial", "TRUE", "wmtouch"), so the
  // expectations below hold only while matching ignores case.
  const auto records = Load(DeclarationFile(R"(
    <data_source type="Serial">
      <accept_range use="TRUE" left="0.1" top="0.2" right="0.9" bottom="0.8"/>
      <hardware sn="/dev/ttyUSB0" x="540" y="302.5" cursor_width="10" cursor_height="12"/>
    </data_source>
    <data_source type="tuio">
      <accept_range use="false" left="0.5"/>
      <hardware sn="TUIO1" x="1000" y="600"/>
      <tuioclient type="udp" host="127.0.0.1" port="3333" source="10.0.0.7"/>
      <tuioclient type="tcp" host="10.0.0.2" port="3000"/>
      <tuioclient type="tls" host="10.0.0.3" port="1"/>
      <tuioclient type="udp" host="127.0.0.1"/>
    </data_source>
    <data_source type="wmtouch">
      <client type="udp" host="127.0.0.1" port="21777"/>
      <client type="udp" host="127.0.0.1" port="21778"/>
    </data_source>)"),
                            &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(records.size(), 3u);

  const NonUsbDeviceConfig& serial = records[0];
  EXPECT_EQ(serial.type, device::kSerialSource);
  // The name is the sn in lower case, while device_path keeps the spelling, since device paths on
  // Linux are case-sensitive.
  EXPECT_EQ(serial.name, "/dev/ttyusb0");
  EXPECT_EQ(serial.device_path, "/dev/ttyUSB0");
  EXPECT_EQ(serial.width, 540);
  EXPECT_EQ(serial.height, 302.5);
  EXPECT_EQ(serial.cursor_width, 10);
  EXPECT_EQ(serial.cursor_height, 12);
  EXPECT_TRUE(serial.accept_range);
  EXPECT_EQ(serial.left, 0.1);
  EXPECT_EQ(serial.top, 0.2);
  EXPECT_EQ(serial.right, 0.9);
  EXPECT_EQ(serial.bottom, 0.8);
  EXPECT_TRUE(serial.targets.empty());

  const NonUsbDeviceConfig& tuio = records[1];
  EXPECT_EQ(tuio.type, device::kTuioSource);
  EXPECT_EQ(tuio.name, "tuio1");
  EXPECT_FALSE(tuio.accept_range);
  EXPECT_EQ(tuio.left, 0);  // the range is read only while in use
  ASSERT_EQ(tuio.targets.size(), 3u);  // the target without a port is left out
  EXPECT_EQ(tuio.targets[0].kind, device::kTargetUdp);
  EXPECT_EQ(tuio.targets[0].host, "127.0.0.1");
  EXPECT_EQ(tuio.targets[0].port, 3333);
  EXPECT_EQ(tuio.targets[0].source, "10.0.0.7");
  EXPECT_EQ(tuio.targets[1].kind, device::kTargetTcp);
  // A target without a source attribute is still kept, with an empty source.
  EXPECT_EQ(tuio.targets[1].source, "");
  EXPECT_EQ(tuio.targets[2].kind, 0);  // "tls": any other word

  const NonUsbDeviceConfig& wm = records[2];
  EXPECT_EQ(wm.type, device::kWmTouchSource);
  ASSERT_EQ(wm.targets.size(), 1u);  // the first client only
  EXPECT_EQ(wm.targets[0].port, 21777);
  // This source has no hardware element, which leaves the name empty but does not drop the record.
  EXPECT_EQ(wm.name, "");
}

TEST(NonUsbDeviceConfigTest, SourcesWithoutAKnownTypeAreLeftOutAndHardwareNeedsAllThree) {
  const auto records = Load(DeclarationFile(R"(
    <data_source><hardware sn="a" x="1" y="1"/></data_source>
    <data_source type="bluetooth"><hardware sn="b" x="1" y="1"/></data_source>
    <data_source type="serial"><hardware sn="c" x="1"/></data_source>
    <data_source type="serial"><hardware sn="D" x="54" y="0"/></data_source>)"));
  // The first two sources go for want of a known type; the third stays although its hardware is
  // incomplete, so two records remain.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "");  // no y: name and size stay unset
  EXPECT_EQ(records[0].width, 0);
  // y="0" counts as given: the rule asks whether the attribute is there, not whether it is above
  // zero.
  EXPECT_EQ(records[1].name, "d");
  EXPECT_EQ(records[1].width, 54);
}

TEST(NonUsbDeviceConfigTest, FilesThatGiveNoSourceFail) {
  const std::string kCases[] = {
      "",                                                        // empty or unreadable
      "<config><non_usb_device>",                                // not XML
      "<?xml version=\"1.0\"?>",                                 // no root element
      "<config><other/></config>",                               // no section
      DeclarationFile("<data_source type=\"nothing\"/>"),        // no usable source
  };
  for (const std::string& text : kCases) {
    // Starting from 0, the success code, proves that the -1 was written by the loader.
    int result = 0;
    EXPECT_TRUE(Load(text, &result).empty()) << text;
    EXPECT_EQ(result, -1) << text;
  }
  std::vector<NonUsbDeviceConfig> records;
  // Called directly because Load creates the file first and so cannot test a missing one.
  EXPECT_EQ(device::LoadNonUsbDeviceConfig("/nonexistent/service.jyx", records), -1);
}

TEST(NonUsbDeviceConfigTest, ReportedPropertiesComeFromSizeAndName) {
  // The ordinary pairs agree with width / 5.4 cut to a whole number: 540 gives 100, 81.9 gives 15
  // (15.17) and 5.3 gives 0. Negative widths give 0, and huge ones stop at 0xFFFF, because
  // converting a double outside the target's range is undefined in C++.
  const struct {
    double width;
    uint16_t leds;
  } kCases[] = {{540, 100}, {0, 0}, {81, 15}, {81.9, 15}, {5.3, 0}, {-10, 0}, {1e300, 0xFFFF}};
  for (const auto& c : kCases) EXPECT_EQ(device::ConfigSourceLedCount(c.width), c.leds) << c.width;

  NonUsbDeviceConfig config;
  config.name = "/dev/ttyusb0-and-more";
  config.width = 540;
  config.height = 302;
  const DeviceProperties p = device::ConfigSourceProperties(config);
  EXPECT_EQ(p.x_axis_count, 1);
  EXPECT_EQ(p.y_axis_count, 1);
  EXPECT_EQ(p.x_led_count, 100);
  // 302 / 5.4 is 55.9, cut to 55 rather than rounded.
  EXPECT_EQ(p.y_led_count, 55);
  // The name fills the whole field with no room for a terminator, so the string is built with an
  // explicit length.
  EXPECT_EQ(std::string(p.serial, sizeof(p.serial)), "/dev/ttyusb0-a");  // 14 characters
  EXPECT_EQ(p.x_max_points, 0);
  EXPECT_EQ(p.x_resolution, 0);
}

}  // namespace
}  // namespace device_non_usb_device_config_test
