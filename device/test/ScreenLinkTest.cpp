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

#include "device/BulkDataChannel.h"
#include "device/RuntimeTimings.h"
#include "device/UsbKVScreen.h"
#include "device/test/FakeDeviceSet.h"
#include "platform/BulkChannelScripted.h"
#include "platform/Registry.h"

namespace {

constexpr wchar_t kBulkPath[] = L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk";

class Screen : public CUsbKVScreen {
 public:
  ~Screen() override {
    UnregisterDeviceNotifications();
    Close();
  }
  void OnBulkReadResult(bool ok, const uint8_t*, int, int error) override {
    std::lock_guard<std::mutex> lock(mutex_);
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

template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class ScreenLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("kavrel-link-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    setenv("KAVREL_HOME", home_.c_str(), 1);
    platform::SetRegistryFolderForTesting((home_ / "registry").string());
    auto script = script_;
    bulk_ = std::make_unique<platform::ScopedDeviceBackends>(platform::DeviceBackendSet{
        nullptr, nullptr, nullptr,
        [script](const std::wstring& path, uint32_t* error) -> std::shared_ptr<platform::BulkChannel> {
          auto channel = std::make_shared<platform::ScriptedBulkChannel>(script);
          const int result = channel->Open(path);
          if (error) *error = static_cast<uint32_t>(result);
          if (result != 0) return nullptr;
          return channel;
        }});
  }
  void TearDown() override {
    bulk_.reset();
    platform::SetRegistryFolderForTesting("");
    unsetenv("KAVREL_HOME");
    std::filesystem::remove_all(home_);
  }

  std::shared_ptr<platform::FakeHidInterface> AddFrame(const std::wstring& version) {
    auto frame = devices_.AddFrame(0x0200, version, L"SN0001");
    // The fake set made the USB device node (1) and the HID interface's node (2).
    devices_.topology->AddInterface(platform::DeviceInterfaceClass::kBulkDriver, kBulkPath,
                                    devices_.topology->AddNode(1));
    return frame;
  }

  device::ScopedRuntimeTimings timings_{{5, 20, 20, 40}};
  std::filesystem::path home_;
  FakeDeviceSet devices_;
  std::shared_ptr<platform::BulkScript> script_ = std::make_shared<platform::BulkScript>();
  std::unique_ptr<platform::ScopedDeviceBackends> bulk_;
};

TEST_F(ScreenLinkTest, HungReadIsCancelledAndReportedAsLinkDead) {
  auto frame = AddFrame(L"31.05.27");
  script_->HangNextRead();
  Screen screen;
  ASSERT_EQ(screen.Open(frame->Info().path), 0);
  ASSERT_TRUE(Eventually([&] { return screen.Results().size() >= 2; }));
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
  const int opens = script_->OpenCount();
  screen.OnBulkInterfaceArrival(kBulkPath);  // its own path: "already open!"
  EXPECT_EQ(script_->OpenCount(), opens);
  screen.OnBulkInterfaceRemoval(L"usb#vid_7a3c&pid_0001&mi_01#9-9#bulk");  // not ours
  EXPECT_TRUE(screen.Channel().IsDataThreadRunning());
  screen.OnBulkInterfaceRemoval(kBulkPath);
  EXPECT_FALSE(screen.Channel().IsDataThreadRunning());
  EXPECT_TRUE(screen.BulkPath().empty());
  screen.OnBulkInterfaceArrival(kBulkPath);  // back again: reopened
  EXPECT_EQ(script_->OpenCount(), opens + 1);
  EXPECT_EQ(screen.BulkPath(), kBulkPath);
  ASSERT_TRUE(Eventually([&] { return screen.Channel().IsDataThreadRunning(); }));
}

}  // namespace
