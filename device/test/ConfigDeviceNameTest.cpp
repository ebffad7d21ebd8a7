/*
 * Checks the text form "#cfg#file#name", which names a source declared in a file: splitting it,
 * taking its last part as the serial, and building it from a path and a name.
 */
#include "device/config/ConfigDeviceName.h"

#include <gtest/gtest.h>

#include <string>

namespace device_config_device_name_test {
using device::GetConfigDeviceSerial;
using device::MakeConfigDeviceName;
using device::ParseConfigDeviceName;

TEST(ConfigDeviceName, SplitsAtTheLastHashWhateverThePrefixCase) {
  std::wstring file, name;
  ASSERT_TRUE(ParseConfigDeviceName(L"#CFG#/opt/a#b/devices.xml#dev", &file, &name));
  EXPECT_EQ(file, L"/opt/a#b/devices.xml");
  EXPECT_EQ(name, L"dev");
  // Outputs are optional.
  EXPECT_TRUE(ParseConfigDeviceName(L"#cfg#f#n", nullptr, nullptr));
}

TEST(ConfigDeviceName, RefusesNamesWithoutPrefixOrSeparator) {
  std::wstring file = L"kept", name = L"kept";
  // The fourth case has the prefix but no second hash to split at. Both outputs are shared by all
  // rounds, so one write on any refusal would show at the end.
  for (const wchar_t* bad : {L"", L"#cfg", L"#cfg#", L"#cfg#nohash", L"cfg#a#b", L"\\\\?\\hid#x"}) {
    EXPECT_FALSE(ParseConfigDeviceName(bad, &file, &name)) << bad;
  }
  EXPECT_EQ(file, L"kept");
  EXPECT_EQ(name, L"kept");
}

TEST(ConfigDeviceName, SerialIsTheNamePart) {
  std::wstring serial = L"kept";
  EXPECT_TRUE(GetConfigDeviceSerial(L"#cfg#c:/x.xml#com3", &serial));
  EXPECT_EQ(serial, L"com3");
  EXPECT_FALSE(GetConfigDeviceSerial(L"hid#vid_7a3c", &serial));
  // Unlike the parser, which accepts null outputs, this call fails without a place for the serial,
  // even though the name is well formed.
  EXPECT_FALSE(GetConfigDeviceSerial(L"#cfg#a#b", nullptr));
  EXPECT_EQ(serial, L"com3");
}

TEST(ConfigDeviceName, MadeNamesAreLowerCasedAndParseBack) {
  const std::wstring made = MakeConfigDeviceName(L"/Opt/Kavrel/Service.JYX", "TUIO1");
  EXPECT_EQ(made, L"#cfg#/opt/kavrel/service.jyx#tuio1");
  std::wstring file, name;
  ASSERT_TRUE(ParseConfigDeviceName(made, &file, &name));
  EXPECT_EQ(file, L"/opt/kavrel/service.jyx");
  EXPECT_EQ(name, L"tuio1");
}
}  // namespace device_config_device_name_test
