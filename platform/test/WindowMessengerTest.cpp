// The window messenger: the Linux back end sends nothing and says so once; the
// recording messenger keeps what the gesture code asks for.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/FakeWindowMessenger.h"
#include "platform/InputSender.h"
#include "platform/WindowMessenger.h"

namespace platform {
namespace platform_window_messenger_test {
namespace {

// Guards g_log, which CaptureLog may fill from whichever thread logs.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CaptureLog(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(text);
}

TEST(WindowMessengerTest, LinuxBackEndFailsEveryCallAndLogsOnce) {
  SetInputLogHook(&CaptureLog);
  WindowMessenger& m = PlatformWindowMessenger();
  // Values other than zero, so that the checks below would notice a failed ScreenToClient that
  // cleared or changed its coordinates.
  int32_t x = 10, y = 20;
  EXPECT_FALSE(m.SendWithTimeout(0x100, 16, 0, 0, 400));
  EXPECT_FALSE(m.PostToAllWindows(16, 0, 0));
  EXPECT_FALSE(m.ShowWindow(0x100, false));
  EXPECT_FALSE(m.ScreenToClient(0x100, x, y));
  EXPECT_FALSE(m.IsShiftDown());
  EXPECT_FALSE(m.IsCtrlDown());
  // The hook is removed before the log is locked below: CaptureLog takes the same mutex, which is
  // not recursive.
  SetInputLogHook(nullptr);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  std::lock_guard lock(g_log_mutex);
  // Once per process: an earlier test of this program may have had the line already.
  EXPECT_LE(g_log.size(), 1u);
  for (const std::string& line : g_log) EXPECT_EQ(line, "window messages not available on this platform\n");
}

TEST(WindowMessengerTest, OverrideAndRecordingMessenger) {
  RecordingWindowMessenger fake;
  {
    // The override lasts for this block only; the check after it expects the platform messenger
    // back.
    ScopedWindowMessengerOverride use(fake);
    EXPECT_EQ(&CurrentWindowMessenger(), &fake);
    fake.SetClientOrigin(0x200, 100, 50);
    fake.SetModifiers(true, false);
    int32_t x = 130, y = 70;
    // The client origin is subtracted in place: 130 - 100 = 30 and 70 - 50 = 20. Window 0x300 was
    // given no origin, so the same call fails for it.
    EXPECT_TRUE(CurrentWindowMessenger().ScreenToClient(0x200, x, y));
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 20);
    EXPECT_FALSE(CurrentWindowMessenger().ScreenToClient(0x300, x, y));
    EXPECT_TRUE(CurrentWindowMessenger().IsShiftDown());
    EXPECT_FALSE(CurrentWindowMessenger().IsCtrlDown());
    // Affects only SendWithTimeout; posting and hiding still succeed.
    fake.SetSendResult(false);
    EXPECT_FALSE(CurrentWindowMessenger().SendWithTimeout(0x200, 0x201, 1, 0x00140030, 400));
    EXPECT_TRUE(CurrentWindowMessenger().PostToAllWindows(0x112, 0xF060, 0));
    EXPECT_TRUE(CurrentWindowMessenger().ShowWindow(0x200, false));
  }
  EXPECT_EQ(&CurrentWindowMessenger(), &PlatformWindowMessenger());
  using C = RecordingWindowMessenger::Call;
  // Entries come in call order. The failed send is recorded too, while coordinate and modifier
  // queries leave no entry.
  const std::vector<RecordingWindowMessenger::Entry> expected = {
      {C::kSend, 0x200, 0x201, 1, 0x00140030, 400},
      {C::kPostToAll, kNoWindow, 0x112, 0xF060, 0, 0},
      {C::kHide, 0x200, 0, 0, 0, 0},
  };
  EXPECT_EQ(fake.Entries(), expected);
}

}  // namespace
}  // namespace platform_window_messenger_test
}  // namespace platform
