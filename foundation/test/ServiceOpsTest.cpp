// Stopping a service with its dependents, on a scripted service control and a fake clock.
#include <gtest/gtest.h>

#include "foundation/ServiceOps.h"
#include "platform/Clock.h"
#include "platform/ServiceControl.h"

namespace {

using platform::ServiceState;
constexpr ServiceState kStopped = ServiceState::kStopped;
constexpr ServiceState kRunning = ServiceState::kRunning;
constexpr ServiceState kStopPending = ServiceState::kStopPending;

class StopTest : public ::testing::Test {
 protected:
  ServiceStopWaits Waits() {
    ServiceStopWaits waits;
    waits.clock = &clock_;
    waits.sleep = [this](uint32_t ms) {
      sleeps_.push_back(ms);
      clock_.Advance(ms);
    };
    return waits;
  }
  platform::FakeClock clock_;
  platform::FakeServiceControl control_;
  std::vector<uint32_t> sleeps_;
};

TEST(ServiceUnitNameTest, SuiteNamesAndPlainWords) {
  EXPECT_EQ(ServiceUnitName("KavrelTouchSvc"), "kavrel-touchsvc.service");
  EXPECT_EQ(ServiceUnitName("JYKavrelTouchSvc"), "JYKavrelTouchSvc.service");
  EXPECT_EQ(ServiceUnitName("cups"), "cups.service");
  for (const char* bad : {"", "../x", "a b", "a/b", ".hidden", "x;y"}) EXPECT_EQ(ServiceUnitName(bad), "") << bad;
}

TEST_F(StopTest, AStoppedServiceIsLeftAlone) {
  control_.Script("a.service", {kStopped});
  EXPECT_TRUE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_TRUE(control_.Stops().empty());
}

TEST_F(StopTest, DependentsStopFirstThenTheService) {
  control_.Script("a.service", {kRunning, kRunning, kStopPending, kStopped});
  control_.SetDependents("a.service", {"d1.service", "d2.service"});
  control_.Script("d1.service", {kRunning, kStopped});
  control_.Script("d2.service", {kStopped});
  EXPECT_TRUE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_EQ(control_.Stops(), (std::vector<std::string>{"d1.service", "d2.service", "a.service"}));
  // Waits of the wait hint (1000 ms) between the polls.
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{1000, 1000, 1000}));
}

TEST_F(StopTest, APendingStopIsAwaitedWithATenthOfTheHintClamped) {
  control_.Script("a.service", {kStopPending, kStopPending, kStopped}, 50000);
  EXPECT_TRUE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_TRUE(control_.Stops().empty());
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{5000, 5000}));
}

TEST_F(StopTest, GivesUpAfterThirtySeconds) {
  control_.Script("pending.service", {kStopPending});
  EXPECT_FALSE(StopServiceAndDependents(control_, "pending.service", Waits()));
  control_.Script("stuck.service", {kRunning});
  EXPECT_FALSE(StopServiceAndDependents(control_, "stuck.service", Waits()));
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"stuck.service"});
}

TEST_F(StopTest, FailedQueriesAndStopsFail) {
  control_.Script("a.service", {kRunning});
  control_.FailStops(true);
  EXPECT_FALSE(StopServiceAndDependents(control_, "a.service", Waits()));
  control_.FailStops(false);
  control_.FailQueries(true);
  EXPECT_FALSE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_FALSE(DoStopSvc("a", control_, Waits()));
}

TEST_F(StopTest, DoStopSvcStopsTheNamedService) {
  control_.Script("kavrel-touchsvc.service", {kRunning, kStopped});
  EXPECT_TRUE(DoStopSvc("KavrelTouchSvc", control_, Waits()));
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_FALSE(DoStopSvc("no such/name", control_, Waits()));
}

}  // namespace
