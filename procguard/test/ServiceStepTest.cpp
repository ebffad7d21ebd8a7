// The service steps: the version gate, the claim on the service's pipes, stopping the
// brand's services and starting them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/SystemServices.h"
#include "platform/System.h"
#include "procguard/test/GuardRig.h"

namespace procguard_service_step_test {
namespace {

using guardtest::Rig;
using JYProcGuard::Brand;
using platform::ServiceState;

// Pretends an OS version for as long as the object lives. The destructor removes the override, so
// a test that fails halfway does not pass its version on to the next one.
class OsVersionScope {
 public:
  explicit OsVersionScope(const char* text) { Set(text); }
  ~OsVersionScope() { Set(nullptr); }

 private:
  // Null becomes nullopt, which clears the override. The reset has to follow each change, on entry
  // and on exit alike.
  static void Set(const char* text) {
    platform::SetOsVersionForTesting(text ? std::optional<std::string>(text) : std::nullopt);
    ResetOsVersionForTesting();
  }
};

struct GateCase {
  const char* version;
  bool passes;
};

class VersionGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(VersionGateTest, BeforeVersion61NothingIsClaimedStoppedOrFlagged) {
  const GateCase& c = GetParam();
  // Declared before the rig, so it is destroyed after it: the rig is set up and torn down under
  // the pretended version.
  OsVersionScope version(c.version);
  Rig rig;
  rig.StartService();
  rig.control().Script("kavrel-touchsvc.service", {ServiceState::kRunning, ServiceState::kRunning, ServiceState::kStopped});
  auto& guard = rig.Guard();
  rig.log().Clear();
  // A closed gate is still a success; callers cannot tell from the result that nothing was done.
  EXPECT_TRUE(guard.StopJYServices());
  EXPECT_EQ(guard.HasLink(Brand::kJY), c.passes);
  EXPECT_EQ(guard.ServiceFlag(Brand::kJY), c.passes);
  EXPECT_EQ(rig.control().Stops(), c.passes ? std::vector<std::string>{"kavrel-touchsvc.service"}
                                            : std::vector<std::string>{});
  EXPECT_EQ(Rig::ReadValue("restore_service_0"), c.passes ? "true" : "(no key)");
  const auto lines = rig.log().Lines();
  // The emptiness check comes first because front() on an empty vector is undefined, and a closed
  // gate may leave no lines at all.
  EXPECT_EQ(!lines.empty() && lines.front() == "service closedevice " + std::to_string(getpid()), c.passes);
}

// 6.0 and 6.1 sit on either side of the limit. 10.0 catches a comparison as text, where "10.0"
// would sort before "6.1".
INSTANTIATE_TEST_SUITE_P(Versions, VersionGateTest,
                         ::testing::Values(GateCase{"6.0", false}, GateCase{"5.2", false}, GateCase{"6.1", true},
                                           GateCase{"10.0", true}));

// The two outcomes are separate: recorded is the step's return value, meaning the service should
// be started on restore, while stopped says whether a stop was sent.
struct StateCase {
  ServiceState state;
  bool recorded;
  bool stopped;
};

class StopIfRunningTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StopIfRunningTest, OnlyARunningOrStartingServiceIsStopped) {
  const StateCase& c = GetParam();
  Rig rig;
  // The state is given twice because a service that is to be stopped is queried twice before the
  // stop; the third answer confirms that it has ended.
  rig.control().Script("kavrel-touchsvc.service", {c.state, c.state, ServiceState::kStopped});
  auto& guard = rig.Guard();
  EXPECT_EQ(guard.StopServiceIfRunning("KavrelTouchSvc"), c.recorded);
  EXPECT_EQ(rig.control().Stops().size(), c.stopped ? 1u : 0u);
  EXPECT_TRUE(guard.Status().empty());
}

INSTANTIATE_TEST_SUITE_P(States, StopIfRunningTest,
                         ::testing::Values(StateCase{ServiceState::kStopped, false, false},
                                           StateCase{ServiceState::kStopPending, false, false},
                                           StateCase{ServiceState::kStartPending, true, true},
                                           StateCase{ServiceState::kRunning, true, true},
                                           // Paused: left as it is, but restarted on restore.
                                           StateCase{ServiceState::kPaused, true, false}));

TEST(ServiceStepTest, APausedServiceIsFlaggedAndTheRestoreStartsIt) {
  Rig rig;
  // A paused service takes one query in the stop step, as no stop follows. The other two answers
  // are for the restore, before and after its start.
  rig.control().Script("kavrel-touchsvc.service", {ServiceState::kPaused, ServiceState::kStopped, ServiceState::kRunning});
  auto& guard = rig.Guard();
  EXPECT_TRUE(guard.StopJYServices());
  EXPECT_TRUE(rig.control().Stops().empty());
  EXPECT_TRUE(guard.ServiceFlag(Brand::kJY));
  EXPECT_EQ(Rig::ReadValue("restore_service_0"), "true");
  EXPECT_TRUE(guard.Restore(Brand::kJY));
  EXPECT_EQ(rig.control().Starts(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_FALSE(guard.ServiceFlag(Brand::kJY));
  EXPECT_EQ(Rig::ReadValue("restore_service_0"), "false");
}

TEST(ServiceStepTest, FailuresLeaveAdviceAndTheSequenceGoesOn) {
  Rig rig;
  auto& guard = rig.Guard();
  rig.control().FailQueries(true);
  // A failed query returns false, just as a stopped service does; only the status text tells the
  // two apart.
  EXPECT_FALSE(guard.StopServiceIfRunning("KavrelTouchSvc"));
  EXPECT_EQ(guard.Status(), "\t[AdviceHint:\nQuery KavrelTouchSvc service status fail:Input/output error.\n]\n");

  // Queries must work again, or the step would end before it reaches the stop that is to fail.
  rig.control().FailQueries(false);
  rig.control().FailStops(true);
  rig.control().Script("digitizer.service", {ServiceState::kRunning});
  // A service that could not be stopped is not recorded, so a restore has no reason to start it.
  EXPECT_FALSE(guard.StopServiceIfRunning("digitizer"));
  EXPECT_EQ(guard.Status(), "\t[AdviceHint:\nStop digitizer service fail:Operation not permitted. \n]\n");
}

TEST(ServiceStepTest, WithoutAServiceManagerTheFrameIsStillClaimedAndTheRestoreAdvises) {
  Rig rig;
  rig.StartService(Brand::kRL);
  rig.SetNoControl(true);
  auto& guard = rig.Guard();
  rig.log().Clear();
  EXPECT_TRUE(guard.StopRLServices());
  // The claim is the only line. It goes over the service's pipe and needs no service manager.
  EXPECT_EQ(rig.log().Lines(), std::vector<std::string>{"service closedevice " + std::to_string(getpid())});
  EXPECT_EQ(guard.Status(), "\t[AdviceHint:\nQuery touchsvc service status fail:Connection refused.\n]\n");
  EXPECT_FALSE(guard.ServiceFlag(Brand::kRL));

  // A flag left by another process: the start fails, the value becomes "false" while
  // this process keeps trying.
  Rig::WriteValue("restore_service_2", "true");
  // The failed start does not make the restore fail: it returns true and leaves the advice as the
  // only sign.
  EXPECT_TRUE(guard.Restore(Brand::kRL));
  EXPECT_EQ(guard.Status(),
            "\t[AdviceHint:\n\"touchsvc\" service restore fail.\nRestart it manually please.\nStartMenu -> enter "
            "\"services.msc\" int the search bar -> find \"touchsvc\" service and start it.\n]\n");
  EXPECT_EQ(Rig::ReadValue("restore_service_2"), "false");
  EXPECT_TRUE(guard.ServiceFlag(Brand::kRL));
  // The device is handed back even though the service could not be started.
  EXPECT_EQ(rig.log().Lines().back(), "service opendevice " + std::to_string(getpid()));
}

// "digitizer" and "touchsvc" are common unit names: only a unit whose installed file
// starts a program of the suite's folders is stopped.
TEST(ServiceStepTest, OnlyTheSuitesOwnUnitsAreStopped) {
  Rig rig;
  const std::string root = rig.bin() + "../root/";
  const std::string units = root + "etc/systemd/system/";
  std::filesystem::create_directories(units);
  std::ofstream(units + "digitizer.service") << "[Service]\nExecStart=/usr/bin/digitizerd --serve\n";
  std::ofstream(units + "kavrel-touchsvc.service") << "[Service]\nExecStart=" << rig.bin() << "KavrelTouchSvc\n";
  std::ofstream(rig.bin() + "KavrelTouchSvc") << "a program of the suite";
  // Points the unit lookup at the rig's own tree. It is unset right after the stop step so that
  // later tests do not read from this folder.
  setenv("KAVREL_SYSTEM_ROOT", root.c_str(), 1);
  auto settings = rig.Settings();
  settings.is_suite_service = nullptr;  // the unit files decide
  auto& guard = rig.Guard(settings);
  // Both units answer as running, so the unit files are the only difference between them: if the
  // name were enough, digitizer would be stopped too.
  for (const char* unit : {"digitizer.service", "kavrel-touchsvc.service"}) {
    rig.control().Script(unit, {ServiceState::kRunning, ServiceState::kRunning, ServiceState::kStopped});
  }
  EXPECT_TRUE(guard.StopRMServices());
  unsetenv("KAVREL_SYSTEM_ROOT");
  EXPECT_EQ(rig.control().Stops(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_TRUE(guard.ServiceFlag(Brand::kRM));
  // A unit with no file is nobody's of the suite either.
  EXPECT_FALSE(guard.IsSuiteService("touchsvc", guard.Settings().brands[2]));
}

TEST(ServiceStepTest, ASecondClaimReusesTheLink) {
  Rig rig;
  rig.StartService();
  auto& guard = rig.Guard();
  // The link belongs to the test, not to the guard, so its pointer can be compared across the two
  // claims.
  std::unique_ptr<ServicePipeLink> link;
  const auto& row = guard.Settings().brands[0];
  EXPECT_TRUE(guard.ClaimDevice(link, row.service_pipe, row.reply_pipe));
  ServicePipeLink* first = link.get();
  // False means that no new link was made, not that the claim failed: the link is still held, and
  // the log below shows a second "closedevice" sent through it.
  EXPECT_FALSE(guard.ClaimDevice(link, row.service_pipe, row.reply_pipe));
  EXPECT_EQ(link.get(), first);
  EXPECT_TRUE(link->IsHolding());
  // One release undoes both claims: it sends a single "opendevice" and empties the caller's
  // pointer.
  guard.ReleaseDevice(link);
  EXPECT_FALSE(link);
  const std::string self = std::to_string(getpid());
  EXPECT_EQ(rig.log().Lines(), (std::vector<std::string>{"service closedevice " + self, "service closedevice " + self,
                                                         "service opendevice " + self}));
}

}  // namespace
}  // namespace procguard_service_step_test
