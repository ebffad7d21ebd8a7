// The relay's settings: the machine's values under the user's, the bounds, the save.
#include "relay/KavrelRelaySettings.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "RelayTestSupport.h"

namespace relay_settings_test {
namespace {

using platform::RegistryHive;
using relay::KavrelRelaySettings;

// Holds nothing of its own; the base fixture gives each test a fresh registry folder, so values
// stored by one test can't leak into the next.
class RelaySettingsTest : public relaytest::RelayEnvironment {};

// Checks the layering value by value. Both hives hold DisplayMode, and the user's 0 wins over the
// machine's 2, so a stored zero counts as a value and not as missing.
TEST_F(RelaySettingsTest, DefaultsThenTheMachineThenTheUserOverIt) {
  EXPECT_EQ(relay::LoadRelaySettings(), KavrelRelaySettings{});
  WriteDword(RegistryHive::kLocalMachine, "DisplayMode", 2);
  WriteDword(RegistryHive::kLocalMachine, "DisplayNumber", 2);  // index 1
  // The registry holds unsigned 32-bit values, so -5 goes in as 0xFFFFFFFB and has to come back as
  // a signed number.
  WriteDword(RegistryHive::kLocalMachine, "LeftOffset", static_cast<uint32_t>(-5));
  WriteDword(RegistryHive::kCurrentUser, "DisplayMode", 0);
  WriteDword(RegistryHive::kCurrentUser, "Port", 3333);
  const KavrelRelaySettings s = relay::LoadRelaySettings();
  EXPECT_EQ(s.displayMode, 0);
  EXPECT_EQ(s.displayNumber, 1);
  EXPECT_EQ(s.leftOffset, -5);
  EXPECT_EQ(s.port, 3333);
  // Neither hive holds this value, so the built-in default shows through.
  EXPECT_EQ(s.isAutoOrientation, 1);
}

// The rows share one registry and nothing is cleared between them, so a later row may load with an
// earlier bad value still in place. That does no harm because a row compares just its own field.
TEST_F(RelaySettingsTest, ValuesOutOfRangeAreReplaced) {
  struct Case {
    const char* name;
    uint32_t stored;
    int32_t KavrelRelaySettings::*field;
    int32_t expected;
  };
  // DisplayNumber is judged after one is taken off: 256 gives index 255 and is kept, 257 gives 256
  // and falls back to -1. A bad port falls back to 21777 and is not clamped, so 65536 doesn't
  // become 65535.
  const Case cases[] = {
      {"DisplayMode", 3, &KavrelRelaySettings::displayMode, 1},
      {"DisplayMode", 0xFFFFFFFF, &KavrelRelaySettings::displayMode, 1},
      {"CustomizedOrientation", 4, &KavrelRelaySettings::customizedOrientation, 0},
      {"Port", 0, &KavrelRelaySettings::port, 21777},
      {"Port", 65536, &KavrelRelaySettings::port, 21777},
      {"Port", 65535, &KavrelRelaySettings::port, 65535},
      {"DisplayNumber", 0, &KavrelRelaySettings::displayNumber, -1},
      {"DisplayNumber", 256, &KavrelRelaySettings::displayNumber, 255},
      {"DisplayNumber", 257, &KavrelRelaySettings::displayNumber, -1},
      {"DisplayNumber", 0x80000000u, &KavrelRelaySettings::displayNumber, -1},  // index INT32_MAX
      {"DisplayNumber", 0xFFFFFFFFu, &KavrelRelaySettings::displayNumber, -1},
  };
  for (const Case& c : cases) {
    WriteDword(RegistryHive::kCurrentUser, c.name, c.stored);
    EXPECT_EQ(relay::LoadRelaySettings().*c.field, c.expected) << c.name << "=" << c.stored;
  }
}

TEST_F(RelaySettingsTest, SaveWritesEveryValueToTheUserWithTheDisplayNumberPlusOne) {
  KavrelRelaySettings s;
  s.displayMode = 2;
  s.displayNumber = 0;
  s.topOffset = -7;
  s.lastScreenType = 2;
  ASSERT_TRUE(relay::SaveRelaySettings(s));
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "DisplayNumber"), 1u);
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "TopOffset"), static_cast<uint32_t>(-7));
  // The test didn't set this field, so the save writes untouched defaults as well.
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "IsAutoSetDisplay"), 1u);
  // 0xDEAD is what ReadDword returns when there is nothing to read.
  EXPECT_EQ(ReadDword(RegistryHive::kLocalMachine, "DisplayMode"), 0xDEADu);  // the machine's untouched
  EXPECT_EQ(relay::LoadRelaySettings(), s);
  // The largest index a caller can hand over is stored without overflowing.
  s.displayNumber = INT32_MAX;
  // INT32_MAX plus one doesn't fit a signed int, so the sum has to be made unsigned: 2147483647
  // becomes 0x80000000. Loading takes the one off again, finds the index out of range and gives
  // -1.
  ASSERT_TRUE(relay::SaveRelaySettings(s));
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "DisplayNumber"), 0x80000000u);
  EXPECT_EQ(relay::LoadRelaySettings().displayNumber, -1);
}

}  // namespace
}  // namespace relay_settings_test
