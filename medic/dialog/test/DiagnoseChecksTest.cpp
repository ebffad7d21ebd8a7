// The checks of the diagnose sequence: compatibility, bulk open and the report files.
#include <gtest/gtest.h>

#include <tinyxml.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/base/FirmwareCompatibility.h"
#include "device/protocol/UsbDataLog.h"
#include "foundation/UIStringImpl.h"
#include "medic/MedicDialogState.h"
#include "medic/ReportLog.h"
#include "medic/SerialPrefixes.h"
#include "medic/dialog/BulkOpenCheck.h"
#include "medic/dialog/CompatibilityCheck.h"
#include "medic/dialog/ReportFiles.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/BulkChannel.h"
#include "platform/BulkChannelScripted.h"
#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceTopology.h"
#include "platform/Text.h"

namespace diagnose_checks_test {
namespace {

using namespace JY_ANE;

// Runs the compatibility check, the bulk open check and the collection of report files against
// temporary folders, a scripted bulk channel and a fake device tree. A check is judged by its
// result and by what it leaves behind: advice text in the dialog state, a problem code or lines in
// the report log. Reading the report closes it first, so those expectations stand at the end of a
// test. The serial prefixes and the firmware table are shared by the whole process, which is why
// the compatibility fixture resets them around its tests. Expected advice is put together from the
// same numbered UI strings, not from fixed wording.
std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// A running report in a fresh data folder, parsercfg.jyx looked for there, no models
// known and the firmware table not read yet.
class CompatibilityTest : public ::testing::Test {
 protected:
  // The fixture's members exist before SetUp runs, so the log and the config folder can both use
  // the folder of data_.
  void SetUp() override {
    ReportLogImpl::Instance()->StartLog();
    SetConfigFolder(data_.path() + "/");
    ResetSerialPrefixesForTesting();
    device::ResetFirmwareCompatibilityForTest();
  }
  // The config folder and the tables outlive the fixture. Without this, a later test would find
  // the prefixes of this one, or a folder path that belongs to a finished test.
  void TearDown() override {
    SetConfigFolder("");
    ResetSerialPrefixesForTesting();
    device::ResetFirmwareCompatibilityForTest();
  }
  void WriteConfig(const std::string& text) { medic_test::WriteFile(ConfigPath(), text); }
  std::string ConfigPath() const { return data_.path() + "/parsercfg.jyx"; }

  medic_test::TempDataDir data_;
  medic_test::DialogFixture dialog_{L"/dev/frame"};
};

// For a serial of n characters, the prefixes of 2 to n-1 characters are looked up. "KSIMB00000001"
// therefore reaches the built-in "ksim", while "KSIM" stops at "ksi" and fails.
TEST_F(CompatibilityTest, PrefixesOfTwoUpToLengthMinusOneDecideWithoutCase) {
  WriteConfig("<kavrel><parser><ab/><Zq/><wxyz/></parser></kavrel>");
  struct Case {
    const char* serial;
    uint16_t hardware_word;
    bool compatible;
    std::string advice;  // "" for none
  };
  const std::string sn_advice = "\n\n" + Ui(166) + Ui(12);
  // "wxyz" is in the file and still fails as a serial, since only "wx" and "wxy" are tried; one
  // more character, as in "wxyz1", makes it match. The serials with "%s" and "%n" must come out
  // unchanged, as text and not as a format. The last row has a known prefix, so the firmware
  // decides: the words 0x2005 and 0x27 are shown as 20.05.0027.
  const Case cases[] = {
      {"KSIMB00000001", 0x3105, true, ""},     // built-in "ksim"
      {"kp12", 0x3105, true, ""},              // built-in "kp", a 2-character prefix
      {"AB12", 0x3105, true, ""},              // the file's "ab"
      {"zq12", 0x3105, true, ""},              // the file's "Zq": case does not matter
      {"KSIM", 0x3105, false, "Incompatible SN:[KSIM]" + sn_advice},  // 4 characters: "ks", "ksi" only
      {"wxyz", 0x3105, false, "Incompatible SN:[wxyz]" + sn_advice},
      {"wxyz1", 0x3105, true, ""},
      {"A", 0x3105, false, ""},  // too short: no advice either
      {"AB%s ;x", 0x3105, true, ""},
      {"%s%n", 0x3105, false, "Incompatible SN:[%s%n]" + sn_advice},
      {"KSIMB00000001", 0x2005, false,
       "Incompatible Firmware:[20.05.0027]\n\n" + Ui(167) + Ui(12)},
  };
  for (const Case& c : cases) {
    // Empties the advice of the case before, because a case that expects none compares the whole
    // text with "".
    dialog_.state.ShowAdvice("%s", "");
    DeviceRecord record;
    record.serial = platform::Utf8ToWide(c.serial);
    record.hardware_word = c.hardware_word;
    record.firmware_word = 0x27;
    EXPECT_EQ(CheckCompatibility(dialog_.state, record), c.compatible) << c.serial;
    EXPECT_EQ(dialog_.state.AdviceText(), c.advice) << c.serial;
  }
  const std::string report = medic_test::CloseAndReadReport();
  // The advice shown in the dialog is also written to the report, between the start and end lines
  // of the check. "KSIM" is the first row that gives any.
  EXPECT_NE(report.find("[Check compatibility Start]\n\t[AdviceHint:\nIncompatible SN:[KSIM]\n"),
            std::string::npos)
      << report;
  // Ui(12) is the last part of the advice, so the bracket that closes the hint follows it
  // directly, and then the end line.
  EXPECT_NE(report.find(Ui(12) + "]\n[Check compatibility end]\n"), std::string::npos);
}

// Three characters are one too few. The four-character "KSIM" gets advice in the test above, but
// "KSI" is refused before the prefixes are loaded and before anything is logged.
TEST_F(CompatibilityTest, ShortSerialFailsWithoutReportLinesOrAdvice) {
  DeviceRecord record;
  record.serial = L"KSI";
  record.hardware_word = 0x3105;
  EXPECT_FALSE(CheckCompatibility(dialog_.state, record));
  EXPECT_EQ(dialog_.state.AdviceText(), "");
  EXPECT_TRUE(SerialPrefixes().empty());  // nothing loaded either
  EXPECT_EQ(medic_test::CloseAndReadReport(), "");
}

// A prefix file that can't be used costs only its own entries. The serial still matches the
// built-in "ksim", so the check passes while the advice tells of the file.
TEST_F(CompatibilityTest, MissingOrBrokenFileShowsAdviceAndTheBuiltInModelsStillDecide) {
  struct Case {
    const char* what;
    const char* file;  // null: none
    std::string advice;
  };
  const std::string open_fail = "Configure file open fail:" + ConfigPath() + "\n\n" + Ui(163);
  // XML that doesn't parse gets the same advice as a missing file. A well-formed file without a
  // parser element has a text of its own.
  const Case cases[] = {
      {"missing", nullptr, open_fail},
      {"not xml", "<kavrel><parser>", open_fail},
      {"no parser", "<kavrel><other><ab/></other></kavrel>", Ui(165)},
  };
  for (const Case& c : cases) {
    // Resetting the table and removing the file make each case start unloaded, with nothing left
    // from the case before.
    ResetSerialPrefixesForTesting();
    std::remove(ConfigPath().c_str());
    if (c.file) WriteConfig(c.file);
    dialog_.state.ShowAdvice("%s", "");
    DeviceRecord record;
    record.serial = L"KSIMB00000001";
    record.hardware_word = 0x3105;
    // The table's advice stays: the check itself passes.
    EXPECT_TRUE(CheckCompatibility(dialog_.state, record)) << c.what;
    EXPECT_EQ(dialog_.state.AdviceText(), c.advice) << c.what;
    // The third file does hold an "ab" element, but under "other", so it must not count as a
    // prefix.
    EXPECT_EQ(SerialPrefixes().count("ab"), 0u) << c.what;
  }
}

TEST_F(CompatibilityTest, EntriesNeedARootAndAParserElement) {
  struct Case {
    const char* text;  // parsed as it stands
    bool added;
    std::string advice;
  };
  // A document without a root gives Ui(164), and a root without a parser element gives Ui(165).
  // Element names are compared with case, so "PARSER" is not found. In the last row "abcde" with 5
  // characters is taken and "abcdef" with 6 is not; text and comments are skipped, and the second
  // parser element is not read.
  const Case cases[] = {
      {"", false, Ui(164)},
      {"<kavrel/>", false, Ui(165)},
      {"<kavrel><PARSER><ab/></PARSER></kavrel>", false, Ui(165)},
      {"<kavrel><parser><ab/><abcde/><abcdef/>text<!-- c --></parser><parser><cd/></parser></kavrel>",
       true, ""},
  };
  for (const Case& c : cases) {
    ResetSerialPrefixesForTesting();
    dialog_.state.ShowAdvice("%s", "");
    TiXmlDocument document;
    document.Parse(c.text);
    EXPECT_EQ(AddCompatibilityEntries(dialog_.state, document), c.added) << c.text;
    EXPECT_EQ(dialog_.state.AdviceText(), c.advice) << c.text;
  }
  // The reset before each case leaves just the entries of the last one. The built-in prefixes are
  // absent because this call adds only what the document holds.
  EXPECT_EQ(SerialPrefixes(), (std::set<std::string>{"ab", "abcde"}));
}

// Bulk opens through a scripted factory: each open takes the next error of `errors`
// (0 opens).
class BulkOpenTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the log starts when the folder of data_ is already
  // there.
  BulkOpenTest() {
    ReportLogImpl::Instance()->StartLog();
  }
  // The returned function keeps a pointer to the fixture, so the back ends that hold it must end
  // before the fixture does; the tests keep them in a local variable.
  platform::BulkChannelFactory Factory() {
    return [this](const std::wstring& path, uint32_t* error) -> std::shared_ptr<platform::BulkChannel> {
      // Noted before the open, so that failed attempts are counted too.
      opened_.push_back(path);
      auto script = std::make_shared<platform::BulkScript>();
      if (next_error_ != 0) script->FailNextOpens(1, next_error_);
      auto channel = std::make_shared<platform::ScriptedBulkChannel>(script);
      const int result = channel->Open(path);
      if (error) *error = static_cast<uint32_t>(result);
      return result == 0 ? channel : nullptr;
    };
  }

  medic_test::TempDataDir data_;
  std::shared_ptr<platform::FakeDeviceTopology> topology_ = std::make_shared<platform::FakeDeviceTopology>();
  std::vector<std::wstring> opened_;
  // Stays in force for later opens until a test sets it again; 0 lets the open succeed.
  int next_error_ = 0;
};

TEST_F(BulkOpenTest, OpenErrorsGiveTheirProblemCodesAndReportTheirCause) {
  platform::ScopedDeviceBackends backends({nullptr, topology_, nullptr, Factory()});
  const std::wstring path = L"usb#vid_7a3c&pid_0011#1-2#bulk";
  struct Case {
    int error;
    int32_t code;
    const char* report;
  };
  // A device held by another program is not a fault of the device, so its code is 0. Missing
  // permission gives 28, both kinds of absence give -1, and error 31 gives 31. The report texts
  // tell the cases apart where the codes do not.
  const Case cases[] = {
      {platform::kBulkErrorSharingViolation, 0, "busy: claimed by another program (libusb BUSY)"},
      {platform::kBulkErrorAccessDenied, 28, "config/70-kavrel-touch.rules"},
      {platform::kBulkErrorFileNotFound, -1, "not found (error 2)"},
      {platform::kBulkErrorDeviceNotConnected, -1, "not found (error 1167)"},
      {platform::kBulkErrorGenFailure, 31, "open failed (error 31)"},
  };
  for (const Case& c : cases) {
    next_error_ = c.error;
    // A marker: a failed open must overwrite it, while the successful open below must leave it
    // alone.
    int32_t code = 12345;
    EXPECT_FALSE(TryOpenBulkDevice(path, &code)) << c.error;
    EXPECT_EQ(code, c.code) << c.error;
  }
  next_error_ = 0;
  int32_t code = 12345;
  EXPECT_TRUE(TryOpenBulkDevice(path, &code));
  EXPECT_EQ(code, 12345);
  // Five failing cases and one success make six opens, so a failed open is not tried again, and
  // the path goes through unchanged.
  EXPECT_EQ(opened_, std::vector<std::wstring>(6, path));
  const std::string report = medic_test::CloseAndReadReport();
  for (const Case& c : cases) EXPECT_NE(report.find(c.report), std::string::npos) << c.report;
}

TEST_F(BulkOpenTest, HidFrameOpensTheBulkInterfaceOfItsSiblingNode) {
  platform::ScopedDeviceBackends backends({nullptr, topology_, nullptr, Factory()});
  // The HID and bulk nodes are children of one USB node. The check has to go from the HID path to
  // its node, and from there to the sibling that has a bulk interface.
  const uint32_t usb = topology_->AddNode(0);
  const uint32_t hid = topology_->AddNode(usb);
  const uint32_t bulk = topology_->AddNode(usb);
  const std::wstring hid_path = L"hid#vid_7a3c&pid_0001&mi_00#1-1#hidraw0";
  const std::wstring bulk_path = L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk";
  topology_->AddInterface(platform::DeviceInterfaceClass::kHid, hid_path, hid);
  topology_->AddInterface(platform::DeviceInterfaceClass::kBulkDriver, bulk_path, bulk);

  int32_t code = 0;
  EXPECT_TRUE(TryOpenBulkDevice(hid_path, &code));
  next_error_ = platform::kBulkErrorAccessDenied;
  EXPECT_FALSE(TryOpenBulkDevice(hid_path, &code));
  EXPECT_EQ(code, 28);
  // A sibling's interface path gets a suffix before the open, unlike the plain USB path in the
  // test above.
  EXPECT_EQ(opened_, std::vector<std::wstring>(2, bulk_path + L"\\Ondrel"));

  // A sibling without a bulk interface, and no sibling at all: the node's problem code.
  topology_->RemoveInterface(bulk_path);
  // The node is still there without its interface, so its own problem code, here 10, explains why
  // nothing can be opened.
  topology_->SetProblem(bulk, 10);
  EXPECT_FALSE(TryOpenBulkDevice(hid_path, &code));
  EXPECT_EQ(code, 10);
  topology_->RemoveNode(bulk);
  EXPECT_FALSE(TryOpenBulkDevice(hid_path, &code));
  EXPECT_EQ(code, static_cast<int32_t>(platform::kNodeErrorNoSuchDevNode));
  // Still the two opens from before: the last two calls ended at the node lookup and did not reach
  // the factory.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(BulkOpenTest, NoBulkBackEndOpensNothing) {
  platform::ScopedDeviceBackends backends({nullptr, topology_, nullptr, nullptr});
  // The null factory above does not rule out one installed elsewhere in the program, and with such
  // a factory the expected -1 would not hold.
  if (platform::BulkFactory()) GTEST_SKIP() << "a bulk channel factory is installed in this program";
  int32_t code = 0;
  EXPECT_FALSE(TryOpenBulkDevice(L"usb#vid_7a3c&pid_0011#1-2#bulk", &code));
  EXPECT_EQ(code, -1);
}

TEST(ReportFilesTest, DumpsReportBvkReportEventRecordsThenTheErrorSignalFile) {
  medic_test::TempDataDir data;
  medic_test::DialogFixture dialog(L"/dev/frame");
  ReportLogImpl::Instance()->StartLog();
  // Added as b, then a, to show that the dumps keep the order of adding and are not sorted.
  dialog.state.AddDumpFile("/d/b.dmp");
  dialog.state.AddDumpFile("/d/a.dmp");
  dialog.state.AddSqmFile("/d/one.sqm");
  const std::string report = ReportLogImpl::Instance()->Path();
  const std::string bvk = data.Report("KavrelBVK.report");
  const std::vector<std::string> without_signal = {"/d/b.dmp", "/d/a.dmp", report, bvk, "/d/one.sqm"};
  // The signal path can be formed for this serial, but there is no such file yet, so it is not
  // listed.
  EXPECT_EQ(CollectReportFiles(dialog.state, "KSIMB00000001"), without_signal);

  const std::string signal = device::MakeErrorSignalPath("KSIMB00000001");
  gzFile file = gzopen(signal.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The content plays no part: the collection opens the file, closes it and adds its path.
  gzputs(file, "signal");
  gzclose(file);
  std::vector<std::string> with_signal = without_signal;
  with_signal.push_back(signal);
  EXPECT_EQ(CollectReportFiles(dialog.state, "KSIMB00000001"), with_signal);
  // Another frame's, an unsafe serial and no serial add nothing.
  EXPECT_EQ(CollectReportFiles(dialog.state, "KSIMB00000002"), without_signal);
  EXPECT_EQ(CollectReportFiles(dialog.state, "../KSIMB00000001"), without_signal);
  EXPECT_EQ(CollectReportFiles(dialog.state, ""), without_signal);
  // A FIFO in the signal file's place is left out at once (an open would wait for a
  // writer for ever).
  std::remove(signal.c_str());
  // mkfifo fails when the name exists, which is why the regular file is removed first.
  ASSERT_EQ(::mkfifo(signal.c_str(), 0600), 0);
  EXPECT_EQ(CollectReportFiles(dialog.state, "KSIMB00000001"), without_signal);
}

}  // namespace
}  // namespace diagnose_checks_test
