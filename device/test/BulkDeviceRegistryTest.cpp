// The bulk device registry on the simulated bulk-only frame: arrival with the
// identity its description gives, removal within a pass, a forced fresh look, the
// replay for a late listener, and the registry's own thread as the enumeration's
// bulk lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/hid/DeviceEnumeration.h"
#include "device/hid/StylusDevice.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "device/test/FakeDeviceSet.h"
#include "device/test/ScriptedScreenSupport.h"
#include "platform/DeviceBackends.h"
#include "platform/Event.h"
#include "platform/Win32Error.h"
#include "platform/simframe/SimBackends.h"

namespace device_bulk_device_registry_test {
namespace {

// Events as "+path" (arrived) and "-path" (removed), in order.
class RecordingListener : public IOnlyBulkDeviceListener {
 public:
  explicit RecordingListener(BulkDeviceRegistry* registry = nullptr) : registry_(registry) {}
  void OnBulkDeviceArrived(const std::wstring& path) override {
    // A listener may ask for the identity from inside its notification.
    if (registry_ != nullptr) known_at_arrival_ = registry_->GetIdentity(path, nullptr);
    Add(L"+" + path);
  }
  void OnBulkDeviceRemoved(const std::wstring& path) override { Add(L"-" + path); }
  std::vector<std::wstring> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool known_at_arrival_ = false;

 private:
  void Add(std::wstring event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  BulkDeviceRegistry* registry_;
  std::mutex mutex_;
  std::vector<std::wstring> events_;
};

// A registry with one listener added, both on the heap as in every test here: each
// test's locks are new to ThreadSanitizer. The listener goes first, as a local declared
// after the registry would.
struct RegistryWithListener {
  RegistryWithListener() { registry->AddListener(listener.get()); }
  std::unique_ptr<BulkDeviceRegistry> registry = std::make_unique<BulkDeviceRegistry>();
  std::unique_ptr<RecordingListener> listener = std::make_unique<RecordingListener>();
};

class BulkDeviceRegistryTest : public ::testing::Test {
 protected:
  BulkDeviceRegistryTest()
      : home_("bulkregistry"), frame_(MakeFrame()), backends_(simframe::MakeSimBackends(frame_)) {}

  std::shared_ptr<simframe::SimFrame> MakeFrame() {
    simframe::Scene scene;
    EXPECT_TRUE(simframe::LoadScene("idle", &scene, nullptr));
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    options.loop = true;
    return std::make_shared<simframe::SimFrame>(std::move(scene), options);
  }
  const std::wstring& Path() const { return frame_->Identity().bulk; }

  // Runs passes on this thread until `done` holds (the probe's own threads read the
  // description meanwhile).
  template <typename F>
  bool PassUntil(BulkDeviceRegistry& registry, F done) {
    return screen_test::Eventually([&] {
      registry.RunPassForTesting();
      return done();
    });
  }

  screen_test::ScopedTestHome home_;
  platform::FakeClock clock_;
  std::shared_ptr<simframe::SimFrame> frame_;
  platform::ScopedDeviceBackends backends_;
};

TEST_F(BulkDeviceRegistryTest, FrameArrivesOnceWithItsIdentityAndGoesWithinAPass) {
  // On the heap, as the listeners: each test's locks are new to ThreadSanitizer.
  auto owned_registry = std::make_unique<BulkDeviceRegistry>();
  BulkDeviceRegistry& registry = *owned_registry;
  auto owned_listener = std::make_unique<RecordingListener>(&registry);
  RecordingListener& listener = *owned_listener;
  registry.AddListener(&listener);
  registry.AddListener(&listener);  // listed once
  ASSERT_TRUE(PassUntil(registry, [&] { return !listener.Events().empty(); }));
  for (int i = 0; i < 3; ++i) registry.RunPassForTesting();
  EXPECT_EQ(listener.Events(), std::vector<std::wstring>{L"+" + Path()});
  EXPECT_TRUE(listener.known_at_arrival_);
  EXPECT_TRUE(registry.ProbePathsForTesting().empty());  // the probe is closed

  BulkDeviceIdentity identity;
  ASSERT_TRUE(registry.GetIdentity(Path(), &identity));
  EXPECT_EQ(identity.path, Path());
  EXPECT_EQ(identity.serial, "KSIMB00000001");
  EXPECT_EQ(identity.firmware_word, 0x2220);
  EXPECT_EQ(identity.build_word, 0x0005);
  // Paths differing only in letter case are the same frame.
  std::wstring upper = Path();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  ASSERT_NE(upper, Path());
  EXPECT_TRUE(registry.GetIdentity(upper, nullptr));
  std::vector<std::wstring> paths;
  registry.ListPaths(&paths);
  EXPECT_EQ(paths, std::vector<std::wstring>{Path()});

  frame_->Unplug();
  registry.RunPassForTesting();
  EXPECT_EQ(listener.Events(), (std::vector<std::wstring>{L"+" + Path(), L"-" + Path()}));
  registry.ListPaths(&paths);
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(registry.GetIdentity(Path(), nullptr));
  registry.RemoveListener(&listener);
}

TEST_F(BulkDeviceRegistryTest, RequestCheckGivesRemovalThenAFreshArrival) {
  RegistryWithListener owned;
  BulkDeviceRegistry& registry = *owned.registry;
  RecordingListener& listener = *owned.listener;
  ASSERT_TRUE(PassUntil(registry, [&] { return listener.Events().size() == 1; }));
  registry.RequestCheck(Path());
  registry.RequestCheck(L"usb#vid_7a3c&pid_0011#never-seen");  // unknown: still announced
  ASSERT_TRUE(PassUntil(registry, [&] { return listener.Events().size() == 4; }));
  for (int i = 0; i < 3; ++i) registry.RunPassForTesting();
  EXPECT_EQ(listener.Events(),
            (std::vector<std::wstring>{L"+" + Path(), L"-" + Path(),
                                       L"-usb#vid_7a3c&pid_0011#never-seen", L"+" + Path()}));
  EXPECT_TRUE(registry.GetIdentity(Path(), nullptr));
}

TEST_F(BulkDeviceRegistryTest, LateListenerGetsKnownFramesOnceAndRemovedListenerNothing) {
  // On the heap, as the listeners: each test's locks are new to ThreadSanitizer.
  auto owned_registry = std::make_unique<BulkDeviceRegistry>();
  BulkDeviceRegistry& registry = *owned_registry;
  auto owned_early = std::make_unique<RecordingListener>();
  auto owned_late = std::make_unique<RecordingListener>();
  RecordingListener& early = *owned_early;
  RecordingListener& late = *owned_late;
  registry.AddListener(&early);
  ASSERT_TRUE(PassUntil(registry, [&] { return early.Events().size() == 1; }));
  registry.AddListener(&late);  // replayed at once, on this thread
  EXPECT_EQ(late.Events(), std::vector<std::wstring>{L"+" + Path()});
  for (int i = 0; i < 3; ++i) registry.RunPassForTesting();
  EXPECT_EQ(late.Events().size(), 1u);
  registry.RemoveListener(&early);
  registry.RemoveListener(&early);  // not listed: ignored
  frame_->Unplug();
  registry.RunPassForTesting();
  EXPECT_EQ(early.Events().size(), 1u);
  EXPECT_EQ(late.Events(), (std::vector<std::wstring>{L"+" + Path(), L"-" + Path()}));
}

// The thread: arrival without any pass by hand, the enumeration asks the registry
// while it runs, and Stop empties everything and removes the lookup.
TEST_F(BulkDeviceRegistryTest, RunningRegistryIsTheEnumerationsBulkLookupUntilStopped) {
  RegistryWithListener owned;
  BulkDeviceRegistry& registry = *owned.registry;
  RecordingListener& listener = *owned.listener;
  ASSERT_TRUE(registry.Start());
  EXPECT_TRUE(registry.Start());  // already running
  ASSERT_TRUE(screen_test::Eventually([&] { return listener.Events().size() == 1; }));
  std::wstring serial;
  uint16_t firmware = 0;
  EXPECT_TRUE(device::GetBulkDeviceIdentity(Path(), &serial, &firmware, nullptr));
  EXPECT_EQ(serial, L"KSIMB00000001");
  EXPECT_EQ(firmware, 0x2220);
  device::DeviceList list;
  EXPECT_EQ(device::AppendBulkDevices(&list), 1);
  EXPECT_EQ(list.front().path, Path());

  // A screen's request through the enumeration's hook reaches the registry that is
  // the lookup: it forgets the path and finds the frame again.
  device::RequestBulkDeviceCheck(Path());
  ASSERT_TRUE(screen_test::Eventually([&] { return listener.Events().size() == 3; }));
  EXPECT_EQ(listener.Events()[1], L"-" + Path());

  registry.Stop();
  EXPECT_FALSE(registry.IsRunning());
  EXPECT_FALSE(device::GetBulkDeviceIdentity(Path(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(registry.GetIdentity(Path(), nullptr));
  device::RequestBulkDeviceCheck(Path());  // no lookup any more: nothing queued
  frame_->Unplug();  // no listener is told any more
  EXPECT_EQ(listener.Events().size(), 3u);
}

// The running registry sleeps while nothing can change unseen: the frame's unplug and
// plug reach it as device events, each followed by a pass that announces it.
TEST_F(BulkDeviceRegistryTest, RunningRegistryNoticesUnplugAndPlugWithoutAPeriodicPass) {
  RegistryWithListener owned;
  BulkDeviceRegistry& registry = *owned.registry;
  RecordingListener& listener = *owned.listener;
  ASSERT_TRUE(registry.Start());
  const auto sleeps = [&] { return registry.WaitingMsForTesting() == platform::kInfinite; };
  ASSERT_TRUE(screen_test::Eventually([&] { return listener.Events().size() == 1 && sleeps(); }));

  uint64_t passes = registry.PassCountForTesting();
  frame_->Unplug();
  ASSERT_TRUE(screen_test::Eventually([&] { return listener.Events().size() == 2 && sleeps(); }));
  EXPECT_EQ(listener.Events()[1], L"-" + Path());
  EXPECT_GT(registry.PassCountForTesting(), passes);

  passes = registry.PassCountForTesting();
  frame_->Plug();  // probed again: passes every interval until its description is in
  ASSERT_TRUE(screen_test::Eventually([&] { return listener.Events().size() == 3 && sleeps(); }));
  EXPECT_EQ(listener.Events()[2], L"+" + Path());
  EXPECT_GT(registry.PassCountForTesting(), passes);
  registry.Stop();
}

// Through fake back ends: which state leaves the thread waiting for a device event
// only, and which keeps a pass every interval.
TEST(BulkDeviceRegistryWakeTest, PassesEveryIntervalOnlyWhileSomethingCanChangeUnseen) {
  FakeDeviceSet devices;
  // Every probe's open fails: the frame stays present but unknown.
  platform::ScopedDeviceBackends no_channel(
      {nullptr, nullptr, nullptr, [](const std::wstring&, uint32_t* error) {
         if (error) *error = platform::kErrorFileNotFound;
         return std::shared_ptr<platform::BulkChannel>();
       }});
  const std::wstring path = L"usb#vid_7a3c&pid_0011#1-4#bulk";
  const platform::UsbDeviceInfo frame{L"usb\\vid_7a3c&pid_0011\\1-4", {path}};
  auto registry = std::make_unique<BulkDeviceRegistry>();
  ASSERT_TRUE(registry->Start());
  const auto waits = [&](uint32_t ms) {
    return screen_test::Eventually([&] { return registry->WaitingMsForTesting() == ms; });
  };
  EXPECT_TRUE(waits(platform::kInfinite));  // nothing present: no pass until an event

  struct Step {
    const char* what;
    std::optional<std::vector<platform::UsbDeviceInfo>> listed;
    platform::DeviceEventKind kind;
    uint32_t wait_after;
  };
  const Step steps[] = {
      {"frame arrives, its open fails", std::vector{frame}, platform::DeviceEventKind::kArrival,
       BulkDeviceRegistry::kPassIntervalMs},
      {"frame removed", std::vector<platform::UsbDeviceInfo>{}, platform::DeviceEventKind::kRemoval,
       platform::kInfinite},
      {"listing fails", std::nullopt, platform::DeviceEventKind::kArrival,
       BulkDeviceRegistry::kPassIntervalMs},
      {"listing works again", std::vector<platform::UsbDeviceInfo>{},
       platform::DeviceEventKind::kRemoval, platform::kInfinite},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const uint64_t passes = registry->PassCountForTesting();
    devices.topology->SetUsbDevices(step.listed);
    devices.watcher->Emit({step.kind, platform::DeviceInterfaceClass::kBulkDevice, path});
    EXPECT_TRUE(screen_test::Eventually([&] { return registry->PassCountForTesting() > passes; }));
    EXPECT_TRUE(waits(step.wait_after));
  }
  // A request wakes it too.
  const uint64_t passes = registry->PassCountForTesting();
  registry->RequestCheck(path);
  EXPECT_TRUE(screen_test::Eventually([&] { return registry->PassCountForTesting() > passes; }));
  registry->Stop();
  // A probe's screen starts the process's stylus manager on first use, which then
  // subscribes to this watcher for HID events: stopped, so only the registry's
  // subscription is looked at.
  ShutdownStylusDevice();
  EXPECT_EQ(devices.watcher->SubscriberCount(), 0u);

  // Without a watcher to wake it the registry keeps listing every interval.
  devices.watcher->SetStartError(platform::kErrorAccessDenied);
  devices.watcher->Stop();
  ASSERT_TRUE(registry->Start());
  EXPECT_TRUE(waits(BulkDeviceRegistry::kPassIntervalMs));
  registry->Stop();
}

TEST(BulkDeviceRegistryProcessTest, ProcessRegistryIsOneAndStartsOnlyWhenAsked) {
  BulkDeviceRegistry& registry = GetBulkDeviceRegistry();
  EXPECT_EQ(&registry, &GetBulkDeviceRegistry());
  EXPECT_FALSE(registry.IsRunning());
  device::RequestBulkDeviceCheck(L"usb#vid_7a3c&pid_0011#x");  // not running: nothing queued
  registry.ResetForTesting();
  EXPECT_FALSE(registry.IsRunning());
  // Making the registry started the process's stylus manager, whose first pass reads
  // the environment at once: stopped here, so the next test's fixture may set its
  // folders without a thread reading them.
  ShutdownStylusDevice();
}

// Left running, the process's registry is stopped at exit before static destruction:
// a handler registered before the registry was made runs after its stop and finds
// it stopped, and the child exits cleanly (the sanitizers would abort it otherwise).
TEST(BulkDeviceRegistryProcessTest, RunningProcessRegistryIsStoppedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          if (GetBulkDeviceRegistry().IsRunning()) std::_Exit(4);
        });
        screen_test::ScopedTestHome home("bulkregistry-exit");
        platform::FakeClock clock;
        simframe::Scene scene;
        simframe::LoadScene("idle", &scene, nullptr);
        simframe::SimFrameOptions options;
        options.pacing = simframe::Pacing::kStepped;
        options.clock = &clock;
        options.loop = true;
        auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
        platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
        RecordingListener listener;
        GetBulkDeviceRegistry().AddListener(&listener);
        GetBulkDeviceRegistry().Start();
        const bool arrived = screen_test::Eventually([&] { return !listener.Events().empty(); });
        std::error_code ignored;  // exit runs no destructor of this scope
        std::filesystem::remove_all(home.path(), ignored);
        std::exit(arrived ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace device_bulk_device_registry_test
