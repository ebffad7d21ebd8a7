/*
 * Checks the Windows version answers and the Wisp touch answers of JY_ANE against a faked version
 * text and a registry kept in a temporary folder. The fixture clears the remembered answers before
 * and after each test, because they outlive a single call and would carry over into the next test.
 * The tests then change the source underneath and look at whether the old answer stands or a new
 * one is read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/SystemServices.h"
#include "foundation/test/OutsideTool.h"
#include "medic/SystemChecks.h"
#include "platform/Registry.h"
#include "platform/System.h"

namespace medic_system_checks_test {
namespace {

class SystemChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistryFolderForTesting(folder_.path());
    JY_ANE::ResetSystemChecksForTesting();
    ResetOsVersionForTesting();
  }
  void TearDown() override {
    platform::SetOsVersionForTesting(std::nullopt);
    ResetOsVersionForTesting();
    JY_ANE::ResetSystemChecksForTesting();
    platform::SetRegistryFolderForTesting("");
  }
  static void UseVersion(const char* text) {
    platform::SetOsVersionForTesting(std::string(text));
    // The reset goes with each new text, so that a version read from the previous text cannot
    // answer for this one.
    ResetOsVersionForTesting();
  }

  testtools::TempDir folder_;
};

}  // namespace
}  // namespace medic_system_checks_test

namespace medic_system_checks_test {

TEST_F(SystemChecks, VersionPredicatesAndTheLastAnswerWhenTheVersionCannotBeRead) {
  struct Case {
    const char* version;
    bool windows8, windows10;
  };
  // The parts compare as numbers, major before minor: 7.0 counts as later than 6.2 yet earlier
  // than 10.0. Compared as text, "10.0" would sort before "6.2" and fail its row.
  const Case cases[] = {
      {"6.1.7601", false, false}, {"6.2", true, false}, {"6.3", true, false},
      {"10.0", true, true},       {"5.1", false, false}, {"7.0", true, false},
  };
  for (const Case& c : cases) {
    UseVersion(c.version);
    EXPECT_EQ(JY_ANE::IsWindows8OrLater(), c.windows8) << c.version;
    EXPECT_EQ(JY_ANE::IsWindows10OrLater(), c.windows10) << c.version;
  }
  UseVersion("10.0");
  EXPECT_TRUE(JY_ANE::IsWindows10OrLater());
  UseVersion("not a version");
  EXPECT_TRUE(JY_ANE::IsWindows8OrLater());  // the last answer stands
  EXPECT_TRUE(JY_ANE::IsWindows10OrLater());
  JY_ANE::ResetSystemChecksForTesting();
  EXPECT_FALSE(JY_ANE::IsWindows8OrLater());  // none before
}

TEST_F(SystemChecks, WispKeyIsLookedUpOnceAndTheTouchValueEveryTime) {
  EXPECT_FALSE(JY_ANE::HasWispKey());
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser,
                                          "Software\\Microsoft\\Wisp\\MultiTouch", &key),
            platform::RegistryResult::kOk);
  EXPECT_FALSE(JY_ANE::HasWispKey());  // the first answer is kept
  JY_ANE::ResetSystemChecksForTesting();
  EXPECT_TRUE(JY_ANE::HasWispKey());

  // Starting from true shows that a failed read leaves the caller's variable alone. The last step
  // repeats this from false, so a function that wrote a fixed default would fail one of the two.
  bool enabled = true;
  EXPECT_FALSE(JY_ANE::ReadWispTouchEnabledValue(&enabled));  // no value yet
  EXPECT_TRUE(enabled);
  struct Case {
    uint32_t value;
    bool enabled;
  };
  // The 2 shows that a value other than zero enables touch, not just 1.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}}) {
    ASSERT_EQ(key.WriteDword("MultiTouchEnabled", c.value), platform::RegistryResult::kOk);
    EXPECT_TRUE(JY_ANE::ReadWispTouchEnabledValue(&enabled));
    EXPECT_EQ(enabled, c.enabled) << c.value;
  }
  ASSERT_EQ(key.WriteString("MultiTouchEnabled", "1"), platform::RegistryResult::kOk);
  enabled = false;
  EXPECT_FALSE(JY_ANE::ReadWispTouchEnabledValue(&enabled));  // not a DWORD
  EXPECT_FALSE(enabled);
}

}  // namespace medic_system_checks_test
