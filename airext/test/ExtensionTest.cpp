// libKavrelAirExt.so loaded from a private folder into the runtime stand-in: its
// exports, the function table and the results without frames, and its lifecycle with
// the recording guard stand-in (nothing real is ended).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "airext/AneReply.h"
#include "airext/test/AirExtRig.h"
#include "airext/vaz/HostProtocol.h"
#include "medic/DeviceProperties.h"

namespace airext_extension_test {

using airext_test::ExtensionRig;

const char kHead[] = "<invoke name='reply_of_ane' returntype=\"xml\"><arguments>";
const char kTail[] = "</arguments></invoke>";

FREObject S(const std::string& text) { return vaz::NewString(text); }
FREObject I(int32_t value) { return vaz::NewInt(value); }

// The names the dynamic symbol table defines (nm -D --defined-only).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  // Error output is dropped, so a missing nm or an unreadable file shows up only as an empty set,
  // which the caller has to check for.
  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The name is what follows the last space: "0000000000001139 T taneInitializer" gives
    // "taneInitializer".
    const size_t space = text.rfind(' ');
    const std::string name = space == std::string::npos ? text : text.substr(space + 1);
    if (!name.empty()) names.insert(name);
  }
  ::pclose(pipe);
  return names;
}

// The order counts: TableAnswersWithoutFrames compares this list with the table entry by entry,
// while the export test uses it as a set. A new function must be added here at its place in the
// table.
const std::vector<std::string> kTable = {
    "isSupported",      "getString",          "EnumDevices",          "GetDeviceProperty",
    "SampleDeviceRawFrame", "CancelSampleDeviceRawFrame", "StartReplayLogFile", "CancelReplayLogFile",
    "Release",          "ShowDeviceRawFrame", "CancelShowDeviceRawFrame", "StartLog",
    "StopLog",          "SendReport",         "ReportUsbState",       "CancelReportUsbState",
    "QueryReportFiles", "TerminateKVApps",    "SampleAllAxis",        "SampleMainAxis",
    "EnableDriverLessSwitch"};

// The sets must be equal, so a helper that leaks into the dynamic symbols fails just as a missing
// entry does: the 21 table names plus the four initializers and finalizers.
TEST(AirExtExtension, ExportsExactlyTheEntryPairContextPairAndTheTable) {
  std::set<std::string> want(kTable.begin(), kTable.end());
  want.insert({"taneInitializer", "taneFinalizer", "AneContextInitializer", "AneContextFinalizer"});
  std::set<std::string> got = DefinedDynamicSymbols(KAVREL_AIREXT_SO);
  // Stops here when nm gave nothing, so a missing tool is not reported as 25 missing exports.
  ASSERT_FALSE(got.empty()) << "nm could not read the library";
  // The sanitizers' own entry points are added by the build, not by us.
  std::erase_if(got, [](const std::string& name) {
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
    return name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 || name.rfind("__sanitizer", 0) == 0 ||
           name.rfind("__lsan", 0) == 0 || name.rfind("_init", 0) == 0 || name.rfind("_fini", 0) == 0 ||
           name.rfind("__odr_asan", 0) == 0;
  });
  EXPECT_EQ(got, want);
}

// No device is present, so the calls can only show how arguments are checked and how unknown ids
// are answered.
TEST(AirExtExtension, TableAnswersWithoutFrames) {
  ExtensionRig rig;
  ASSERT_TRUE(rig.Loaded()) << rig.Error();
  std::vector<std::string> names;
  FREContext context = rig.NewContext(&names);
  EXPECT_EQ(names, kTable);

  vaz::Value supported = rig.Call(context, "isSupported");
  EXPECT_EQ(supported.kind, vaz::Kind::kBool);
  EXPECT_TRUE(supported.boolean);
  EXPECT_EQ(rig.CallText(context, "getString"), "KVSV_BUILD");
  EXPECT_EQ(rig.CallText(context, "EnumDevices"),
            std::string(kHead) + "<number>0</number><array></array>" + kTail);

  struct Row {
    const char* name;
    std::vector<FREObject> args;
    int32_t want;
  };
  // For most functions that take an id, -1 means an argument was empty, missing or of the wrong
  // kind, and 2 means the arguments were fine but no such device is known. SampleDeviceRawFrame
  // shows both: "abc" with the string "5" gives -1, "abc" with the int 5 gives 2. The rows run in
  // order on one context.
  const Row rows[] = {
      {"SampleDeviceRawFrame", {S(""), I(5)}, -1},
      {"SampleDeviceRawFrame", {S("abc"), S("5")}, -1},  // a count that is not an int32
      {"SampleDeviceRawFrame", {S("abc")}, -1},
      {"SampleDeviceRawFrame", {S("abc"), I(5)}, 2},
      {"CancelSampleDeviceRawFrame", {S("")}, -1},
      {"CancelSampleDeviceRawFrame", {S("ABC")}, 2},
      {"ShowDeviceRawFrame", {S("")}, -1},
      {"ShowDeviceRawFrame", {S("abc")}, 2},
      {"CancelShowDeviceRawFrame", {S("")}, -1},
      {"CancelShowDeviceRawFrame", {S("abc")}, 2},
      {"StartLog", {S("abc"), S("x")}, -1},
      {"StartLog", {S("abc"), I(10)}, 2},
      {"StopLog", {S("")}, -1},
      {"StopLog", {S("abc")}, 2},
      {"ReportUsbState", {I(3)}, -1},  // a non-string id reads as empty
      {"ReportUsbState", {S("abc")}, 2},
      {"CancelReportUsbState", {S("abc")}, 2},
      {"SampleAllAxis", {S("")}, -1},
      {"SampleAllAxis", {S("abc")}, 0},  // unknown: nothing sent, still 0
      {"SampleMainAxis", {S("abc")}, 0},
      {"EnableDriverLessSwitch", {S("1")}, -1},
      {"EnableDriverLessSwitch", {I(1)}, 0},
      {"CancelReplayLogFile", {}, 0},
      {"TerminateKVApps", {}, 1},  // the context's registration already ended the programs
      // The attachments are not an array: the runtime's own code, nothing queued.
      {"SendReport", {S("n"), S("a@b"), S("c@d"), S("s"), S("b"), S("x")}, VAZ_WRONG_KIND},
      {"SendReport", {S("n"), S("a@b"), S("c@d"), S("s"), S("b")}, VAZ_NOT_AN_OBJECT},
  };
  for (const Row& row : rows) {
    // CallInt gives -12345 when the result is not an int or the name is not in the table, so such
    // a result does not pass for one of the small codes above.
    EXPECT_EQ(rig.CallInt(context, row.name, row.args), row.want) << row.name;
  }

  // An argument that is not an array still gets a well-formed reply 9, with an empty array.
  EXPECT_EQ(rig.CallText(context, "QueryReportFiles", {S("not an array")}),
            std::string(kHead) + "<number>9</number><array></array>" + kTail);
  // An unknown id is answered with status 2, the id in the letter case it was given, and a default
  // record. The expected text is built in the test program, so the library's copy of the builder
  // must agree with it byte for byte.
  const std::string defaults =
      JY_ANE::AneReplyXml(1, {JY_ANE::AneIntValue(2), JY_ANE::AneStringValue("AbC"),
                              JY_ANE::AneArrayValue(JY_ANE::DevicePropertiesToValues(JY_ANE::DeviceProperties()))});
  EXPECT_EQ(rig.CallText(context, "GetDeviceProperty", {S("AbC")}), defaults);
  EXPECT_NE(rig.CallText(context, "GetDeviceProperty", {S("")}).find("<number>1</number>"), std::string::npos);
  // An empty path gives reply 5 with result 1, while a .txt name below gives result 5.
  const std::string replay = rig.CallText(context, "StartReplayLogFile", {S("")});
  EXPECT_EQ(replay.rfind(std::string(kHead) + "<number>5</number><array><property id=\"0\"><number>1</number>", 0), 0u)
      << replay;
  // Comparing the position with the length of the head requires the match to start right after it.
  EXPECT_EQ(rig.CallText(context, "StartReplayLogFile", {S("capture.txt")}).find("<number>5</number><array><property id=\"0\"><number>5</number>"),
            std::string(kHead).size());
  EXPECT_EQ(rig.CallInt(context, "Release"), 0);
}

// The programs are ended once, when the first context is made. Each Release and each finalizing
// restores them, with no memory of an earlier restore.
TEST(AirExtExtension, GuardEndsOnceAndRestoresAtEveryShutdown) {
  ExtensionRig rig;
  ASSERT_TRUE(rig.Loaded()) << rig.Error();
  FREContext first = rig.NewContext();
  EXPECT_EQ(rig.GuardCalls(), "JYCheckAndTerminateKVApps\n");
  rig.NewContext();  // a second context changes nothing
  EXPECT_EQ(rig.CallInt(first, "TerminateKVApps"), 1);
  EXPECT_EQ(rig.CallInt(first, "Release"), 0);
  EXPECT_EQ(rig.CallInt(first, "Release"), 0);
  rig.FinalizeContext(first);
  // One end call from the first context, then three restores: two from Release and one from
  // FinalizeContext. The second context and TerminateKVApps add no line. The rig's destructor
  // finalizes a context again, but only after this comparison.
  EXPECT_EQ(rig.GuardCalls(),
            "JYCheckAndTerminateKVApps\nJYRestoreKVApps\nJYRestoreKVApps\nJYRestoreKVApps\n");
}

TEST(AirExtExtension, WithoutGuardNothingIsEndedAndTerminateAnswersOne) {
  ExtensionRig rig(false, false);
  ASSERT_TRUE(rig.Loaded()) << rig.Error();
  FREContext context = rig.NewContext();
  EXPECT_EQ(rig.CallInt(context, "TerminateKVApps"), 1);
  // ReadText gives an empty string for a file that does not exist, so this holds when no guard has
  // written a log.
  EXPECT_EQ(rig.GuardCalls(), "");
}

// The replay is started through the second context, yet its events must arrive at the first one.
TEST(AirExtExtension, SecondContextsEventsReachTheFirstAndReplayOutlivesRelease) {
  ExtensionRig rig;
  ASSERT_TRUE(rig.Loaded()) << rig.Error();
  FREContext first = rig.NewContext();
  FREContext second = rig.NewContext();
  // The file's stem, "run", comes back as the name in the reply and in each frame event.
  const std::string log = rig.DataPath() + "/run.log";
  airext_test::WriteText(log, airext_test::LogOfFrames(3));
  EXPECT_EQ(rig.CallInt(second, "Release"), 0);  // no frames any more; the replayer stays
  const std::string reply = rig.CallText(second, "StartReplayLogFile", {S(log)});
  EXPECT_NE(reply.find("<property id=\"0\"><number>0</number></property><property id=\"1\"><string>run</string>"),
            std::string::npos)
      << reply;
  std::vector<std::string> codes;
  vaz::StatusEvent event;
  // Each wait ends after ten seconds at the latest, so a replay that stalls fails at the
  // comparison of codes below instead of hanging the test.
  while (vaz::WaitEvent(&event, 10000)) {
    EXPECT_EQ(event.context, first);
    codes.push_back(event.code);
    if (event.code == "JY_FRAME_DATA") {
      EXPECT_EQ(event.level.rfind(std::string(kHead) + "<number>2</number><array><property id=\"0\"><string>run</string>", 0), 0u);
    }
    if (event.code == "JY_CANCEL_FRAME") break;
  }
  // Three recorded frames give three frame events; the state event and the cancel event follow
  // once, in this order.
  EXPECT_EQ(codes, (std::vector<std::string>{"JY_FRAME_DATA", "JY_FRAME_DATA", "JY_FRAME_DATA", "JY_PCB_STATE",
                                             "JY_CANCEL_FRAME"}));
  // The replayed log must not turn up as a device, and the first context must still answer after
  // the Release made through the second.
  EXPECT_EQ(rig.CallText(first, "EnumDevices"), std::string(kHead) + "<number>0</number><array></array>" + kTail);
}

TEST(AirExtExtension, ReportLogStartsWithTheSystemBlock) {
  ExtensionRig rig;
  ASSERT_TRUE(rig.Loaded()) << rig.Error();
  FREContext context = rig.NewContext();
  rig.CallInt(context, "Release");  // the monitor has run its check
  std::string report;
  // Polls for about five seconds at most (500 rounds of 10 ms) and rereads the whole file each
  // time, because another thread writes it. After a timeout the checks below run on whatever has
  // been written.
  for (int i = 0; i < 500 && report.find("[CheckWindowsNativeTouch result") == std::string::npos; ++i) {
    usleep(10000);  // the report log's writer thread
    report = airext_test::ReadText(rig.Report("KavrelBVK.report"));
  }
  // The date block must be the very first text of the file; the other blocks are only looked for
  // somewhere in it.
  EXPECT_EQ(report.rfind("[ReportDateTime]\n", 0), 0u) << report;
  EXPECT_NE(report.find("[InstallPath]\n"), std::string::npos);
  EXPECT_NE(report.find("[SystemInfo]\nLinux"), std::string::npos);
  EXPECT_NE(report.find("[CheckWindowsNativeTouch begin]\n"), std::string::npos);
}

}  // namespace airext_extension_test
