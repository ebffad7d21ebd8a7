/*
 * Checks the process, message box, OS version, text and display helpers against substituted
 * platform state. Scoped overrides install an alert sink or a display list until the end of their
 * block. The OS version record and the installed rotation outlive a single call, so the two
 * fixtures reset them between tests. Where log text is checked, the test starts the shared error
 * log in a temporary folder, provokes the failure, and stops the log before reading the file back.
 */
#include "foundation/SystemServices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/DisplayOrientation.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/test/TestFolder.h"
#include "platform/Displays.h"
#include "platform/System.h"

namespace foundation_system_services_test {
namespace {

using ::testing::HasSubstr;

TEST(SystemServicesTest, ExeDirectoryIsTheModuleDirectory) {
  // Compares addresses, not text: both functions have to return a reference to the same string.
  EXPECT_EQ(&GetExeDirectory(), &GetModuleDirectory());
  EXPECT_EQ(GetExeDirectory().back(), '/');
  EXPECT_TRUE(IsProcessAlive(getpid()));
  // To kill(), pid 0 means the caller's own process group, so a plain signal probe would succeed
  // on it. The answer here has to be false all the same.
  EXPECT_FALSE(IsProcessAlive(0));
}

TEST(SystemServicesTest, MessageBoxFormatShowsTheFormattedTextCutAt1023Bytes) {
  platform::RecordingAlertSink sink;
  platform::ScopedAlertSink use(sink);
  EXPECT_EQ(MessageBoxFormat("Warning", platform::AlertButtons::kOkCancel, platform::AlertIcon::kWarning,
                             "device %s failed: %d", "X1", 5),
            platform::AlertResult::kOk);
  // 3000 characters go in and 1023 come out, which with the terminating zero makes 1024 bytes.
  // Overlong text is cut and the box is still shown.
  MessageBoxFormat("Long", platform::AlertButtons::kOk, platform::AlertIcon::kNone, "%s",
                   std::string(3000, 'z').c_str());
  const auto alerts = sink.Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].caption, "Warning");
  EXPECT_EQ(alerts[0].text, "device X1 failed: 5");
  EXPECT_EQ(alerts[0].buttons, platform::AlertButtons::kOkCancel);
  EXPECT_EQ(alerts[0].icon, platform::AlertIcon::kWarning);
  EXPECT_EQ(alerts[1].text, std::string(1023, 'z'));
}

class OsVersionTest : public ::testing::Test {
 protected:
  // A record read by an earlier test in this process would otherwise answer in place of the
  // version set here.
  void SetUp() override { ResetOsVersionForTesting(); }
  // The override goes first and the record second, so that the next reader asks the real system
  // again. StopLog is repeated here because a failed ASSERT leaves the test body before its own
  // call.
  void TearDown() override {
    platform::SetOsVersionForTesting(std::nullopt);
    ResetOsVersionForTesting();
    ErrorLogImpl::Instance().StopLog();
  }
};

TEST_F(OsVersionTest, NewestSystemByDefaultAndOlderOnesOnRequest) {
  platform::SetOsVersionForTesting(std::nullopt);
  OsVersionInfo info;
  ASSERT_TRUE(GetOsVersionInfo(&info));
  EXPECT_EQ(info.os_version_info_size, 284u);
  EXPECT_EQ(info.major_version, 10u);
  EXPECT_TRUE(IsOsMajorAbove5());

  // Without this reset the first record would still answer and "5.1.2600" would not be read. Major
  // version 5 is the boundary case: it is not above 5.
  ResetOsVersionForTesting();
  platform::SetOsVersionForTesting("5.1.2600");
  ASSERT_TRUE(GetOsVersionInfo(&info));
  EXPECT_EQ(info.minor_version, 1u);
  EXPECT_EQ(info.build_number, 2600u);
  EXPECT_FALSE(IsOsMajorAbove5());
  platform::SetOsVersionForTesting("6.1");
  EXPECT_FALSE(IsOsMajorAbove5());  // the record was read once and is kept
}

TEST_F(OsVersionTest, UnreadableVersionIsLoggedKeepsTheLastAnswerAndIsTriedAgain) {
  testutil::TestFolder dir;
  ErrorLogImpl::Instance().StartLog(dir.path(), "version.log");
  // Taken while the log is running, because the file is read after StopLog.
  const std::string path = ErrorLogImpl::Instance().FilePath();

  // A failed read must not be stored. No reset stands between "garbage" and "6.2", so the second
  // call can only return true by reading again.
  platform::SetOsVersionForTesting("garbage");
  EXPECT_FALSE(IsOsMajorAbove5());  // false before any success
  platform::SetOsVersionForTesting("6.2");
  EXPECT_TRUE(IsOsMajorAbove5());  // tried again, and now remembered
  ResetOsVersionForTesting();
  platform::SetOsVersionForTesting("6.2");
  EXPECT_TRUE(IsOsMajorAbove5());
  ResetOsVersionForTesting();  // forget the record, keep nothing
  platform::SetOsVersionForTesting("bad");
  OsVersionInfo info;
  EXPECT_FALSE(GetOsVersionInfo(&info));
  ErrorLogImpl::Instance().StopLog();
  // This is a substring match, so one such line is enough, whichever failed read wrote it.
  EXPECT_THAT(testutil::ReadFile(path), HasSubstr("[1]:[ERROR]:[1]:\tfail to get version:22\n"));
}

TEST(SystemServicesTest, DisplayRectsOfConfiguredDisplays) {
  // Each entry is left, top, width, height and orientation. The second display spans 1920 to 1920
  // + 1280 = 3200 across and -100 to -100 + 1024 = 924 down; a negative top is valid. Note that
  // GetDisplayRect takes its outputs in the order left, right, top, bottom.
  platform::ConfiguredDisplays two({{0, 0, 1920, 1080, 0}, {1920, -100, 1280, 1024, 1}});
  platform::ScopedDisplaysOverride use(two);
  int l = -1, r = -1, t = -1, b = -1;
  EXPECT_EQ(GetDisplayRect(1, l, r, t, b), 1);
  EXPECT_EQ(l, 1920);
  EXPECT_EQ(r, 3200);
  EXPECT_EQ(t, -100);
  EXPECT_EQ(b, 924);
  EXPECT_EQ(GetDisplayRect(2, l, r, t, b), 0);  // past the last: outputs left alone
  EXPECT_EQ(GetDisplayRect(-1, l, r, t, b), 0);
  EXPECT_EQ(l, 1920);
  EXPECT_EQ(b, 924);
}

TEST(SystemServicesTest, TextConversionAndCaseWork) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "a\xC3\xA9";  // 6000 characters, 9000 bytes
  // The narrow side is UTF-8 in spite of the function names: the two bytes C3 A9 become one wide
  // character, and the way back must restore the same bytes.
  const std::wstring wide = AnsiToWide(long_text);
  EXPECT_EQ(wide.size(), 6000u);
  EXPECT_EQ(WideToAnsi(wide), long_text);

  EXPECT_EQ(ToLowerA("ABC xyz \xC3\x84"), "abc xyz \xC3\x84");  // UTF-8 bytes untouched
  // The wide version also lowers letters outside ASCII, here a Latin and a Cyrillic one, unlike
  // the narrow version above.
  EXPECT_EQ(ToLowerW(L"ABC \u00C4\u0414"), L"abc \u00E4\u0434");

  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  };
  const Case cases[] = {{L"HID#Vid_1234", L"hid#vid_1234", 0}, {L"abc", L"ABD", -1}, {L"abcd", L"ABC", 1},
                        {L"", L"", 0},                         {L"_", L"A", -1} /* lowered: 0x5F < 0x61 */,      {L"\u00C4", L"\u00E4", 0}};
  for (const Case& c : cases) {
    const int r = CompareNoCaseW(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only the sign is promised and not its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(SystemServicesTest, RegexMatchesTheWholeText) {
  EXPECT_TRUE(RegexMatchW(L"usb#vid_2a4b&pid_0001", L"usb#vid_[0-9a-f]{4}&pid_[0-9a-f]{4}"));
  // One extra leading character is enough to fail; a search instead of a full match would accept
  // this text.
  EXPECT_FALSE(RegexMatchW(L"xusb#vid_2a4b&pid_0001", L"usb#vid_[0-9a-f]{4}&pid_[0-9a-f]{4}"));
  EXPECT_TRUE(RegexMatchW(L"", L".*"));
  // The unclosed bracket makes the pattern invalid. That has to come back as no match, not as an
  // exception.
  EXPECT_FALSE(RegexMatchW(L"anything", L"([unclosed"));
}

class OrientationTest : public ::testing::Test {
 protected:
  // An installed rotation stays in force after the test that set it, and would turn the points of
  // the next one.
  void TearDown() override { ResetDisplayOrientationForTesting(); }
};

TEST_F(OrientationTest, RotationsUndoEachOtherOnASquareSpace) {
  struct Point {
    double x, y;
  };
  for (Point p : {Point{0, 0}, Point{100, 200}, Point{32768, 1}, Point{12345.5, 30000}}) {
    double x = p.x, y = p.y;
    // Orientation 1 maps (x, y) to (32768 - y, x), so (100, 200) becomes (32568, 100). Orientation
    // 3 maps (x, y) to (y, 32768 - x) and leads back to (100, 200). Orientation 2 subtracts both
    // coordinates from 32768 and is its own inverse.
    RotateForOrientation1(x, y, 32768, 32768);
    if (p.x == 100) {
      EXPECT_EQ(x, 32568);
      EXPECT_EQ(y, 100);
    }
    RotateForOrientation3(x, y, 32768, 32768);
    EXPECT_EQ(x, p.x);
    EXPECT_EQ(y, p.y);
    RotateForOrientation2(x, y, 32768, 32768);
    RotateForOrientation2(x, y, 32768, 32768);
    EXPECT_EQ(x, p.x);
    EXPECT_EQ(y, p.y);
  }
}

TEST_F(OrientationTest, FlagClearKeepsMetricsButInstallsNoRotation) {
  platform::ConfiguredDisplays rotated({{0, 0, 1080, 1920, 1}});
  platform::ScopedDisplaysOverride use(rotated);
  // The display reports orientation 1, but with the flag clear the call returns 0 and the touch
  // point below stays as it is. The metrics are filled in regardless.
  EXPECT_EQ(GetDisplayOrientation(false), 0);
  const ScreenMetrics m = GetScreenMetrics();
  EXPECT_EQ(m.width, 1080);
  EXPECT_EQ(m.height, 1920);
  // The factors are touch units per pixel on a 32768-unit axis, about 30.34 across and 17.07 down.
  EXPECT_DOUBLE_EQ(m.factor_x, 32768.0 / 1080);
  EXPECT_DOUBLE_EQ(m.factor_y, 32768.0 / 1920);
  double x = 100, y = 200;
  RotateTouchToDisplay(x, y, 32768, 32768);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 200);
}

TEST_F(OrientationTest, FlagSetInstallsTheRotationsOfEachOrientation) {
  struct Case {
    int orientation;
    double x, y;  // (100, 200) taken from touch to display
  };
  // Worked from (100, 200): orientation 1 gives (32768 - 200, 100), orientation 2 gives (32768 -
  // 100, 32768 - 200), and orientation 3 gives (200, 32768 - 100).
  const Case cases[] = {{0, 100, 200}, {1, 32568, 100}, {2, 32668, 32568}, {3, 200, 32668}};
  for (const Case& c : cases) {
    platform::ConfiguredDisplays display({{0, 0, 1920, 1080, c.orientation}});
    platform::ScopedDisplaysOverride use(display);
    EXPECT_EQ(GetDisplayOrientation(true), c.orientation);
    double x = 100, y = 200;
    RotateTouchToDisplay(x, y, 32768, 32768);
    EXPECT_EQ(x, c.x) << c.orientation;
    EXPECT_EQ(y, c.y) << c.orientation;
    // The reverse call must apply the inverse of what was installed: orientation 3 undoes 1 and
    // the other way round, while 0 and 2 undo themselves.
    RotateDisplayToTouch(x, y, 32768, 32768);
    EXPECT_EQ(x, 100) << c.orientation;
    EXPECT_EQ(y, 200) << c.orientation;
  }
}

TEST_F(OrientationTest, NoDisplayIsLoggedAndKeepsTheRotations) {
  testutil::TestFolder dir;
  ErrorLogImpl::Instance().StartLog(dir.path(), "orientation.log");
  const std::string path = ErrorLogImpl::Instance().FilePath();
  {
    // Installs the 180-degree rotation. The block ends this override before the empty display list
    // is put in place.
    platform::ConfiguredDisplays rotated({{0, 0, 1920, 1080, 2}});
    platform::ScopedDisplaysOverride use(rotated);
    ASSERT_EQ(GetDisplayOrientation(true), 2);
  }
  platform::ConfiguredDisplays none({});
  platform::ScopedDisplaysOverride use(none);
  int orientation = -1;
  EXPECT_FALSE(QueryDisplayOrientation(&orientation));
  EXPECT_EQ(orientation, -1);
  // A return of 0 therefore does not prove an upright display: it is also the failure value, and
  // the earlier rotation stays in force.
  EXPECT_EQ(GetDisplayOrientation(true), 0);
  EXPECT_EQ(GetScreenMetrics().factor_x, 0);  // no size, no division by zero
  double x = 100, y = 200;
  RotateTouchToDisplay(x, y, 32768, 32768);
  EXPECT_EQ(x, 32668);  // still the 180-degree rotation
  ErrorLogImpl::Instance().StopLog();
  const std::string text = testutil::ReadFile(path);
  EXPECT_THAT(text, HasSubstr("[1]:[ERROR]:[1]:EnumDisplaySettings fail:No such device\n"));
  EXPECT_THAT(text, HasSubstr("[1]:[ERROR]:[1]:GetDisplayOrientation fail:No such device\n"));
}

}  // namespace
}  // namespace foundation_system_services_test
