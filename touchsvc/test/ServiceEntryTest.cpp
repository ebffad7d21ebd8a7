// ServiceMain, the control handler and StopService on a fake service host.
#include <gtest/gtest.h>

#include "device/test/ScopedEnv.h"
#include "foundation/SystemServices.h"
#include "platform/Clock.h"
#include "platform/ServiceHost.h"
#include "touchsvc/ServiceEntry.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_service_entry_test {
namespace {

using platform::ServiceState;

// The service works on the fakes through raw pointers and on lambdas that capture this fixture, so
// the worker has to end before the members are destroyed. TearDown sees to that even when a test
// fails halfway and returns early.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceDependencies deps;
    deps.host = &host_;
    deps.feed = &feed_;
    deps.relay = &keeper_;
    deps.pipes = &pipes_;
    deps.open_process = processes_.Opener();
    deps.add_bulk_listener = [this](IOnlyBulkDeviceListener*) { ++listeners_; };
    deps.remove_bulk_listener = [this](IOnlyBulkDeviceListener*) { --listeners_; };
    deps.suspend_handled = [this] { suspended_.Set(); };
    deps.service_folder = folder_.path() + "/";
    // A copy stays here so that a test can change one field and hand the whole set over again
    // before it starts the service.
    deps_ = deps;
    SetServiceDependencies(deps);
  }
  void TearDown() override {
    // The stop comes before the dependencies are cleared, because a running worker still uses
    // them. After a test that has already stopped the service this call finds no worker and does
    // nothing.
    StopService();
    SetServiceDependencies({});
  }
  // The frame operations between the start and the stop.
  std::vector<std::string> OpsUntilStopped() {
    // The stop returns only after the worker has ended, so the close of its exit step is already
    // in the list taken next.
    host_.Deliver(platform::kServiceControlStop, 0);
    std::vector<std::string> ops = feed_.TakeOps();
    EXPECT_FALSE(ops.empty());
    if (!ops.empty()) ops.pop_back();  // the exit step's close
    return ops;
  }

  svctest::TempFolder folder_{"touchsvc-entry"};
  platform::FakeServiceHost host_;
  svctest::RecordingFeed feed_;
  svctest::RecordingKeeper keeper_;
  MemoryServicePipes pipes_;
  platform::FakeProcesses processes_;
  ServiceDependencies deps_;
  std::atomic<int> listeners_{0};
  // Auto-reset, so one wait uses up one suspend and a later wait needs a new one.
  platform::Event suspended_{platform::Event::Mode::kAutoReset};
};

TEST_F(EntryTest, StartReportsRunningAndAStopJoinsTheWorkerFirst) {
  ASSERT_TRUE(StartServiceForTesting());
  EXPECT_EQ(host_.RegisteredName(), "KavrelTouchSvc");
  EXPECT_EQ(host_.Reports(), (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kRunning}));
  // Without this wait the operations could be taken before the worker has opened the frame, and
  // "open" would be missing.
  ASSERT_TRUE(feed_.opened_.Wait(10000));  // the worker's start step 7
  EXPECT_EQ(feed_.TakeOps(), (std::vector<std::string>{"hidpass", "open"}));
  EXPECT_EQ(listeners_.load(), 1);
  // The worker goes on running between this read and the stop, hence the allowance of one more
  // cycle below.
  const uint64_t cycles = CurrentServiceWorker()->Cycles();
  host_.Deliver(platform::kServiceControlStop, 0);
  EXPECT_LE(CurrentServiceWorker()->Cycles(), cycles + 1);  // ended within one cycle
  // Stopped is reported only once the worker has ended: its exit steps ran.
  EXPECT_EQ(host_.Reports().back(), ServiceState::kStopped);
  // Index 2 directly follows the two reports of the start, so nothing was reported between running
  // and stop pending.
  EXPECT_EQ(host_.Reports()[2], ServiceState::kStopPending);
  EXPECT_EQ(feed_.TakeOps(), std::vector<std::string>{"close"});
  EXPECT_EQ(keeper_.stops.load(), 1);
  EXPECT_EQ(listeners_.load(), 0);
  EXPECT_FALSE(host_.DeviceNotificationRegistered());
  EXPECT_EQ(ServiceMainExitCode(), 0);
}

TEST_F(EntryTest, PowerAndDeviceEventsReachTheWorker) {
  ASSERT_TRUE(StartServiceForTesting());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  // Drops the "hidpass" and "open" of the start, so the comparison at the end begins with the
  // suspend.
  feed_.TakeOps();
  host_.Deliver(platform::kServiceControlPowerEvent, platform::kPowerEventSuspend);
  ASSERT_TRUE(suspended_.Wait(10000));
  host_.Deliver(platform::kServiceControlPowerEvent, platform::kPowerEventResumeAutomatic);
  // Waiting for each step before sending the next event fixes the order: close at the suspend,
  // open at the resume, open again for the arrival.
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  platform::ServiceDeviceEvent arrival{platform::DeviceInterfaceClass::kHid, L"hid-path"};
  host_.Deliver(platform::kServiceControlDeviceEvent, platform::kDeviceEventArrival, &arrival);
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  EXPECT_EQ(OpsUntilStopped(), (std::vector<std::string>{"close", "open", "open"}));
}

TEST_F(EntryTest, OtherPowerAndSessionEventsChangeNothing) {
  ASSERT_TRUE(StartServiceForTesting());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  feed_.TakeOps();
  for (uint32_t type : {0u, 5u, 7u, 10u}) host_.Deliver(platform::kServiceControlPowerEvent, type);
  for (uint32_t type : {2u, 3u, 4u, 6u, 7u, 8u}) host_.Deliver(platform::kServiceControlSessionChange, type);
  // Checked before the two events that do clear, so the count of 2 below comes from them alone.
  EXPECT_EQ(keeper_.clears.load(), 0);
  host_.Deliver(platform::kServiceControlSessionChange, platform::kSessionEventConsoleConnect);
  host_.Deliver(platform::kServiceControlSessionChange, platform::kSessionEventLogon);
  EXPECT_EQ(keeper_.clears.load(), 2);
  EXPECT_TRUE(OpsUntilStopped().empty());
  EXPECT_FALSE(CurrentServiceWorker()->Suspended());
}

TEST_F(EntryTest, AFailedRegistrationEndsTheServiceWithoutUninstalling) {
  host_.FailRegistration(true);
  // Captured to check as well that the failed start prints nothing.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(StartServiceForTesting());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ServiceMainExitCode(), 1);
  EXPECT_EQ(host_.Reports(), (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kStopped}));
  EXPECT_EQ(CurrentServiceWorker(), nullptr);
}

TEST_F(EntryTest, AWorkerThatCannotStartIsNeverReportedRunning) {
  deps_.fail_worker_start = true;
  // SetUp has already handed over the unchanged set, so the changed copy must replace it before
  // the start.
  SetServiceDependencies(deps_);
  EXPECT_FALSE(StartServiceForTesting());
  EXPECT_EQ(ServiceMainExitCode(), 1);
  EXPECT_EQ(host_.Reports(), (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kStopped}));
}

// A service its clients cannot reach never says it is ready, and one that loses its
// pipe for good ends with an error, so that systemd starts it afresh.
TEST_F(EntryTest, AServiceWithoutItsPipeIsNeverReadyAndEndsWithAnError) {
  pipes_.FailCreate(true);
  EXPECT_FALSE(StartServiceForTesting());
  EXPECT_EQ(ServiceMainExitCode(), 1);
  EXPECT_EQ(host_.Reports(), (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kStopped}));
  // The hooks count up and down, so zero means that no listener is left over, whether or not one
  // was added.
  EXPECT_EQ(listeners_.load(), 0);

  pipes_.FailCreate(false);
  // A failed start must leave nothing behind that blocks a second one, and the exit code goes back
  // from 1 to 0.
  ASSERT_TRUE(StartServiceForTesting());
  EXPECT_EQ(ServiceMainExitCode(), 0);
  pipes_.FailCreate(true);
  // Creation has to fail before the pipe is closed, or the worker could replace the pipe at once.
  pipes_.CloseServicePipe();
  // Fifty cycles of failed attempts; the limit only allows for a loaded machine.
  for (int waited = 0; !host_.StopRequested() && waited < 60000; waited += 10) platform::SleepMs(10);
  ASSERT_TRUE(host_.StopRequested());
  EXPECT_EQ(ServiceMainExitCode(), 1);
  // The worker only asks for the stop; the test plays the host and delivers it.
  host_.Deliver(platform::kServiceControlStop, 0);
  EXPECT_EQ(host_.Reports().back(), ServiceState::kStopped);
}

TEST_F(EntryTest, StopServiceEndsTheWorkerWithoutAStatus) {
  ASSERT_TRUE(StartServiceForTesting());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  StopService();
  // The last report is still the one from the start, since StopService tells the host nothing.
  EXPECT_EQ(host_.Reports().back(), ServiceState::kRunning);
  EXPECT_EQ(keeper_.stops.load(), 1);
  StopService();  // a second call finds no worker
  EXPECT_EQ(keeper_.stops.load(), 1);
}

TEST_F(EntryTest, OnWindows7NoRelayKeeperRuns) {
  {
    const device_test::ScopedEnv version("KAVREL_OS_VERSION", "6.1");
    // The version is reset after the variable is set, so that it is read again as 6.1. The reset
    // after the block follows the variable's return to its old value, so later tests do not see
    // Windows 7.
    ResetOsVersionForTesting();
    ASSERT_TRUE(StartServiceForTesting());
    ASSERT_TRUE(feed_.opened_.Wait(10000));
    host_.Deliver(platform::kServiceControlStop, 0);
  }
  ResetOsVersionForTesting();
  EXPECT_EQ(keeper_.note_pipes.load() + keeper_.keeps.load() + keeper_.stops.load(), 0);
}

}  // namespace
}  // namespace touchsvc_service_entry_test
