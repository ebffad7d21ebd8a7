#include "device/base/FirmwareCompatibility.h"

#include "foundation/ScrambleSchemes.h"

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace device_firmware_compatibility_test {
namespace {

struct Notice {
  int category, code;
  std::string text;
};

// A temporary program folder and a recording notifier; the process-wide table is
// forgotten before and after each test.
class FirmwareCompatibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() /
               ("kavrel-fwcompat-" + std::to_string(::getpid())))
                  .string();
    std::filesystem::create_directories(folder_);
    device::ResetFirmwareCompatibilityForTest();
    device::SetConfigNoticeFunction([this](int category, int code, const std::string& text) {
      notices_.push_back({category, code, text});
    });
  }
  void TearDown() override {
    device::ResetFirmwareCompatibilityForTest();
    device::SetConfigNoticeFunction(nullptr);
    std::filesystem::remove_all(folder_);
  }
  void WriteConfig(const std::string& xml, const std::string& folder = "") {
    std::ofstream(std::filesystem::path(folder.empty() ? folder_ : folder) / "parsercfg.jyx") << xml;
  }
  bool Check(uint16_t firmware, uint8_t f0) {
    const uint8_t features[16] = {f0};
    return IsFirmwareCompatible(firmware, features, &folder_);
  }

  std::string folder_;
  std::vector<Notice> notices_;
};

}  // namespace
}  // namespace device_firmware_compatibility_test

namespace device_firmware_compatibility_test {
TEST_F(FirmwareCompatibilityTest, BuiltInTableWhenTheFileIsMissing) {
  EXPECT_TRUE(Check(0x3105, 0x45));   // no bit at position 7 or above
  EXPECT_FALSE(Check(0x3105, 0x85));  // bit 7
  EXPECT_TRUE(Check(0x3105, 0x00));
  EXPECT_FALSE(Check(0x2005, 0x00));  // 0x20 is not a known major
  EXPECT_TRUE(Check(0x4000, 0x7F));
  EXPECT_FALSE(Check(0x4100, 0x00));
  // Reported once, as a text notice naming the file.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].category, 6);
  EXPECT_EQ(notices_[0].code, 1);
  EXPECT_EQ(notices_[0].text, "parsercfg.jyx");
}

TEST_F(FirmwareCompatibilityTest, FileAddsMajorsAndFeatureBits) {
  WriteConfig(R"(<?xml version="1.0" encoding="utf-8"?>
<kavrel>
  <compatibility>
    <firmware_feature feature_highest="8"/>
    <firmware_version major="20"/>
    <firmware_version major="4A"/>
    <firmware_version major="zz"/>
    <firmware_version/>
  </compatibility>
</kavrel>)");
  EXPECT_TRUE(Check(0x2005, 0x00));
  EXPECT_TRUE(Check(0x4A00, 0x00));  // upper-case hexadecimal is read too
  EXPECT_TRUE(Check(0x3105, 0x85));  // feature bit 7 now known
  EXPECT_TRUE(Check(0x0300, 0xFF));
  EXPECT_FALSE(Check(0x4100, 0x00));  // presets stay, nothing else is added
  EXPECT_TRUE(notices_.empty());

  // A second call with another folder reads no second file.
  const std::string other = folder_ + "/other";
  std::filesystem::create_directories(other);
  WriteConfig(R"(<kavrel><compatibility><firmware_version major="41"/></compatibility></kavrel>)",
              other);
  const uint8_t none[16] = {};
  EXPECT_FALSE(IsFirmwareCompatible(0x4100, none, &other));
}

TEST_F(FirmwareCompatibilityTest, UnusableFilesKeepThePresets) {
  const std::string files[] = {
      "",                                              // empty: nothing read
      "<kavrel><compatibility>",                       // does not parse
      "<kavrel><parser/></kavrel>",                    // no compatibility element
      "<!-- only a comment -->",                       // no root element
      [] {                                             // nested too deep to read
        std::string deep = "<kavrel><compatibility>";
        for (int i = 0; i < 100000; ++i) deep += "<a><!-- </a> -->";
        return deep;
      }(),
  };
  for (const std::string& xml : files) {
    device::ResetFirmwareCompatibilityForTest();
    notices_.clear();
    WriteConfig(xml);
    EXPECT_TRUE(Check(0x3105, 0x45)) << xml.substr(0, 40);
    EXPECT_FALSE(Check(0x3105, 0x85)) << xml.substr(0, 40);
    ASSERT_EQ(notices_.size(), 1u) << xml.substr(0, 40);
    EXPECT_EQ(notices_[0].text, "parsercfg.jyx");
  }
  // A feature_highest that does not parse leaves the count at 7.
  device::ResetFirmwareCompatibilityForTest();
  WriteConfig(R"(<kavrel><compatibility><firmware_feature feature_highest="x"/></compatibility></kavrel>)");
  EXPECT_FALSE(Check(0x3105, 0x85));
}

TEST_F(FirmwareCompatibilityTest, TableRulesAndTheFileReader) {
  FirmwareCompatibilityTable table;
  EXPECT_EQ(table.Majors().size(), 28u);
  EXPECT_EQ(table.FeatureHighest(), 7);
  TiXmlDocument narrow;
  narrow.Parse(R"(<k><compatibility><firmware_feature feature_highest="2"/></compatibility></k>)");
  ASSERT_TRUE(table.Apply(narrow));
  EXPECT_TRUE(table.IsCompatible(0x3100, 0x03));
  EXPECT_FALSE(table.IsCompatible(0x3100, 0x04));

  // The reader is replaceable: the text it gives is what gets parsed.
  device::SetConfigTextReader([](const std::string& path, std::string* text) {
    *text = "<kavrel><compatibility><firmware_version major=\"42\"/></compatibility></kavrel>";
    return path.ends_with("parsercfg.jyx");
  });
  EXPECT_TRUE(Check(0x4200, 0));
  TiXmlDocument document;
  EXPECT_FALSE(LoadScrambledXml("/nonexistent/usercfg.xml", &document));
  device::SetConfigTextReader(nullptr);
}

// The file is read through the scrambled-file reader, so a scrambled parsercfg.jyx
// works as well as a plain one.
TEST_F(FirmwareCompatibilityTest, ScrambledFileIsRead) {
  const std::string xml =
      R"(<kavrel><compatibility><firmware_version major="44"/></compatibility></kavrel>)";
  const ScrambleScheme& scheme = kScrambleSchemes[1];
  std::string bytes;
  for (size_t i = 0; i < scheme.header.size(); ++i) bytes += static_cast<char>(scheme.header[i] ^ scheme.key[i]);
  for (size_t i = 0; i < xml.size(); ++i) bytes += static_cast<char>(xml[i] ^ scheme.key[i % scheme.key.size()]);
  WriteConfig(bytes);
  EXPECT_TRUE(Check(0x4400, 0));
  EXPECT_TRUE(notices_.empty());
}

// The shipped parsercfg.jyx (scrambled by the build from config/parsercfg.xml).
TEST_F(FirmwareCompatibilityTest, ShippedFileIsComplete) {
  const std::string program_folder = KAVREL_BIN_DIR;
  const uint8_t features[16] = {0x45};
  EXPECT_TRUE(IsFirmwareCompatible(0x3105, features, &program_folder));
  EXPECT_TRUE(notices_.empty());
  TiXmlDocument document;
  ASSERT_TRUE(LoadScrambledXml(program_folder + "/parsercfg.jyx", &document));
  FirmwareCompatibilityTable table;
  ASSERT_TRUE(table.Apply(document));
  EXPECT_EQ(table.Majors(), FirmwareCompatibilityTable().Majors());
  EXPECT_EQ(table.FeatureHighest(), 7);
}
}  // namespace device_firmware_compatibility_test
