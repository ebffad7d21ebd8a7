// One JY terminate and restore against the test programs and the fake service,
// asserted event by event.
#include <gtest/gtest.h>

#include "procguard/ProcGuardCalls.h"
#include "procguard/test/GuardRig.h"

namespace procguard_sequence_test {
namespace {

using guardtest::Rig;
using JYProcGuard::Brand;
using platform::ServiceState;

// Runs the whole path through the public calls. The programs and the fake services write to one
// log, so a single comparison checks both what happened and in which order.
TEST(GuardSequenceTest, JYTerminateThenRestoreInOrder) {
  Rig rig;
  const std::string host = rig.Copy("KavrelHost", rig.bin());
  const int host_pid = rig.Run(host);
  const int helper_pid = rig.Run(rig.Copy("KavrelHelper", rig.bin()));
  const int brevik_pid = rig.Run(rig.Copy("Brevik", rig.bin()));
  const int medic_pid = rig.Run(rig.Copy("KavrelMedic", rig.bin()));
  ASSERT_GT(host_pid, 0);
  ASSERT_GT(helper_pid, 0);
  ASSERT_GT(brevik_pid, 0);
  ASSERT_GT(medic_pid, 0);
  // The fake service must be listening before the terminate, as it is what logs the "closedevice"
  // and "opendevice" requests.
  rig.StartService();
  // Both services run; after the stop, the start finds the suite's stopped.
  rig.control().Script("JYKavrelTouchSvc.service", {ServiceState::kRunning, ServiceState::kRunning, ServiceState::kStopped});
  // The first three answers serve the terminate: two queries before the stop and one after it. The
  // last two serve the restore: stopped before the start, running after it.
  rig.control().Script("kavrel-touchsvc.service", {ServiceState::kRunning, ServiceState::kRunning, ServiceState::kStopped,
                                                   ServiceState::kStopped, ServiceState::kRunning});
  rig.Guard();
  rig.log().Clear();

  EXPECT_TRUE(JYProcGuard::CheckAndTerminateJY());
  const std::string self = std::to_string(getpid());
  const std::string host_name = Rig::Unique("KavrelHost");
  // Programs go first, the main one by request and the others by SIGTERM. The device is claimed
  // next, and only then are the services stopped, while one still runs to receive the claim.
  EXPECT_EQ(rig.log().Lines(), (std::vector<std::string>{
                                   host_name + " /q",
                                   host_name + " quit",
                                   Rig::Unique("KavrelHelper") + " term",
                                   Rig::Unique("Brevik") + " term",
                                   Rig::Unique("KavrelMedic") + " term",
                                   "service closedevice " + self,
                                   "query JYKavrelTouchSvc.service",
                                   "query JYKavrelTouchSvc.service",
                                   "stop JYKavrelTouchSvc.service",
                                   "query JYKavrelTouchSvc.service",
                                   "query kavrel-touchsvc.service",
                                   "query kavrel-touchsvc.service",
                                   "stop kavrel-touchsvc.service",
                                   "query kavrel-touchsvc.service",
                               }));
  for (const int pid : {host_pid, helper_pid, brevik_pid, medic_pid}) EXPECT_TRUE(rig.Ended(pid)) << pid;
  EXPECT_EQ(Rig::ReadValue("restore_app_path_0"), host);
  // One flag stands for the brand, although two services were stopped.
  EXPECT_EQ(Rig::ReadValue("restore_service_0"), "true");
  EXPECT_TRUE(JYProcGuard::IsHostTerminated());
  // Only the last program step's text is left; the status does not collect the texts of earlier
  // steps.
  EXPECT_EQ(JYProcGuard::JYProcGuardImpl::Instance().Status(), "Terminate doctor done\n");

  rig.log().Clear();
  EXPECT_TRUE(JYProcGuard::RestoreBrand(Brand::kJY));
  // Waiting here also makes the log complete: a copy writes its "start /s" line before it reports
  // its id.
  const int restored = rig.WaitStartedByGuard();
  ASSERT_GT(restored, 0);
  // The restore runs the other way round: the device is released, the service started, and the
  // main program comes last. Of the two stopped services only kavrel-touchsvc is started again,
  // and the helpers stay ended.
  EXPECT_EQ(rig.log().Lines(), (std::vector<std::string>{
                                   "service opendevice " + self,
                                   "query kavrel-touchsvc.service",
                                   "start kavrel-touchsvc.service",
                                   "query kavrel-touchsvc.service",
                                   host_name + " start /s",
                               }));
  EXPECT_EQ(rig.control().Starts(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_EQ(platform::ProcessExePath(restored), host);
  // Path, flag and link are all reset, so the brand is back to where it was before the terminate
  // and a second restore would find nothing remembered.
  EXPECT_EQ(Rig::ReadValue("restore_app_path_0"), "");
  EXPECT_EQ(Rig::ReadValue("restore_service_0"), "false");
  EXPECT_FALSE(JYProcGuard::IsHostTerminated());
  EXPECT_FALSE(JYProcGuard::JYProcGuardImpl::Instance().HasLink(Brand::kJY));
}

}  // namespace
}  // namespace procguard_sequence_test
