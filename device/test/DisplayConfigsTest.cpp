/*
 * Checks how the calibration profile, the multi-display screens and the per-serial display modes
 * are read from XML settings into configuration objects. The profile and multi-display readers
 * take an element, mostly found through SettingsFile, while the display mode loader takes a path
 * and opens the file itself. Bad input is partly tolerated, so the tests look at the return value,
 * at what the object holds afterwards and at the logged text. A LogCapture therefore has to exist
 * before the read whose messages it should catch.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "device/config/CalibrationProfileConfig.h"
#include "device/config/DisplayModeConfig.h"
#include "device/config/MultiDisplayScreenConfig.h"
#include "device/test/ConfigSourceTestSupport.h"
#include "foundation/test/TestFolder.h"
#include "platform/Alert.h"

namespace device_display_configs_test {
namespace {

using device::ExpectedPoints;
using device::TouchSpacePoint;

const std::string kSettings = std::string(KAVREL_TEST_DATA) + "/settings_screens.xml";

// Owns the parsed document, and the elements returned by Section point into it. The object must
// outlive the read that uses them, so tests keep it as a named local.
class SettingsFile {
 public:
  SettingsFile() { loaded_ = document_.LoadFile(kSettings.c_str()); }
  const TiXmlElement* Section(const char* name) const {
    // When the file did not load, the root element is not touched and the result is nullptr, the
    // same as for a section that does not exist.
    return loaded_ ? document_.RootElement()->FirstChildElement(name) : nullptr;
  }

 private:
  TiXmlDocument document_;
  bool loaded_ = false;
};

TEST(CalibrationProfileConfigTest, ReadsTheProfile) {
  SettingsFile settings;
  device::CalibrationProfileConfig profile;
  ASSERT_TRUE(profile.Read(settings.Section("ui_config")));
  EXPECT_EQ(profile.profile, 0);  // -3 is raised to 0
  EXPECT_EQ(profile.ignored_ratio_to_edge, 0.05);
  ASSERT_EQ(profile.calibrations.size(), 1u);
  EXPECT_EQ(profile.calibrations[0][12], 10);
  EXPECT_EQ(profile.calibrations[0][13], 20);
  // Point 0 from the file; point 1 lacks its y and keeps the default.
  EXPECT_EQ(profile.expected_points,
            (ExpectedPoints{TouchSpacePoint{1000, 1100}, {24576, 8192}, {8192, 24576}, {24576, 24576}}));
}

TEST(CalibrationProfileConfigTest, ACalibrationLackingAValueFailsAfterKeepingTheEarlierOnes) {
  std::string full;
  // Each attribute holds its own index, so calibrations[0][15] must read 15 if the values land in
  // order.
  for (int i = 0; i < 16; ++i) full += " param" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  std::string partial = full;
  // The leading space and closing quote are part of the 11 characters removed, which leaves
  // well-formed XML with the other 15 attributes intact.
  partial.replace(partial.find(" param7=\"7\""), 11, "");
  TiXmlDocument document;
  // The expected points stand after both calibrations and differ from the defaults. Finding the
  // defaults afterwards shows that reading ended at the incomplete second calibration.
  document.Parse(("<ui_config profile=\"2\"><calibration" + full + "/><calibration" + partial +
                  "/><calibration_expected_points point_0_x=\"1\" point_0_y=\"2\"/></ui_config>")
                     .c_str());
  configtest::LogCapture log;
  device::CalibrationProfileConfig profile;
  EXPECT_FALSE(profile.Read(document.RootElement()));
  EXPECT_EQ(profile.profile, 2);
  ASSERT_EQ(profile.calibrations.size(), 1u);
  EXPECT_EQ(profile.calibrations[0][15], 15);
  EXPECT_EQ(profile.expected_points, device::DefaultCalibrationTargets());  // not reached
  EXPECT_NE(log.Text().find(" not find param7 attribute"), std::string::npos);
}

TEST(MultiDisplayScreenConfigTest, ReadsConfigurationsAndMatchesSerials) {
  platform::RecordingAlertSink alerts;
  // Declared after the sink it is given, so it is destroyed first and the sink outlives it.
  platform::ScopedAlertSink scoped(alerts);
  configtest::LogCapture log;
  SettingsFile settings;
  device::MultiDisplayScreenConfig config;
  ASSERT_TRUE(device::LoadMultiDisplayScreenConfig(settings.Section("multi_display_screen_manager"), config));

  ASSERT_EQ(config.configurations.size(), 2u);  // Wall and Desk; the nameless and sizeless fail
  // Keys are in lower case, while the record keeps the spelling of the file: FindScreen below
  // returns the name Wall.
  const device::MdsConfiguration& wall = config.configurations.at(L"wall");
  EXPECT_EQ(wall.display_monitor_mode, 1);
  ASSERT_EQ(wall.sub_screens.size(), 2u);
  const device::SubDisplayScreen& right = wall.sub_screens.at({0, 1});
  EXPECT_EQ(right.calibration_points,
            (ExpectedPoints{TouchSpacePoint{1, 2}, {0, 0}, {0, 0}, {7, 8}}));
  EXPECT_TRUE(right.has_expected_points);
  EXPECT_EQ(right.expected_points[2], (TouchSpacePoint{5, 6}));
  EXPECT_FALSE(wall.sub_screens.at({0, 0}).has_expected_points);
  ASSERT_EQ(alerts.Alerts().size(), 1u);
  EXPECT_EQ(alerts.Alerts()[0].text,
            "The sub_display_screen at [0,1] already exists.\nThe later one will not be added.");
  const std::string text = log.Text();
  EXPECT_NE(text.find(" get the name of multi display screen ele fail"), std::string::npos);
  EXPECT_NE(text.find(" get the total row/col of multi display screen ele fail"), std::string::npos);

  EXPECT_EQ(config.exact.size(), 1u);     // KV-1234-X (a hyphen is not special)
  EXPECT_EQ(config.patterns.size(), 2u);  // KV.* and K.*
  const struct {
    const wchar_t* serial;
    const wchar_t* name;  // null: no configuration
  } kCases[] = {
      {L"KV-1234-X", L"Desk"},  // the exact entry wins over the matching KV.*
      {L"kv-1234-x", L"Desk"},  // exact entries ignore letter case
      {L"KV99", L"Wall"},       // the first matching pattern
      {L"KX", L"Desk"},
      {L"AKV9", nullptr},       // a pattern must match the whole serial
      {L"ZZ", nullptr},         // names a configuration that does not exist
      {L"YY", nullptr},         // no configure_name
  };
  // The three lookups must agree on each serial. ZZ shows that a serial entry alone is not enough:
  // even FindConfigureName fails when the named configuration does not exist.
  for (const auto& c : kCases) {
    std::wstring name;
    EXPECT_EQ(config.FindConfigureName(c.serial, &name), c.name != nullptr) << c.serial;
    EXPECT_EQ(config.HasScreen(c.serial), c.name != nullptr) << c.serial;
    // The name is compared only on a hit, so what the output string holds after a miss is left
    // open.
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name) << c.serial;
    }
    device::MdsConfiguration found;
    EXPECT_EQ(config.FindScreen(c.serial, &found), c.name != nullptr) << c.serial;
    if (c.name != nullptr) {
      EXPECT_EQ(found.name, c.name);
    }
  }
  // The characters .* make a serial a pattern, whereas hyphen, underscore and digits do not. That
  // is why KV-1234-X is counted under exact.
  EXPECT_TRUE(device::IsSerialPattern(L"ABC.*"));
  EXPECT_FALSE(device::IsSerialPattern(L"ABC-12_x"));

  device::MultiDisplayScreenConfig empty;
  // Null is what Section returns for an absent element, and the loader answers it with false.
  EXPECT_FALSE(device::LoadMultiDisplayScreenConfig(nullptr, empty));
}

TEST(DisplayModeConfigTest, ReadsOneModeRecordPerSerial) {
  configtest::LogCapture log;
  device::DisplayModeConfig config;
  ASSERT_TRUE(device::LoadDisplayModeConfig(kSettings, config));
  EXPECT_EQ(config.default_mode, device::kVirtualDesktop);
  ASSERT_EQ(config.screens.size(), 2u);  // KV-1 (the first of two) and the empty serial

  // The key is the serial in lower case, and the serial field keeps the original capitals.
  const device::ScreenDisplayMode& kv = config.screens.at(L"kv-1");
  EXPECT_EQ(kv.serial, L"KV-1");
  EXPECT_EQ(kv.calibration, device::kPrimaryDisplay);
  EXPECT_EQ(kv.jysdk_resolution, device::kVirtualDesktop);
  EXPECT_EQ(kv.mouse_input, 0);  // "none": logged, left at 0
  EXPECT_EQ(kv.expected_points[1], (TouchSpacePoint{3000, 3100}));
  EXPECT_EQ(kv.expected_points[0], (TouchSpacePoint{8192, 8192}));

  // A record without a serial is not dropped: it stays under the empty key with the fields that
  // were not reached at their initial values.
  const device::ScreenDisplayMode& unnamed = config.screens.at(L"");
  EXPECT_EQ(unnamed.calibration, 0);  // reading stopped at the missing serial

  const std::string text = log.Text();
  EXPECT_NE(text.find("fail to parse none in the display mode."), std::string::npos);
  EXPECT_NE(text.find("fail to find serial_number atrribute in screen display mode."), std::string::npos);
}

TEST(DisplayModeConfigTest, FilesWithoutModes) {
  testutil::TestFolder folder;
  // The first text breaks off inside a tag and the second lacks the element. The third is well
  // formed and has a default but no screen records, which still counts as failure. A null logged
  // means that no message is required, not that none may appear.
  const struct {
    const char* text;
    const char* logged;
  } kCases[] = {
      {"<root><display_mode", "fail to load cfg file:"},
      {"<root/>", " get the display_mode ele fail"},
      {"<root><display_mode default=\"primary_display\"/></root>", nullptr},
  };
  for (const auto& c : kCases) {
    configtest::WriteText(folder / "s.xml", c.text);
    // A fresh capture for each case keeps a message of one case from satisfying the next.
    configtest::LogCapture log;
    device::DisplayModeConfig config;
    config.default_mode = device::kVirtualDesktop;
    EXPECT_FALSE(device::LoadDisplayModeConfig(folder / "s.xml", config)) << c.text;
    if (c.logged != nullptr) {
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.text;
    }
  }
}

}  // namespace
}  // namespace device_display_configs_test
