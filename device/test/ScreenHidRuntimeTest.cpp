// A HID-opened screen whose bulk side follows: the firmware threshold, the open
// retry with its notices, and commands held in the ring until the description.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/base/RuntimeTimings.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/FakeDeviceSet.h"
#include "device/test/ScriptedScreenSupport.h"
#include "foundation/NotificationCenter.h"
#include "platform/BulkChannelScripted.h"
#include "platform/Registry.h"

namespace device_screen_hid_runtime_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr wchar_t kBulkPath[] = L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk";

class Screen : public CUsbKVScreen {
 public:
  // Closes here, while the object is still whole, so a test that leaves early through a failed
  // ASSERT also stops its screen before the fixture's fakes are torn down.
  ~Screen() override {
    UnregisterDeviceNotifications();
    Close();
  }
};

using screen_test::Eventually;

// Puts a scripted bulk channel and a fake device set behind a real screen and collects the notices
// it posts. The notification center is handed a raw `this`, so TearDown must unregister before the
// fixture is destroyed.
class ScreenHidRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto script = script_;
    bulk_ = std::make_unique<platform::ScopedDeviceBackends>(screen_test::ScriptedBulkBackends(script));
    NotificationCenter::Instance().Register(&ScreenHidRuntimeTest::OnNotice, this);
  }
  void TearDown() override {
    NotificationCenter::Instance().Unregister(&ScreenHidRuntimeTest::OnNotice, this);
    bulk_.reset();
  }

  static void OnNotice(const NotifyMessage& message, void* context) {
    auto* self = static_cast<ScreenHidRuntimeTest*>(context);
    // Other categories are dropped, so the exact lists and counts in the tests cover category 1
    // alone.
    if (message.Category() != 1) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->notices_.push_back(message.Code());
  }
  // Returns a copy made under the lock, so a test can poll it while notices still arrive.
  std::vector<int> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

  // A frame with the given version string whose next sibling carries the bulk
  // interface.
  std::shared_ptr<platform::FakeHidInterface> AddFrame(const std::wstring& version) {
    auto frame = devices_.AddFrame(0x0200, version, L"SN0001");
    // The fake set made the USB device node (1) and the HID interface's node (2).
    const uint32_t sibling = devices_.topology->AddNode(1);
    // The bulk interface hangs on a second child of node 1, beside the HID node, so the screen has
    // to find it through the shared parent.
    devices_.topology->AddInterface(platform::DeviceInterfaceClass::kBulkDriver, kBulkPath,
                                    sibling);
    return frame;
  }

  // Declared first, so the short timings are in force before the other members are built and
  // outlast them.
  device::ScopedRuntimeTimings timings_{{5, 20, 20, 40}};
  screen_test::ScopedTestHome home_{"hidruntime"};
  FakeDeviceSet devices_;
  std::shared_ptr<platform::BulkScript> script_ = std::make_shared<platform::BulkScript>();
  std::unique_ptr<platform::ScopedDeviceBackends> bulk_;
  std::mutex mutex_;
  std::vector<int> notices_;
};

TEST_F(ScreenHidRuntimeTest, FirmwareBelow0x130NeverStartsTheBulkSide) {
  auto frame = AddFrame(L"01.20.00");
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  EXPECT_FALSE(screen.IsBulkOnly());
  // The first two parts of the version are read as hex digits: "01.20.00" gives 0x0120, just under
  // the 0x0130 threshold.
  EXPECT_EQ(screen.FirmwareWord(), 0x0120);
  EXPECT_EQ(script_->OpenCount(), 0);
  const auto written = frame->Written();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0][1], 0xBC);  // 11 BC 00 at open
  EXPECT_EQ(written[0][2], 0x00);
  screen.Close();
  EXPECT_EQ(frame->OpenHandles(), 0);
}

TEST_F(ScreenHidRuntimeTest, BulkSideRetriesThenHoldsCommandsUntilTheDescription) {
  auto frame = AddFrame(L"26.01.00");
  // Two failures and then a success make the three opens expected below.
  script_->FailNextOpens(2);
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  ASSERT_TRUE(Eventually([&] { return screen.Channel().IsDataThreadRunning(); }));
  EXPECT_EQ(script_->OpenCount(), 3);
  EXPECT_EQ(screen.BulkPath(), kBulkPath);
  ASSERT_TRUE(Eventually([&] { return Notices().size() >= 3; }));
  EXPECT_EQ(Notices(), (std::vector<int>{2, 0, 0}));  // retrying; opened (text and list)
  EXPECT_EQ(screen.ProtocolLevel(), 0);  // "SN0001" has no 14th character

  // Drops what opening the screen wrote, so the checks below count just the commands from here on.
  frame->ClearWritten();
  // Longer than a 64-byte report on purpose, with 0xE9 as a marker to recognise it by when it is
  // written.
  Bytes seventy(70, 0x11);
  seventy[1] = 0xE9;
  screen.CommandRing().Push(seventy.data(), seventy.size());
  screen.QueueCommandDB(0x1234);
  script_->PushPacket(Bytes(8, 0));
  script_->PushPacket(Bytes(8, 0));
  // Two packets were queued, so a third read comes after both were taken; the empty list then
  // means the commands were held, not that the reader had yet to run.
  ASSERT_TRUE(script_->WaitForReads(3, 5000));
  EXPECT_TRUE(frame->Written().empty());  // held: no description yet

  // The description arrives (HID form); then one command goes out per read.
  Bytes record(48, 0);
  record[0] = record[1] = 0xFF;
  // 44 is the 48-byte record without its first four bytes.
  device::PutLe16(&record[2], 44);
  device::PutLe16(&record[20], 16);
  device::PutLe16(&record[22], 12);
  device::PutLe16(&record[24], 1);
  device::PutLe16(&record[26], 1);
  ASSERT_TRUE(screen.ApplyHidDescription(record.data(), record.size()));
  // Each packet lets one command out, so they are pushed singly and each write is awaited before
  // the next.
  script_->PushPacket(Bytes(8, 0));
  ASSERT_TRUE(Eventually([&] { return frame->Written().size() >= 1; }));
  script_->PushPacket(Bytes(8, 0));
  ASSERT_TRUE(Eventually([&] { return frame->Written().size() >= 2; }));
  const auto written = frame->Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0][1], 0xE9);
  EXPECT_EQ(written[0][63], 0x11);  // the first 64 bytes of the 70
  EXPECT_EQ(written[1][1], 0xDB);
  // The low byte of 0x1234 comes first. The ring keeps its order, so this command follows the 0xE9
  // one.
  EXPECT_EQ(written[1][3], 0x34);
  // The description queued the stored data read behind them (firmware 0x26 keeps a
  // stored block); it goes out with the next read.
  EXPECT_EQ(screen.CommandRing().Size(), 1u);
  script_->PushPacket(Bytes(8, 0));
  ASSERT_TRUE(Eventually([&] { return frame->Written().size() >= 3; }));
  EXPECT_EQ(frame->Written()[2][0], 0x10);
  EXPECT_EQ(frame->Written()[2][1], 0x02);
  EXPECT_EQ(screen.CommandRing().Size(), 0u);
  screen.Close();
  EXPECT_FALSE(screen.Channel().IsDeviceOpen());
}

TEST_F(ScreenHidRuntimeTest, SixtiethFailedRetryNoticesOnceAndStopEndsTheRetry) {
  auto frame = AddFrame(L"26.01.00");
  // With the device absent no open succeeds, so the retry goes on until Close.
  script_->SetPresent(false);
  // Lowers just the first timing, from 5 to 1. Declared before the screen, it is still in force
  // when the screen is destroyed.
  device::ScopedRuntimeTimings fast({1, 20, 20, 40});
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  // More than 125 opens takes the retry past its 120th failure as well, so a single code 1 below
  // shows that the notice is not repeated every 60.
  ASSERT_TRUE(Eventually([&] { return script_->OpenCount() > 125; }));
  // Close comes before the notices are read, because the two with code 3 belong to the end of the
  // retry.
  screen.Close();
  const auto notices = Notices();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), 1), 1);
  EXPECT_EQ(notices.front(), 2);
  EXPECT_EQ(std::count(notices.begin(), notices.end(), 3), 2);  // text and list
  EXPECT_EQ(std::count(notices.begin(), notices.end(), 0), 0);
}

TEST_F(ScreenHidRuntimeTest, HidDescriptionRequestIsRepeatedWithTheResetPulse) {
  auto frame = AddFrame(L"01.20.00");
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  frame->ClearWritten();
  screen.ReadProperties();
  // No description has been applied yet, so the fourth write shows the request being sent again
  // for want of an answer.
  ASSERT_TRUE(Eventually([&] { return frame->Written().size() >= 4; }));
  EXPECT_TRUE(screen.IsPropertyThreadRunning());
  Bytes record(48, 0);
  record[0] = record[1] = 0xFF;
  device::PutLe16(&record[2], 44);
  // Sets the low bytes of two little-endian words whose high bytes are already zero.
  record[24] = record[26] = 1;  // one axis a side
  ASSERT_TRUE(screen.ApplyHidDescription(record.data(), record.size()));
  // Applying the description is what ends the repeating thread; nothing else here stops it.
  ASSERT_TRUE(Eventually([&] { return !screen.IsPropertyThreadRunning(); }));
  const auto written = frame->Written();
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x11, 0xED}, {0x10, 0x01}, {0x10, 0x01}, {0x11, 0xED}};
  // Compares just the first four writes, since more repeats may have gone out before the
  // description was applied.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written[i][0], expected[i].first) << i;
    EXPECT_EQ(written[i][1], expected[i].second) << i;
  }
  EXPECT_EQ(written[0][2], 0x05);
  EXPECT_EQ(written[1][2], 0x01);  // reset pulse on, then off
  EXPECT_EQ(written[2][2], 0x00);
}

}  // namespace
}  // namespace device_screen_hid_runtime_test
