// AirExtHost driving the extension, alone in a private folder, over its line protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "airext/test/AirExtRig.h"

namespace airext_host_test {

using airext_test::ReadText;
using airext_test::WriteText;
using testtools::TempDir;

struct HostRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;
  std::string guard_calls;
};

HostRun RunHost(const std::string& script, const std::string& extra_args = "", bool with_guard = false,
                const std::string& env = "", TempDir* data_dir = nullptr) {
  TempDir bin, own_data;
  TempDir& data = data_dir != nullptr ? *data_dir : own_data;
  ::chmod(bin.path().c_str(), 0700);
  std::filesystem::copy_file(KAVREL_AIREXT_SO, bin.File("libKavrelAirExt.so"));
  if (with_guard) std::filesystem::copy_file(KAVREL_FAKE_GUARD_SO, bin.File("libKavrelProcGuard.so"));
  WriteText(data.File("script"), script);
  const std::string command = env + " KAVREL_DATA_DIR='" + data.path() + "' KAVREL_FAKE_GUARD_LOG='" +
                              data.File("guard.calls") + "' '" + std::string(KAVREL_AIREXT_HOST) + "' --lib '" +
                              bin.File("libKavrelAirExt.so") + "' " + extra_args + " < '" + data.File("script") +
                              "' > '" + data.File("out") + "' 2> '" + data.File("err") + "'";
  HostRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream out(ReadText(data.File("out")));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.errors = ReadText(data.File("err"));
  run.guard_calls = ReadText(data.File("guard.calls"));
  return run;
}

TEST(AirExtHost, AnswersCallsAndEventsWithEscapes) {
  TempDir logs;
  WriteText(logs.File("two.log"), airext_test::LogOfFrames(2));
  const HostRun run = RunHost("isSupported\ngetString\nTerminateKVApps\nSampleAllAxis\ts:\n"
                              "SampleDeviceRawFrame\ts:abc\ti:3\n"
                              "StartReplayLogFile\ts:" + logs.File("two.log") + "\n"
                              "wait\tJY_CANCEL_FRAME\t10000\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 10u);
  EXPECT_EQ(run.lines[0], "isSupported\tb:1");
  EXPECT_EQ(run.lines[1], "getString\ts:KVSV_BUILD");
  EXPECT_EQ(run.lines[2], "TerminateKVApps\ti:1");  // no guard beside the extension
  EXPECT_EQ(run.lines[3], "SampleAllAxis\ti:-1");
  EXPECT_EQ(run.lines[4], "SampleDeviceRawFrame\ti:2");
  EXPECT_EQ(run.lines[5].rfind("StartReplayLogFile\ts:<invoke", 0), 0u);
  EXPECT_EQ(run.lines[6].rfind("event\tJY_FRAME_DATA\t<invoke", 0), 0u);
  EXPECT_NE(run.lines[6].find("\\n"), std::string::npos);  // the LED text's line ends, escaped
  EXPECT_EQ(run.lines[7].rfind("event\tJY_FRAME_DATA\t", 0), 0u);
  EXPECT_EQ(run.lines[8].rfind("event\tJY_PCB_STATE\t", 0), 0u);
  EXPECT_EQ(run.lines[9].rfind("event\tJY_CANCEL_FRAME\t", 0), 0u);
  // The missing guard was reported once; the missing parameter library too.
  EXPECT_NE(run.errors.find("libKavrelProcGuard.so not found"), std::string::npos) << run.errors;
}

TEST(AirExtHost, TimeoutUnknownNamesAndBadLinesGiveOneButTheRunGoesOn) {
  // A negative or huge wait is refused at once instead of blocking for weeks.
  const HostRun run = RunHost("wait\tJY_USB_STATE\t50\nNoSuchName\nSampleAllAxis\tq:1\n"
                              "wait\tJY_USB_STATE\t-1\nwait\tJY_USB_STATE\t4294967295\ngetString\n");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_EQ(run.lines[0], "timeout");
  EXPECT_EQ(run.lines[1].rfind("error\tunknown function NoSuchName", 0), 0u);
  EXPECT_EQ(run.lines[2].rfind("error\t", 0), 0u);
  EXPECT_EQ(run.lines[3], "error\twait time -1 is not a count of 0 to 3600000 ms");
  EXPECT_EQ(run.lines[4], "error\twait time 4294967295 is not a count of 0 to 3600000 ms");
  EXPECT_EQ(run.lines[5], "getString\ts:KVSV_BUILD");
}

TEST(AirExtHost, FinalizerAndProcessEndEachRestoreThroughTheGuard) {
  const HostRun run = RunHost("TerminateKVApps\n", "", true);
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "TerminateKVApps\ti:1");
  // Ended once at the context's registration; restored by the context finalizer and
  // by the extension's owner when the process ends (nothing real: a recording stand-in).
  EXPECT_EQ(run.guard_calls, "JYCheckAndTerminateKVApps\nJYRestoreKVApps\nJYRestoreKVApps\n");
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// The whole road on the simulated frame (played losslessly), the extension alone in
// its folder: listed at once, sampled by an upper-case id, its files packed into a
// package that is then replayed, and nothing ended.
TEST(AirExtHost, SimulatedFrameIsListedSampledPackedAndReplayed) {
  TempDir data;
  const std::string env = "KAVREL_SIMFRAME=tap,loop,lossless KAVREL_SYSTEM_INPUT=off KAVREL_RUNTIME_DIR='" +
                          data.path() + "'";
  const HostRun run = RunHost("EnumDevices\nGetDeviceProperty\ts:KSIMB00000001\n"
                              "SampleDeviceRawFrame\ts:KSIMB00000001\ti:10\nwait\tJY_PCB_STATE\t60000\n"
                              "QueryReportFiles\ta:ksimb00000001\nTerminateKVApps\nRelease\n",
                              "", false, env, &data);
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_NE(run.lines[0].find("<array><property id=\"0\"><array><property id=\"0\"><string>ksimb00000001</string>"
                              "</property><property id=\"1\"><number>0</number></property><property id=\"2\">"
                              "<number>1</number></property></array></property></array>"),
            std::string::npos)
      << run.lines[0];
  EXPECT_NE(run.lines[1].find("<number>1</number><array><property id=\"0\"><number>0</number>"), std::string::npos)
      << run.lines[1];
  EXPECT_EQ(run.lines[2], "SampleDeviceRawFrame\ti:0");
  // Ten frames, the recording's completion, the verdict.
  EXPECT_EQ(CountPrefix(run.lines, "event\tJY_FRAME_DATA\t"), 11u);
  EXPECT_EQ(CountPrefix(run.lines, "event\tJY_PCB_STATE\t"), 1u);
  size_t completions = 0;
  for (const std::string& line : run.lines) completions += line.find("<string>Completion</string>") != std::string::npos;
  EXPECT_EQ(completions, 1u);
  const std::string package = data.path() + "/Report/ksimb00000001.jyrd";
  EXPECT_EQ(CountPrefix(run.lines, "QueryReportFiles\ts:<invoke"), 1u);
  EXPECT_EQ(CountPrefix(run.lines, "TerminateKVApps\ti:1"), 1u);
  std::vector<uint8_t> head = testtools::ReadBytes(package);
  ASSERT_GT(head.size(), 4u);
  EXPECT_NE(head[0], 'P');  // masked until a reader unmasks its own copy

  // The package replays as ten frame events (a second process: no frame this time).
  const HostRun replay = RunHost("StartReplayLogFile\ts:" + package + "\nwait\tJY_CANCEL_FRAME\t20000\n");
  EXPECT_EQ(replay.status, 0) << replay.errors;
  EXPECT_EQ(CountPrefix(replay.lines, "event\tJY_FRAME_DATA\t"), 10u);
  EXPECT_EQ(CountPrefix(replay.lines, "event\tJY_PCB_STATE\t"), 1u);
  EXPECT_EQ(CountPrefix(replay.lines, "event\tJY_CANCEL_FRAME\t"), 1u);
}

TEST(AirExtHost, SimulatedFrameRecordsShowsAndReportsItsUsbState) {
  TempDir data;
  const std::string env = "KAVREL_SIMFRAME=tap,loop,lossless KAVREL_SYSTEM_INPUT=off KAVREL_RUNTIME_DIR='" +
                          data.path() + "'";
  // A recording raises frame events and ends with the completion, the fifth; a last
  // short wait shows that nothing follows it (it times out, so the run's status is 1
  // here). The first wait's limit covers the frame's warm-up on a busy machine.
  std::string script = "StartLog\ts:KSimB00000001\ti:5\nwait\tJY_FRAME_DATA\t60000\n";
  for (int i = 0; i < 4; ++i) script += "wait\tJY_FRAME_DATA\t20000\n";
  script += "wait\tJY_FRAME_DATA\t1000\n";
  const HostRun recording = RunHost(script, "", false, env, &data);
  ASSERT_FALSE(recording.lines.empty());
  EXPECT_EQ(recording.lines[0], "StartLog\ti:0");
  size_t completions = 0;
  for (const std::string& line : recording.lines) {
    completions += line.find("<string>Completion</string>") != std::string::npos;
  }
  EXPECT_EQ(completions, 1u);
  ASSERT_GE(recording.lines.size(), 2u);
  EXPECT_EQ(recording.lines.back(), "timeout");
  EXPECT_NE(recording.lines[recording.lines.size() - 2].find("<string>Completion</string>"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data.path() + "/Report/KSIMB00000001.jyg"));

  const HostRun run = RunHost(
      "ReportUsbState\ts:ksimb00000001\nwait\tJY_USB_STATE\t2500\nCancelReportUsbState\ts:ksimb00000001\n"
      "ShowDeviceRawFrame\ts:ksimb00000001\nwait\tJY_FRAME_DATA\t10000\nCancelShowDeviceRawFrame\ts:ksimb00000001\n"
      "StopLog\ts:ksimb00000001\nCancelSampleDeviceRawFrame\ts:ksimb00000001\nSampleAllAxis\ts:ksimb00000001\n"
      "SampleDeviceRawFrame\ts:other\ti:5\n",
      "", false, env, &data);
  EXPECT_EQ(run.status, 0) << run.errors;
  for (const char* answer : {"ReportUsbState\ti:0", "event\tJY_USB_STATE\t", "CancelReportUsbState\ti:0",
                             "ShowDeviceRawFrame\ti:0", "CancelShowDeviceRawFrame\ti:0", "StopLog\ti:0",
                             "CancelSampleDeviceRawFrame\ti:0", "SampleAllAxis\ti:0", "SampleDeviceRawFrame\ti:2"}) {
    EXPECT_EQ(CountPrefix(run.lines, answer), 1u) << answer;
  }
}

TEST(AirExtHost, WrongCommandLineAndMissingLibrary) {
  EXPECT_EQ(RunHost("", "--frobnicate").status, 2);
  const std::string command =
      "'" + std::string(KAVREL_AIREXT_HOST) + "' --lib /nonexistent/libKavrelAirExt.so < /dev/null 2>/dev/null";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3);
}

}  // namespace airext_host_test
