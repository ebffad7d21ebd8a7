/*
 * Checks the report files that are appended to under the home folder named by KAVREL_HOME. The
 * fixture points that variable at a temporary folder before each test, so the paths the code
 * builds and the paths the tests read meet there. The tests cover plain appending, the move of a
 * full file to a previous generation, and names that must be refused.
 */
#include "foundation/DeviceReport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"

namespace foundation_device_report_test {
namespace {

using testtools::ReadBytes;
using testtools::TempDir;

class DeviceReportTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KAVREL_HOME", home_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KAVREL_HOME"); }
  std::string Report(const std::string& name) const { return home_.File("Report/" + name); }
  TempDir home_;
};

TEST_F(DeviceReportTest, CreatesFolderAndAppendsLinesAsGiven) {
  ASSERT_TRUE(foundation::AppendReportLine("common", "t1 ReadProp\n"));
  ASSERT_TRUE(foundation::AppendReportLine("common", "t2: Helper started\n"));
  ASSERT_TRUE(foundation::AppendReportLine("AB12-34_x", "line\n"));
  EXPECT_EQ(testtools::Bytes("t1 ReadProp\nt2: Helper started\n"), ReadBytes(Report("common.sqm")));
  EXPECT_EQ(testtools::Bytes("line\n"), ReadBytes(Report("AB12-34_x.sqm")));
}

TEST_F(DeviceReportTest, FullFileIsKeptAsPreviousGeneration) {
  struct Case {
    uint64_t size;
    bool rotated;
  };
  for (Case c : {Case{foundation::kReportFileLimit - 1, false}, Case{foundation::kReportFileLimit, true}}) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(foundation::AppendReportLine("common", "x"));
    // Growing a file with truncate fills it with zero bytes, so the size lands exactly on either
    // side of the limit without writing that much.
    ASSERT_EQ(0, truncate(Report("common.sqm").c_str(), static_cast<off_t>(c.size)));
    // Clears any older generation, so the check below sees just what the next append does.
    unlink(Report("common.sqm.1").c_str());
    ASSERT_TRUE(foundation::AppendReportLine("common", "next\n"));
    auto now = ReadBytes(Report("common.sqm"));
    if (c.rotated) {
      EXPECT_EQ(testtools::Bytes("next\n"), now);
      EXPECT_EQ(c.size, ReadBytes(Report("common.sqm.1")).size());
    } else {
      // The five added bytes are "next\n". A file one byte under the limit still takes the whole
      // line, so it may end up larger than the limit.
      EXPECT_EQ(c.size + 5, now.size());
      EXPECT_FALSE(std::filesystem::exists(Report("common.sqm.1")));
    }
    unlink(Report("common.sqm").c_str());
  }
}

TEST_F(DeviceReportTest, RefusesNamesThatAreNotPlainPieces) {
  for (const char* name : {"", "../common", "a/b", ".hidden"}) {
    EXPECT_EQ("", foundation::ReportFilePath(name)) << name;
    EXPECT_FALSE(foundation::AppendReportLine(name, "x\n")) << name;
  }
  // The explicit length keeps the zero byte inside the name. Built from the literal alone the
  // string would be "a", a plain name, and the refusal would not be tested.
  EXPECT_FALSE(foundation::AppendReportLine(std::string("a\0b", 3), "x\n"));
}

}  // namespace
}  // namespace foundation_device_report_test
