// Stopping a service with its dependents, on a scripted service control and a fake clock.
#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/ServiceOps.h"
#include "platform/Clock.h"
#include "platform/ServiceControl.h"

namespace foundation_service_ops_test {
namespace {

using platform::ServiceState;
constexpr ServiceState kStopped = ServiceState::kStopped;
constexpr ServiceState kRunning = ServiceState::kRunning;
constexpr ServiceState kStopPending = ServiceState::kStopPending;
constexpr ServiceState kStartPending = ServiceState::kStartPending;
constexpr ServiceState kPaused = ServiceState::kPaused;

// Time here is only what the code under test sleeps: each sleep is recorded and moves the fake
// clock on, so a thirty-second limit passes at once.
class StopTest : public ::testing::Test {
 protected:
  // The result points at clock_ and captures this, so it must not be used after the fixture is
  // gone.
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
  // A name of the suite becomes lower case with a hyphen after the prefix. The second name has the
  // same word further in, not at its start, and keeps its spelling.
  EXPECT_EQ(ServiceUnitName("KavrelTouchSvc"), "kavrel-touchsvc.service");
  EXPECT_EQ(ServiceUnitName("JYKavrelTouchSvc"), "JYKavrelTouchSvc.service");
  EXPECT_EQ(ServiceUnitName("cups"), "cups.service");
  // An empty result is the refusal. Slashes, blanks, semicolons and a leading dot are turned down,
  // so a name cannot reach another path or carry a second word.
  for (const char* bad : {"", "../x", "a b", "a/b", ".hidden", "x;y"}) EXPECT_EQ(ServiceUnitName(bad), "") << bad;
}

TEST_F(StopTest, AStoppedServiceIsLeftAlone) {
  // The script lists the states the service reports one after another; a list of one stands for a
  // service that stays in that state.
  control_.Script("a.service", {kStopped});
  EXPECT_TRUE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_TRUE(control_.Stops().empty());
}

TEST_F(StopTest, DependentsStopFirstThenTheService) {
  // The first kRunning answers the check before anything is stopped; the other three states are
  // seen once the stop has been asked for.
  control_.Script("a.service", {kRunning, kRunning, kStopPending, kStopped});
  control_.SetDependents("a.service", {"d1.service", "d2.service"});
  control_.Script("d1.service", {kRunning, kStopped});
  control_.Script("d2.service", {kStopped});
  EXPECT_TRUE(StopServiceAndDependents(control_, "a.service", Waits()));
  // d2 is in the list although its script says stopped: dependents are asked to stop without the
  // check that spares the named service.
  EXPECT_EQ(control_.Stops(), (std::vector<std::string>{"d1.service", "d2.service", "a.service"}));
  // Waits of the wait hint (1000 ms) between the polls.
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{1000, 1000, 1000}));
}

TEST_F(StopTest, APendingStopIsAwaitedWithATenthOfTheHintClamped) {
  control_.Script("a.service", {kStopPending, kStopPending, kStopped}, 50000);
  EXPECT_TRUE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_TRUE(control_.Stops().empty());
  // 50000 / 10 = 5000 ms, once for each kStopPending. The stop was already under way, so none is
  // asked for.
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{5000, 5000}));
}

TEST_F(StopTest, GivesUpAfterThirtySeconds) {
  control_.Script("pending.service", {kStopPending});
  EXPECT_FALSE(StopServiceAndDependents(control_, "pending.service", Waits()));
  // The clock is not set back after the first call, yet this stop is still asked for, so time used
  // up by an earlier call does not count against it. pending.service was only waited for and does
  // not appear among the stops.
  control_.Script("stuck.service", {kRunning});
  EXPECT_FALSE(StopServiceAndDependents(control_, "stuck.service", Waits()));
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"stuck.service"});
}

TEST_F(StopTest, FailedQueriesAndStopsFail) {
  control_.Script("a.service", {kRunning});
  control_.FailStops(true);
  EXPECT_FALSE(StopServiceAndDependents(control_, "a.service", Waits()));
  // Stops work again here, so the next two failures can only come from the queries.
  control_.FailStops(false);
  control_.FailQueries(true);
  EXPECT_FALSE(StopServiceAndDependents(control_, "a.service", Waits()));
  EXPECT_FALSE(DoStopSvc("a", control_, Waits()));
}

TEST_F(StopTest, DoStopSvcStopsTheNamedService) {
  control_.Script("kavrel-touchsvc.service", {kRunning, kStopped});
  EXPECT_TRUE(DoStopSvc("KavrelTouchSvc", control_, Waits()));
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"kavrel-touchsvc.service"});
  // The blank and the slash leave this name without a unit name, so the call fails whatever the
  // service control would say.
  EXPECT_FALSE(DoStopSvc("no such/name", control_, Waits()));
}

TEST_F(StopTest, AFailedStopLeavesItsReasonInErrno) {
  control_.Script("a.service", {kRunning});
  control_.FailStops(true);
  // Cleared first, so that EPERM must come from this call and not from something earlier.
  errno = 0;
  EXPECT_FALSE(DoStopSvc("a", control_, Waits()));
  EXPECT_EQ(errno, EPERM);
}

// One scripted start: the states and hint go in, and the result, whether a start was asked for,
// and the exact waits are expected back.
struct StartCase {
  const char* label;
  std::vector<ServiceState> states;
  uint32_t wait_hint_ms;
  bool started;                // the result
  bool asked;                  // a start was asked for
  std::vector<uint32_t> sleeps;
};

// Derives from StopTest to get its fake clock, control and recorded sleeps; the second base adds
// the parameter.
class StartTest : public StopTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, StartsAStoppedServiceAndWaitsWhileItIsPending) {
  const StartCase& c = GetParam();
  control_.Script("a.service", c.states, c.wait_hint_ms);
  // The pending notice goes to standard output, so it is captured and compared whole. It must
  // appear exactly when a start was asked for.
  testing::internal::CaptureStdout();
  EXPECT_EQ(StartServiceAndWait(control_, "a.service", Waits()), c.started);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.asked ? "Service start pending...\n" : "");
  EXPECT_EQ(control_.Starts().size(), c.asked ? 1u : 0u);
  EXPECT_EQ(sleeps_, c.sleeps);
}

// Running, starting and paused services count as started, with no request and no wait. In
// StopPendingFirst one wait is for the old stop and one for the new start. With a 1000 ms hint the
// timeouts take two waits: after the first, 1000 ms have passed, which is not yet longer than the
// hint; after the second, 2000 ms have.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartTest,
    ::testing::Values(
        StartCase{"Stopped", {kStopped, kRunning}, 1000, true, true, {}},
        StartCase{"AlreadyRunning", {kRunning}, 1000, true, false, {}},
        StartCase{"AlreadyStarting", {kStartPending}, 1000, true, false, {}},
        StartCase{"Paused", {kPaused}, 1000, true, false, {}},
        // A tenth of the wait hint, at least 1000 ms, while pending.
        StartCase{"SlowStart", {kStopped, kStartPending, kStartPending, kRunning}, 30000, true, true, {3000, 3000}},
        StartCase{"StopPendingFirst", {kStopPending, kStopped, kStartPending, kRunning}, 1000, true, true,
                  {1000, 1000}},
        // Pending longer than the wait hint: given up.
        StartCase{"StartTimesOut", {kStopped, kStartPending}, 1000, false, true, {1000, 1000}},
        StartCase{"StopPendingTimesOut", {kStopPending}, 1000, false, false, {1000, 1000}},
        StartCase{"StoppedAgain", {kStopped, kStartPending, kStopped}, 1000, false, true, {1000}}),
    [](const auto& info) { return info.param.label; });

TEST_F(StopTest, DoStartSvcStartsTheNamedServiceAndReportsFailures) {
  control_.Script("kavrel-touchsvc.service", {kStopped, kRunning});
  // Keeps the notices out of the test output; the captured text is fetched further down only to
  // end the capture.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(DoStartSvc("KavrelTouchSvc", control_, Waits()));
  EXPECT_FALSE(DoStartSvc("no such/name", control_, Waits()));
  control_.FailQueries(true);
  errno = 0;
  EXPECT_FALSE(DoStartSvc("KavrelTouchSvc", control_, Waits()));
  EXPECT_EQ(errno, EIO);
  testing::internal::GetCapturedStdout();
  // Three calls were made but only the first got as far as a start.
  EXPECT_EQ(control_.Starts(), std::vector<std::string>{"kavrel-touchsvc.service"});

  platform::ServiceStatus status;
  int error = 0;
  // Queries are still set to fail, yet the error is ENOENT and not EIO: the name is checked before
  // the service control is asked.
  EXPECT_FALSE(QueryServiceState("a b", control_, &status, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(QueryServiceState("KavrelTouchSvc", control_, &status, &error));
  EXPECT_EQ(error, EIO);
  control_.FailQueries(false);
  // A paused service is a state to report, not an error.
  control_.Script("kavrel-touchsvc.service", {kPaused});
  EXPECT_TRUE(QueryServiceState("KavrelTouchSvc", control_, &status, &error));
  EXPECT_EQ(status.state, kPaused);
}

}  // namespace
}  // namespace foundation_service_ops_test
