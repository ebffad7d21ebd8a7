// The device monitor on the simulated frame (model A): admission, read failures,
// USB-state events, the sampling window, cancels, re-powering and the report lines.
// The monitor's own clock is a fake the tests move; the frame's is another fake that
// moves one period per frame. The frame streams in real time, as a device does (a
// scene of 600 s lasts 600 s however fast the build reads); its frames are held unless
// a test releases them, so the tests that count frames hand them to RecordRawData
// themselves.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device/protocol/DeviceCommands.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScriptedScreenSupport.h"
#include "medic/CheckResult.h"
#include "medic/ReportLog.h"
#include "medic/SerialPrefixes.h"
#include "medic/UsbDevice.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/BulkChannel.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceTopology.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace medic_usb_device_test {
namespace {

using namespace JY_ANE;
using JY_KV_Service::ExternalArray;
using screen_test::Eventually;

// One callback as it arrived, with its values copied so that they can be examined after the call
// has returned.
struct Event {
  int32_t code;
  ExternalArray values;
  // Gives an empty text for an index past the end, so a missing value and an empty one look alike.
  // Tests that depend on the difference check the number of values too.
  std::string Text(size_t i) const {
    std::string s;
    if (i < values.size()) values[i].ToString(s);
    return s;
  }
  // Gives -1 for an index past the end, which lets an expectation fail with a readable number
  // instead of reading outside the array.
  int32_t Int(size_t i) const {
    int32_t v = -1;
    if (i < values.size()) values[i].ToInt(v);
    return v;
  }
};

// Collects the monitor's events. They may come from the thread that reads the device while the
// test looks at them, so the list is touched under the mutex alone.
class EventLog {
 public:
  // Static because the monitor takes a plain function; the user pointer carries the log the event
  // belongs to.
  static void Callback(int32_t code, const ExternalArray& values, void* user) {
    auto* log = static_cast<EventLog*>(user);
    std::lock_guard lock(log->mutex_);
    log->events_.push_back({code, values});
  }
  // Returns a copy, so callers walk through it without holding the lock while new events come in.
  // OfCode and Codes build on it and must not take the mutex themselves, since std::mutex cannot
  // be locked twice by one thread.
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> OfCode(int32_t code) {
    std::vector<Event> out;
    for (const Event& e : Events())
      if (e.code == code) out.push_back(e);
    return out;
  }
  // The codes in order, frame-data completions as -2.
  std::vector<int32_t> Codes() {
    std::vector<int32_t> out;
    for (const Event& e : Events())
      out.push_back(e.code == kFrameDataEvent && e.Text(1) == "Completion" ? -2 : e.code);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// One simulated frame, the report log and a monitor with its own clock.
class Rig {
 public:
  // Sets up from the bottom: the frame, the clock override, the back ends, the log, and the
  // monitor last, since opening a device needs everything before it. The frame and the process
  // share one fake clock, while the monitor gets its own, so a test can let its time limits pass
  // without moving the frame's time.
  explicit Rig(const std::string& scene_text, bool held = true) {
    simframe::Scene scene;
    std::string error;
    EXPECT_TRUE(simframe::ParseScene(scene_text, &scene, &error)) << error;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kPaced;
    options.clock = &sim_clock_;
    options.held = held;
    frame_ = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    clock_override_ = std::make_unique<platform::ScopedClockOverride>(sim_clock_);
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
    ReportLogImpl::Instance()->StartLog();
    device_ = std::make_unique<UsbDevice>(&clock_);
    device_->SetEventCallback(&EventLog::Callback, &events_);
  }
  ~Rig() {
    // The monitor goes first, while the back ends and the clock it was working with are still in
    // place; the clock override is lifted last.
    device_.reset();
    backends_.reset();
    clock_override_.reset();
  }

  // Opens the frame and waits for its description.
  bool OpenDescribed() {
    // A result of 0 is success. The description arrives some time after the open has returned,
    // hence the wait; polling before it is in would leave the type and the serial undecided.
    if (device_->Open(frame_->Identity().bulk) != 0) return false;
    return Eventually([this] { return device_->DescriptionReceived(); });
  }
  std::wstring Path() const { return frame_->Identity().bulk; }

  UsbDevice& device() { return *device_; }
  simframe::SimFrame& frame() { return *frame_; }
  platform::FakeClock& clock() { return clock_; }
  EventLog& events() { return events_; }
  const medic_test::TempDataDir& dir() const { return dir_; }

 private:
  // Declared first, so the folder exists before the log is started and is removed after the other
  // members are gone.
  medic_test::TempDataDir dir_;
  platform::FakeClock sim_clock_;
  // Starts at 5000 and not at 0, so a time stamp that was never set differs from the current time.
  platform::FakeClock clock_{5000};
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedClockOverride> clock_override_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
  // Declared before the monitor because the monitor holds a pointer to it through the callback.
  EventLog events_;
  std::unique_ptr<UsbDevice> device_;
};

int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  // The search resumes one character further on, so overlapping matches count as well: "aa" is
  // found twice in "aaa". The pieces searched for in these tests do not overlap themselves.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A model A frame as the device layer hands it over (contents do not matter here).
std::vector<uint8_t> AnyFrame() { return std::vector<uint8_t>(simframe::kMeasurementFrameSize, 0); }

// Hands frames to the monitor on the test's own thread, so the events of these frames are in the
// log when it returns and can be compared without waiting.
void Feed(UsbDevice& device, int frames) {
  const std::vector<uint8_t> frame = AnyFrame();
  for (int i = 0; i < frames; ++i) device.RecordRawData(frame.data(), static_cast<int>(frame.size()));
}

// ---- Admission ----

TEST(UsbDeviceTest, AdmissionByTypePowerAndWaitLimit) {
  struct Row {
    const char* name;
    const char* firmware;
    uint16_t protocol_level;
    std::vector<int> reports;  // power states the device layer reports, in order
    int32_t step;              // after the first poll once the bulk side is open
    int32_t step_after_wait;   // after 15001 ms more of the monitor's clock
  };
  // The first group of the firmware text is the type and the last is a hexadecimal word: 0019 is
  // 25 and 0013 is 19. Type 0x03 at level 600 therefore waits for a power report with word 25 and
  // passes without one with word 19.
  const Row rows[] = {
      {"type 0x22 reports no power", "22.20.0005", 0, {}, kStepOk, kStepOk},
      {"type 0x05 passes at once", "05.10.0001", 0, {}, kStepOk, kStepOk},
      {"type 0x11 waits, then fails", "11.05.1005", 0, {}, kStepCheckingPower, kStepPowerFailed},
      {"type 0x11 sufficient", "11.05.1005", 0, {0}, kStepOk, kStepOk},
      {"type 0x11 not measured", "11.05.1005", 0, {3}, kStepOk, kStepOk},
      {"type 0x11 insufficient", "11.05.1005", 0, {2}, kStepPowerFailed, kStepPowerFailed},
      {"a value above 3 changes nothing", "11.05.1005", 0, {0, 7}, kStepOk, kStepOk},
      {"type 0x03 level 600, word 25 waits", "03.10.0019", 600, {}, kStepCheckingPower,
       kStepPowerFailed},
      {"type 0x03 level 600, word 19 passes", "03.10.0013", 600, {}, kStepOk, kStepOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(std::string("warmup 0\nfirmware ") + row.firmware + "\n1000 end\n");
    rig.device().SetProtocolLevel(row.protocol_level);
    ASSERT_TRUE(rig.OpenDescribed());
    // Set once more after the open, so that the poll sees the row's level whatever the opening did
    // to it.
    rig.device().SetProtocolLevel(row.protocol_level);
    // The rig holds the frame's own frames back, so the reports given here are the ones the step
    // is decided by.
    for (int v : row.reports) rig.device().OnDataRateState(v);
    // Waiting for power and having failed it both show as kDeviceOpenning; the check step is what
    // tells them apart.
    const int32_t expected_state = row.step == kStepOk ? kDeviceWorking : kDeviceOpenning;
    EXPECT_EQ(rig.device().PollState(), expected_state);
    EXPECT_EQ(rig.device().CurrentCheckStep(), row.step);
    // The clock stands still between the open and the first poll, so the wait is measured from the
    // same moment either way. Exactly 15000 ms is still within the limit, and the one millisecond
    // added next goes over it.
    rig.clock().Advance(UsbDevice::kPowerWaitLimitMs);
    EXPECT_EQ(rig.device().PollState(), expected_state);  // not more than the limit yet
    rig.clock().Advance(1);
    rig.device().PollState();
    EXPECT_EQ(rig.device().CurrentCheckStep(), row.step_after_wait);
    const std::string report = medic_test::CloseAndReadReport();
    // Counts the lines instead of just finding one: a row that fails at the first poll is polled
    // twice more and must not write the line again.
    EXPECT_EQ(CountOf(report, "[PowerFailed]\n\n"), row.step_after_wait == kStepPowerFailed ? 1 : 0);
  }
}

TEST(UsbDeviceTest, RefusedFirmwareOrSerialIsFinal) {
  {
    // The first two groups of the firmware text form the number in the report, 77.00 giving
    // 0x7700. A sufficient power report comes after the refusal to show that it cannot reopen the
    // way to the working state.
    Rig rig("warmup 0\nfirmware 77.00.0001\n1000 end\n");
    ASSERT_TRUE(rig.OpenDescribed());
    EXPECT_EQ(rig.device().PollState(), kDeviceOpenning);
    EXPECT_EQ(rig.device().CurrentCheckStep(), kStepFirmwareIncompatible);
    rig.device().OnDataRateState(0);
    EXPECT_EQ(rig.device().PollState(), kDeviceOpenning);
    EXPECT_FALSE(rig.device().StartFrameSampling(10));
    EXPECT_NE(medic_test::CloseAndReadReport().find("[InCompatible] firmware incompatible:[0x7700]\n\n"),
              std::string::npos);
  }
  {
    // A configuration whose only model code is "zz".
    ResetSerialPrefixesForTesting();
    // The prefixes are shared by the whole process, so they are cleared before this configuration
    // is read and again at the end; left in place, "zz" would refuse the simulated serial in the
    // tests that follow.
    TiXmlDocument codes;
    codes.Parse("<kavrel><parser><zz/></parser></kavrel>");
    CollectSerialPrefixes(codes);
    Rig rig("warmup 0\n1000 end\n");
    ASSERT_TRUE(rig.OpenDescribed());
    EXPECT_EQ(rig.device().PollState(), kDeviceOpenning);
    EXPECT_EQ(rig.device().CurrentCheckStep(), kStepSnIncompatible);
    EXPECT_EQ(rig.device().PollState(), kDeviceOpenning);
    EXPECT_NE(medic_test::CloseAndReadReport().find(
                  "[InCompatible] serial number incompatible:[KSIMB00000001]\n\n"),
              std::string::npos);
    ResetSerialPrefixesForTesting();
  }
}

// The simulated frame of type 0x11 reports its header word as the power state.
TEST(UsbDeviceTest, SimulatedType11ReportsItsPowerThroughTheDeviceLayer) {
  struct Row {
    const char* scene;
    int32_t step;
  };
  const Row rows[] = {
      {"warmup 0\nfirmware 11.05.1005\n600000 end\n", kStepOk},
      {"warmup 0\nfirmware 11.05.1005\n0 power 1\n600000 end\n", kStepPowerFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scene);
    // Held at first, so the first poll is sure to find no power report and the waiting step can be
    // seen. Releasing the frame then lets its header word through.
    Rig rig(row.scene);
    ASSERT_TRUE(rig.OpenDescribed());
    EXPECT_EQ(rig.device().PollState(), kDeviceOpenning);
    EXPECT_EQ(rig.device().CurrentCheckStep(), kStepCheckingPower);
    rig.frame().Release();
    // The report comes in from the streaming frame at a time the test does not control, so the
    // monitor is polled until it has left the waiting step.
    EXPECT_TRUE(Eventually([&] {
      rig.device().PollState();
      return rig.device().CurrentCheckStep() != kStepCheckingPower;
    }));
    EXPECT_EQ(rig.device().CurrentCheckStep(), row.step);
  }
}

TEST(UsbDeviceTest, OpenFailureAndCloseWriteTheirLines) {
  Rig rig("warmup 0\n1000 end\n");
  // A failed open leaves the monitor in its initial state, and the same object can open another
  // path afterwards, as the next lines do.
  EXPECT_NE(rig.device().Open(L"usb#vid_7a3c&pid_0011#nowhere#bulk"), 0);
  EXPECT_EQ(rig.device().CurrentState(), kDeviceInit);
  ASSERT_TRUE(rig.OpenDescribed());
  EXPECT_EQ(rig.device().PollState(), kDeviceWorking);
  EXPECT_EQ(rig.device().OnDeviceDisconnected(), 0);
  EXPECT_EQ(rig.device().CurrentState(), kDeviceClosed);
  EXPECT_EQ(rig.device().OnDeviceDisconnected(), 0);  // closed already: no second line
  const std::string report = medic_test::CloseAndReadReport();
  // The error number and the times differ from run to run, so the pattern fixes the wording and
  // leaves the digits open.
  EXPECT_TRUE(std::regex_search(
      report, std::regex(R"(\[ERROR\]Open device of \[usb#vid_7a3c&pid_0011#nowhere#bulk\] failed:-?\d+ at \d+_\d\d_\d\d_)")))
      << report;
  EXPECT_TRUE(std::regex_search(
      report, std::regex(R"(\[DeviceConnected:KSIMB00000001, at:\d+_[0-9_]+ \n \[path:usb#vid_7a3c&pid_0011#9-1#bulk\]\]\n)")))
      << report;
  EXPECT_NE(report.find("[CurrentDevice: SN:[KSIMB00000001], Firmware:[22.20.0005]\n"), std::string::npos);
  EXPECT_EQ(CountOf(report, "[DeviceDisconnected:KSIMB00000001, at "), 1) << report;
}

// The frame unplugged during a sampling: the failed read gives "plugout", no new
// sampling starts, and the close ends the running one with a cancel that names it.
TEST(UsbDeviceTest, UnplugDuringASampling) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  ASSERT_TRUE(d.StartFrameSampling(10));
  rig.frame().Unplug();
  ASSERT_TRUE(Eventually([&] { return d.CurrentState() == kDevicePlugout; }));
  // Refused although the first sampling is still marked as running. In the working state a second
  // start returns true, so the device state is looked at before the running sampling.
  EXPECT_FALSE(d.StartFrameSampling(10));
  d.OnDeviceDisconnected();
  EXPECT_FALSE(d.IsFrameSampling());
  // An unplugged frame gives no verdict: a sampling ends with either a verdict or a cancel, and
  // here it has to be the cancel.
  EXPECT_EQ(rig.events().OfCode(kPcbStateEvent).size(), 0u);
  // The cancel names the frame that went (the close forgets its identity).
  const std::vector<Event> cancels = rig.events().OfCode(kCancelFrameEvent);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].Text(0), "KSIMB00000001");
  EXPECT_EQ(d.PollState(), kDeviceClosed);
  EXPECT_NE(medic_test::CloseAndReadReport().find("[Readfailed] KSIMB00000001: error:1167\n"),
            std::string::npos);
}

// ---- Read results ----

TEST(UsbDeviceTest, HundredFailuresThenAGoneDevice) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  // The monitor is never opened here. The serial is set by hand because the report lines carry it,
  // and the read results are fed in directly.
  d.SetSerial(L"KSIMB00000001");
  // Error 31 does not count as a device that is gone, however often it comes. Error 22 does so at
  // the first time, as 1167 does in the test below.
  for (int i = 0; i < 100; ++i) d.OnBulkReadResult(false, nullptr, 64, 31);
  EXPECT_EQ(d.CurrentState(), kDeviceClosed);
  d.OnBulkReadResult(false, nullptr, 64, 22);
  EXPECT_EQ(d.CurrentState(), kDevicePlugout);
  d.LogCurrentState();
  const std::string report = medic_test::CloseAndReadReport();
  EXPECT_EQ(CountOf(report, "[Readfailed] KSIMB00000001: error:31\n"), 100);
  EXPECT_EQ(CountOf(report, "[Readfailed] KSIMB00000001: error:22\n"), 1);
  EXPECT_EQ(CountOf(report, "cur error:"), 1);
  // A change of error closes the run before it: one summary with the new error, the old one and
  // its count of 100 is written ahead of the new error's own line.
  EXPECT_TRUE(std::regex_search(
      report, std::regex(R"(\[Readfailed\] KSIMB00000001: cur error:22, last error:\(31,[^)]+\) count: 100, at \d+_[0-9_]+\n\[Readfailed\] KSIMB00000001: error:22\n)")))
      << report.substr(report.size() > 600 ? report.size() - 600 : 0);
  EXPECT_NE(report.find("[LogCurrentState] SN: KSIMB00000001, state:closed, preparing:getting_property\n"
                        "  [Readfailed] with error:(22,"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(  \[UsbState\] read failed on total:\(101,101\) at \d+_[0-9_]+\n\[LogCurrentState done\]\n)")));
}

TEST(UsbDeviceTest, ALongRunOfOneErrorWritesAHundredLinesThenEveryThousandth) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  d.SetSerial(L"KSIMB00000001");
  // 2500 equal failures give 100 full lines, then one at 1000 and one at 2000, 102 in all. The
  // limit keeps a device that fails without pause from filling the report.
  for (int i = 0; i < 2500; ++i) d.OnBulkReadResult(false, nullptr, 64, 1167);
  EXPECT_EQ(d.CurrentState(), kDevicePlugout);
  const std::string report = medic_test::CloseAndReadReport();
  // The line break right after the number keeps the "(1000 times)" lines out of this count.
  EXPECT_EQ(CountOf(report, "[Readfailed] KSIMB00000001: error:1167\n"), 100);
  EXPECT_EQ(CountOf(report, "[Readfailed] KSIMB00000001: error:1167 (1000 times)\n"), 1);
  EXPECT_EQ(CountOf(report, "[Readfailed] KSIMB00000001: error:1167 (2000 times)\n"), 1);
  EXPECT_EQ(CountOf(report, "[Readfailed]"), 102);
}

TEST(UsbDeviceTest, UsbStateEventsEvery2000Ms) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  EXPECT_FALSE(d.StartUsbStateReport());  // not working yet
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  ASSERT_TRUE(d.StartUsbStateReport());
  const size_t before = rig.events().OfCode(kUsbStateEvent).size();
  EXPECT_EQ(before, 0u);
  // Each read comes 10 ms after the last. An interval has to exceed 2000 ms, so it closes at the
  // 201st read, at 2010 ms; the fourth closes at 8040 ms, and a fifth would need 10050 ms where
  // the loop ends at 10000. Read 150, at 1500 ms, fails within the first interval and does not
  // stop the report.
  for (int i = 1; i <= 1000; ++i) {
    rig.clock().Advance(10);
    d.OnBulkReadResult(i != 150, nullptr, 64, i == 150 ? 31 : 0);
  }
  const std::vector<Event> events = rig.events().OfCode(kUsbStateEvent);
  ASSERT_EQ(events.size(), 4u);  // after 2010, 4020, 6030 and 8040 ms
  // The first total serves as the base, so reads counted before the report began do not matter.
  // Each later total must be 201 higher, the fourth 603 above the first.
  int32_t total = events[0].Int(4);
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].Text(0), "KSIMB00000001");
    EXPECT_EQ(events[i].Int(1), i == 0 ? 1 : 0);  // window failures
    EXPECT_EQ(events[i].Int(2), 201);              // window reads
    EXPECT_EQ(events[i].Int(3), 1);                // total failures
    EXPECT_EQ(events[i].Int(4), total + static_cast<int32_t>(i) * 201);
  }
  d.StopUsbStateReport();
  // More than a whole interval passes, so a report that was still switched on would raise a fifth
  // event at this read.
  rig.clock().Advance(5000);
  d.OnBulkReadResult(true, nullptr, 64, 0);
  EXPECT_EQ(rig.events().OfCode(kUsbStateEvent).size(), 4u);
}

// ---- Frame sampling ----

TEST(UsbDeviceTest, SamplingUsesFrames31ToNPlus30AndEndsWithTheVerdict) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  ASSERT_TRUE(d.StartFrameSampling(5));
  // Had the second call replaced the count, the sampling would run on to frame 80. That it ends at
  // frame 35 below proves that the 5 stayed.
  EXPECT_TRUE(d.StartFrameSampling(50));  // running: left alone
  EXPECT_TRUE(d.IsFrameSampling());
  // The first 30 frames are passed over in silence; the five that count are frames 31 to 35.
  Feed(d, 30);
  EXPECT_TRUE(rig.events().Events().empty());
  const std::vector<uint8_t> frame = AnyFrame();
  // Were this short frame counted, the sampling would end one frame early, and the check that it
  // still runs after frame 34 would fail.
  d.RecordRawData(frame.data(), 100);  // too short: not counted, not shown
  Feed(d, 1);
  EXPECT_EQ(rig.events().Codes(), (std::vector<int32_t>{kFrameDataEvent}));
  Feed(d, 3);
  EXPECT_TRUE(d.IsFrameSampling());
  Feed(d, 1);
  EXPECT_FALSE(d.IsFrameSampling());
  // The last frame: its recording completes first, then its frame event, then the verdict.
  EXPECT_EQ(rig.events().Codes(), (std::vector<int32_t>{2, 2, 2, 2, -2, 2, kPcbStateEvent}));
  // Frames after the end raise nothing, so the log stays at seven: five frames, one completion and
  // one verdict.
  Feed(d, 3);
  EXPECT_EQ(rig.events().Events().size(), 7u);
  const Event verdict = rig.events().OfCode(kPcbStateEvent).at(0);
  EXPECT_EQ(verdict.Text(0), "KSIMB00000001");
  EXPECT_EQ(verdict.Int(1), d.LastCheckResult());
  EXPECT_EQ(d.SamplingFilePath(), rig.dir().Report("KSIMB00000001.jyg"));
  // The recording is completed before the verdict is raised, so whoever receives the verdict can
  // open the file at once.
  EXPECT_TRUE(std::filesystem::exists(d.SamplingFilePath()));
  const std::string report = medic_test::CloseAndReadReport();
  EXPECT_NE(report.find("CheckResult:[KSIMB00000001],"), std::string::npos);
}

// A link in place of the sampling's file is not written through: the file it points
// to, outside the data folder, keeps its bytes, and the finished recording takes the
// link's place as a file of its own.
TEST(UsbDeviceTest, SamplingDoesNotWriteThroughALinkedFile) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  // Made by hand because the link has to be in the folder before the sampling would write there.
  std::filesystem::create_directories(rig.dir().Report(""));
  const std::string outside = rig.dir().path() + "/outside.txt";
  medic_test::WriteFile(outside, "keep");
  std::filesystem::create_symlink(outside, rig.dir().Report("KSIMB00000001.jyg"));
  ASSERT_TRUE(d.StartFrameSampling(5));
  // The 30 frames passed over and the 5 sampled ones, enough to finish the recording and put its
  // file in place.
  Feed(d, 35);
  EXPECT_FALSE(d.IsFrameSampling());
  EXPECT_EQ(rig.events().OfCode(kPcbStateEvent).size(), 1u);
  EXPECT_EQ(medic_test::ReadFile(outside), "keep");
  // Both questions are needed: is_symlink looks at the entry itself, while is_regular_file follows
  // a link and would also be true for a link to a regular file.
  EXPECT_FALSE(std::filesystem::is_symlink(rig.dir().Report("KSIMB00000001.jyg")));
  EXPECT_TRUE(std::filesystem::is_regular_file(rig.dir().Report("KSIMB00000001.jyg")));
}

TEST(UsbDeviceTest, SamplingIsRefusedUnlessWorking) {
  // Type 0x11 is used because it stays in the opening state until power is reported, which gives a
  // device that is open but not yet working.
  Rig rig("warmup 0\nfirmware 11.05.1005\n1000 end\n");
  UsbDevice& d = rig.device();
  EXPECT_FALSE(d.StartFrameSampling(10));  // never opened
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceOpenning);  // waiting for power
  EXPECT_FALSE(d.StartFrameSampling(10));
  // A refused start must leave nothing half begun, neither a recording nor a sampling.
  EXPECT_FALSE(d.IsRecording());
  EXPECT_FALSE(d.IsFrameSampling());
  d.OnDataRateState(0);
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  // The device is working by now, so it is the count of 0 that is refused.
  EXPECT_FALSE(d.StartFrameSampling(0));
  d.OnBulkReadResult(false, nullptr, 64, 31);  // a failed read ends the working state
  EXPECT_FALSE(d.StartFrameSampling(10));
  EXPECT_FALSE(d.IsRecording());
}

TEST(UsbDeviceTest, CancelRaisesItsEventOnlyForARunningSamplingAndSavesNothing) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  d.StartRecording(rig.dir().Report("plain.jyg"), 100);  // a recording, no sampling
  // Cancelling ends a plain recording as well, but the event stands for a sampling that was cut
  // short, so none is raised.
  d.CancelFrameSampling();
  EXPECT_TRUE(rig.events().Events().empty());
  EXPECT_FALSE(d.IsRecording());

  ASSERT_TRUE(d.StartFrameSampling(5));
  // 33 frames are the 30 passed over and three sampled ones, which leaves the sampling two frames
  // short of its end.
  Feed(d, 33);
  d.CancelFrameSampling();
  EXPECT_FALSE(d.IsFrameSampling());
  EXPECT_FALSE(d.IsRecording());
  EXPECT_EQ(rig.events().Codes(), (std::vector<int32_t>{2, 2, 2, kCancelFrameEvent}));
  EXPECT_EQ(rig.events().OfCode(kCancelFrameEvent)[0].values.size(), 1u);
  // Two of these frames would have finished the sampling had it still been running; the event
  // count and the missing file show that it was not.
  Feed(d, 10);
  EXPECT_EQ(rig.events().Events().size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(rig.dir().Report("KSIMB00000001.jyg")));
  EXPECT_FALSE(std::filesystem::exists(rig.dir().Report("plain.jyg")));
}

// Frames of the re-power types are powered off and on before a sampling only after a
// verdict of a broken connection or board; never before the first one.
TEST(UsbDeviceTest, RepowersOnlyAfterABrokenVerdict) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  // The sender notes the commands it is given, so the test can count them without a device that
  // answers.
  RecordingCommandSender sender;
  {
    // A late second description reads the sender under the output mutex.
    std::lock_guard lock(d.OutputMutex());
    d.SetCommandSender(&sender);
  }
  ASSERT_TRUE(d.IsRepowerType());
  EXPECT_EQ(d.LastCheckResult(), kCheckUnknown);
  ASSERT_TRUE(d.StartFrameSampling(3));
  // No verdict is known yet, so the power command stays out while the start still sends its other
  // command.
  EXPECT_EQ(sender.Count(device::MakeCommand10(true)), 0);
  EXPECT_GE(sender.Count(device::MakeCommandBC()), 1);
  // 30 frames passed over and 3 sampled. Either broken verdict will do, since both lead to the
  // re-powering checked next.
  Feed(d, 33);  // dark frames: every board reads nothing
  ASSERT_FALSE(d.IsFrameSampling());
  const int32_t verdict = d.LastCheckResult();
  ASSERT_TRUE(verdict == kCheckConnectionBroken || verdict == kCheckPcbBroken) << verdict;
  ASSERT_TRUE(d.StartFrameSampling(3));
  // One command of each kind: the start switches the frame off and on again a single time.
  EXPECT_EQ(sender.Count(device::MakeCommand10(true)), 1);
  EXPECT_EQ(sender.Count(device::MakeCommand10(false)), 1);
  d.CancelFrameSampling();
  std::lock_guard lock(d.OutputMutex());
  // The sender is a local declared after the rig and is destroyed before it, so the monitor has to
  // let go of it first. The lock, declared later still, is released before either of them is
  // destroyed.
  d.SetCommandSender(nullptr);
}

TEST(UsbDeviceTest, AnUnsafeSerialSamplesWithoutAFile) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  // The serial would become part of the file's name, and this one holds a path separator. The
  // sampling goes ahead without a recording, so the verdict does not depend on a usable name.
  d.SetSerial(L"KSIM/../x");
  ASSERT_TRUE(d.StartFrameSampling(2));
  EXPECT_EQ(d.SamplingFilePath(), "");
  Feed(d, 32);
  EXPECT_EQ(rig.events().OfCode(kPcbStateEvent).size(), 1u);
  std::error_code ec;
  // With the error code given, a folder that does not exist yields an empty range instead of an
  // exception, and that passes too: there is no recording in it.
  for (const auto& entry : std::filesystem::directory_iterator(rig.dir().Report(""), ec))
    EXPECT_NE(entry.path().extension(), ".jyg") << entry.path();
  EXPECT_NE(medic_test::CloseAndReadReport().find("[ERROR]serial number [KSIM/../x] names no file"),
            std::string::npos);
}

// ---- Live sampling ----

TEST(UsbDeviceTest, LiveSamplingShowsEveryFrameAndTheAxisRuns) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice& d = rig.device();
  EXPECT_FALSE(d.StartLiveSampling());  // not open
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_EQ(d.PollState(), kDeviceWorking);
  ASSERT_TRUE(d.StartLiveSampling());
  // Live sampling passes over no frames, so the first two show at once. It also shows a short
  // frame, as an event with empty text, where a counted sampling leaves it out altogether.
  Feed(d, 2);
  const std::vector<uint8_t> frame = AnyFrame();
  d.RecordRawData(frame.data(), 50);  // short: an empty text
  std::vector<Event> frames = rig.events().OfCode(kFrameDataEvent);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FALSE(frames[0].Text(1).empty());
  EXPECT_EQ(frames[2].Text(1), "");

  // The event carries two counts and then the numbers themselves. Kind 0 has two runs of two
  // numbers, so 4, and kind 1 has one run, so 2; then follow 10, 3, 40, -5 and 7, 2. The third
  // field of a run is not sent, and the slanted block adds neither a count nor numbers.
  AxisScanBlock blocks[3]{};
  blocks[0].kind = 0;
  blocks[0].run_count = 2;
  blocks[0].runs[0] = {10, 3, 0};
  blocks[0].runs[1] = {40, -5, 0};
  blocks[1].kind = 2;  // slanted: skipped
  blocks[1].run_count = 1;
  blocks[2].kind = 1;
  blocks[2].run_count = 1;
  blocks[2].runs[0] = {7, 2, 0};
  d.ProcessAxisValues(blocks, 3);
  // The count comes with the block and can exceed the array it describes. It is cut to
  // kAxisScanMaxRuns, each run giving two numbers; taking 9999 as it stands would read past the
  // block.
  blocks[0].run_count = 9999;  // forged: held at the block's runs
  d.ProcessAxisValues(blocks, 1);
  const std::vector<Event> axis = rig.events().OfCode(kAxisDataEvent);
  ASSERT_EQ(axis.size(), 2u);
  std::vector<int32_t> values;
  for (size_t i = 1; i < axis[0].values.size(); ++i) values.push_back(axis[0].Int(i));
  EXPECT_EQ(values, (std::vector<int32_t>{4, 2, 10, 3, 40, -5, 7, 2}));
  EXPECT_EQ(axis[1].Int(1), 2 * kAxisScanMaxRuns);

  d.StopLiveSampling();
  Feed(d, 2);
  d.ProcessAxisValues(blocks, 3);
  // Three frame events and two axis events from before the stop; the frames and blocks given after
  // it add none.
  EXPECT_EQ(rig.events().Events().size(), 5u);
}

// ---- The USB tree ----

TEST(UsbDeviceTest, UsbTreeOfTheFakeTopology) {
  medic_test::TempDataDir dir;
  ReportLogImpl::Instance()->StartLog();
  auto topology = std::make_shared<platform::FakeDeviceTopology>();
  const uint32_t root = topology->AddNode();
  // This node gets no text on purpose; the tree shows the two "Unknown" words in its place and
  // still goes on to the nodes below it.
  const uint32_t hub = topology->AddNode(root);
  const uint32_t device = topology->AddNode(hub);
  const uint32_t interface = topology->AddNode(device);
  topology->SetNodeText(root, L"Root hub", L"USB\\ROOT_HUB30\\4&1");
  topology->SetNodeText(device, L"Touch frame", L"USB\\VID_7A3C&PID_0001\\3-2");
  topology->SetNodeText(interface, L"Touch frame", L"USB\\VID_7A3C&PID_0001&MI_00\\3-2:1.0");
  // Ties the path to the lowest node. The tree is found from there through the parents and written
  // from the root down, with one dash more for each level.
  topology->AddInterface(platform::DeviceInterfaceClass::kHid, L"/dev/hidraw7", interface);
  // Just the topology is installed, since writing the tree opens no device and needs no monitor.
  platform::ScopedDeviceBackends backends({nullptr, topology, nullptr, nullptr});
  UsbDevice::LogUsbTree(L"/dev/hidraw7");
  UsbDevice::LogUsbTree(L"/dev/hidraw9");  // no such path: heading and end only
  EXPECT_EQ(medic_test::CloseAndReadReport(),
            "[USB Tree: ]\n"
            "-Root hub ## USB\\ROOT_HUB30\\4&1\n"
            "--Unknown Product ## Unknown Device ID\n"
            "---Touch frame ## USB\\VID_7A3C&PID_0001\\3-2\n"
            "----Touch frame ## USB\\VID_7A3C&PID_0001&MI_00\\3-2:1.0\n"
            "\n"
            "[USB Tree: ]\n"
            "\n");
}

TEST(UsbDeviceTest, UsbTreeOfTheSimulatedFrame) {
  Rig rig("warmup 0\n1000 end\n");
  UsbDevice::LogUsbTree(rig.Path());
  EXPECT_EQ(medic_test::CloseAndReadReport(),
            "[USB Tree: ]\n"
            "-KSIM root hub ## USB\\VID_1D6B&PID_0002\\usb9\n"
            "--KSIM touch frame ## USB\\VID_7A3C&PID_0011\\9-1\n"
            "\n");
}

// ---- On the running frame ----

// A sampling of the streaming frame through the whole device road (bulk reader,
// ambient correction, recorder, analyser): the scene's light gives the verdict.
TEST(UsbDeviceTest, VerdictsOfSamplingsOnTheStreamingFrame) {
  struct Row {
    const char* event;
    std::vector<int32_t> states;  // any of these
    int32_t number;               // -1: any
  };
  // The event line is put into the scene at time 0, so the light is as described from the first
  // frame on. Five dark lights give the number 5; a dark run of 46 may be judged as either a
  // broken board or a broken connection, so both are accepted and its number is left open.
  const Row rows[] = {
      {"", {kCheckNormal}, 0},
      {"0 ambient 240\n", {kCheckAmbientHeavy}, 0},
      {"0 dark x 60 5\n", {kCheckLightsWeak}, 5},
      {"0 dark x 0 46\n", {kCheckPcbBroken, kCheckConnectionBroken}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    Rig rig(std::string("warmup 0\n") + row.event + "600000 end\n", /*held=*/false);
    UsbDevice& d = rig.device();
    ASSERT_TRUE(rig.OpenDescribed());
    ASSERT_TRUE(Eventually([&] { return d.PollState() == kDeviceWorking; }));
    ASSERT_TRUE(d.StartFrameSampling(20));
    // The frames come in real time, and 30 + 20 = 50 of them have to pass before the verdict, so
    // it is waited for and not expected at once.
    ASSERT_TRUE(Eventually([&] { return !rig.events().OfCode(kPcbStateEvent).empty(); }));
    const Event verdict = rig.events().OfCode(kPcbStateEvent)[0];
    EXPECT_NE(std::find(row.states.begin(), row.states.end(), verdict.Int(1)), row.states.end())
        << verdict.Int(1);
    if (row.number >= 0) {
      EXPECT_EQ(verdict.Int(4), row.number);
    }
    // At least and not exactly, because the completion of the recording is raised under the same
    // code as the frames.
    EXPECT_GE(rig.events().OfCode(kFrameDataEvent).size(), 20u);
  }
}

// Samplings started and cancelled while the frame streams, with live sampling and the
// USB-state report switched meanwhile; then one sampling that runs to its verdict.
TEST(UsbDeviceTest, SamplingsStartedAndCancelledWhileFramesArrive) {
  Rig rig("warmup 0\n600000 end\n", /*held=*/false);
  UsbDevice& d = rig.device();
  ASSERT_TRUE(rig.OpenDescribed());
  ASSERT_TRUE(Eventually([&] { return d.PollState() == kDeviceWorking; }));
  // Switches the other outputs from a second thread while this one starts and cancels samplings,
  // so the monitor's calls overlap with each other and with the arriving frames.
  std::thread switcher([&d] {
    for (int i = 0; i < 20; ++i) {
      d.StartLiveSampling();
      d.StartUsbStateReport();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      d.StopLiveSampling();
      d.StopUsbStateReport();
      d.LogCurrentState();
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The largest count keeps a sampling from finishing in the 1 to 4 ms before its cancel, so no
    // verdict or file is due from this loop. EXPECT is used because leaving the test here would
    // destroy the other thread before its join.
    EXPECT_TRUE(d.StartFrameSampling(UsbDevice::kMaxSamplingFrames));
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 4));
    d.CancelFrameSampling();
  }
  switcher.join();
  EXPECT_FALSE(std::filesystem::exists(rig.dir().Report("KSIMB00000001.jyg")));
  // Taken after the loop, so the wait below ends on a verdict of the last sampling and not on an
  // earlier one.
  const size_t verdicts = rig.events().OfCode(kPcbStateEvent).size();
  ASSERT_TRUE(d.StartFrameSampling(20));
  EXPECT_TRUE(Eventually([&] { return rig.events().OfCode(kPcbStateEvent).size() > verdicts; }));
  // Waited for separately, as the monitor works on another thread while the test looks at the
  // folder.
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(rig.dir().Report("KSIMB00000001.jyg")); }));
  EXPECT_EQ(rig.events().OfCode(kPcbStateEvent).back().Int(1), kCheckNormal);
  EXPECT_EQ(d.OnDeviceDisconnected(), 0);
}

}  // namespace
}  // namespace medic_usb_device_test
