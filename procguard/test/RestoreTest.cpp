// Restores in a process that did not run the terminate: what the registry says is
// started, and what it may not say.
#include <gtest/gtest.h>

#include "procguard/ProcGuardCalls.h"
#include "procguard/test/GuardRig.h"

namespace procguard_restore_test {
namespace {

using guardtest::Rig;
using JYProcGuard::Brand;
using platform::ServiceState;

// Where the remembered program lies: nowhere, in the guard's program folder, or in a folder the
// settings do not list.
enum class Path { kNone, kProgramFolder, kElsewhere };

struct RestoreCase {
  const char* label;
  Path path;
  const char* flag;  // nullptr: no value
  // "(none)" is expected when the flag was never written: a restore with nothing to do must not
  // create one.
  const char* flag_after;
  bool result;
  bool service_started;
  bool program_started;
};

class FreshRestoreTest : public ::testing::TestWithParam<RestoreCase> {};

// The registry is filled by hand, as if an earlier process had run the terminate. The path and the
// flag are judged separately, and the result is false only when the remembered path is refused.
TEST_P(FreshRestoreTest, TheRegistryDecidesWhatIsStarted) {
  const RestoreCase& c = GetParam();
  Rig rig;
  std::string host;
  if (c.path == Path::kProgramFolder) host = rig.Copy("KavrelHost", rig.bin());
  if (c.path == Path::kElsewhere) host = rig.Copy("KavrelHost", rig.other());
  if (!host.empty()) Rig::WriteValue("restore_app_path_0", host);
  if (c.flag) Rig::WriteValue("restore_service_0", c.flag);
  // The first answer is for the query before the start, the second for the query that confirms it.
  rig.control().Script("kavrel-touchsvc.service", {ServiceState::kStopped, ServiceState::kRunning});
  rig.Guard();
  EXPECT_FALSE(JYProcGuard::IsHostTerminated());  // the registry's path is not this process's

  EXPECT_EQ(JYProcGuard::RestoreBrand(Brand::kJY), c.result);

  EXPECT_EQ(rig.control().Starts().size(), c.service_started ? 1u : 0u);
  if (c.program_started) {
    // The program starts on its own time, so its id is waited for before its path and log line are
    // read.
    const int pid = rig.WaitStartedByGuard();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::ProcessExePath(pid), host);
    EXPECT_EQ(rig.log().Lines().back(), Rig::Unique("KavrelHost") + " start /s");
  } else {
    for (const std::string& line : rig.log().Lines()) EXPECT_EQ(line.find(Rig::Unique("KavrelHost")), std::string::npos);
  }
  // The path is cleared even when it was refused, so a later restore does not try it again.
  EXPECT_EQ(Rig::ReadValue("restore_app_path_0"), "");
  EXPECT_EQ(Rig::ReadValue("restore_service_0"), c.flag_after);
  if (c.path == Path::kElsewhere) {
    EXPECT_EQ(JYProcGuard::JYProcGuardImpl::Instance().Status(),
              "\t[AdviceHint:\nKavrelHost:[" + host + "] restore fail.\nYou can start it manually.\n]\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreshRestoreTest,
    ::testing::Values(RestoreCase{"PathAndFlag", Path::kProgramFolder, "TRUE", "false", true, true, true},
                      RestoreCase{"NothingRemembered", Path::kNone, nullptr, "(none)", true, false, false},
                      RestoreCase{"FlagFalse", Path::kNone, "false", "false", true, false, false},
                      // Only "true" (in any case) sets the flag; another text is left alone.
                      RestoreCase{"PathOutsideTheProgramFolder", Path::kElsewhere, "yes", "yes", false, false, false}),
    [](const auto& info) { return info.param.label; });

// A missing value leaves the caller's string as it was, so a default set beforehand survives. A
// value of 2000 bytes comes back as its first 1023, without an error.
TEST(RestoreTest, RememberedValuesAreReadUpToTheirFirst1023Bytes) {
  Rig rig;
  auto& guard = rig.Guard();
  std::string out = "unchanged";
  guard.ReadRestoreValue("restore_app_path_1", out);
  EXPECT_EQ(out, "unchanged");
  Rig::WriteValue("restore_app_path_1", std::string(2000, 'a'));
  guard.ReadRestoreValue("restore_app_path_1", out);
  EXPECT_EQ(out, std::string(1023, 'a'));
}

TEST(RestoreTest, StatusTextsAreBounded) {
  Rig rig;
  auto& guard = rig.Guard();
  const std::string long_text(5000, 'x');
  guard.SetStatus("%s", long_text.c_str());
  EXPECT_EQ(guard.Status(), std::string(4095, 'x'));
  // The advice replaces the earlier status. Its text is cut to 1023 characters before the frame
  // goes round it, so the closing bracket is kept however long the text is.
  guard.SetAdviceHint("%s", long_text.c_str());
  EXPECT_EQ(guard.Status(), "\t[AdviceHint:\n" + std::string(1023, 'x') + "]\n");
}

}  // namespace
}  // namespace procguard_restore_test
