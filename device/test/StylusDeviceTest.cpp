#include "device/hid/StylusDevice.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <mutex>
#include <thread>
#include <vector>

#include "device/test/FakeDeviceSet.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Win32Error.h"

namespace device_stylus_device_test {
namespace {

class RecordingListener : public IStylusDataListener {
 public:
  explicit RecordingListener(std::vector<std::pair<int, uint8_t>>* log, int id) : log_(log), id_(id) {}
  void OnStylusData(const uint8_t* data, int length) override {
    EXPECT_EQ(length, 8);
    log_->push_back({id_, data[1]});
    if (++count_ == expected_) done_.Set();
  }
  void Expect(int n) { expected_ = n; }
  bool WaitDone() { return done_.Wait(10000); }

 private:
  std::vector<std::pair<int, uint8_t>>* log_;  // written on the reader thread only
  int id_;
  int count_ = 0;
  int expected_ = -1;
  platform::Event done_;
};

std::vector<uint8_t> Report(uint8_t n) { return {0x0B, n, 0, 0, 0, 0, 0, 0}; }

platform::HidInterfaceInfo BlePen(const std::wstring& address, const std::wstring& node) {
  platform::HidInterfaceInfo pen;
  pen.path = L"hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&018fe0_pid&7a3c#" + address +
             L"#" + node;
  pen.vendor_id = 0x8FE0;
  pen.product_id = 0x7A3C;
  return pen;
}

// Screens opened by earlier tests of this program start the process-wide manager, whose
// passes would also open the receivers of these tests' fake devices.
class StylusDevice : public ::testing::Test {
 protected:
  void SetUp() override { ShutdownStylusDevice(); }
};

TEST_F(StylusDevice, EveryListenerGetsEveryReportInRegistrationOrder) {
  FakeDeviceSet devices;
  auto receiver = devices.AddHid(0x7A3C, 0x0FE0, 0, 0, 0x8C, 0x01);
  StylusDeviceManager manager;
  std::vector<std::pair<int, uint8_t>> log;
  RecordingListener first(&log, 1), second(&log, 2);
  manager.AddListener(&first);
  manager.AddListener(&second);
  manager.AddListener(&first);  // listed once
  manager.RunPassForTesting();
  ASSERT_TRUE(manager.IsOpen());
  second.Expect(3);
  for (uint8_t n = 1; n <= 3; ++n) receiver->PushInputReport(Report(n));
  ASSERT_TRUE(second.WaitDone());
  EXPECT_EQ(log, (std::vector<std::pair<int, uint8_t>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}}));
  manager.Shutdown();
  EXPECT_FALSE(manager.IsOpen());
}

TEST_F(StylusDevice, OnlyTheFirstReceiverOpensUntilItGoes) {
  FakeDeviceSet devices;
  auto first = devices.AddHid(0x7A3C, 0x8FE0, 0, 0, 0x808C, 0x01, L"1-1");
  auto second = devices.AddHid(0x7A3C, 0x0FE0, 0, 0, 0x8C, 0x01, L"1-2");
  StylusDeviceManager manager;
  manager.RunPassForTesting();
  manager.RunPassForTesting();
  EXPECT_EQ(first->OpenHandles(), 1);
  EXPECT_EQ(second->OpenHandles(), 0);

  devices.hid->Remove(first->Info().path);  // the reader ends and drops its handle
  while (manager.IsOpen()) platform::SleepMs(1);
  manager.RunPassForTesting();
  EXPECT_EQ(second->OpenHandles(), 1);
  EXPECT_EQ(manager.OpenPathsForTesting(), std::vector<std::wstring>{second->Info().path});

  devices.hid->Remove(second->Info().path);
  manager.RunPassForTesting();
  manager.RunPassForTesting();
  EXPECT_FALSE(manager.IsOpen());
}

TEST_F(StylusDevice, BluetoothPensFollowTheListByLowerCasedPath) {
  FakeDeviceSet devices;
  auto pen = devices.hid->Add(BlePen(L"A0B1", L"hidraw40"));
  StylusDeviceManager manager;
  manager.RunPassForTesting();
  EXPECT_TRUE(manager.IsOpen());  // only a pen is open
  std::wstring lower = pen->Info().path;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(manager.OpenPathsForTesting(), std::vector<std::wstring>{lower});
  manager.RunPassForTesting();
  EXPECT_EQ(pen->OpenCount(), 1);  // kept, not reopened

  devices.hid->Remove(pen->Info().path);
  manager.RunPassForTesting();  // gone from the list: closed within one pass
  EXPECT_FALSE(manager.IsOpen());
  auto again = devices.hid->Add(BlePen(L"A0B1", L"hidraw40"));
  manager.RunPassForTesting();
  EXPECT_TRUE(manager.IsOpen());
  EXPECT_EQ(again->OpenHandles(), 1);
}

TEST_F(StylusDevice, RemovingAListenerMovesTheLastIntoItsPlace) {
  FakeDeviceSet devices;
  auto receiver = devices.AddHid(0x7A3C, 0x0FE0, 0, 0, 0x8C, 0x01);
  StylusDeviceManager manager;
  std::vector<std::pair<int, uint8_t>> log;
  RecordingListener a(&log, 1), b(&log, 2), c(&log, 3);
  manager.AddListener(&a);
  manager.AddListener(&b);
  manager.AddListener(&c);
  manager.RemoveListener(&a);
  manager.RemoveListener(&a);  // unlisted: ignored
  manager.RunPassForTesting();
  b.Expect(1);
  receiver->PushInputReport(Report(9));
  ASSERT_TRUE(b.WaitDone());
  EXPECT_EQ(log, (std::vector<std::pair<int, uint8_t>>{{3, 9}, {2, 9}}));
}

// A screen holds its output mutex and asks IsOpen while the reader waits for that
// mutex inside OnStylusData and the manager closes the receiver: all three finish.
TEST_F(StylusDevice, ClosingAReceiverNeverWaitsForAScreenAskingIsOpen) {
  FakeDeviceSet devices;
  auto receiver = devices.AddHid(0x7A3C, 0x0FE0, 0, 0, 0x8C, 0x01);
  StylusDeviceManager manager;
  std::mutex output_mutex;
  platform::Event in_listener;
  struct Screen : IStylusDataListener {
    std::mutex* output;
    platform::Event* entered;
    void OnStylusData(const uint8_t*, int) override {
      entered->Set();
      std::lock_guard lock(*output);
    }
  } screen;
  screen.output = &output_mutex;
  screen.entered = &in_listener;
  manager.AddListener(&screen);
  manager.RunPassForTesting();

  std::unique_lock output(output_mutex);
  receiver->PushInputReport(Report(1));
  ASSERT_TRUE(in_listener.Wait(10000));  // the reader now waits for the output mutex
  devices.hid->Remove(receiver->Info().path);
  std::thread pass([&] { manager.RunPassForTesting(); });  // closes and joins the reader
  const bool open = manager.IsOpen();                      // under the output mutex
  (void)open;
  output.unlock();
  pass.join();
  EXPECT_FALSE(manager.IsOpen());
}

template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    platform::SleepMs(2);
  }
  return done();
}

// The running manager looks when the watcher reports a HID interface arriving or
// going, and once a second only while a pen or receiver listed is not open; a reader
// that ends by itself gets the pass it would have waited for, one interval on.
TEST_F(StylusDevice, ManagerLooksOnDeviceEventsAndRetriesOnlyWhatItCouldNotOpen) {
  FakeDeviceSet devices;
  StylusDeviceManager manager;
  ASSERT_TRUE(manager.Start());
  const auto waits = [&](uint32_t ms) {
    return Eventually([&] { return manager.WaitingMsForTesting() == ms; });
  };
  const auto passes_after = [&](uint64_t passes) {
    return Eventually([&] { return manager.PassCountForTesting() > passes; });
  };
  const auto emit = [&](platform::DeviceEventKind kind, const std::wstring& path) {
    devices.watcher->Emit({kind, platform::DeviceInterfaceClass::kHid, path});
  };
  EXPECT_TRUE(waits(platform::kInfinite));  // nothing listed: no pass until an event

  // A pen is listed by its path alone, so it can be listed and fail to open.
  auto pen = devices.hid->Add(BlePen(L"A0B1", L"hidraw40"));
  pen->SetOpenError(platform::kErrorAccessDenied);
  uint64_t passes = manager.PassCountForTesting();
  emit(platform::DeviceEventKind::kArrival, pen->Info().path);
  EXPECT_TRUE(passes_after(passes));
  EXPECT_TRUE(waits(StylusDeviceManager::kPassIntervalMs));  // tried again every second
  EXPECT_FALSE(manager.IsOpen());

  pen->SetOpenError(0);
  EXPECT_TRUE(Eventually([&] { return manager.IsOpen(); }));  // by the pass a second on
  EXPECT_TRUE(waits(platform::kInfinite));

  // Reads fail while the pen is still listed: the pass a second on cleans it up and,
  // as it cannot be opened again, keeps trying every second.
  passes = manager.PassCountForTesting();
  pen->Unplug();
  EXPECT_TRUE(waits(StylusDeviceManager::kPassIntervalMs));
  EXPECT_EQ(manager.PassCountForTesting(), passes);  // not at once
  EXPECT_TRUE(passes_after(passes));
  EXPECT_TRUE(waits(StylusDeviceManager::kPassIntervalMs));

  // Removed: the removal event wakes a pass, which leaves nothing open and sleeps.
  devices.hid->Remove(pen->Info().path);
  passes = manager.PassCountForTesting();
  emit(platform::DeviceEventKind::kRemoval, pen->Info().path);
  EXPECT_TRUE(passes_after(passes));
  EXPECT_TRUE(waits(platform::kInfinite));
  EXPECT_TRUE(manager.OpenPathsForTesting().empty());
  manager.Shutdown();
  EXPECT_EQ(devices.watcher->SubscriberCount(), 0u);
}

TEST_F(StylusDevice, ProcessManagerStartsAndShutsDown) {
  FakeDeviceSet devices;
  StylusDeviceManager manager;
  EXPECT_TRUE(manager.Start());
  EXPECT_TRUE(manager.Start());
  manager.Shutdown();
  manager.Shutdown();
}

}  // namespace
}  // namespace device_stylus_device_test
