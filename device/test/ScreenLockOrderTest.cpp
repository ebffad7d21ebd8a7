// The screen's locks under load: descriptions that arrive (HID or bulk) while the
// bulk threads decode and correct frames, and maximum-light answers that rewrite the
// light tables meanwhile. A lock-order fault hangs, so the HID case runs in a child
// process that an alarm ends; the races are what a ThreadSanitizer build of these
// tests reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/base/RuntimeTimings.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/BulkDescriptionBlock.h"
#include "device/test/FakeDeviceSet.h"
#include "device/test/FrameDataTestSupport.h"
#include "device/test/ScriptedScreenSupport.h"
#include "platform/BulkChannelScripted.h"

namespace device_screen_lock_order_test {
namespace {

using Bytes = std::vector<uint8_t>;
using screen_test::Eventually;

constexpr wchar_t kSiblingBulkPath[] = L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk";
constexpr wchar_t kBulkOnlyPath[] = L"usb#vid_7a3c&pid_0011#4-1#bulk";
constexpr int kLx = 16, kLy = 12;  // one axis a side
// How long a case may take before the child counts as hung.
constexpr unsigned kHangSeconds = 30;

// Counts what reaches the parser side: descriptions and decoded frames.
class CountingScreen : public CUsbKVScreen {
 public:
  ~CountingScreen() override {
    UnregisterDeviceNotifications();
    Close();
  }
  void OnHardwareProperties(const DeviceProperties& properties) override {
    CUsbKVScreen::OnHardwareProperties(properties);
    descriptions.fetch_add(1);
  }
  void OnAxisReport(const uint8_t* data, int length) override {
    CUsbKVScreen::OnAxisReport(data, length);
    // Reads the light table a slot may read.
    light_sum.fetch_add(Lights().Current()[0]);
    frames.fetch_add(1);
  }
  std::atomic<int> descriptions{0};
  std::atomic<int> frames{0};
  std::atomic<unsigned> light_sum{0};
};

Bytes Packet(uint32_t kind, const Bytes& body) {
  Bytes p(4);
  device::PutLe32(p.data(), kind);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// A 0x11223344 frame of the test geometry, every beam at `level`.
Bytes MeasurementFrame(uint8_t level) {
  const size_t header = kLx + kLy + 12;
  Bytes f(header + 2 * kLx + 2 * kLy - kLx - kLy, level);
  device::PutLe32(f.data(), 0x11223344);
  std::fill(f.begin() + 4, f.begin() + header, 0);
  return f;
}

// The HID description record (FF FF form) of the test geometry as one stream report.
Bytes HidDescriptionReport() {
  Bytes record(48, 0);
  record[0] = record[1] = 0xFF;
  device::PutLe16(&record[2], 44);
  device::PutLe16(&record[20], kLx);
  device::PutLe16(&record[22], kLy);
  device::PutLe16(&record[24], 1);
  device::PutLe16(&record[26], 1);
  device::PutLe16(&record[28], 8);
  device::PutLe16(&record[30], 8);
  Bytes decoded = {0xFF, static_cast<uint8_t>(record.size()), 0};
  decoded.insert(decoded.end(), record.begin(), record.end());
  return frame_data_test::Report03(decoded);
}

// The 540-byte description packet of a bulk-only frame (type 0x26).
Bytes BulkDescriptionPacket() {
  Bytes b = descriptiontest::BulkDescriptionBlock(kLx, kLy, 1, 1, 26, 100);
  b[401] = 1;
  std::memcpy(&b[440], "LOCKORDER001", 12);
  Bytes p = Packet(0x434F4E46, {0x02, 0x01, 0x01, 0x00});
  p.insert(p.end(), b.begin(), b.end());
  return p;
}

// Keeps the scripted bulk channel supplied with measurement frames (and, when asked,
// a maximum-light answer between them) until stopped.
class FrameFeeder {
 public:
  FrameFeeder(std::shared_ptr<platform::BulkScript> script, bool with_max_light)
      : script_(std::move(script)), with_max_light_(with_max_light) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameFeeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void Run() {
    int n = 0;
    while (!stop_.load()) {
      if (!script_->QueueEmpty()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      script_->PushPacket(MeasurementFrame(static_cast<uint8_t>(150 + n % 50)));
      if (with_max_light_ && ++n % 4 == 0) {
        script_->PushPacket(Packet(0xAABBCCDD, Bytes(2 * kLx + 2 * kLy, static_cast<uint8_t>(n))));
      }
    }
  }
  std::shared_ptr<platform::BulkScript> script_;
  const bool with_max_light_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ScreenLockOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(
        screen_test::ScriptedBulkBackends(script_));
  }
  void TearDown() override { backends_.reset(); }

  device::ScopedRuntimeTimings timings_{{5, 20, 20, 40}};
  screen_test::ScopedTestHome home_{"lockorder"};
  std::shared_ptr<platform::BulkScript> script_ = std::make_shared<platform::BulkScript>();
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
};

// A HID frame (firmware 26.01) whose bulk side decodes frames on the processing
// thread while the HID reader applies description after description. Exits 0 when
// every description was applied and frames went on being decoded after the last.
int RunHidDescriptionsDuringFrames(std::shared_ptr<platform::BulkScript> script) {
  FakeDeviceSet devices;
  auto frame = devices.AddFrame(0x0200, L"26.01.00", L"SN0001");
  const uint32_t sibling = devices.topology->AddNode(1);
  devices.topology->AddInterface(platform::DeviceInterfaceClass::kBulkDriver, kSiblingBulkPath,
                                 sibling);
  CountingScreen screen;
  if (screen.Open(frame->Info().path) != 0) return 2;
  if (!Eventually([&] { return screen.Channel().IsDataThreadRunning(); })) return 3;
  frame->PushInputReport(HidDescriptionReport());
  if (!Eventually([&] { return screen.PropertiesValid(); })) return 4;
  {
    FrameFeeder feeder(script, false);
    if (!Eventually([&] { return screen.frames.load() > 0; })) return 5;
    constexpr int kDescriptions = 40;
    for (int i = 0; i < kDescriptions; ++i) {
      const int seen = screen.frames.load();
      frame->PushInputReport(HidDescriptionReport());
      if (!Eventually([&] { return screen.descriptions.load() >= i + 2; })) return 6;
      if (!Eventually([&] { return screen.frames.load() > seen; })) return 7;
    }
  }
  screen.Close();
  return 0;
}

TEST_F(ScreenLockOrderTest, HidDescriptionsWhileBulkFramesAreDecodedNeverHang) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A hang (two threads waiting for each other's lock) is ended by the alarm and
  // fails the case as a child killed by SIGALRM. The child ends through exit, so that
  // a ThreadSanitizer build fails it for a race too.
  EXPECT_EXIT(
      {
        alarm(kHangSeconds);
        const int code = RunHidDescriptionsDuringFrames(script_);
        home_.Remove();
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

// A bulk-only frame asked for its description again after it has started (as a
// second request at open did): the description is applied on the data thread while
// the processing thread decodes frames on the geometry and light tables, and
// maximum-light answers rewrite the light tables between frames.
TEST_F(ScreenLockOrderTest, BulkDescriptionAgainWhileFramesAreDecodedAndLightsChange) {
  CountingScreen screen;
  ASSERT_EQ(screen.Open(kBulkOnlyPath), 0);
  script_->PushPacket(BulkDescriptionPacket());
  ASSERT_TRUE(Eventually([&] { return screen.PropertiesValid() && screen.DescriptionReceived(); }));
  {
    FrameFeeder feeder(script_, true);
    ASSERT_TRUE(Eventually([&] { return screen.frames.load() > 0; }));
    for (int i = 0; i < 10; ++i) {
      const int seen = screen.frames.load();
      screen.ClearDescriptionReceived();  // what a new request does
      script_->PushPacket(BulkDescriptionPacket());
      ASSERT_TRUE(Eventually([&] { return screen.descriptions.load() >= i + 2; }));
      ASSERT_TRUE(Eventually([&] { return screen.frames.load() > seen; }));
    }
  }
  EXPECT_EQ(screen.SerialText(), L"LOCKORDER001");
  EXPECT_EQ(screen.Properties().x_led_count, kLx);
  screen.Close();
}

}  // namespace
}  // namespace device_screen_lock_order_test
