// The screen doctor's own parts: the verdict and completion in either order, the
// power reports, and a library that is not there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device/protocol/DeviceParamBlocks.h"
#include "device/test/ScopedEnv.h"
#include "medic/ScreenDoctor.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_screen_doctor_test {
namespace {

using namespace JY_ANE;
using JY_KV_Service::ExternalArray;

// Records what the two sampling callbacks report. The recorded count starts at -1, so a reported 0
// can be told from no call at all.
struct Counts {
  int progress = 0;
  int last_recorded = -1;
  int finished = 0;
};

// The doctor takes plain function pointers, so the Counts object travels as an untyped context and
// must outlive the sampling.
void CountProgress(int32_t recorded, void* context) {
  auto* c = static_cast<Counts*>(context);
  ++c->progress;
  c->last_recorded = recorded;
}

void CountFinished(void* context) { ++static_cast<Counts*>(context)->finished; }

// A well-formed verdict: a name followed by four 32-bit integers, which arrive in this order as
// CheckResult{3, 0, 1, 2}.
const ExternalArray kVerdict = {"KSIM", int32_t{3}, int32_t{0}, int32_t{1}, int32_t{2}};

// The finished callback needs both the verdict and the completed recording. Each order is run with
// a fresh doctor, and the first of the two alone must not fire it.
TEST(ScreenDoctorTest, FinishedFiresOnceOnWhicheverOfVerdictAndRecordingComesSecond) {
  medic_test::TempDataDir dir;
  for (bool verdict_first : {true, false}) {
    SCOPED_TRACE(verdict_first ? "verdict first" : "recording first");
    ScreenDoctor doctor;
    Counts counts;
    doctor.PrepareSampling(&CountProgress, &counts, &CountFinished, &counts);
    if (verdict_first) {
      ScreenDoctorEventCallback(kPcbStateEvent, kVerdict, &doctor);
      EXPECT_EQ(counts.finished, 0);
      doctor.OnRecordCompleted("KSIM");  // raises the completion event: one progress call
    } else {
      doctor.OnRecordCompleted("KSIM");
      EXPECT_EQ(counts.finished, 0);
      ScreenDoctorEventCallback(kPcbStateEvent, kVerdict, &doctor);
    }
    EXPECT_EQ(counts.finished, 1);
    // The single progress call comes from the completed recording; the verdict adds none in either
    // order.
    EXPECT_EQ(counts.progress, 1);
    EXPECT_TRUE(doctor.VerdictReceived());
    EXPECT_EQ(doctor.Verdict(), (CheckResult{3, 0, 1, 2}));
    // A late duplicate changes the verdict but never fires again.
    ScreenDoctorEventCallback(kPcbStateEvent, kVerdict, &doctor);
    EXPECT_EQ(counts.finished, 1);

    // The next sampling starts from nothing.
    doctor.PrepareSampling(&CountProgress, &counts, &CountFinished, &counts);
    EXPECT_FALSE(doctor.VerdictReceived());
    EXPECT_FALSE(doctor.RecordingCompleted());
    EXPECT_EQ(doctor.Verdict().state, kCheckUnknown);
  }
}

TEST(ScreenDoctorTest, MalformedVerdictsAndOtherEventsAreIgnored) {
  medic_test::TempDataDir dir;
  ScreenDoctor doctor;
  Counts counts;
  doctor.PrepareSampling(&CountProgress, &counts, &CountFinished, &counts);
  // Too short: one integer where four are needed.
  ScreenDoctorEventCallback(kPcbStateEvent, ExternalArray{"KSIM", int32_t{1}}, &doctor);
  // The length is right, but the first value is text instead of an integer, so the types are
  // checked as well.
  ScreenDoctorEventCallback(kPcbStateEvent, ExternalArray{"KSIM", "0", int32_t{0}, int32_t{0}, int32_t{0}},
                            &doctor);
  ScreenDoctorEventCallback(kCancelFrameEvent, ExternalArray{"KSIM"}, &doctor);
  // A perfect verdict without a doctor as context must be dropped without being followed.
  ScreenDoctorEventCallback(kPcbStateEvent, kVerdict, nullptr);
  EXPECT_FALSE(doctor.VerdictReceived());
  EXPECT_EQ(counts.progress, 0);
  // A frame data event passes on the number of frames recorded so far, which is 0 here, so the
  // initial -1 is replaced.
  ScreenDoctorEventCallback(kFrameDataEvent, ExternalArray{"KSIM", ""}, &doctor);
  EXPECT_EQ(counts.progress, 1);
  EXPECT_EQ(counts.last_recorded, 0);  // nothing recorded yet
}

TEST(ScreenDoctorTest, PowerReportsSetTheEventAndCountTheLowOnes) {
  medic_test::TempDataDir dir;
  ScreenDoctor doctor;
  // Values 0 to 3 set the event, and of these only 1 and 2 count as low. The values 4 and -1 lie
  // outside the range and change nothing. The last column is a running total over the rows, so
  // their order matters.
  const struct {
    int value;
    bool sets_event;
    int low_after;
  } rows[] = {{0, true, 0}, {3, true, 0}, {1, true, 1}, {2, true, 2}, {4, false, 2}, {-1, false, 2}};
  for (const auto& row : rows) {
    // Without this reset, the row for 4 would find the event still set by the row for 2.
    doctor.PowerEvent().Reset();
    doctor.OnDataRateState(row.value);
    EXPECT_EQ(doctor.PowerEvent().IsSet(), row.sets_event) << row.value;
    EXPECT_EQ(doctor.LowPowerReports(), row.low_after) << row.value;
  }
  doctor.ClearLowPowerReports();
  EXPECT_EQ(doctor.LowPowerReports(), 0);
}

TEST(ScreenDoctorTest, MissingParameterLibraryLeavesTheHooksEmpty) {
  medic_test::TempDataDir dir;
  ScreenDoctor doctor;  // the test program's folder holds no parameter library
  EXPECT_EQ(ScreenDoctor::ParameterLibraryFileName(), "libUnitProfile.so");
  EXPECT_FALSE(doctor.LoadParameterLibrary());
  EXPECT_FALSE(doctor.ParameterLibraryLoaded());
  // A failed load leaves a null hook behind, so a caller has to test it before use.
  EXPECT_EQ(doctor.GetDeviceParamHooks().open, nullptr);
}

TEST(ScreenDoctorTest, ParameterLibraryOfTheProgramFolderGivesAllFiveHooks) {
  medic_test::TempDataDir dir;
  // The program folder (written files stay in dir).
  const device_test::ScopedEnv home("KAVREL_HOME", KAVREL_BIN_DIR);
  {
    ScreenDoctor doctor;
    // KAVREL_HOME now names the folder that is searched, which is why the load succeeds here and
    // not in the test above.
    EXPECT_TRUE(doctor.LoadParameterLibrary()) << KAVREL_BIN_DIR;
    const DeviceParamHooks hooks = doctor.GetDeviceParamHooks();
    EXPECT_NE(hooks.query_by_path, nullptr);
    EXPECT_NE(hooks.open, nullptr);
    EXPECT_NE(hooks.close, nullptr);
    EXPECT_NE(hooks.query_param, nullptr);
    EXPECT_NE(hooks.query_user_param, nullptr);
  }
}

}  // namespace
}  // namespace medic_screen_doctor_test
