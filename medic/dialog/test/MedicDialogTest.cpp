// KavrelMedic's main dialog on a loop with a recording view, guard and tool and
// scripted frames and steps: the device list, the report header, the silent start,
// the blink, close and restore, the preparation's command line and the diagnosis.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "foundation/SystemServices.h"
#include "foundation/TrayLoop.h"
#include "foundation/UIStringImpl.h"
#include "medic/HardwareDiagnosis.h"
#include "medic/NativeTouchFacts.h"
#include "medic/ReportLog.h"
#include "medic/dialog/KavrelMedicDlg.h"
#include "medic/dialog/NativeTouchChecks.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceTopology.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace medic_dialog_test {
namespace {

using namespace JY_ANE;

std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Position of `needle` in `text` (npos when missing), for order checks.
size_t At(const std::string& text, const std::string& needle) { return text.find(needle); }

// Frames and steps the tests script. Thread-safe: the workers call it.
struct Script {
  std::mutex mutex;
  std::map<std::wstring, DeviceRecord> frames;  // by path
  bool compatible = true;
  std::deque<int32_t> bulk_codes;  // one per try; kOpen opens
  int hardware_result = kDiagnosePassed;
  bool cancel_in_hardware = false;
  std::vector<std::vector<std::string>> packed;
  MaxLightResult max_light = MaxLightResult::kOk;
  std::vector<std::wstring> measured;
  int bulk_tries = 0;
  std::function<void()> in_pack;  // runs while packing
  FakeNativeTouchFacts touch_facts;  // every row passes

  static constexpr int32_t kOpen = 1000;

  void AddFrame(const std::wstring& path, const std::wstring& serial, uint16_t hardware = 0x3105,
                uint16_t firmware = 0x0027) {
    std::lock_guard lock(mutex);
    DeviceRecord r;
    r.path = path;
    r.serial = serial;
    r.hardware_word = hardware;
    r.firmware_word = firmware;
    frames[path] = r;
  }
  void RemoveFrame(const std::wstring& path) {
    std::lock_guard lock(mutex);
    frames.erase(path);
  }
};

class MedicDialogTest : public ::testing::Test {
 protected:
  MedicDialogTest() {
    options_.watch_devices = false;
    options_.waits = {1, 1, 1, 1, 1};
    options_.mailbox = "help@example.test";
  }
  ~MedicDialogTest() override {
    dlg_.reset();
  }

  MedicSteps Steps() {
    MedicSteps s = MedicSteps::Default();
    Script* sc = &script_;
    s.native_touch_step = [sc](MedicDialogState& state) { CheckNativeTouchStep(state, sc->touch_facts); };
    s.check_compatibility = [sc](MedicDialogState&, const DeviceRecord&) {
      std::lock_guard lock(sc->mutex);
      return sc->compatible;
    };
    s.try_open_bulk = [sc](const std::wstring&, int32_t* code) {
      std::lock_guard lock(sc->mutex);
      ++sc->bulk_tries;
      if (sc->bulk_codes.empty()) return true;
      const int32_t next = sc->bulk_codes.front();
      sc->bulk_codes.pop_front();
      if (next == Script::kOpen) return true;
      *code = next;
      return false;
    };
    s.diagnose_hardware = [sc](MedicDialogState& state, const std::wstring&, const std::string&) {
      std::lock_guard lock(sc->mutex);
      if (sc->cancel_in_hardware) state.Cancel();
      return sc->hardware_result;
    };
    s.pack_report = [sc](const std::vector<std::string>& files) {
      std::function<void()> hook;
      {
        std::lock_guard lock(sc->mutex);
        sc->packed.push_back(files);
        hook = sc->in_pack;
      }
      if (hook) hook();
      return std::string("/archive.jyrd");
    };
    s.measure_max_light = [sc](const std::wstring& path) {
      std::lock_guard lock(sc->mutex);
      sc->measured.push_back(path);
      return sc->max_light;
    };
    return s;
  }

  MedicDeviceQueries Queries() {
    MedicDeviceQueries q;
    Script* sc = &script_;
    q.list_supported = [sc] {
      std::lock_guard lock(sc->mutex);
      std::vector<std::wstring> paths;
      for (const auto& [path, record] : sc->frames) paths.push_back(path);
      return paths;
    };
    q.list_touch_hid = [] { return std::vector<std::wstring>(); };
    q.prime_strings = [](const std::wstring&) {};
    q.read_identity = [sc](const std::wstring& path, DeviceRecord* out) {
      std::lock_guard lock(sc->mutex);
      const auto it = sc->frames.find(path);
      if (it == sc->frames.end()) return false;
      *out = it->second;
      return true;
    };
    q.bulk_still_present = [sc](const std::wstring& path) {
      std::lock_guard lock(sc->mutex);
      return sc->frames.count(path) != 0;
    };
    return q;
  }

  // Builds the dialog on `loop`, initialises it and waits for the preparation.
  void Start(foundation::ITrayLoop& loop) {
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop, view_, guard_, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
  }
  void Start() {
    Start(loop_);
    loop_.RunPending();
  }
  void Diagnose() {
    dlg_->OnCommand(kIdDiagnose);
    ASSERT_TRUE(dlg_->WaitDiagnoseIdle(10000));
    loop_.RunPending();
  }
  std::string CloseAndReport() {
    dlg_->OnClose();
    return medic_test::CloseAndReadReport();
  }

  medic_test::TempDataDir data_;
  device_test::ScopedEnv home_env_{"KAVREL_HOME", data_.path()};
  Script script_;
  MedicDialogOptions options_;
  foundation::ManualLoop loop_;
  RecordingMedicDialogView view_;
  RecordingProcGuard guard_;
  RecordingStartTool tool_;
  std::unique_ptr<CKavrelMedicDlg> dlg_;
};

// ---- Device list ----

TEST_F(MedicDialogTest, LowestSerialWithoutCaseIsShownFirstAndTheRowNamesIt) {
  script_.AddFrame(L"/dev/b", L"kb2");
  script_.AddFrame(L"/dev/a", L"Kc1");
  script_.AddFrame(L"/dev/c", L"KA9", 0x3102, 0x1A2B);
  Start();
  EXPECT_EQ(view_.ComboItems(kIdSerialCombo).size(), 3u);
  const auto items = view_.ComboItems(kIdSerialCombo);
  EXPECT_EQ(items[static_cast<size_t>(view_.ComboSelection(kIdSerialCombo))], "KA9");
  EXPECT_TRUE(Contains(items, "KB2"));  // upper case
  EXPECT_EQ(view_.GetText(kIdFirmwareEdit), "31.1A2B");
  EXPECT_EQ(view_.Title(), "KavrelMedic (Device Connected)");
  DeviceRecord found;
  EXPECT_TRUE(dlg_->FindDeviceBySerial("kc1", &found));
  EXPECT_EQ(found.path, L"/dev/a");
  const std::string report = CloseAndReport();
  EXPECT_NE(At(report, "[CurrentDevice: SN:[KA9], Firmware:[31.02.1A2B]\n[USB Tree: ]\n"), std::string::npos)
      << report;
}

TEST_F(MedicDialogTest, UsbTreeRunsFromTheRootAndMarksTheMainboardHub) {
  auto topology = std::make_shared<platform::FakeDeviceTopology>();
  platform::ScopedDeviceBackends backends({nullptr, topology, nullptr, nullptr});
  const uint32_t root = topology->AddNode(0);
  const uint32_t hub = topology->AddNode(root);
  const uint32_t node = topology->AddNode(hub);
  topology->SetNodeText(root, L"Root Hub", L"USB\\ROOT_HUB30\\4&1");
  topology->SetNodeText(hub, L"Generic Hub", L"USB\\VID_8087&PID_0024\\5&2");
  topology->AddInterface(platform::DeviceInterfaceClass::kHid, L"hid#frame", node);
  script_.AddFrame(L"hid#frame", L"KA1");
  Start();
  const std::string report = CloseAndReport();
  EXPECT_NE(At(report, "[CurrentDevice: SN:[KA1], Firmware:[31.05.0027]\n[USB Tree: ]\n"
                       "-Root Hub ## USB\\ROOT_HUB30\\4&1\n"
                       "--Generic Hub ## (HUB on Mainboard)USB\\VID_8087&PID_0024\\5&2\n"
                       "---Unknown Product ## Unknown Device ID\n"),
            std::string::npos)
      << report;
}

TEST_F(MedicDialogTest, FirmwareTextMarksTheBAndCModels) {
  struct Case {
    const wchar_t* serial;
    uint16_t hardware;
    const char* text;
  };
  const Case cases[] = {
      {L"F123", 0x3105, "B31.0027"}, {L"g123", 0x3305, "C33.0027"}, {L"f1", 0x2400, "B24.0027"},
      {L"F123", 0x3205, "32.0027"},  {L"K123", 0x3105, "31.0027"},  {L"", 0x0A00, "a.0027"},
  };
  for (const Case& c : cases) {
    DeviceRecord r;
    r.serial = c.serial;
    r.hardware_word = c.hardware;
    r.firmware_word = 0x27;
    EXPECT_EQ(CKavrelMedicDlg::FirmwareText(r), c.text) << platform::WideToUtf8(c.serial);
  }
}

TEST_F(MedicDialogTest, RemovalCancelsOnlyTheJobOfItsFrameAndTheLastOneResetsTheRow) {
  script_.AddFrame(L"/dev/a", L"KA1");
  script_.AddFrame(L"/dev/b", L"KB1");
  Start();
  DeviceRecord job;
  ASSERT_TRUE(dlg_->BeginDeviceJob(&job));
  EXPECT_EQ(job.path, L"/dev/a");
  // Another frame goes: the job runs on; the list shows the frame left.
  script_.RemoveFrame(L"/dev/b");
  dlg_->OnBulkDeviceRemoved(L"/dev/b");
  loop_.RunPending();
  EXPECT_FALSE(dlg_->State().Cancelled());
  EXPECT_EQ(view_.ComboItems(kIdSerialCombo), std::vector<std::string>{"KA1"});
  // The job's frame is checked again after a failed read but is still there: the job
  // runs on and the frame stays listed.
  dlg_->OnBulkDeviceRemoved(L"/dev/a");
  loop_.RunPending();
  EXPECT_FALSE(dlg_->State().Cancelled());
  EXPECT_EQ(view_.ComboItems(kIdSerialCombo), std::vector<std::string>{"KA1"});
  // The job's frame goes: cancelled at once, before the list changes on the loop.
  script_.RemoveFrame(L"/dev/a");
  dlg_->OnBulkDeviceRemoved(L"/dev/A");  // paths compare without case
  EXPECT_TRUE(dlg_->State().Cancelled());
  EXPECT_TRUE(dlg_->State().CancelEvent().IsSet());
  EXPECT_TRUE(dlg_->State().StopEvent().IsSet());
  dlg_->EndDeviceJob();
  dlg_->OnHidDeviceRemoval(L"/dev/a");
  EXPECT_TRUE(view_.ComboItems(kIdSerialCombo).empty());
  EXPECT_EQ(view_.Title(), "KavrelMedic (Device Disconnected)");
  EXPECT_FALSE(view_.IsEnabled(kIdDiagnose));
  EXPECT_FALSE(dlg_->HasDevices());
  // An unknown path changes nothing and writes nothing.
  dlg_->OnHidDeviceRemoval(L"/dev/unknown");
  const std::string report = CloseAndReport();
  EXPECT_NE(At(report, "[DeviceDisconneted:/dev/b,[KB1]]\n"), std::string::npos) << report;
  EXPECT_NE(At(report, "[DeviceDisconneted:/dev/a,[KA1]]\n"), std::string::npos);
  EXPECT_NE(At(report, "[BulkDeviceRecheck:/dev/a]\n"), std::string::npos);
  EXPECT_EQ(At(report, "/dev/unknown"), std::string::npos);
}

TEST_F(MedicDialogTest, ArrivalAddsTheFrameOrReportsItsUnreadableIdentity) {
  Start();
  EXPECT_TRUE(view_.ComboItems(kIdSerialCombo).empty());
  script_.AddFrame(L"/dev/new", L"kn7");
  dlg_->OnHidDeviceArrival(L"/dev/new");
  dlg_->OnHidDeviceArrival(L"/dev/ghost");
  EXPECT_EQ(view_.ComboItems(kIdSerialCombo), std::vector<std::string>{"KN7"});
  EXPECT_TRUE(view_.IsEnabled(kIdDiagnose));
  const std::string report = CloseAndReport();
  EXPECT_NE(At(report, "[NO DEVICE Connected.]\n\n"), std::string::npos) << report;
  EXPECT_NE(At(report, "[DeviceConnected:/dev/new,[kn7]]\n"), std::string::npos);
  EXPECT_NE(At(report, "[ERROR]Get device of [/dev/ghost] fail:"), std::string::npos);
  EXPECT_NE(At(report, "[DeviceConnected:/dev/ghost,[]]\n"), std::string::npos);
}

TEST_F(MedicDialogTest, DevicePollListsAFrameThatCameWhileTheListWasEmpty) {
  Start();
  EXPECT_TRUE(loop_.IsTimerSet(kTimerDevicePoll));
  script_.AddFrame(L"/dev/late", L"KL1");
  loop_.Advance(1000);
  EXPECT_EQ(view_.ComboItems(kIdSerialCombo), std::vector<std::string>{"KL1"});
}

// ---- Header, silent start, blink, close ----

TEST_F(MedicDialogTest, ReportHeaderInOrderWithTheDriverVersionFromTheProgramFolder) {
  for (bool with_file : {true, false}) {
    SCOPED_TRACE(with_file);
    const std::string version_file = data_.path() + "/VERSION";
    if (with_file) {
      medic_test::WriteFile(version_file, "4.2104.1.13479\nsecond line\n");
    } else {
      std::remove(version_file.c_str());
    }
    Start();
    const std::string report = CloseAndReport();
    dlg_.reset();
    ASSERT_EQ(At(report, "[ReportDateTime]\n"), 0u) << report;
    const size_t install = At(report, "[InstallPath]\n" + data_.path() + "/\n");
    const size_t system = At(report, "[SystemInfo]\n");
    const size_t version = At(report, "[KavrelMedicVersion]\n4.2104(build 113479, at ");
    const size_t driver = At(report, with_file ? "[JYKVDriverVersion]\n4.2104.1.13479\n\n"
                                               : "[JYKVDriverVersion]\nnot found\n\n");
    EXPECT_LT(install, system);
    EXPECT_LT(system, version);
    EXPECT_LT(version, driver);
    EXPECT_NE(driver, std::string::npos);
    EXPECT_EQ(At(report, "second line"), std::string::npos);
  }
}

TEST_F(MedicDialogTest, SilentStartStaysHiddenUntilTheFirstTrayClick) {
  options_.command_line.silent = true;
  Start();
  EXPECT_TRUE(dlg_->Silent());
  EXPECT_FALSE(view_.IsWindowVisible());
  EXPECT_TRUE(view_.TrayIconShown());
  EXPECT_TRUE(Contains(view_.Log(), "silent: 1"));
  dlg_->OnTrayNotify(kMedicTrayIcon + 1, MedicTrayEvent::kLeftButtonUp);  // another icon
  dlg_->OnTrayNotify(kMedicTrayIcon, MedicTrayEvent::kOther);
  EXPECT_FALSE(view_.IsWindowVisible());
  dlg_->OnInstanceRequest(0);  // a second start: shown, still transparent
  loop_.RunPending();
  EXPECT_TRUE(dlg_->Silent());
  dlg_->OnTrayNotify(kMedicTrayIcon, MedicTrayEvent::kRightButtonUp);
  EXPECT_FALSE(dlg_->Silent());
  EXPECT_TRUE(view_.IsWindowVisible());
  const auto silent = view_.LogOf("silent: ");
  EXPECT_EQ(silent, (std::vector<std::string>{"silent: 1", "silent: 0"}));
  // Later diagnoses are interactive: the inspection dialog comes.
  script_.AddFrame(L"/dev/a", L"KA1");
  dlg_->EnumerateDevices();
  Diagnose();
  EXPECT_EQ(view_.Inspections(), std::vector<std::string>{"KA1"});
}

TEST_F(MedicDialogTest, SendReportCaptionBlinksSevenTicksOnlyWhileEnabled) {
  Start();
  auto blink_texts = [this] {
    std::vector<std::string> texts;
    for (const std::string& line : view_.LogOf("text 1011: ")) texts.push_back(line.substr(11));
    return texts;
  };
  const size_t before = blink_texts().size();
  loop_.Advance(8 * 500);  // disabled until the first job ends: no change
  EXPECT_EQ(blink_texts().size(), before);
  EXPECT_FALSE(loop_.IsTimerSet(kTimerSendReportBlink));
  view_.Enable(kIdSendReport, true);
  loop_.SetTimer(kTimerSendReportBlink, 500);
  loop_.Advance(10 * 500);
  std::vector<std::string> texts = blink_texts();
  texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
  const std::string c = Ui(129);
  EXPECT_EQ(texts, (std::vector<std::string>{c, "", c, "", c, "", c, c}));
  EXPECT_FALSE(loop_.IsTimerSet(kTimerSendReportBlink));
}

TEST_F(MedicDialogTest, CloseJoinsClosesTheReportThenRestoresUnlessTheToolKeepsTheSuite) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    struct ReportCheckingGuard : RecordingProcGuard {
      std::string report_at_restore;
      bool JYRestoreKVApps() override {
        report_at_restore = medic_test::ReadFile(ReportLogImpl::Instance()->Path());
        return RecordingProcGuard::JYRestoreKVApps();
      }
    } guard;
    script_.AddFrame(L"/dev/a", L"KA1");
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view_, guard, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
    loop_.RunPending();
    Diagnose();
    if (keep) dlg_->OnKeepSuiteClosed();
    dlg_->OnCancel();  // Escape closes like the Close item
    dlg_->OnClose();   // once
    EXPECT_TRUE(dlg_->Closed());
    EXPECT_TRUE(view_.DialogEnded());
    EXPECT_TRUE(view_.Closing());
    EXPECT_FALSE(view_.TrayIconShown());
    EXPECT_TRUE(dlg_->State().Cancelled());
    if (keep) {
      EXPECT_EQ(guard.Calls(), std::vector<std::string>{"terminate"});
    } else {
      EXPECT_EQ(guard.Calls(), (std::vector<std::string>{"terminate", "restore"}));
      EXPECT_NE(At(guard.report_at_restore, "[DiagnoseEnd]\n\n"), std::string::npos);
    }
    dlg_.reset();
  }
}

TEST_F(MedicDialogTest, SendReportDeletesThisRunsDumpsAndArchiveOnlyWhenSent) {
  Start();
  const std::string dump = data_.path() + "/KA1.jyg";
  const std::string archive = data_.path() + "/KA1.jyrd";
  for (bool sent : {false, true}) {
    medic_test::WriteFile(dump, "d");
    medic_test::WriteFile(archive, "a");
    dlg_->State().AddDumpFile(dump);
    dlg_->State().SetReportArchivePath(archive);
    view_.SetSendReportResult(sent);
    dlg_->OnCommand(kIdSendReport);
    EXPECT_EQ(std::filesystem::exists(dump), !sent);
    EXPECT_EQ(std::filesystem::exists(archive), !sent);
    EXPECT_EQ(dlg_->State().DumpFiles().empty(), sent);
  }
  EXPECT_TRUE(Contains(view_.Log(), "send report: " + archive));
  dlg_->OnCommand(kMedicAboutCommand);
  EXPECT_EQ(view_.LogOf("about: ").size(), 1u);
  EXPECT_EQ(CKavrelMedicDlg::AboutText().rfind("KavrelMedic\nVersion 4.2104\n(build 113479, at ", 0), 0u);
}

// ---- Diagnosis ----

TEST_F(MedicDialogTest, CompletedRunPacksTheReportAndOffersTheToolByResult) {
  medic_test::WriteFile(data_.path() + "/Brevik", "#!/bin/sh\n");
  struct Case {
    const char* what;
    int hardware;
    bool diagnose_only;
    bool silent;
    std::vector<std::string> inspections;
    size_t tool_starts;
  };
  const Case cases[] = {
      {"passed", kDiagnosePassed, false, false, {"KA1"}, 0},
      {"problem", kDiagnoseFailed, false, false, {}, 1},
      {"diagnose only", kDiagnosePassed, true, false, {}, 0},
      {"silent problem", kDiagnoseFailed, false, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.AddFrame(L"/dev/a", L"KA1");
    script_.hardware_result = c.hardware;
    options_.command_line.silent = c.silent;
    options_.command_line.diagnose_only = c.diagnose_only;
    RecordingMedicDialogView view;
    RecordingStartTool tool;
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view, guard_, tool}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
    if (!c.diagnose_only) Diagnose();
    ASSERT_TRUE(dlg_->WaitDiagnoseIdle(10000));
    EXPECT_EQ(view.Inspections(), c.inspections);
    ASSERT_EQ(tool.Calls().size(), c.tool_starts);
    if (c.tool_starts) {
      EXPECT_EQ(tool.Calls()[0].args, (std::vector<std::string>{"/detect", "KA1", "/expert"}));
    }
    EXPECT_EQ(dlg_->State().ReportArchivePath(), "/archive.jyrd");
    EXPECT_EQ(dlg_->State().AdviceText(), Ui(179) + " help@example.test.\n");
    EXPECT_TRUE(view.IsEnabled(kIdSendReport));
    loop_.RunPending();  // a diagnose-only run closes here
    EXPECT_EQ(loop_.IsTimerSet(kTimerSendReportBlink), !c.diagnose_only);
    dlg_->OnClose();
    const std::string report = medic_test::CloseAndReadReport();
    dlg_.reset();
    const size_t start = At(report, "[DiagnoseStart]\n");
    const size_t bulk = At(report, "[TryToOpenBulkDevice]\n[TryToOpenBulkDevice SUCCESS]\n");
    const size_t end = At(report, "[DiagnoseEnd]\n\n");
    EXPECT_LT(start, bulk);
    EXPECT_LT(bulk, end);
    EXPECT_NE(end, std::string::npos) << report;
  }
  // The package lists the report and the bulk report of the Report folder.
  std::lock_guard lock(script_.mutex);
  ASSERT_FALSE(script_.packed.empty());
  const std::vector<std::string>& files = script_.packed[0];
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], ReportFolder() + "/KavrelMedic.report");
  EXPECT_EQ(files[1], ReportFolder() + "/KavrelBVK.report");
}

TEST_F(MedicDialogTest, BulkOpenCodesGiveTheirAdviceAndRetriesEndAfterFifteen) {
  const std::string head = "Bulk device open failed.\n\n";
  struct Case {
    const char* what;
    std::deque<int32_t> codes;
    bool terminate_ok;
    bool passes;
    std::string advice;  // "" keeps the notes text
    int tries;
  };
  std::deque<int32_t> zeros16(16, 0);
  std::deque<int32_t> zeros15_then_open(15, 0);
  zeros15_then_open.push_back(Script::kOpen);
  const Case cases[] = {
      {"driver missing", {28, 28}, true, false, head + Ui(159), 2},
      {"wrong status", {31, 31}, true, false, head + "The bulk device is under wrong status (Code 31). " + Ui(161), 2},
      {"no status", {5, -1}, true, false, head + Ui(160), 2},
      {"held sixteen times", zeros16, true, false, head + Ui(158), 16},
      {"opens on the fifteenth retry", zeros15_then_open, true, true, "", 16},
      {"suite not ended", {0}, false, false, Ui(157), 1},
  };
  script_.AddFrame(L"/dev/a", L"KA1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(script_.mutex);
      script_.bulk_codes = c.codes;
      script_.bulk_tries = 0;
    }
    RecordingProcGuard guard;
    guard.SetTerminateResult(c.terminate_ok);
    RecordingMedicDialogView view;
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view, guard, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
    dlg_->OnCommand(kIdDiagnose);
    ASSERT_TRUE(dlg_->WaitDiagnoseIdle(10000));
    const auto images = view.LogOf("image 1015: ");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], c.passes ? "image 1015: pass" : "image 1015: fail");
    if (c.passes) {
      EXPECT_EQ(view.Inspections().size(), 1u);
    } else {
      EXPECT_EQ(dlg_->State().AdviceText(), c.advice);
      EXPECT_TRUE(view.Inspections().empty());
      EXPECT_TRUE(dlg_->State().ReportArchivePath().empty());
    }
    {
      std::lock_guard lock(script_.mutex);
      EXPECT_EQ(script_.bulk_tries, c.tries);
    }
    dlg_->OnClose();
    dlg_.reset();
    loop_.RunPending();
  }
}

TEST_F(MedicDialogTest, IncompatibleOrCancelledRunsStopWithoutPackage) {
  script_.AddFrame(L"/dev/a", L"KA1");
  Start();
  script_.compatible = false;
  Diagnose();
  EXPECT_TRUE(Contains(view_.Log(), "image 1017: fail"));
  EXPECT_TRUE(view_.LogOf("image 1015").empty());
  EXPECT_EQ(dlg_->State().AdviceText(), Ui(157));  // the check's own advice would stay
  script_.compatible = true;
  script_.cancel_in_hardware = true;
  script_.hardware_result = kDiagnoseCancelled;
  Diagnose();
  EXPECT_EQ(dlg_->State().AdviceText(), Ui(178));
  EXPECT_TRUE(view_.Inspections().empty());
  EXPECT_TRUE(script_.packed.empty());
  EXPECT_FALSE(view_.IsEnabled(kIdCancel));
  EXPECT_TRUE(view_.IsEnabled(kIdDiagnose));  // the job ended
  EXPECT_FALSE(dlg_->DiagnosisCompleted());
}

TEST_F(MedicDialogTest, NewDiagnosisWaitsForTheLastOneToFinishPacking) {
  script_.AddFrame(L"/dev/a", L"KA1");
  Start();
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool packing = false, release = false;
  script_.in_pack = [&] {
    std::unique_lock lock(gate_mutex);
    packing = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return release; });
  };
  dlg_->OnCommand(kIdDiagnose);
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_cv.wait_for(lock, std::chrono::seconds(10), [&] { return packing; }));
  }
  // The first run has ended its job (Diagnose is enabled again) and packs.
  EXPECT_TRUE(view_.IsEnabled(kIdDiagnose));
  dlg_->OnCommand(kIdDiagnose);
  EXPECT_FALSE(dlg_->WaitDiagnoseIdle(50));
  {
    std::lock_guard lock(script_.mutex);
    script_.in_pack = nullptr;
  }
  EXPECT_EQ(view_.LogOf("enable 1009: 1").size(), 1u);  // Cancel of the first run only: the second waits
  {
    std::lock_guard lock(gate_mutex);
    release = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(dlg_->WaitDiagnoseIdle(10000));
  EXPECT_EQ(view_.LogOf("enable 1009: 1").size(), 2u);
  EXPECT_EQ(script_.packed.size(), 2u);
  const std::string report = CloseAndReport();
  const size_t first_end = At(report, "[DiagnoseEnd]");
  EXPECT_LT(first_end, report.find("[DiagnoseStart]", first_end));
}

TEST_F(MedicDialogTest, CheckUsbButtonStartsTheCheckAndASecondClickStopsIt) {
  script_.AddFrame(L"/dev/a", L"KA1");
  options_.waits = {1, 1, 1, 1, 1};
  std::atomic<int> checks{0};
  std::atomic<bool> stopped{false};
  MedicSteps steps = Steps();
  steps.usb_check = [&](MedicDialogState& state) {
    ++checks;
    DeviceRecord record;
    if (!state.BeginDeviceJob(&record)) return false;
    state.SetUsbCheckRunning(true);
    stopped = state.StopEvent().Wait(10000);
    state.EndDeviceJob();
    return false;
  };
  dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view_, guard_, tool_}, options_, steps, Queries());
  dlg_->OnInitDialog();
  ASSERT_TRUE(dlg_->WaitPrepared(10000));
  dlg_->OnCommand(kIdCheckUsb);
  for (int i = 0; i < 1000 && !dlg_->State().UsbCheckRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(dlg_->State().UsbCheckRunning());
  EXPECT_EQ(view_.LogOf("close command: ").back(), "close command: 0");  // no Close while it runs
  dlg_->OnCommand(kIdCheckUsb);  // the same button stops it
  for (int i = 0; i < 1000 && !stopped.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(stopped.load());
  dlg_->OnClose();
  EXPECT_EQ(checks.load(), 1);
}

// ---- The preparation's command line ----

TEST_F(MedicDialogTest, DiagnoseSerialIsFoundByPrefixOrStartsNothing) {
  struct Case {
    const char* what;
    std::string serial;
    bool started;
  };
  const Case cases[] = {
      {"full", "KSIMB00000001", true},
      {"prefix without case", "ksimb", true},
      {"miss", "KX", false},
      {"256 characters", std::string(256, 'K'), false},
  };
  script_.AddFrame(L"/dev/a", L"KSIMB00000001");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options_.command_line.diagnose = true;
    options_.command_line.diagnose_serial = c.serial;
    RecordingMedicDialogView view;
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view, guard_, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
    ASSERT_TRUE(dlg_->WaitDiagnoseIdle(10000));
    loop_.RunPending();
    EXPECT_FALSE(dlg_->Closed());  // the window stays open
    dlg_->OnClose();
    const std::string report = medic_test::CloseAndReadReport();
    dlg_.reset();
    EXPECT_EQ(At(report, "[DiagnoseStart]") != std::string::npos, c.started) << report;
    if (c.serial.size() > 255) {
      EXPECT_NE(At(report, "[DiagnoseSerial refused"), std::string::npos);
    }
  }
}

TEST_F(MedicDialogTest, DiagnoseOnlyClosesAfterItsRunOrWithoutAFrame) {
  options_.command_line.diagnose_only = true;
  for (bool frame : {true, false}) {
    SCOPED_TRACE(frame);
    if (frame) script_.AddFrame(L"/dev/a", L"KA1");
    else script_.RemoveFrame(L"/dev/a");
    RecordingProcGuard guard;
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view_, guard, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
    loop_.RunPending();
    EXPECT_TRUE(dlg_->Closed());
    EXPECT_EQ(guard.Calls(), (std::vector<std::string>{"terminate", "restore"}));
    // Only the run that packed its report finished; the program's status follows this.
    EXPECT_EQ(dlg_->DiagnosisCompleted(), frame);
    const std::string report = medic_test::CloseAndReadReport();
    dlg_.reset();
    EXPECT_EQ(At(report, "[DiagnoseEnd]") != std::string::npos, frame) << report;
  }
}

TEST_F(MedicDialogTest, CommandLineResetMeasuresTheShownFrameThenCloses) {
  options_.command_line.reset_touch_screen_data = true;
  struct Case {
    const char* what;
    MaxLightResult result;
    const char* line;
  };
  const Case cases[] = {
      {"ok", MaxLightResult::kOk, "start get max light: OK\n"},
      {"fail", MaxLightResult::kFailed, "start get max light: FAIL\n"},
      {"open", MaxLightResult::kOpenFailed, "Open Device Failed\n"},
  };
  script_.AddFrame(L"/dev/a", L"KA1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.max_light = c.result;
    Start();
    EXPECT_TRUE(dlg_->Closed());
    const std::string report = medic_test::CloseAndReadReport();
    dlg_.reset();
    const size_t start = At(report, std::string("[ResetTouchScreenDataStart]\n") + c.line);
    ASSERT_NE(start, std::string::npos) << report;
    EXPECT_NE(report.find("[ResetTouchScreeDataEnd]\n\n", start), std::string::npos);
    EXPECT_EQ(At(report, Ui(156)) != std::string::npos, c.result == MaxLightResult::kFailed);
  }
  EXPECT_EQ(script_.measured.size(), 3u);
}

TEST_F(MedicDialogTest, PreparationEndsTheSuiteAndShowsItsSteps) {
  guard_.SetTerminateResult(false);  // e.g. the guard library is missing
  Start();
  EXPECT_TRUE(Contains(view_.Log(), "image 1016: fail"));
  EXPECT_TRUE(Contains(view_.Log(), "image 1023: pass"));
  EXPECT_FALSE(view_.IsShown(kIdProgress));
  EXPECT_TRUE(view_.LogOf("close command: ").back() == "close command: 1");
  EXPECT_FALSE(loop_.IsTimerSet(kTimerProgressStep));
}

TEST_F(MedicDialogTest, BeforeVersionSixOneTheNativeTouchStepStaysOff) {
  for (const char* version : {"6.0", "6.1"}) {
    SCOPED_TRACE(version);
    platform::SetOsVersionForTesting(std::string(version));
    ResetOsVersionForTesting();
    ResetWindows7FlagForTesting();
    RecordingMedicDialogView view;
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop_, view, guard_, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
    ASSERT_TRUE(dlg_->WaitPrepared(10000));
    const bool on = std::string(version) == "6.1";
    EXPECT_EQ(dlg_->Windows7(), on);
    EXPECT_EQ(view.IsEnabled(kIdNativeTouchLabel), on);
    EXPECT_EQ(view.IsShown(kIdNativeTouchImage), on);
    dlg_->OnClose();
    const std::string report = medic_test::CloseAndReadReport();
    dlg_.reset();
    EXPECT_NE(At(report, "[CheckWindows7NativeTouch]\n"), std::string::npos);
    EXPECT_EQ(At(report, "[CheckWindows7NativeTouch SUCCESS]") != std::string::npos, on);
  }
  platform::SetOsVersionForTesting(std::nullopt);
  ResetOsVersionForTesting();
  ResetWindows7FlagForTesting();
}

// ---- The suite guard's library ----

TEST(MedicProcGuardTest, LibraryOfTheProgramFolderIsCalledAndAMissingOneAnswersFalse) {
  medic_test::TempDataDir data;
  const std::string record = data.path() + "/guard.txt";
  const device_test::ScopedEnv record_env("KAVREL_GUARD_RECORD", record);
  std::unique_ptr<IProcGuard> guard = LoadMedicProcGuard(KAVREL_MEDIC_GUARD_DIR);
  EXPECT_TRUE(guard->JYCheckAndTerminateKVApps());
  EXPECT_TRUE(guard->JYRestoreKVApps());
  EXPECT_EQ(medic_test::ReadFile(record), "JYCheckAndTerminateKVApps\nJYRestoreKVApps\n");
  std::unique_ptr<IProcGuard> missing = LoadMedicProcGuard(data.path());
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->JYCheckAndTerminateKVApps());
  EXPECT_FALSE(missing->JYRestoreKVApps());
}

// ---- On a loop thread of its own ----

TEST_F(MedicDialogTest, DiagnoseOnlyRunOnAThreadLoopEndsWithTheRestore) {
  script_.AddFrame(L"/dev/a", L"KA1");
  options_.command_line.diagnose_only = true;
  foundation::ThreadLoop loop;
  ASSERT_TRUE(loop.Start());
  loop.RunSync([&] {
    dlg_ = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop, view_, guard_, tool_}, options_, Steps(),
                                             Queries());
    dlg_->OnInitDialog();
  });
  bool closed = false;
  for (int i = 0; i < 1000 && !closed; ++i) {
    loop.RunSync([&] { closed = dlg_->Closed(); });
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(closed);
  loop.RunSync([&] { dlg_.reset(); });
  loop.Stop();
  EXPECT_EQ(guard_.Calls(), (std::vector<std::string>{"terminate", "restore"}));
  const std::string report = medic_test::ReadFile(ReportFolder() + "/KavrelMedic.report");
  EXPECT_NE(At(report, "[DiagnoseEnd]\n\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace medic_dialog_test
