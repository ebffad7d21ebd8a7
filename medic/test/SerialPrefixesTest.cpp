#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tinyxml.h>

#include <cstdio>
#include <set>
#include <string>

#include "medic/SerialPrefixes.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_serial_prefixes_test {
namespace {

// A data folder with a running report, parsercfg.jyx looked for in it, and no codes
// known yet.
class SerialPrefixes : public ::testing::Test {
 protected:
  void SetUp() override {
    JY_ANE::ReportLogImpl::Instance()->StartLog();
    JY_ANE::SetConfigFolder(data_.path() + "/");
    JY_ANE::ResetSerialPrefixesForTesting();
  }
  void TearDown() override {
    JY_ANE::SetConfigFolder("");
    JY_ANE::ResetSerialPrefixesForTesting();
  }
  void WriteConfig(const std::string& text) {
    medic_test::WriteFile(data_.path() + "/parsercfg.jyx", text);
  }
  std::string ConfigPath() const { return data_.path() + "/parsercfg.jyx"; }

  medic_test::TempDataDir data_;
};

}  // namespace
}  // namespace medic_serial_prefixes_test

namespace medic_serial_prefixes_test {

TEST_F(SerialPrefixes, SerialsAreComparedLowerCasedWithTheCodesOfBothTexts) {
  WriteConfig(
      "<kavrel><parser><ab x=\"1\"/><Cd/><zqxyw/><toolong/><kp86p/></parser></kavrel>");
  struct Case {
    const char* serial;
    bool admitted;
  };
  const Case cases[] = {
      {"KSIMB00000001", true},  // the simulated frame: built-in code "ksim"
      {"ksimb00000001", true},
      {"kp1234", true},         // built-in "kp"
      {"ab000001", true},       // the file's "ab"
      {"AB000001", true},       // the serial is lower-cased, the code as written
      {"cd000001", false},      // the file's "Cd" keeps its case: no serial reaches it
      {"zqxyw0001", false},     // a code of five characters admits nothing
      {"a", false},
      {"", false},              // looked up as "" and refused
      {"ab%s/../x", true},      // odd characters are only compared
      {"%s%n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JY_ANE::IsSerialCompatible(c.serial), c.admitted) << c.serial;
  }
  const std::set<std::string> codes = JY_ANE::SerialPrefixes();
  EXPECT_EQ(codes.count("zqxyw"), 1u);
  EXPECT_EQ(codes.count("toolong"), 0u);
  EXPECT_EQ(codes.count("Cd"), 1u);
  EXPECT_EQ(medic_test::CloseAndReadReport(), "");
}

TEST_F(SerialPrefixes, BadConfigurationFilesGiveTheirReportLines) {
  struct Case {
    const char* what;
    const char* file;  // null: no file
    std::string report;
    bool fifo = false;  // a FIFO in the file's place
  };
  const std::string open_fail = "Configure file open fail:" + ConfigPath() +
                                "\n\nPlease check wheter the file exists and can be accessed.";
  const Case cases[] = {
      {"missing", nullptr, open_fail},
      {"damaged", "<kavrel><parser><ab></parser>", open_fail},
      {"no parser element", "<kavrel><other/></kavrel>",
       "Configure file \"parser\" element read failed\nPlease check wheter the file is "
       "modified."},
      // Refused at once: a plain open would wait for a writer for ever.
      {"a FIFO", nullptr, open_fail, true},
  };
  for (const Case& c : cases) {
    std::remove(ConfigPath().c_str());
    if (c.file != nullptr) WriteConfig(c.file);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(ConfigPath().c_str(), 0600), 0);
    }
    JY_ANE::ResetSerialPrefixesForTesting();
    JY_ANE::ReportLogImpl::Instance()->StartLog();
    EXPECT_TRUE(JY_ANE::LoadSerialPrefixes()) << c.what;
    // The built-in codes stay in force.
    EXPECT_TRUE(JY_ANE::IsSerialCompatible("KSIMB00000001")) << c.what;
    EXPECT_FALSE(JY_ANE::IsSerialCompatible("ab000001")) << c.what;
    EXPECT_EQ(medic_test::CloseAndReadReport(), c.report) << c.what;
  }
}

TEST_F(SerialPrefixes, ADocumentWithoutRootAddsNothing) {
  TiXmlDocument empty;
  JY_ANE::CollectSerialPrefixes(empty);
  EXPECT_TRUE(JY_ANE::SerialPrefixes().empty());
  EXPECT_EQ(medic_test::CloseAndReadReport(),
            "Configure file root element read failed\nPlease check wheter the file is modified.");
}

}  // namespace medic_serial_prefixes_test
