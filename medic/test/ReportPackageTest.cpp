/*
 * Checks how report files become one package: the choice of its name, the masking of its first
 * bytes and the entries that end up inside. The packing tests build real files in a temporary data
 * folder, pack them and read the result back with the outside unzip tool, so the packer is not
 * judged by its own code. RecordOneFrame supplies a genuine recording, and Unmasked turns a masked
 * archive into one that unzip accepts. The report has to be closed before it is packed, because
 * closing writes the lines still queued.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/protocol/RawDataObfuscation.h"
#include "device/screen/UsbKVScreenWithLog.h"
#include "foundation/ArchivePassword.h"
#include "foundation/ZipArchiveWriter.h"
#include "foundation/test/OutsideTool.h"
#include "medic/ReportLog.h"
#include "medic/ReportPackage.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_report_package_test {
namespace {

using testtools::ReadBytes;
using testtools::RunTool;
using testtools::WriteBytes;

// A recording made by the device layer's recorder: 31 frames of a 4 x 3 LED frame,
// the first 30 skipped, saved when the last one arrives.
void RecordOneFrame(const std::string& path) {
  UsbKVScreenWithLog recorder;
  recorder.SetIdentity(0x0300, 0x2401, 0x0100);
  recorder.SetSerial(L"A1B2");
  ::DeviceProperties& p = recorder.MutableProperties();
  p.x_led_count = 4;
  p.y_led_count = 3;
  p.x_axis_count = 3;
  p.y_axis_count = 2;
  // The recorder stops by itself at the 31st frame, so no stop call follows the loop.
  recorder.StartRecording(path, 31);
  std::vector<uint8_t> frame(12 + 7 + 18, 10);
  for (int i = 0; i < 31; ++i) recorder.RecordRawData(frame.data(), static_cast<int>(frame.size()));
  // A fatal check returns from this helper only; the calling test carries on. Such a check also
  // needs a function that returns void.
  ASSERT_FALSE(recorder.IsRecording());
}

// A copy of a masked archive with its head restored.
std::string Unmasked(const std::string& path, const std::string& copy) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_GE(bytes.size(), 4u);
  // A plain zip starts with these four bytes. Finding them here would mean that the file was never
  // masked, and the call below would then mask it instead of restoring it.
  EXPECT_NE(std::memcmp(bytes.data(), "PK\x03\x04", 4), 0) << path << " is not masked";
  // Masking is an exclusive-or with a fixed byte, so applying it a second time gives the original
  // bytes back.
  device::MaskRecordHead(bytes.data(), bytes.size());
  WriteBytes(copy, bytes);
  return copy;
}

}  // namespace
}  // namespace medic_report_package_test

namespace medic_report_package_test {

TEST(ReportPackage, PackageNameFromTheFirstRawDataArchive) {
  struct Case {
    std::vector<std::string> paths;
    std::string name;
  };
  // The first path whose file name ends in exactly .jyg gives the name, and only that last
  // extension is replaced, so a.b.jyg becomes a.b.jyrd. A folder called r.jyg does not count,
  // x.jygg is passed over, and a bare .jyg leaves an empty stem. With no match the name falls back
  // to ReportData.jyrd.
  const Case cases[] = {
      {{}, "ReportData.jyrd"},
      {{"/r/KavrelMedic.report", "/r/common.sqm"}, "ReportData.jyrd"},
      {{"/r/x.report", "/r/A1B2.jyg", "/r/C3D4.jyg"}, "A1B2.jyrd"},
      {{"/r/A1B2.JYG", "/r/C3D4.jyg"}, "C3D4.jyrd"},  // the extension compares exactly
      {{"/r/a.b.jyg"}, "a.b.jyrd"},
      {{"plain.jyg"}, "plain.jyrd"},
      {{"/r.jyg/file"}, "ReportData.jyrd"},
      {{"/r/x.jygg", "/r/.jyg"}, ".jyrd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JY_ANE::ReportPackageName(c.paths), c.name) << (c.paths.empty() ? "" : c.paths[0]);
  }
}

TEST(ReportPackage, MaskingChangesOnlyTheHeadAndUndoesItself) {
  medic_test::TempDataDir data;
  const std::string two = data.path() + "/two";
  // A file shorter than the masked head must work too: both bytes change and nothing is added.
  WriteBytes(two, {0x11, 0x22});
  EXPECT_TRUE(JY_ANE::MaskReportFileHead(two));
  EXPECT_EQ(ReadBytes(two), (std::vector<uint8_t>{0x11 ^ device::kRecordMaskByte,
                                                  0x22 ^ device::kRecordMaskByte}));
  const std::string six = data.path() + "/six";
  WriteBytes(six, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(JY_ANE::MaskReportFileHead(six));
  // The fifth byte is untouched, so the mask reaches no further than the first four.
  EXPECT_EQ(ReadBytes(six)[4], 5);
  EXPECT_TRUE(JY_ANE::MaskReportFileHead(six));
  EXPECT_EQ(ReadBytes(six), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(JY_ANE::MaskReportFileHead(data.path() + "/missing"));
}

// A recording and the report packed, read back with unzip: entries in list order,
// the files that are not regular files and a repeated name left out, the recording
// inside still a masked, password-protected archive of the recorder's text.
TEST(ReportPackage, PackageOfARecordingAndTheReportOpensWithUnzip) {
  medic_test::TempDataDir data;
  JY_ANE::ReportLogImpl* report = JY_ANE::ReportLogImpl::Instance();
  report->StartLog();
  report->Printf("CheckResult:[%s],%s\n", "A1B2", "normal");
  const std::string report_path = report->Path();
  report->CloseFile();

  std::string jyg;
  // Opening creates the file and yields its full path. It is closed at once because the recorder
  // is given the path, not the handle.
  std::FILE* made = JY_ANE::OpenReportFile("A1B2.jyg", "w+", &jyg);
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  RecordOneFrame(jyg);

  const std::string report_folder = data.path() + "/Report";
  medic_test::WriteFile(report_folder + "/common.sqm", "common lines\n");
  // The link points to a regular file that exists, so it is left out only if the link itself is
  // examined rather than its target.
  std::filesystem::create_symlink(report_path, report_folder + "/link.sqm");
  std::filesystem::create_directory(report_folder + "/folder.sqm");
  std::filesystem::create_directory(data.path() + "/other");
  // Entries carry the bare file name without the folder, so this file would collide with the
  // common.sqm packed before it.
  medic_test::WriteFile(data.path() + "/other/common.sqm", "a second file of the same name\n");
  const std::vector<std::string> list = {
      jyg,
      report_path,
      report_folder + "/KavrelBVK.report",  // missing
      report_folder + "/link.sqm",          // a link
      report_folder + "/folder.sqm",        // a folder
      report_folder + "/common.sqm",
      data.path() + "/other/common.sqm",    // the name is packed already
  };
  const std::string package = JY_ANE::PackReportData(list);
  EXPECT_EQ(package, report_folder + "/A1B2.jyrd");
  // Files that are left out do not count as errors: the status stays 0 although four of the seven
  // paths are skipped.
  EXPECT_EQ(JY_ANE::LastReportZipStatus(), 0u);

  const std::string zip = Unmasked(package, data.path() + "/package.zip");
  // The listing prints one name per line in archive order, which is what proves the list order was
  // kept.
  const auto listing = RunTool({"/usr/bin/unzip", "-Z1", zip});
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_EQ(listing.output, "A1B2.jyg\nKavrelMedic.report\ncommon.sqm\n");
  EXPECT_EQ(RunTool({"/usr/bin/unzip", "-p", zip, "KavrelMedic.report"}).output,
            "CheckResult:[A1B2],normal\n");
  EXPECT_EQ(RunTool({"/usr/bin/unzip", "-p", zip, "common.sqm"}).output, "common lines\n");

  const auto inner = RunTool({"/usr/bin/unzip", "-p", zip, "A1B2.jyg"});
  ASSERT_EQ(inner.status, 0);
  const std::string inner_path = data.path() + "/inner.jyg";
  WriteBytes(inner_path, std::vector<uint8_t>(inner.output.begin(), inner.output.end()));
  // The recording goes in byte for byte, still masked, so it needs an unmasking of its own below.
  EXPECT_EQ(ReadBytes(inner_path), ReadBytes(jyg));
  const std::string inner_zip = Unmasked(inner_path, data.path() + "/inner.zip");
  const auto text = RunTool({"/usr/bin/unzip", "-p", "-P", ArchivePassword(), inner_zip});
  EXPECT_EQ(text.status, 0);
  // The four numbers are the LED and axis counts set in RecordOneFrame: 4, 3, 3 and 2.
  EXPECT_EQ(text.output.rfind("V4X:4,Y:3,XAxis:3,YAxis:2\n", 0), 0u) << text.output;
}

TEST(ReportPackage, UnreadableFilesAndAnArchiveThatCannotBeMade) {
  medic_test::TempDataDir data;
  const std::string empty = data.path() + "/empty.report";
  medic_test::WriteFile(empty, "");
  // The name comes from the list alone, before the files are looked at: missing.jyg does not
  // exist, yet the package is called missing.jyrd.
  const std::string package = JY_ANE::PackReportData({empty, data.path() + "/missing.jyg"});
  EXPECT_EQ(package, data.path() + "/Report/missing.jyrd");
  EXPECT_EQ(JY_ANE::LastReportZipStatus(), kZipBadArguments);  // the empty file's answer
  const auto listing =
      RunTool({"/usr/bin/unzip", "-Z1", Unmasked(package, data.path() + "/p.zip")});
  // An archive without entries is still written, and unzip recognises it as one.
  EXPECT_NE(listing.output.find("Empty zipfile"), std::string::npos) << listing.output;

  // The package's place is taken by a folder: no archive, the path all the same.
  std::filesystem::create_directory(data.path() + "/Report/ReportData.jyrd");
  EXPECT_EQ(JY_ANE::PackReportData({empty}), data.path() + "/Report/ReportData.jyrd");
  EXPECT_EQ(JY_ANE::LastReportZipStatus(), kZipBadArguments);
  // A failed packing leaves whatever stands in the package's place as it was.
  EXPECT_TRUE(std::filesystem::is_directory(data.path() + "/Report/ReportData.jyrd"));
}

}  // namespace medic_report_package_test
