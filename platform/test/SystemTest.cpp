/*
 * Checks answers about the machine: whether a pid is alive, which OS version is reported, which
 * locale names apply and which displays exist. Apart from the pid test, these come from
 * environment variables or from overrides set in code, so the tests clear what they inherit, set
 * one source at a time and clean up at the end.
 */
#include "platform/System.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Displays.h"

namespace platform_system_test {
namespace {

TEST(SystemTest, PidIsAliveUntilItEndsEvenBeforeItIsReaped) {
  EXPECT_TRUE(platform::IsPidAlive(getpid()));
  EXPECT_FALSE(platform::IsPidAlive(0));
  EXPECT_FALSE(platform::IsPidAlive(-1));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    // The child must drop its copy of the write end, or its read would never see end of file after
    // the parent closes the other one.
    close(pipe_fds[1]);
    (void)!read(pipe_fds[0], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  close(pipe_fds[0]);
  EXPECT_TRUE(platform::IsPidAlive(child));
  close(pipe_fds[1]);
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie. Its pid still exists then, and kill(pid, 0) would
  // succeed, so IsPidAlive has to look further than that.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  EXPECT_FALSE(platform::IsPidAlive(child));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(platform::IsPidAlive(child));
}

TEST(SystemTest, ReportedVersionIsTheNewestUnlessASettingAsks) {
  platform::SetOsVersionForTesting(std::nullopt);
  unsetenv("KAVREL_OS_VERSION");
  auto v = platform::ReportedOsVersion();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  struct Case {
    const char* text;
    bool ok;
    uint32_t major, minor, build;
  };
  // The build may be left out and reads as 0, as in "5.1", but the minor number may not. Trailing
  // text spoils the whole value.
  const Case cases[] = {{"6.1.7601", true, 6, 1, 7601}, {"5.1", true, 5, 1, 0},
                        {"6", false, 0, 0, 0},           {"6.1x", false, 0, 0, 0},
                        {"win7", false, 0, 0, 0}};
  for (const Case& c : cases) {
    platform::SetOsVersionForTesting(c.text);
    v = platform::ReportedOsVersion();
    // A malformed setting gives no version at all instead of falling back to the default.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v->major, c.major);
      EXPECT_EQ(v->minor, c.minor);
      EXPECT_EQ(v->build, c.build);
    }
  }
  platform::SetOsVersionForTesting(std::nullopt);
  // The variable counts once the override is back to nullopt.
  setenv("KAVREL_OS_VERSION", "6.0", 1);
  EXPECT_EQ(platform::ReportedOsVersion()->major, 6u);
  unsetenv("KAVREL_OS_VERSION");
}

TEST(SystemTest, LocaleNamesComeFromTheUsualVariables) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
  EXPECT_EQ(platform::SystemLocaleName(), "C");
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(platform::SystemLocaleName(), "zh_CN");
  EXPECT_EQ(platform::UiLanguageName(), "zh_CN");
  // LANGUAGE is a list whose first entry wins, and it changes the interface language but not the
  // locale.
  setenv("LANGUAGE", "en_US:zh_CN", 1);  // interface in English
  EXPECT_EQ(platform::SystemLocaleName(), "zh_CN");
  EXPECT_EQ(platform::UiLanguageName(), "en_US");
  // LC_ALL outranks LANG, and "@euro" is cut off just as ".UTF-8" was.
  setenv("LC_ALL", "de_DE@euro", 1);
  EXPECT_EQ(platform::SystemLocaleName(), "de_DE");
  EXPECT_EQ(platform::LanguageIdOf("zh_CN"), 2052u);
  EXPECT_EQ(platform::LanguageIdOf("en_US"), 1033u);
  // A name without a known id gives 0.
  EXPECT_EQ(platform::LanguageIdOf("zh_TW"), 0u);
  for (const char* name : {"LC_ALL", "LANG", "LANGUAGE"}) unsetenv(name);
}

TEST(DisplaysTest, ConfiguredListParsesOrIsIgnoredWhole) {
  using platform::DisplayInfo;
  // An entry reads width x height + x + y, then an optional @ number that defaults to 0. The
  // second one gives x 1920 and y -24, so a minus may follow the plus, and a space may follow the
  // comma.
  auto list = platform::ParseDisplayList("1920x1080+0+0, 1280x1024+1920+-24@1");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<DisplayInfo>{{0, 0, 1920, 1080, 0}, {1920, -24, 1280, 1024, 1}}));
  for (const char* bad : {"", "1920x1080", "1920x1080+0+0@4", "0x1080+0+0", "-5x10+0+0", "1920x1080+0+0,",
                          "1920x1080+0+0@1x"})
    EXPECT_FALSE(platform::ParseDisplayList(bad)) << bad;

  unsetenv("KAVREL_DISPLAYS");
  EXPECT_EQ(platform::PrimaryDisplay(), (DisplayInfo{0, 0, 1920, 1080, 0}));
  setenv("KAVREL_DISPLAYS", "800x600+10+20@2", 1);
  EXPECT_EQ(platform::PrimaryDisplay(), (DisplayInfo{10, 20, 800, 600, 2}));
  setenv("KAVREL_DISPLAYS", "garbage", 1);
  EXPECT_EQ(platform::PrimaryDisplay(), (DisplayInfo{0, 0, 1920, 1080, 0}));
  unsetenv("KAVREL_DISPLAYS");

  // An override with an empty list means no display, whereas an unset or unreadable variable means
  // the 1920x1080 default.
  platform::ConfiguredDisplays none({});
  platform::ScopedDisplaysOverride use(none);
  EXPECT_FALSE(platform::PrimaryDisplay());
}

}  // namespace
}  // namespace platform_system_test
