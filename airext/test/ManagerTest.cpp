// The extension's device manager without frames: the helper libraries and their
// alerts, the guard's calls, the report package, the mail worker (a loopback SMTPS
// server of Python's aiosmtpd), the native-touch check and the system block.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "airext/UsbDeviceManager.h"
#include "airext/test/AirExtRig.h"
#include "device/test/ScopedEnv.h"
#include "foundation/SmtpClient.h"
#include "foundation/test/LoopbackSmtpServer.h"
#include "foundation/test/OutsideTool.h"
#include "medic/InstallInfo.h"
#include "medic/NativeTouchFacts.h"
#include "medic/ReportLog.h"
#include "medic/ReportPackage.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/Alert.h"

namespace airext_manager_test {

using airext_test::EventRecorder;
using airext_test::ReadText;
using airext_test::WriteText;
using JY_ANE::EmailReport;
using JY_ANE::UsbDeviceManager;
using testtools::TempDir;

// Drives the device manager from outside and judges it by what it leaves behind: alerts, events,
// the guard's call log, the report log, packed archives and delivered mail. The tests that need a
// manager build a ManagerRig, prepare its folders or facts, call Start, act, and then read the
// recordings. Shutdown comes before the mail results are read, because the worker runs beside the
// test and finishes its queue there. The remaining tests call the native-touch check and the
// install lookups directly. Mail results arrive as events with the code below, the outcome number
// first and its text second.
constexpr int32_t kSendEmail = 7;

// Each lookup answers for a single folder name, a different one for the driver package than for
// the engine. Any other name returns false and leaves both outputs as they were, so the report
// text shows which name was asked for.
class FakeInstallInfo : public JY_ANE::IInstallInfo {
 public:
  bool GetDriverPackageInfo(const std::string& folder, std::string* path, std::string* version) override {
    if (folder != "Kavrel") return false;
    *path = "/etc/udev/rules.d/70-kavrel-touch.rules";
    *version = "4.2104.1";
    return true;
  }
  bool GetTouchEngineInfo(const std::string& folder, std::string* path, std::string* version) override {
    if (folder != "Ondrel") return false;
    *path = "/opt/ondrel/bin/KavrelHelper";
    *version = "4.0";
    return true;
  }
};

// A manager over fakes, its alerts recorded, its data folder temporary.
struct ManagerRig {
  // Members are destroyed in reverse order, so the data folder, declared first, outlasts
  // everything that may still write into it.
  medic_test::TempDataDir data;
  platform::RecordingAlertSink alerts;
  EventRecorder events;
  TempDir lib;
  // Optional so that the variable can be set once the log path is known and dropped at a chosen
  // point of the destructor.
  std::optional<device_test::ScopedEnv> guard_log_env;
  // Borrowed: the manager owns the object, so this pointer must not be used after the manager is
  // reset.
  JY_ANE::FakeNativeTouchFacts* facts = nullptr;
  std::unique_ptr<UsbDeviceManager> manager;

  // Without the guard the library folder stays empty and both helper libraries are missing. With
  // it only the parameter library is, which is why the tests expect two alerts in one case and one
  // in the other.
  explicit ManagerRig(bool with_guard) {
    platform::SetAlertSink(&alerts);
    ::chmod(lib.path().c_str(), 0700);
    if (with_guard) std::filesystem::copy_file(KAVREL_FAKE_GUARD_SO, lib.File("libKavrelProcGuard.so"));
    guard_log_env.emplace("KAVREL_FAKE_GUARD_LOG", GuardLog());
    auto touch = std::make_unique<JY_ANE::FakeNativeTouchFacts>();
    facts = touch.get();
    manager = std::make_unique<UsbDeviceManager>(std::move(touch), std::make_unique<FakeInstallInfo>());
  }
  // The manager goes first, while the guard's log variable and the alert sink are still in place
  // for its last calls. The sink is a bare pointer to a member and has to be cleared before that
  // member dies.
  ~ManagerRig() {
    manager.reset();
    guard_log_env.reset();
    platform::SetAlertSink(nullptr);
  }
  // Kept apart from the constructor so that a test can change the facts or write mail.conf before
  // Init runs. The folder is passed with its closing slash.
  void Start() {
    manager->Init(lib.path() + "/");
    manager->RegisterEventTarget(&events, &EventRecorder::Callback);
  }
  std::string GuardLog() const { return data.path() + "/guard.calls"; }
  // Stops the manager before closing the log, so that the text read is complete. Call it last,
  // since the manager is shut down afterwards.
  std::string Report() {
    manager->Shutdown();
    return medic_test::CloseAndReadReport();
  }
};

TEST(AirExtManager, MissingLibrariesAlertOnceEachAndTheGuardIsCalledInOrder) {
  {
    // This rig lives in its own block because the alert sink is shared by the process: its
    // destructor clears the sink, which must happen before the second rig installs its own.
    ManagerRig rig(false);
    rig.manager->Init("");  // an unknown folder loads nothing
    const auto alerts = rig.alerts.Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].caption, "Error");
    EXPECT_EQ(alerts[0].text, "libKavrelProcGuard.so not found");
    EXPECT_EQ(alerts[1].text, "libUnitProfile.so not found");
    rig.manager->RegisterEventTarget(&rig.events, &EventRecorder::Callback);
    // The return value is 1 with and without the guard library. ProgramsEnded is what tells the
    // two apart.
    EXPECT_EQ(rig.manager->TerminateKVApps(), 1);
    EXPECT_FALSE(rig.manager->ProgramsEnded());
  }
  ManagerRig rig(true);
  rig.Start();
  EXPECT_EQ(rig.alerts.Alerts().size(), 1u);  // the parameter library only
  EXPECT_TRUE(rig.manager->ProgramsEnded());
  EXPECT_EQ(rig.manager->TerminateKVApps(), 1);
  rig.manager->Shutdown();
  rig.manager->Shutdown();
  // Start, the explicit call and two shutdowns together leave one check and two restores. The file
  // is read while the rig is alive, so nothing its destructor adds is counted.
  EXPECT_EQ(ReadText(rig.GuardLog()), "JYCheckAndTerminateKVApps\nJYRestoreKVApps\nJYRestoreKVApps\n");
}

TEST(AirExtManager, SystemBlockAndNativeTouchCheckGoToTheReportLog) {
  ManagerRig rig(true);
  // Set before Start so that the check already sees it. The other facts keep their defaults, and
  // the expected text goes from the edition line straight to the missing driver.
  rig.facts->uhid_writable = false;
  rig.Start();
  const std::string report = rig.Report();
  // Searching backwards from position 0 can match only there, so this asks whether the report
  // starts with the heading.
  EXPECT_EQ(report.rfind("[ReportDateTime]\n", 0), 0u) << report;
  EXPECT_NE(report.find("[InstallPath]\n" + JY_ANE::GetHostProgramFolder() + "\n\n[SystemInfo]\nLinux"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("[WhiteBrand KVDriver]\n Version:4.2104.1, Path:/etc/udev/rules.d/70-kavrel-touch.rules\n\n"
                        "[JYKavrelHost]\n Version:4.0, Path:/opt/ondrel/bin/KavrelHelper\n\n"),
            std::string::npos)
      << report;
  // The heading must be missing altogether, not merely be followed by an empty entry.
  EXPECT_EQ(report.find("[JYKVDriver]"), std::string::npos);
  EXPECT_NE(report.find(std::string("[CheckWindowsNativeTouch begin]\n") + JY_ANE::kNativeTouchEditionStep +
                        JY_ANE::kNativeTouchDriverMissing + "[CheckWindowsNativeTouch result: Failed]\n"),
            std::string::npos)
      << report;
}

// Each case turns off at most one fact, so the last line shows where the check ended and that
// nothing was written after it. With all facts true the last line is the switch step.
TEST(AirExtManager, NativeTouchStepsStopAtTheFirstFailure) {
  using JY_ANE::FakeNativeTouchFacts;
  struct Case {
    bool relay, uhid, touch, ok;
    const char* last;
  };
  const Case cases[] = {
      {false, true, true, false, JY_ANE::kNativeTouchRelayMissing},
      {true, false, true, false, JY_ANE::kNativeTouchDriverMissing},
      {true, true, false, false, JY_ANE::kNativeTouchNoTouchDevice},
      {true, true, true, true, JY_ANE::kNativeTouchSwitchStep},
  };
  for (const Case& c : cases) {
    FakeNativeTouchFacts facts;
    facts.relay_running = c.relay;
    facts.uhid_writable = c.uhid;
    facts.direct_touch = c.touch;
    std::vector<std::string> lines;
    EXPECT_EQ(JY_ANE::CheckNativeTouch(facts, &lines), c.ok);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), JY_ANE::kNativeTouchEditionStep);
    EXPECT_EQ(lines.back(), c.last);
  }
}

TEST(AirExtManager, InstallLookupsUnderTheSystemRoot) {
  TempDir root;
  const device_test::ScopedEnv root_env("KAVREL_SYSTEM_ROOT", root.path());
  // One object serves all the lookups below while files are added under the root, so each answer
  // has to reflect the files present at the time of the call.
  auto info = JY_ANE::MakeLinuxInstallInfo();
  std::string path = "untouched", version = "untouched";
  EXPECT_FALSE(info->GetTouchEngineInfo("Ondrel", &path, &version));
  std::filesystem::create_directories(root.File("opt/ondrel/bin"));
  WriteText(root.File("opt/ondrel/bin/KavrelHelper"), "");
  EXPECT_FALSE(info->GetTouchEngineInfo("Ondrel", &path, &version));  // no VERSION: not found
  // The helper file exists by now, yet its path was not handed out: a failed lookup leaves the
  // outputs alone even when half of it succeeded.
  EXPECT_EQ(path, "untouched");
  WriteText(root.File("opt/ondrel/VERSION"), "4.2104.1\n");
  EXPECT_TRUE(info->GetTouchEngineInfo("Ondrel", &path, &version));
  EXPECT_EQ(path, root.File("opt/ondrel/bin/KavrelHelper"));
  // The file ends in a line feed, which the version must not carry along.
  EXPECT_EQ(version, "4.2104.1");
  EXPECT_FALSE(info->GetDriverPackageInfo("Ondrel", &path, &version));  // no rules installed
  std::filesystem::create_directories(root.File("etc/udev/rules.d"));
  WriteText(root.File("etc/udev/rules.d/70-kavrel-touch.rules"), "");
  // An empty rules file is enough, as its presence decides. The name counts too: with the same
  // file in place, "Kavrel" is refused below.
  EXPECT_TRUE(info->GetDriverPackageInfo("Ondrel", &path, &version));
  EXPECT_EQ(path, root.File("etc/udev/rules.d/70-kavrel-touch.rules"));
  EXPECT_FALSE(info->GetDriverPackageInfo("Kavrel", &path, &version));
}

// The entry names of an archive, as Python's zipfile lists them.
std::vector<std::string> ZipNames(const std::string& path) {
  // The head of the archive must be unmasked first, or zipfile cannot open it. The status is not
  // looked at here, since a failed run does not yield the names the caller compares with.
  const auto r = testtools::RunPython(
      "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n", {path});
  std::vector<std::string> names;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

// The text of one entry of an archive, as Python's zipfile reads it.
std::string ZipEntryText(const std::string& path, const std::string& entry) {
  const auto r = testtools::RunPython(
      "import sys, zipfile\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())\n",
      {path, entry});
  // A failed read gives an empty text, which then fails the caller's search for the first heading.
  return r.status == 0 ? r.output : std::string();
}

TEST(AirExtManager, ReportFilesArePackedOnceInOrderAndUnsafeSerialsNameNothing) {
  ManagerRig rig(false);
  rig.Start();
  const std::string report = rig.data.path() + "/Report/";
  WriteText(report + "common.sqm", "c");
  WriteText(report + "AB12.sqm", "a");  // listed in lower case, named by the frame as read
  WriteText(report + "ab12.jyg", "g");
  WriteText(report + "cd34.jyg", "h");
  WriteText(report + "x.jyg", "not asked for");

  // With no serial asked for, the package gets the general name. Otherwise the first serial names
  // it, as "ab12" does below.
  std::vector<std::string> paths = rig.manager->CollectReportFiles({});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], report + "ReportData.jyrd");

  paths = rig.manager->CollectReportFiles({"ab12", "cd34"});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], report + "ab12.jyrd");
  std::vector<uint8_t> bytes = testtools::ReadBytes(paths[0]);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_NE(bytes[0], 'P');  // masked head
  // Masking a second time restores the head, which makes the file a plain archive again for the
  // readers below.
  JY_ANE::MaskReportFileHead(paths[0]);
  // AB12.sqm is found for "ab12" despite its case, cd34 has no .sqm and is simply shorter by one
  // entry, and x.jyg stays out because nobody asked for it.
  EXPECT_EQ(ZipNames(paths[0]),
            (std::vector<std::string>{"KavrelBVK.report", "common.sqm", "AB12.sqm", "ab12.jyg", "cd34.jyg"}));
  // A second, independent reader. unzip also reports mere warnings with a nonzero status, so 0
  // rules those out.
  const auto unzip = testtools::RunTool({"/usr/bin/unzip", "-l", paths[0]});
  EXPECT_EQ(unzip.status, 0) << unzip.output;

  // A burst of long lines: some are still queued when the collector starts.
  const std::string filler(JY_ANE::ReportLogImpl::kMaxLineBytes - 1, 'f');
  // The filler is one byte short of the limit, so with its line feed each line is exactly
  // kMaxLineBytes long.
  for (int i = 0; i < 200; ++i) JY_ANE::ReportLogImpl::Instance()->PrintText(filler + "\n");
  paths = rig.manager->CollectReportFiles({"../ab12", "cd34"});
  // A refused first serial gives the general name; the valid "cd34" does not step in to name the
  // package, though its file is still packed.
  EXPECT_EQ(paths[0], report + "ReportData.jyrd");
  JY_ANE::MaskReportFileHead(paths[0]);
  EXPECT_EQ(ZipNames(paths[0]), (std::vector<std::string>{"KavrelBVK.report", "common.sqm", "cd34.jyg"}));
  // The packed log holds every line queued before packing: the system block of Init and
  // the line the collector itself has just queued.
  const std::string packed_log = ZipEntryText(paths[0], "KavrelBVK.report");
  EXPECT_EQ(packed_log.rfind("[ReportDateTime]\n", 0), 0u) << packed_log.substr(0, 200);
  EXPECT_NE(packed_log.find("[QueryReportFiles] a serial number that cannot name a file is left out\n"),
            std::string::npos)
      << packed_log.size() << " bytes packed, ending: "
      << packed_log.substr(packed_log.size() - std::min<size_t>(packed_log.size(), 200));
  // The log goes on after packing.
  JY_ANE::ReportLogPrintf("[after packing]\n");
  EXPECT_NE(rig.Report().find("[after packing]\n"), std::string::npos);
}

TEST(AirExtManager, ReportWithoutMailSettingsIsDroppedWithOneEvent) {
  ManagerRig rig(false);
  rig.Start();
  // The third field is the recipient, left empty here, and the last one the list of attachments.
  EmailReport report{"Tester", "t@example.org", "", "Report", "body", {}};
  // True means queued, not sent: the failure shows up only later, as an event.
  EXPECT_TRUE(rig.manager->QueueEmailReport(report));
  rig.manager->Shutdown();  // the worker handles what is queued on its way out
  const auto events = rig.events.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kSendEmail);
  EXPECT_EQ(*events[0].values[0].IfInt(), 1);
  EXPECT_EQ(*events[0].values[1].IfString(), "Load mail settings Fail");
  EXPECT_FALSE(rig.manager->QueueEmailReport(report));  // no worker after the shutdown
  EXPECT_NE(medic_test::CloseAndReadReport().find("no usable mail settings"), std::string::npos);
}

// Login and password must match those given to the loopback server, and the mailbox is the
// recipient used when a report names none. Both callers write the file before Start. It holds a
// password, hence the owner-only mode.
void WriteMailConf(const std::string& data, uint16_t port, const std::string& ca_file) {
  const std::string path = data + "/mail.conf";
  WriteText(path, "server = 127.0.0.1\nport = " + std::to_string(port) +
                      "\nlogin = reporter\npassword = s3cret-Pass\nmailbox = box@example.net\nca_file = " + ca_file +
                      "\ntimeout_ms = 10000\n");
  ::chmod(path.c_str(), 0600);
}

TEST(AirExtManager, UnreachableServerGivesExactlyOneConnectionFailedEvent) {
  ManagerRig rig(false);
  // Nothing listens on this port, so the settings load and the attempt fails at connecting, which
  // has outcome 2 instead of the 1 for unusable settings.
  WriteMailConf(rig.data.path(), testtools::ClosedLoopbackPort(), "");
  rig.Start();
  EXPECT_TRUE(rig.manager->QueueEmailReport({"Tester", "t@example.org", "", "Report", "body", {}}));
  rig.manager->Shutdown();
  const auto events = rig.events.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kSendEmail);
  EXPECT_EQ(*events[0].values[0].IfInt(), 2);
  EXPECT_EQ(*events[0].values[1].IfString(), "Connection Failed");
}

TEST(AirExtManager, MailGoesOverLoopbackTlsAndTheRunsFilesGoAfterwards) {
  TempDir certs;
  const auto made = testtools::MakeLoopbackCertificate(certs);
  ASSERT_EQ(made.status, 0) << made.output;
  testtools::LoopbackSmtpServer server(certs, certs.File("mail.eml"), "reporter", "s3cret-Pass");
  const uint16_t port = server.port();
  ASSERT_NE(port, 0) << "the test mail server did not start (python3-aiosmtpd)";

  ManagerRig rig(false);
  // The certificate made for this run is named as the CA file, so that the client can verify the
  // loopback server with it.
  WriteMailConf(rig.data.path(), port, certs.File("cert.pem"));
  rig.Start();
  const std::string report = rig.data.path() + "/Report/";
  // Each file contains its own name. "abc" stands for the mailed run, while other.sqm belongs to
  // no mail and has to survive.
  for (const char* name : {"common.sqm", "abc.sqm", "abc.jyg", "abc.jyrd", "other.sqm"}) WriteText(report + name, name);
  TempDir elsewhere;
  for (const char* name : {"common.sqm", "def.sqm", "def.jyrd"}) WriteText(elsewhere.File(name), name);

  // First attachment in Report: its run's files go; one elsewhere: nothing is deleted.
  rig.manager->QueueEmailReport({"Tester", "t@example.org", "", "Report", "body", {report + "abc.jyrd"}});
  rig.manager->QueueEmailReport({"Tester", "t@example.org", "c@example.com", "Again", "b", {elsewhere.File("def.jyrd")}});
  rig.manager->Shutdown();

  // A mail reports several steps, so the codes form a sequence: 3 comes first, 4 occurs somewhere,
  // and 0 comes once for each of the two mails and ends the list. The number of 3s and 4s is left
  // open.
  std::vector<int> codes;
  for (const auto& e : rig.events.Events()) {
    EXPECT_EQ(e.code, kSendEmail);
    codes.push_back(*e.values[0].IfInt());
  }
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 3);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 4), codes.end());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 0);
  EXPECT_EQ(codes.back(), 0);

  for (const char* gone : {"common.sqm", "abc.sqm", "abc.jyg"}) EXPECT_FALSE(std::filesystem::exists(report + gone)) << gone;
  // The mailed package itself is kept; only the files it was made from are removed.
  for (const char* kept : {"abc.jyrd", "other.sqm"}) EXPECT_TRUE(std::filesystem::exists(report + kept)) << kept;
  for (const char* kept : {"common.sqm", "def.sqm", "def.jyrd"}) EXPECT_TRUE(std::filesystem::exists(elsewhere.File(kept)));

  // No recipient: the mailbox of the settings.
  const std::string first = ReadText(certs.File("mail.eml.1"));
  // The subject line is put together from the subject, the sender's name and the address, then
  // sent as a Base64 encoded word, so the test encodes the same text to compare.
  EXPECT_NE(first.find("Subject: =?UTF-8?B?" + Base64Encode("Report from Tester at [t@example.org]") + "?="), std::string::npos) << first.substr(0, 600);
  // The envelope file lists the sender, then the recipient. Here the latter is the mailbox from
  // mail.conf; the second mail below keeps the recipient it was given.
  EXPECT_EQ(ReadText(certs.File("mail.eml.1.envelope")), "t@example.org\nbox@example.net\n");
  const std::string second = ReadText(certs.File("mail.eml.2"));
  EXPECT_NE(second.find("Subject: =?UTF-8?B?" + Base64Encode("Again from Tester at [t@example.org]") + "?="), std::string::npos);
  EXPECT_EQ(ReadText(certs.File("mail.eml.2.envelope")), "t@example.org\nc@example.com\n");
}

}  // namespace airext_manager_test
