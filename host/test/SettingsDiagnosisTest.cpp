/*
 * Checks the message that explains why the settings cannot be used. Each case lays out a shipped
 * file in the home folder and a saved copy in the data folder, either of which may be absent, then
 * compares the description with the expected text. The saved copy is the one judged when both
 * exist. The last check covers the longer failure message given when the settings file itself is
 * sound.
 */
#include "host/SettingsDiagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/test/HostTestHome.h"

namespace host_settings_diagnosis_test {
namespace {

// The smallest settings text these cases accept as sound: the three sections may be empty, but
// leaving out "server" is reported.
constexpr const char* kGood = "<c><gesture_tolerance/><server/><ui_config/></c>";

class SettingsDiagnosisTest : public hosttest::HostTestHome {};

TEST_F(SettingsDiagnosisTest, TheFirstFaultOfTheFileTheEngineUsesIsNamed) {
  struct Case {
    const char* what;
    const char* shipped;  // null: no file
    const char* saved;
    std::string expected;  // "" when nothing is wrong; a reader's fault: its start
  };
  const std::string data = Root("data");
  const Case cases[] = {
      {"nothing shipped", nullptr, nullptr,
       "There is no settings file: the shipped " + Home("k.xml") +
           " is missing. Install the suite again (see the README's install section)."},
      {"the shipped file read", kGood, nullptr, ""},
      {"the saved copy wins over a broken shipped one", "<c", kGood, ""},
      {"a saved copy cut short", kGood, "<c><server>", "The settings file " + data + "/k.xml cannot be read: "},
      {"an empty saved copy", kGood, "", "The settings file " + data + "/k.xml cannot be read: "},
      {"a section missing", "<c><gesture_tolerance/><ui_config/></c>", nullptr,
       "The settings file " + Home("k.xml") + " has no \"server\" section."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    std::filesystem::remove(Home("k.xml"));
    if (c.shipped != nullptr) hosttest::WriteText(Home("k.xml"), c.shipped);
    // Null and "" differ here: null writes no saved copy, while "" writes an empty one, which
    // still hides the good shipped file and is reported as unreadable.
    if (c.saved != nullptr) hosttest::WriteText(data + "/k.xml", c.saved);
    const std::string found = host::DescribeSettingsProblem(data, home_, "k.xml");
    // An expected text ending in ": " is only a beginning, so it is matched at position 0 and at
    // least two more characters must follow.
    if (c.expected.ends_with(": ")) {
      // The reader's own words follow.
      EXPECT_EQ(0u, found.rfind(c.expected, 0)) << found;
      EXPECT_GT(found.size(), c.expected.size() + 1) << found;
    } else {
      EXPECT_EQ(c.expected, found);
    }
  }
  // Nothing found: the message says where the engine gave its reason.
  hosttest::WriteText(Home("k.xml"), kGood);
  EXPECT_EQ("Set server parameter fail!\n\nThe touch engine KavrelHelper refused the change or could not save " +
                data + "/k.xml; its reason is on its standard error (the journal under systemd) and in its log.",
            host::FailureWithCause("Set server parameter fail!", data, home_, "k.xml"));
}

}  // namespace
}  // namespace host_settings_diagnosis_test
