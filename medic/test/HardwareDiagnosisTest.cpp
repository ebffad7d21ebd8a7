// The hardware stage of a diagnosis on a scripted doctor: the view's calls and the
// report's lines for each way through, and a cancel inside each wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "medic/HardwareDiagnosis.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_hardware_diagnosis_test {
namespace {

using namespace JY_ANE;

// One sampling as the scripted frame delivers it.
struct Sampling {
  // When false, no callback is made at all, and the start call still returns true, so only the
  // diagnosis's own wait can notice.
  bool starts = true;            // the first frame arrives
  bool finishes = true;          // recording and verdict both arrive
  // When false while finishes is true, the finished callback comes but the doctor says it has no
  // verdict.
  bool verdict_received = true;  // the PCB-state event is among them
  CheckResult verdict{kCheckNormal, 2, 2, 0};
  bool read_fails = false;  // a bulk read fails after the first frame (nothing finishes)
};

// Names the wait to be broken. The cancel is armed from the doctor's method that belongs to that
// wait: the state poll, the request for the power event, or the start of sampling before or after
// its first frame.
enum class CancelAt { kNever, kDeviceReady, kPower, kSampleStart, kSampleDone };

// The defaults describe a frame that passes, so a test sets only what differs.
struct Script {
  bool library = true;
  int open_error = 0;
  int ready_after_polls = 1;  // PollState gives 2 from this call on (0: never)
  bool supports_power = false;
  bool reports_power = true;  // a power report arrives while the check waits
  int low_reports_before = 0;
  // One entry is used up by each start of sampling, also after a reopen. Starts beyond the end of
  // the list get a default sampling, which passes, so a test that wants lasting failure must list
  // enough failing entries.
  std::vector<Sampling> samplings{Sampling{}};
  bool reset_succeeds = true;
  CancelAt cancel_at = CancelAt::kNever;
  bool gone_on_read_failure = false;  // the failed reads say the frame has gone
};

// What the scripted doctor was asked, in order.
struct Calls {
  std::vector<std::string> list;
  void Add(const std::string& s) { list.push_back(s); }
};

// Plays the script for the diagnosis and records the calls made. Sampling callbacks run inside the
// start call on the caller's thread; only power reports and the cancel come from threads of its
// own. The script is copied, while the dialog state and the call list are references and must
// outlive the doctor.
class ScriptedDoctor : public IScreenDoctor {
 public:
  ScriptedDoctor(const Script& script, MedicDialogState& state, Calls& calls)
      : script_(script), state_(state), calls_(calls) {
    low_.store(script.low_reports_before);
  }
  // The stop flag has to be set before the join, or the power thread would loop for ever. Both
  // threads are joined here because they use members and the dialog state. The last entry is added
  // after that, so it marks the true end of the doctor.
  ~ScriptedDoctor() override {
    stop_.store(true);
    if (power_thread_.joinable()) power_thread_.join();
    if (canceller_.joinable()) canceller_.join();
    calls_.Add("destroyed");
  }

  bool LoadParameterLibrary() override { return script_.library; }
  int Open(const std::wstring&) override {
    calls_.Add("open");
    // A reopened frame keeps the power thread it has: assigning to a std::thread that is still
    // joinable would terminate the program.
    if (script_.open_error == 0 && script_.reports_power && !power_thread_.joinable()) {
      // The frame reports sufficient power every few milliseconds.
      power_thread_ = std::thread([this] {
        // Setting the event again and again means that a waiter which resets it first still sees a
        // new report a moment later.
        while (!stop_.load()) {
          power_.Set();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    return script_.open_error;
  }
  void ReadProperties() override { calls_.Add("read properties"); }
  int32_t PollState() override {
    ++polls_;
    if (script_.cancel_at == CancelAt::kDeviceReady) CancelSoon();
    // The count runs on over the doctor's whole life and is not restarted by a reopen. With the
    // default of 1 the first poll already answers as working; with 0 no poll does.
    return script_.ready_after_polls > 0 && polls_ >= script_.ready_after_polls ? kDeviceWorking
                                                                                 : kDeviceOpenning;
  }
  bool SupportsPowerReport() const override { return script_.supports_power; }
  platform::Event& PowerEvent() override {
    // Asking for the event is taken as the sign that the power wait is about to begin.
    if (script_.cancel_at == CancelAt::kPower) CancelSoon();
    return power_;
  }
  int32_t LowPowerReports() const override { return low_.load(); }
  void ClearLowPowerReports() override { low_.store(0); }
  void PrepareSampling(DoctorProgressCallback progress, void* progress_context,
                       DoctorFinishedCallback finished, void* finished_context) override {
    calls_.Add("prepare");
    progress_ = progress;
    progress_context_ = progress_context;
    finished_ = finished;
    finished_context_ = finished_context;
    // The former cycle's verdict is dropped, so a second sampling that brings none cannot be
    // mistaken for the first one's result.
    received_ = false;
    verdict_ = CheckResult{};
  }
  bool StartFrameSampling(int32_t frames) override {
    calls_.Add("start " + std::to_string(frames));
    // The script entry is chosen by the number of starts so far, and the counter moves on even if
    // this sampling then fails.
    const Sampling s = cycle_ < script_.samplings.size() ? script_.samplings[cycle_] : Sampling{};
    ++cycle_;
    if (script_.cancel_at == CancelAt::kSampleStart) CancelSoon();
    if (!s.starts) return true;
    progress_(1, progress_context_);
    // Armed after the first frame was reported, so the wait for the first frame is already
    // satisfied and the cancel meets the wait for completion.
    if (script_.cancel_at == CancelAt::kSampleDone) CancelSoon();
    if (s.read_fails) {
      calls_.Add("read fails");
      // The event is manual-reset and nothing in this class resets it; the diagnosis gets a
      // reference to it and can do so before sampling again.
      read_failed_.Set();
      return true;
    }
    if (!s.finishes) return true;
    // With 20 frames the progress callback runs 21 times: once for frame 1 above, for 2 to 20
    // here, and once more with 20 as the completion event.
    for (int i = 2; i <= frames; ++i) progress_(i, progress_context_);
    progress_(frames, progress_context_);  // the completion event
    // The verdict must be in place before the finished callback, since whoever that callback wakes
    // may read it at once.
    received_ = s.verdict_received;
    if (received_) verdict_ = s.verdict;
    finished_(finished_context_);
    return true;
  }
  void CancelFrameSampling() override { calls_.Add("cancel sampling"); }
  bool VerdictReceived() const override { return received_; }
  CheckResult Verdict() const override { return verdict_; }
  bool MeasureMaxLight() override {
    calls_.Add("measure max light");
    // The reset's result comes from the script, but the call is recorded either way, so a failed
    // reset still counts as one.
    return script_.reset_succeeds;
  }
  int OnDeviceDisconnected() override {
    calls_.Add("close");
    return 0;
  }
  platform::Event& ReadFailedEvent() override { return read_failed_; }
  bool FrameGone() const override { return script_.gone_on_read_failure; }

 private:
  // The cancel comes from another thread while the diagnosis waits.
  void CancelSoon() {
    // The methods that arm the cancel can be called many times, the state poll above all; only the
    // first call starts the thread.
    if (canceller_.joinable()) return;
    canceller_ = std::thread([this] {
      // The delay gives the diagnosis time to get into its wait, so that the cancel has to wake it
      // and is not just found beforehand.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      state_.Cancel();
    });
  }

  const Script script_;
  MedicDialogState& state_;
  Calls& calls_;
  platform::Event power_{platform::Event::Mode::kManualReset};
  platform::Event read_failed_{platform::Event::Mode::kManualReset};
  std::atomic<int32_t> low_{0};
  std::atomic<bool> stop_{false};
  std::thread power_thread_, canceller_;
  int polls_ = 0;
  size_t cycle_ = 0;
  DoctorProgressCallback progress_ = nullptr;
  void* progress_context_ = nullptr;
  DoctorFinishedCallback finished_ = nullptr;
  void* finished_context_ = nullptr;
  bool received_ = false;
  CheckResult verdict_;
};

// Member order matters here. The data folder comes first, so it exists before the log is started,
// and the alert scope comes after the sink it refers to, so it is destroyed before it.
class HardwareDiagnosisTest : public ::testing::Test {
 protected:
  HardwareDiagnosisTest() : fixture_(L"/sim/frame") {
    JY_ANE::ReportLogImpl::Instance()->StartLog();
    alerts_scope_ = std::make_unique<platform::ScopedAlertSink>(alerts_);
  }

  // Each run gets a new doctor, but the dialog state, its view log and the call list are shared. A
  // test that runs twice therefore clears the call list itself.
  int Run(const Script& script, const std::string& serial = "KSIMB00000001") {
    return DiagnoseHardware(fixture_.state, L"/sim/frame", serial, [&] {
      return std::make_unique<ScriptedDoctor>(script, fixture_.state, calls_);
    });
  }
  // Reading closes the log, so a test that wants the report of a further run has to start the log
  // again.
  std::string Report() { return medic_test::CloseAndReadReport(); }
  std::vector<std::string> Images() { return fixture_.view.LogOf("image "); }
  std::string Advice() { return fixture_.state.AdviceText(); }

  medic_test::TempDataDir dir_;
  medic_test::DialogFixture fixture_;
  Calls calls_;
  platform::RecordingAlertSink alerts_;
  std::unique_ptr<platform::ScopedAlertSink> alerts_scope_;
};

TEST_F(HardwareDiagnosisTest, NormalFramePassesEveryStepWithTheseCallsAndLines) {
  EXPECT_EQ(Run(Script{}), kDiagnosePassed);
  const std::vector<std::string> expected_view = {
      "enable 1012: 1",
      "show 1022: 1", "image 1022: pass",
      "step 1024",
      "enable 1006: 1",
      "text 1006: Check touchscreen data",
      "step 1024", "step 1024",  // frames 10 and 20
      "step 1024",               // the completion event (frame 20)
      "show 1020: 1", "image 1020: pass",
      "enable 1005: 1",
      "show 1019: 1", "image 1019: pass",
  };
  EXPECT_EQ(fixture_.view.Log(), expected_view);
  // Sampling is cancelled once before it is prepared and once more before the frame is closed,
  // even when it finished normally.
  EXPECT_EQ(calls_.list, (std::vector<std::string>{"open", "read properties", "cancel sampling",
                                                   "prepare", "start 20", "cancel sampling",
                                                   "close", "destroyed"}));
  EXPECT_EQ(Report(),
            "[DiagnoseHardware]\nScreen doctor sample started.\n[DiagnoseHardware SUCCESS]\n");
  EXPECT_EQ(fixture_.state.DumpFiles(), std::vector<std::string>{dir_.Report("KSIMB00000001.jyg")});
  // The scripted doctor delivers no frame data, so the dump is created and listed but stays empty.
  EXPECT_TRUE(medic_test::ReadFile(dir_.Report("KSIMB00000001.jyg")).empty());
  EXPECT_FALSE(fixture_.state.TouchDataFailed());
  EXPECT_TRUE(alerts_.Alerts().empty());
}

// A failed read of a frame still there opens it again and samples again, without
// using up the reset cycle; a failed read that says the frame has gone cancels; reads
// that keep failing give up after the reopen tries.
TEST_F(HardwareDiagnosisTest, FailedReadsReopenTheFrameUnlessItHasGone) {
  // The first frame arrives, then a read fails: neither the recording nor a verdict follows.
  const Sampling fails{true, false, false, {}, true};
  {
    Script script;
    script.samplings = {fails, Sampling{}};
    EXPECT_EQ(Run(script), kDiagnosePassed);
    // One doctor serves both tries. It is closed and opened again, but its properties are read
    // only once and it is destroyed only at the end.
    EXPECT_EQ(calls_.list, (std::vector<std::string>{"open", "read properties", "cancel sampling",
                                                     "prepare", "start 20", "read fails",
                                                     "cancel sampling", "close", "open",
                                                     "cancel sampling", "prepare", "start 20",
                                                     "cancel sampling", "close", "destroyed"}));
    EXPECT_EQ(Report(),
              "[DiagnoseHardware]\nScreen doctor sample started.\n"
              "Screen doctor read failed: sampling again (1).\n"
              "Screen doctor sample started.\n[DiagnoseHardware SUCCESS]\n");
  }
  {
    calls_.list.clear();
    JY_ANE::ReportLogImpl::Instance()->StartLog();
    Script script;
    script.samplings = {fails};
    script.gone_on_read_failure = true;
    EXPECT_EQ(Run(script), kDiagnoseCancelled);
    EXPECT_EQ(std::count(calls_.list.begin(), calls_.list.end(), "open"), 1);
    EXPECT_EQ(Report().find("sampling again"), std::string::npos);
  }
  {
    calls_.list.clear();
    JY_ANE::ReportLogImpl::Instance()->StartLog();
    Script script;
    // The first sampling and the retries use kSamplingReadRetries + 1 entries. The extra one makes
    // sure that a try too many would also fail, as starts past the list would pass.
    script.samplings.assign(kSamplingReadRetries + 2, fails);
    EXPECT_EQ(Run(script), kDiagnoseFailed);
    EXPECT_EQ(std::count(calls_.list.begin(), calls_.list.end(), "open"), kSamplingReadRetries + 1);
    EXPECT_NE(Report().find("sampling given up"), std::string::npos);
    // The view log still holds the images of the two runs before, so only the last image is looked
    // at.
    EXPECT_EQ(Images().back(), "image 1020: fail");
  }
}

TEST_F(HardwareDiagnosisTest, WeakLightsAreResetOnceAndRecheckedWithTheSameDump) {
  Script script;
  // The first sampling finds weak lights and the second, after the reset, is normal, so the run as
  // a whole passes.
  script.samplings = {Sampling{true, true, true, {kCheckLightsWeak, 2, 2, 5}}, Sampling{}};
  EXPECT_EQ(Run(script), kDiagnosePassed);
  EXPECT_EQ(fixture_.view.LogOf("text 1006"),
            (std::vector<std::string>{"text 1006: Check touchscreen data",
                                      "text 1006: Reset Touchscreen Data",
                                      "text 1006: Recheck touchscreen data"}));
  EXPECT_EQ(Report(),
            "[DiagnoseHardware]\nScreen doctor sample started.\nCheck Touchscreen Data first time. "
            "\n\nResetting Touchscreen Data result:success\n\nRecheck Touchscreen Data ...\n\n"
            "Screen doctor sample started.\n[DiagnoseHardware SUCCESS]\n");
  // The recheck records into the dump already listed and adds no second file.
  EXPECT_EQ(fixture_.state.DumpFiles().size(), 1u);
  // Image 1020 is shown once, after the recheck; the weak first result leaves no fail image
  // behind.
  EXPECT_EQ(Images(), (std::vector<std::string>{"image 1022: pass", "image 1020: pass",
                                                "image 1019: pass"}));
}

struct FailRow {
  const char* name;
  Script script;
  std::vector<std::string> images;
  // Only the beginning of the advice is compared, so the rest of its text may change freely.
  const char* advice_start;
  int measures;  // resets of the touch data
};

// Builds a script from samplings and the reset result, with all other settings left at their
// passing defaults.
Script With(std::vector<Sampling> samplings, bool reset_succeeds = true) {
  Script s;
  s.samplings = std::move(samplings);
  s.reset_succeeds = reset_succeeds;
  return s;
}

TEST_F(HardwareDiagnosisTest, EachFindingShowsItsAdviceAndImages) {
  const Sampling weak{true, true, true, {kCheckLightsWeak, 2, 2, 5}};
  const Sampling none{true, true, false, {}};
  const Sampling ambient{true, true, true, {kCheckAmbientHeavy, 2, 2, 0}};
  const Sampling pcb{true, true, true, {kCheckPcbBroken, 0, 0, 1}};
  Script no_power;
  no_power.supports_power = true;
  no_power.reports_power = false;
  Script earlier_low;
  earlier_low.supports_power = true;
  // Power reports do arrive in this script, so it is the low report counted earlier that fails the
  // step.
  earlier_low.low_reports_before = 1;
  Script no_open;
  no_open.open_error = 2;
  // The broken board row lists a single sampling. A recheck would get the default one and pass, so
  // the expected failure also shows that a failed reset ends the check. Strong ambient light asks
  // for no reset and passes image 1020, failing only 1019.
  const FailRow rows[] = {
      {"ambient light", With({ambient}), {"image 1022: pass", "image 1020: pass", "image 1019: fail"},
       "Ambient light is too strong.", 0},
      {"weak twice", With({weak, weak}), {"image 1022: pass", "image 1020: fail"},
       "Touchscreen data check failed.", 1},
      {"no verdict twice", With({none, none}), {"image 1022: pass", "image 1020: fail"},
       "Touchscreen data check failed.", 1},
      {"broken board, reset fails", With({pcb}, false), {"image 1022: pass", "image 1020: fail"},
       "Touchscreen data check failed.", 1},
      {"no first frame", With({Sampling{false}}), {"image 1022: pass", "image 1020: fail"},
       "Touchscreen data sample failed.", 0},
      {"no power report", no_power, {"image 1022: fail"}, "Power supply check failed.", 0},
      {"an earlier low report", earlier_low, {"image 1022: fail"}, "Power supply check failed.", 0},
      {"open fails", no_open, {"image 1019: fail"}, "Open the device fail.", 0},
  };
  for (const FailRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own dialog and call list, so images and advice of earlier rows cannot leak
    // into its comparison.
    medic_test::DialogFixture f(L"/sim/frame");
    Calls calls;
    const int result = DiagnoseHardware(f.state, L"/sim/frame", "KSIMB00000001", [&] {
      return std::make_unique<ScriptedDoctor>(row.script, f.state, calls);
    });
    EXPECT_EQ(result, kDiagnoseFailed);
    EXPECT_EQ(f.view.LogOf("image "), row.images);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(f.state.AdviceText().rfind(row.advice_start, 0), 0u) << f.state.AdviceText();
    EXPECT_EQ(std::count(calls.list.begin(), calls.list.end(), "measure max light"), row.measures);
    EXPECT_EQ(calls.list.back(), "destroyed");
    // The frame is closed right before the doctor goes, even in the row where opening it failed.
    EXPECT_EQ(calls.list[calls.list.size() - 2], "close");
  }
}

TEST_F(HardwareDiagnosisTest, UnknownVerdictPassesAndFrameWithoutPowerReportsPassesAtOnce) {
  Script script = With({Sampling{true, true, true, {kCheckUnknown, 2, 2, 0}}});
  script.reports_power = false;  // never asked: the frame reports no power
  EXPECT_EQ(Run(script), kDiagnosePassed);
}

TEST_F(HardwareDiagnosisTest, ReadyWaitEndsAfterItsLastTryWhateverTheState) {
  Script script;
  // With 0 the state stays at opening for good. The wait must run out after its limited number of
  // tries, and the diagnosis then carries on and passes.
  script.ready_after_polls = 0;
  EXPECT_EQ(Run(script), kDiagnosePassed);
}

TEST_F(HardwareDiagnosisTest, CancelInsideEachWaitGivesTwo) {
  const struct {
    const char* name;
    CancelAt at;
    int ready_after_polls;
    bool supports_power;
    bool reports_power;
  } rows[] = {
      {"device ready", CancelAt::kDeviceReady, 0, false, true},
      {"power", CancelAt::kPower, 1, true, false},
      {"sample start", CancelAt::kSampleStart, 1, false, true},
      {"sample done", CancelAt::kSampleDone, 1, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    medic_test::DialogFixture f(L"/sim/frame");
    Script script;
    script.cancel_at = row.at;
    script.ready_after_polls = row.ready_after_polls;
    script.supports_power = row.supports_power;
    script.reports_power = row.reports_power;
    // The first frame comes but the sampling does not finish, so a run that gets this far stays
    // waiting until it is cancelled.
    script.samplings = {Sampling{true, false}};
    Calls calls;
    MedicTuning tuning = medic_test::ShortWaits();
    // These limits are far longer than the 10 ms before the cancel, so a wait that ended by its
    // own limit would not pass for a cancelled one.
    tuning.device_ready_waits = 1000;
    tuning.power_wait_ms = 60000;
    tuning.sample_start_timeout_ms = 60000;
    // The tuning is given when the state is built, so the fixture's own state is not used here.
    // The doctor must get this same state, or its cancel would go to the wrong one.
    MedicDialogState state(f.view, f.port, tuning);
    const int result = DiagnoseHardware(state, L"/sim/frame", "KSIMB00000001", [&] {
      return std::make_unique<ScriptedDoctor>(script, state, calls);
    });
    EXPECT_EQ(result, kDiagnoseCancelled);
    // A cancel is not a finding: it leaves no advice, yet the frame is still closed and the doctor
    // destroyed.
    EXPECT_TRUE(state.AdviceText().empty());
    EXPECT_EQ(calls.list.back(), "destroyed");
    EXPECT_EQ(calls.list[calls.list.size() - 2], "close");
  }
}

TEST_F(HardwareDiagnosisTest, MissingLibraryIsToldAndTheCheckGoesOn) {
  Script script;
  script.library = false;
  EXPECT_EQ(Run(script), kDiagnosePassed);
  // Stops the test if there is no alert, because the next lines index the list.
  ASSERT_EQ(alerts_.Alerts().size(), 1u);
  EXPECT_EQ(alerts_.Alerts()[0].caption, "Error");
  EXPECT_EQ(alerts_.Alerts()[0].text, "libUnitProfile.so not found");
}

// A serial holding a path separator would lead out of the report folder. The power step still
// passes; the data step then fails with the advice naming the file, and no dump is listed.
TEST_F(HardwareDiagnosisTest, UnsafeSerialNamesNoFileAndFailsTheDataStep) {
  EXPECT_EQ(Run(Script{}, "../KSIM"), kDiagnoseFailed);
  EXPECT_EQ(Advice(), "Open file: ../KSIM.jyg failed:Invalid argument\n");
  EXPECT_EQ(Images(), (std::vector<std::string>{"image 1022: pass", "image 1020: fail"}));
  EXPECT_TRUE(fixture_.state.DumpFiles().empty());
}

// The report folder's files are opened as regular files only: a FIFO in place of the
// frame's event record is left out at once (a plain open would wait for a writer for
// ever), and a link in place of the dump fails the data step without writing through
// it to the file outside.
TEST_F(HardwareDiagnosisTest, FifoRecordAndLinkedDumpAreRefusedAtOnce) {
  std::filesystem::create_directories(dir_.Report(""));
  ASSERT_EQ(::mkfifo(dir_.Report("KSIMB00000001.sqm").c_str(), 0600), 0);
  // An ordinary event record beside the FIFO shows that only the FIFO is left out of the list.
  medic_test::WriteFile(dir_.Report("common.sqm"), "common");
  EXPECT_EQ(Run(Script{}), kDiagnosePassed);
  EXPECT_EQ(fixture_.state.SqmFiles(), std::vector<std::string>{dir_.Report("common.sqm")});

  const std::string outside = dir_.path() + "/outside.txt";
  medic_test::WriteFile(outside, "keep");
  // The first run left its dump under this name, and creating a link over an existing file would
  // throw.
  std::filesystem::remove(dir_.Report("KSIMB00000001.jyg"));
  std::filesystem::create_symlink(outside, dir_.Report("KSIMB00000001.jyg"));
  calls_.list.clear();
  EXPECT_EQ(Run(Script{}), kDiagnoseFailed);
  EXPECT_EQ(Advice().rfind("Open file: " + dir_.Report("KSIMB00000001.jyg") + " failed:", 0), 0u) << Advice();
  EXPECT_EQ(medic_test::ReadFile(outside), "keep");
}

}  // namespace
}  // namespace medic_hardware_diagnosis_test
