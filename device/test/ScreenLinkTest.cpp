// The bulk side of a HID-opened screen coming and going: the link check of a hung
// read, and the bulk interface's arrival and removal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "device/base/RuntimeTimings.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/FakeDeviceSet.h"
#include "device/test/ScriptedScreenSupport.h"
#include "platform/BulkChannelScripted.h"
#include "platform/Registry.h"

namespace device_screen_link_test {
namespace {

// Opens a screen through a fake HID frame and lets it pick up a scripted bulk interface placed
// beside that frame. The fixture installs the scripted backends before each test, and the frame
// and its bulk interface must be registered before the screen opens. From then on the tests steer
// the script or call the arrival and removal handlers, and judge the outcome by read results, open
// counts and whether the data thread runs. Read results can come from another thread, so they are
// kept under a mutex and polled.
constexpr wchar_t kBulkPath[] = L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk";

class Screen : public CUsbKVScreen {
 public:
  // Closing here, not in the base destructor, stops the reads while the mutex, the vector and this
  // override still exist.
  ~Screen() override {
    UnregisterDeviceNotifications();
    Close();
  }
  void OnBulkReadResult(bool ok, const uint8_t*, int, int error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A good read is stored as 0, so one list shows both successes and error codes in order.
    results_.push_back(ok ? 0 : error);
  }
  std::vector<int> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> results_;
};

using screen_test::Eventually;

class ScreenLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto script = script_;
    bulk_ = std::make_unique<platform::ScopedDeviceBackends>(screen_test::ScriptedBulkBackends(script));
  }
  void TearDown() override {
    // Each test's screen is a local and already gone here, so the backends outlive it.
    bulk_.reset();
  }

  std::shared_ptr<platform::FakeHidInterface> AddFrame(const std::wstring& version) {
    auto frame = devices_.AddFrame(0x0200, version, L"SN0001");
    // The fake set made the USB device node (1) and the HID interface's node (2).
    devices_.topology->AddInterface(platform::DeviceInterfaceClass::kBulkDriver, kBulkPath,
                                    devices_.topology->AddNode(1));
    return frame;
  }

  device::ScopedRuntimeTimings timings_{{5, 20, 20, 40}};
  screen_test::ScopedTestHome home_{"link"};
  FakeDeviceSet devices_;
  std::shared_ptr<platform::BulkScript> script_ = std::make_shared<platform::BulkScript>();
  std::unique_ptr<platform::ScopedDeviceBackends> bulk_;
};

TEST_F(ScreenLinkTest, HungReadIsCancelledAndReportedAsLinkDead) {
  auto frame = AddFrame(L"31.05.27");
  // Set before opening, so the very first read hangs and no success precedes the errors.
  script_->HangNextRead();
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  ASSERT_TRUE(Eventually([&] { return screen.Results().size() >= 2; }));
  // The exact match also rules out a 0: the aborted read (995) comes first, then 30, and nothing
  // else.
  EXPECT_EQ(screen.Results(), (std::vector<int>{995, 30}));
  EXPECT_GE(script_->CancelCount(), 1);
  ASSERT_TRUE(Eventually([&] { return !screen.Channel().IsDataThreadRunning(); }));
  EXPECT_FALSE(screen.ChannelRunning());
}

TEST_F(ScreenLinkTest, BulkInterfaceArrivalAndRemoval) {
  auto frame = AddFrame(L"26.01.00");
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  ASSERT_TRUE(Eventually([&] { return screen.Channel().IsDataThreadRunning(); }));
  // Counted once the channel is up, so any later difference is a reopen.
  const int opens = script_->OpenCount();
  screen.OnBulkInterfaceArrival(kBulkPath);  // its own path: "already open!"
  EXPECT_EQ(script_->OpenCount(), opens);
  screen.OnBulkInterfaceRemoval(L"usb#vid_7a3c&pid_0001&mi_01#9-9#bulk");  // not ours
  EXPECT_TRUE(screen.Channel().IsDataThreadRunning());
  screen.OnBulkInterfaceArrival(L"USB#VID_7A3C&PID_0001&MI_01#1-1#BULK");  // ours in capitals
  EXPECT_EQ(script_->OpenCount(), opens);
  // A prefix or empty match would wrongly stop the channel here.
  for (const wchar_t* other : {L"usb#vid_7a3c&pid_0001&mi_01#1-", L""}) {  // a cut path, no path
    screen.OnBulkInterfaceRemoval(other);
    EXPECT_TRUE(screen.Channel().IsDataThreadRunning());
  }
  screen.OnBulkInterfaceRemoval(L"USB#VID_7A3C&PID_0001&MI_01#1-1#BULK");
  // Checked without polling: the removal call must have ended the thread before it returns.
  EXPECT_FALSE(screen.Channel().IsDataThreadRunning());
  EXPECT_TRUE(screen.BulkPath().empty());
  screen.OnBulkInterfaceArrival(kBulkPath);  // back again: reopened
  EXPECT_EQ(script_->OpenCount(), opens + 1);
  EXPECT_EQ(screen.BulkPath(), kBulkPath);
  ASSERT_TRUE(Eventually([&] { return screen.Channel().IsDataThreadRunning(); }));
}

}  // namespace
}  // namespace device_screen_link_test
