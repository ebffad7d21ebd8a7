// The logind session launcher's refusals that need no running logind: nothing is
// started from a relative path, in a session it never named, or as nobody's session.
#include <gtest/gtest.h>

#include "platform/SessionLauncher.h"

namespace platform_session_launcher_test {
namespace {

TEST(SessionLauncherTest, RefusesWhatItCannotStartSafely) {
  std::unique_ptr<platform::SessionLauncher> launcher = platform::CreateLogindSessionLauncher();
  int pid = 0;
  std::string error;
  EXPECT_FALSE(launcher->StartInSession(1, {"KavrelRelay", "/s"}, &pid, &error));
  EXPECT_NE(error.find("absolute"), std::string::npos) << error;
  EXPECT_FALSE(launcher->StartInSession(1, {}, &pid, &error));
  error.clear();
  EXPECT_FALSE(launcher->StartInSession(1, {"/nonexistent/KavrelRelay", "/s"}, &pid, &error));
  EXPECT_NE(error.find("cannot be run"), std::string::npos) << error;
  // /bin/true stands for a program that exists.
  EXPECT_FALSE(launcher->StartInSession(0x80000005u, {"/bin/true", "/s"}, &pid, &error));
  EXPECT_EQ(error, "no such session");
  EXPECT_FALSE(launcher->StartInSession(platform::kNoSession, {"/bin/true", "/s"}, &pid, &error));
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(launcher->SessionUser(platform::kNoSession), std::nullopt);
  EXPECT_EQ(launcher->SessionOfProcess(0), std::nullopt);
  EXPECT_EQ(launcher->SessionOfProcess(-3), std::nullopt);
}

}  // namespace
}  // namespace platform_session_launcher_test
