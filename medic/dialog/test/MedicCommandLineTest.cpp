// KavrelMedic's command line and its single instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "medic/dialog/MedicCommandLine.h"
#include "medic/dialog/MedicInstance.h"
#include "medic/ReportLog.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceLock.h"

namespace medic_command_line_test {
namespace {

using namespace JY_ANE;

// Checks how argument words become switches, and how a start of the program behaves with and
// without a running instance. The instance tests call RunMedicInstance several times in one
// process: the first call sits in its dialog callback on a thread of its own, while later calls on
// the test's thread send it a request and return an outcome. Two events keep the threads in step,
// one set when the first dialog runs and one that lets it end. Waits are replaced by short sleeps,
// so that polling can be counted without slowing the tests.
MedicCommandLine Switches(bool s, bool q, bool reset, bool only) {
  MedicCommandLine line;
  line.silent = s;
  line.quit = q;
  line.reset_touch_screen_data = reset;
  line.diagnose_only = only;
  return line;
}

TEST(MedicCommandLineTest, SwitchesAreSlashOrBackslashWordsWithoutCase) {
  struct Case {
    std::vector<std::string> args;
    MedicCommandLine expected;
  };
  // The whole word must match. Hyphens, a lone slash, a missing slash, extra letters and a
  // trailing blank all leave the switches off. The last row is four bytes with a NUL after "/s",
  // and its length is given so that the string does not end there and pass for the switch.
  const Case cases[] = {
      {{}, Switches(false, false, false, false)},
      {{"/S"}, Switches(true, false, false, false)},
      {{"\\q"}, Switches(false, true, false, false)},
      {{"/DiagnoseOnly", "/RESETTOUCHSCREENDATA"}, Switches(false, false, true, true)},
      {{"-s", "--q", "/", "\\", "s", "/ss", "/diagnoseonlyx", "/s "}, Switches(false, false, false, false)},
      {{std::string("/s\0q", 4)}, Switches(false, false, false, false)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"KavrelMedic"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ParseMedicCommandLine(argv), c.expected) << (c.args.empty() ? "" : c.args[0]);
  }
  // The program's own name is never a switch.
  EXPECT_EQ(ParseMedicCommandLine({"/s"}), MedicCommandLine{});
  // An empty list, without even a program name, gives the defaults too.
  EXPECT_EQ(ParseMedicCommandLine({}), MedicCommandLine{});
}

TEST(MedicCommandLineTest, DiagnoseFormSetsNoSwitchAndKeepsTheSerialAsGiven) {
  // The serial's "%s" and ';' are kept as they are, and the words after the serial are still read
  // as switches.
  MedicCommandLine line = ParseMedicCommandLine({"KavrelMedic", "/DIAGNOSE", "ab 1%s;x", "/s"});
  EXPECT_TRUE(line.diagnose);
  EXPECT_EQ(line.diagnose_serial, "ab 1%s;x");
  EXPECT_TRUE(line.silent);
  EXPECT_FALSE(line.quit || line.diagnose_only || line.reset_touch_screen_data);
  // Upper case is applied only here, not by the parser, and it reaches every ASCII letter: "%s"
  // becomes "%S".
  EXPECT_EQ(DiagnoseRequestSerial(line), std::optional<std::string>("AB 1%S;X"));

  // Only as arguments 1 and 2.
  EXPECT_FALSE(ParseMedicCommandLine({"KavrelMedic", "/diagnose"}).diagnose);
  EXPECT_FALSE(ParseMedicCommandLine({"KavrelMedic", "/s", "/diagnose", "KSIMB"}).diagnose);
  EXPECT_FALSE(ParseMedicCommandLine({"KavrelMedic", "-diagnose", "KSIMB"}).diagnose);
  EXPECT_EQ(DiagnoseRequestSerial(ParseMedicCommandLine({"KavrelMedic", "/s"})), std::nullopt);
}

TEST(MedicCommandLineTest, DiagnoseSerialOfMoreThan255CharactersIsRefusedWithAReportLine) {
  medic_test::TempDataDir data;
  ReportLogImpl::Instance()->StartLog();
  const std::string longest(255, 'k');
  EXPECT_EQ(DiagnoseRequestSerial(ParseMedicCommandLine({"KavrelMedic", "/diagnose", longest})),
            std::optional<std::string>(std::string(255, 'K')));
  // 255 characters of two bytes each still fit.
  std::string wide;
  // The UTF-8 form of an accented e. 255 of them make 510 bytes, so the limit must count
  // characters and not bytes. They come back unchanged, without an upper-case form.
  for (int i = 0; i < 255; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(DiagnoseRequestSerial(ParseMedicCommandLine({"KavrelMedic", "/diagnose", wide})),
            std::optional<std::string>(wide));
  EXPECT_EQ(DiagnoseRequestSerial(
                ParseMedicCommandLine({"KavrelMedic", "/diagnose", std::string(256, 'k')})),
            std::nullopt);
  // The whole report is compared, so the two accepted serials must have written nothing.
  EXPECT_EQ(medic_test::CloseAndReadReport(), "[DiagnoseSerial refused: 256 characters, at most 255]\n");
}

// The first instance runs on a thread of its own; later starts run on the test's.
class MedicInstanceTest : public ::testing::Test {
 protected:
  // Returns once the first instance is inside its dialog callback. By then it holds the lock, so a
  // start made after this call is a later one.
  void StartFirst() {
    first_ = std::thread([this] {
      MedicInstanceOptions options;
      options.on_request = [this](int32_t code) {
        requests_ += std::to_string(code);
        // A close request ends the dialog callback the way a closed window would; other requests
        // are only noted.
        if (code == kMedicRequestClose) close_.Set();
      };
      first_outcome_ = RunMedicInstance(
          {"KavrelMedic", "/s"},
          [this](const MedicCommandLine& line) {
            EXPECT_TRUE(line.silent);
            ready_.Set();
            // Bounded, so that a broken test cannot hang.
            close_.Wait(30000);
          },
          options);
    });
    // A failed assertion leaves only this function, not the test that called it. TearDown still
    // ends the thread.
    ASSERT_TRUE(ready_.Wait(10000));
  }
  // The event is set before the join, or the join would last until the callback's 30 seconds are
  // over. The join itself is needed because destroying a thread that is still joinable ends the
  // program.
  void TearDown() override {
    close_.Set();
    if (first_.joinable()) first_.join();
  }

  static MedicInstanceOptions ShortWaits(std::atomic<int>* polls) {
    MedicInstanceOptions options;
    options.wait = [polls](uint32_t ms) {
      // Counts only the waits of the quit poll, told by their length. The sleep is 10 ms whatever
      // was asked for.
      if (ms == kMedicQuitPollMs) ++*polls;
      platform::SleepMs(10);
    };
    options.on_request = [](int32_t) { ADD_FAILURE() << "a later instance takes no request"; };
    return options;
  }

  medic_test::TempDataDir data_;
  std::thread first_;
  // With manual reset the event stays set, so a wait that begins after Set() returns at once.
  platform::Event ready_{platform::Event::Mode::kManualReset};
  platform::Event close_{platform::Event::Mode::kManualReset};
  std::string requests_;  // written by the channel's thread until the first ends
  // Starts with a value the first run should not give, so kRanDialog shows that the run came to
  // its end.
  MedicInstanceOutcome first_outcome_ = MedicInstanceOutcome::kNoChannel;
};

TEST_F(MedicInstanceTest, QuitWithoutARunningInstanceEndsAtOnceWithoutADialog) {
  std::atomic<int> polls{0};
  bool dialog = false;
  EXPECT_EQ(RunMedicInstance({"KavrelMedic", "/Q"}, [&](const MedicCommandLine&) { dialog = true; },
                             ShortWaits(&polls)),
            MedicInstanceOutcome::kNothingToQuit);
  EXPECT_FALSE(dialog);
  // With nobody to wait for, "/Q" must return without a single poll.
  EXPECT_EQ(polls.load(), 0);
}

TEST_F(MedicInstanceTest, LaterStartShowsTheRunningOneAndQuitClosesItThenEnds) {
  StartFirst();
  std::atomic<int> polls{0};
  bool dialog = false;
  const auto no_dialog = [&](const MedicCommandLine&) { dialog = true; };
  // A later start does not run its own command line, not even a diagnose request; it only asks the
  // running instance to show itself.
  EXPECT_EQ(RunMedicInstance({"KavrelMedic", "/diagnose", "KSIMB"}, no_dialog, ShortWaits(&polls)),
            MedicInstanceOutcome::kShowSent);
  EXPECT_EQ(RunMedicInstance({"KavrelMedic", "\\q"}, no_dialog, ShortWaits(&polls)),
            MedicInstanceOutcome::kQuitAfterWait);
  // The join comes before the checks because the outcome and the requests are written by other
  // threads.
  first_.join();
  EXPECT_FALSE(dialog);
  EXPECT_GE(polls.load(), 1);
  EXPECT_EQ(first_outcome_, MedicInstanceOutcome::kRanDialog);
  // Request 0 came from the later start and request 1 from the "\q", in that order.
  EXPECT_EQ(requests_, "01");
  // The lock is free again: a plain start is the first instance now.
  bool ran = false;
  EXPECT_EQ(RunMedicInstance({"KavrelMedic"}, [&](const MedicCommandLine& line) {
              ran = true;
              EXPECT_FALSE(line.silent);
            }),
            MedicInstanceOutcome::kRanDialog);
  EXPECT_TRUE(ran);
  // The switches belong to the process, so this shows that nothing of the first run's "/s" is
  // left.
  EXPECT_FALSE(Silent());
}

// A lock that cannot be taken runs nothing; a "/q" whose running instance takes no
// request ends at once. Both are told and give status 1.
TEST_F(MedicInstanceTest, LockFailureAndAnUnreachableInstanceAreToldWithStatusOne) {
  std::atomic<int> polls{0};
  std::vector<std::string> told;
  MedicInstanceOptions options = ShortWaits(&polls);
  // Collects what would be told to the user, so that the text can be checked.
  options.tell = [&told](const std::string& text) { told.push_back(text); };
  bool dialog = false;
  const auto run = [&](const std::vector<std::string>& argv) {
    return RunMedicInstance(argv, [&](const MedicCommandLine&) { dialog = true; }, options);
  };
  {
    // A file where the runtime folder should be: the lock cannot even be tried.
    const std::string file = data_.path() + "/not-a-folder";
    medic_test::WriteFile(file, "x");
    // The lambda limits the changed runtime folder to this one run; the lock taken further down
    // must not meet it.
    const MedicInstanceOutcome outcome = [&] {
      const device_test::ScopedEnv runtime("KAVREL_RUNTIME_DIR", file);
      return run({"KavrelMedic", "/diagnoseonly"});
    }();
    EXPECT_EQ(outcome, MedicInstanceOutcome::kLockFailed);
    EXPECT_EQ(ExitStatusOf(outcome), 1);
    EXPECT_FALSE(dialog);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("not started"), std::string::npos) << told[0];
  }
  {
    // The lock is held by someone who listens to nothing.
    platform::InstanceLock held(kMedicInstanceLockName);
    // Taken without a request channel, so the "/q" below finds the lock busy but has nobody to
    // send its request to.
    ASSERT_EQ(held.TryAcquire(), platform::InstanceLockStatus::kAcquired);
    told.clear();
    const MedicInstanceOutcome outcome = run({"KavrelMedic", "/q"});
    EXPECT_EQ(outcome, MedicInstanceOutcome::kNoChannel);
    EXPECT_EQ(ExitStatusOf(outcome), 1);
    EXPECT_EQ(polls.load(), 0);  // no wait for an instance that was never asked to close
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("not asked to close"), std::string::npos) << told[0];
    EXPECT_FALSE(dialog);
  }
  EXPECT_EQ(ExitStatusOf(MedicInstanceOutcome::kRanDialog), 0);
}

TEST_F(MedicInstanceTest, SwitchesAreProcessWideForTheRun) {
  // The switches are read inside the callback through the global functions, as code without access
  // to the parsed line would do it. "/s" was not given, so Silent() must be false.
  EXPECT_EQ(RunMedicInstance({"KavrelMedic", "/diagnoseonly", "/resettouchscreendata"},
                             [](const MedicCommandLine&) {
                               EXPECT_TRUE(DiagnoseOnly());
                               EXPECT_TRUE(ResetTouchScreenData());
                               EXPECT_FALSE(Silent());
                               EXPECT_TRUE(CurrentMedicCommandLine().diagnose_only);
                             }),
            MedicInstanceOutcome::kRanDialog);
}

}  // namespace
}  // namespace medic_command_line_test
