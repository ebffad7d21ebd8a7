// jylogtool end to end: a log sealed by an independent writer is shown as the
// extension's reply, and an archive of climbing names unpacks only inside its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "device/protocol/RawDataLogText.h"
#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ArchivePassword.h"
#include "foundation/test/OutsideTool.h"

namespace airext_jylogtool_test {
namespace {

namespace fs = std::filesystem;
using testtools::RunTool;
using testtools::TempDir;

// Goes up from this test's data folder to the foundation module's, so moving either folder breaks
// the path.
const std::string kZipData = std::string(KAVREL_TEST_DATA) + "/../../../foundation/test/data/zip/";

std::string LogText(int frames) {
  std::string t =
      "V4X:4,Y:3,XAxis:2,YAxis:2\nXBCnt:2,YBCnt:1,1,3,3,XOff:2,YOff:3,Hardware:768,Firmware:1298,"
      "Build:20,Flag:6\nthresholdDark:7,thresholdBright:9\nADMode:0\n"
      "XLength:0,YLength:0,ReverseX:1,ReverseY:0\nBSB_Farthest:100\nRSB_Farthest:0\n"
      "FEATURE: AB 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03\n";
  // Must agree with the X, Y, XAxis and YAxis of the header text above, as the frame text is
  // formatted from this geometry. Frame k holds k in every LED value and 7 in every level value,
  // so the frames differ from each other.
  const RawDataGeometry g{4, 3, 2, 2};
  for (int k = 0; k < frames; ++k) {
    t += RawDataLogText::FormatFrameText(g, std::vector<int>(g.LedCount(), k), std::vector<int>(g.LevelCount(), 7));
  }
  return t;
}

TEST(JyLogTool, ShowsAMaskedEncryptedLogOfAnIndependentWriter) {
  TempDir dir;
  testtools::WriteBytes(dir.File("capture.log"), testtools::Bytes(LogText(5)));
  const std::string jyg = dir.File("capture.jyg");
  // The log is sealed once without an extra option and once with --descriptor; both archives must
  // show the same result. The empty mode is left out of the arguments rather than passed as an
  // empty one.
  for (const char* mode : {"", "--descriptor"}) {
    std::vector<std::string> args = {testtools::kPython, kZipData + "cipherzip.py", jyg, ArchivePassword()};
    if (*mode) args.push_back(mode);
    args.push_back("capture.log=" + dir.File("capture.log"));
    ASSERT_EQ(RunTool(args).status, 0);
    auto bytes = testtools::ReadBytes(jyg);
    // The mask is applied to the finished archive, after the script has sealed it, so the tool has
    // to undo it before it can read the log.
    device::MaskRecordHead(bytes.data(), bytes.size());
    testtools::WriteBytes(jyg, bytes);

    const auto show = RunTool({KAVREL_JYLOGTOOL, "show", jyg});
    ASSERT_EQ(show.status, 0) << show.output;
    // The first line is the reply and the rest is the frame count. The rest is compared whole, so
    // one more line of output would fail.
    const size_t newline = show.output.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(show.output.substr(newline + 1), "frames 5\n");
    testtools::WriteBytes(dir.File("reply.xml"), testtools::Bytes(show.output.substr(0, newline)));
    const auto py = RunTool(
        {testtools::kPython, "-c",
         "import sys, xml.etree.ElementTree as ET\n"
         "a = ET.parse(sys.argv[1]).getroot().find('arguments')\n"
         "top = a[1]\n"
         "vals = top.find('property[3]/array')\n"
         "print(a[0].text, top.find('property[1]/number').text, top.find('property[2]/string').text,\n"
         "      [e.find('number').text for e in vals.findall('property')[:6]],\n"
         "      [p.text for p in vals.findall('property[7]/array/property/number')],\n"
         "      vals.find('property[15]/number').text, len(vals.findall('property')))\n",
         dir.File("reply.xml")});
    // Reply 5 with result 0 and the name "capture", then the header's 4, 3, 2, 2 and the offsets 2
    // and 3. Positions count from 1 here: property[7] is id 6, the XB list, and property[15] is id
    // 14, the firmware 1298. A full record has 19 values.
    EXPECT_EQ(py.output, "5 0 capture ['4', '3', '2', '2', '2', '3'] ['3', '1'] 1298 19\n") << mode;
  }
  // A log no reader takes: reply 5 with result 5, exit 1.
  const auto none = RunTool({KAVREL_JYLOGTOOL, "show", dir.File("capture.txt")});
  // No capture.txt was written to this folder. The tool still prints a reply, but its exit status
  // tells a script that the log was not shown.
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("<number>5</number><array><property id=\"0\"><number>5</number>"), std::string::npos);
}

TEST(JyLogTool, UnpackKeepsClimbingNamesInsideItsFolder) {
  TempDir dir;
  const std::string archive = dir.File("names.jyrd");
  auto bytes = testtools::ReadBytes(kZipData + "traversal.zip");
  device::MaskRecordHead(bytes.data(), bytes.size());  // as the diagnostics program leaves it
  testtools::WriteBytes(archive, bytes);
  const std::string out = dir.File("out");
  const auto unpack = RunTool({KAVREL_JYLOGTOOL, "unpack", archive, out});
  EXPECT_EQ(unpack.status, 0) << unpack.output;
  // One line for each entry, in the order of the archive: the name it was given inside the folder,
  // a tab and its result. Folders within a name are kept, as in etc/x3.
  EXPECT_EQ(unpack.output,
            "Windows/x.dll\t0x0\ntemp/a.txt\t0x0\nx1\t0x0\nx2\t0x0\netc/x3\t0x0\nx4\t0x0\nok/inner.txt\t0x0\n");
  std::vector<std::string> inside;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) inside.push_back(fs::relative(e.path(), out).string());
  }
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"Windows/x.dll", "etc/x3", "ok/inner.txt", "temp/a.txt", "x1", "x2", "x4"}));
  // A name that climbed one level would land beside the out folder, so the parent may hold nothing
  // but the archive and out.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"names.jyrd", "out"}));
  // There is no a.zip in the folder; unpack answers 2 here, where show answers 1 for a log it
  // cannot take.
  EXPECT_EQ(RunTool({KAVREL_JYLOGTOOL, "unpack", dir.File("a.zip"), out}).status, 2);
}

}  // namespace
}  // namespace airext_jylogtool_test
