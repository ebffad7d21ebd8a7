/*
 * Checks the registry that lists the sources declared in a file and opens them by name. A name
 * leads to its file, the file to a declaration, and the declared type to a factory that makes the
 * source. The fixture's factories hand out counting sources and keep a share of each, so the tests
 * can see how often one was configured, started and stopped. Listings and sources are remembered
 * between calls, which is why several tests change the file or open the same name twice.
 */
#include "device/config/ConfigDeviceRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "device/points/RecordingTouchPointHandler.h"
#include "device/test/ConfigSourceTestSupport.h"
#include "foundation/SystemServices.h"
#include "foundation/test/TestFolder.h"

namespace device_config_device_registry_test {
namespace {

using configtest::CountingSource;
using configtest::DeclarationFile;
using configtest::WriteText;
using device::ConfigDeviceRegistry;

const char kTwoSources[] = R"(
  <data_source type="serial"><hardware sn="COM3" x="540" y="302"/></data_source>
  <data_source type="tuio"><hardware sn="Tuio1" x="540" y="302"/>
    <tuioclient type="udp" host="127.0.0.1" port="3333"/></data_source>
  <data_source type="wmtouch"><hardware sn="wm" x="1" y="1"/></data_source>)";

class ConfigDeviceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An upper-case folder name shows that paths are opened as written.
    dir_ = folder_ / "Touch Config#1";
    std::filesystem::create_directory(dir_);
    path_ = dir_ + "/Service.jyx";
    WriteText(path_, DeclarationFile(kTwoSources));
    // Only two of the three declared types get a factory; the third is listed but cannot be
    // opened.
    registry_.RegisterSourceFactory(device::kSerialSource, [this] { return Make(); });
    registry_.RegisterSourceFactory(device::kTuioSource, [this] { return Make(); });
  }

  // start_result_ is read when a source is made, so a test has to set it before the first open of
  // a name. The copy in made_ keeps the source readable after the registry has dropped it.
  std::shared_ptr<CountingSource> Make() {
    auto source = std::make_shared<CountingSource>(start_result_);
    made_.push_back(source);
    return source;
  }

  // Lower-cases the whole name, path included, as the registry does in its listings.
  std::wstring Name(const std::string& source) const {
    return ToLowerW(L"#cfg#" + AnsiToWide(path_) + L"#" + AnsiToWide(source));
  }

  testutil::TestFolder folder_;
  std::string dir_;
  std::string path_;
  ConfigDeviceRegistry registry_;
  std::vector<std::shared_ptr<CountingSource>> made_;
  int start_result_ = 0;
  device::RecordingTouchPointHandler sink_;
};

TEST_F(ConfigDeviceRegistryTest, ListsTheDeclaredSourcesInFileOrderAndRemembersTheFile) {
  std::vector<std::wstring> names;
  EXPECT_EQ(registry_.ListDevices(AnsiToWide(path_), &names), 3);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], Name("com3"));
  EXPECT_EQ(names[1], Name("tuio1"));
  EXPECT_EQ(names[2], Name("wm"));

  // The second listing comes from memory: the file is not read again.
  WriteText(path_, DeclarationFile("<data_source type=\"serial\"><hardware sn=\"other\" x=\"1\" y=\"1\"/></data_source>"));
  std::vector<std::wstring> again;
  // The lower-cased path must reach the remembered listing, which still holds three names although
  // the file now declares one.
  EXPECT_EQ(registry_.ListDevices(AnsiToWide(ToLowerA(path_)), &again), 3);
  EXPECT_EQ(again, names);
  EXPECT_EQ(registry_.ListDevices(AnsiToWide(path_), nullptr), 3);
}

TEST_F(ConfigDeviceRegistryTest, AnUnreadableFileListsNothingAndIsReadAgainLater) {
  const std::string missing = dir_ + "/Later.jyx";
  std::vector<std::wstring> names;
  // A failed read must not be remembered as an empty listing, or the file written below would
  // never be seen.
  EXPECT_EQ(registry_.ListDevices(AnsiToWide(missing), &names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(registry_.OpenDevice(ToLowerW(L"#cfg#" + AnsiToWide(missing) + L"#com3"), &sink_), -1);
  WriteText(missing, DeclarationFile(kTwoSources));
  EXPECT_EQ(registry_.ListDevices(AnsiToWide(missing), &names), 3);
}

TEST_F(ConfigDeviceRegistryTest, OpensOneSourcePerNameAndRestartsItOnTheNextOpen) {
  std::vector<std::wstring> names;
  registry_.ListDevices(AnsiToWide(path_), &names);
  EXPECT_EQ(registry_.OpenDevice(names[0], &sink_), 0);
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0]->configures, 1);
  EXPECT_EQ(made_[0]->last_config.name, "com3");
  // The name is lower-cased, but the device path keeps the spelling of the file.
  EXPECT_EQ(made_[0]->last_config.device_path, "COM3");
  EXPECT_EQ(made_[0]->last_handler, &sink_);

  // Letter case does not matter; the same object is started again with the new sink.
  device::RecordingTouchPointHandler other;
  std::wstring upper = names[0];
  // Raises the prefix and the path as well as the source name, so the lookup has to ignore case
  // throughout.
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(registry_.OpenDevice(upper, &other), 0);
  EXPECT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0]->starts, 2);
  EXPECT_EQ(made_[0]->configures, 1);
  EXPECT_EQ(made_[0]->last_handler, &other);
  EXPECT_EQ(registry_.FindDevice(upper), made_[0]);

  registry_.Shutdown();
  // Shutdown stops the source once and forgets it; the counter can still be read through the share
  // in made_.
  EXPECT_EQ(made_[0]->stops, 1);
  EXPECT_EQ(registry_.FindDevice(names[0]), nullptr);
}

TEST_F(ConfigDeviceRegistryTest, ASourceWhoseStartFailedIsKeptForTheNextOpen) {
  start_result_ = -1;
  EXPECT_EQ(registry_.OpenDevice(Name("tuio1"), &sink_), -1);  // the file is loaded on demand
  EXPECT_EQ(registry_.OpenDevice(Name("tuio1"), &sink_), -1);
  ASSERT_EQ(made_.size(), 1u);
  // Two opens give one object and two starts: a failed start does not discard the source, and the
  // next open tries it again.
  EXPECT_EQ(made_[0]->starts, 2);
  EXPECT_EQ(made_[0]->last_config.type, device::kTuioSource);
}

TEST_F(ConfigDeviceRegistryTest, NamesThatOpenNothing) {
  // Registering null replaces the factory set by the fixture, so this type now has none.
  registry_.RegisterSourceFactory(device::kTuioSource, nullptr);
  const std::wstring kCases[] = {
      Name("wm"),                               // type 2: no source is made
      Name("tuio1"),                            // no factory registered for the type
      Name("com4"),                             // not declared
      L"#cfg#" + AnsiToWide(path_),             // no name part
      AnsiToWide(path_) + L"#com3",             // no prefix
      L"",
  };
  for (const std::wstring& name : kCases) {
    EXPECT_EQ(registry_.OpenDevice(name, &sink_), -1) << WideToAnsi(name);
    EXPECT_EQ(registry_.FindDevice(name), nullptr);
  }
  EXPECT_TRUE(made_.empty());
}

TEST_F(ConfigDeviceRegistryTest, AFileWithUpperCaseLettersLoadsThroughItsLowerCasedName) {
  // The name holds only the lower-cased path, while the folder and file on disk have capitals, so
  // opening must find the real spelling without an earlier listing to help.
  EXPECT_EQ(registry_.OpenDevice(Name("COM3"), &sink_), 0);  // never listed before
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0]->last_config.name, "com3");
  EXPECT_EQ(registry_.ListDevices(AnsiToWide(path_), nullptr), 3);
}

TEST(ConfigDeviceRegistryBuiltInTest, TheServiceFileListsWhatTheProgramFolderDeclares) {
  // The test program's folder holds no service.jyx.
  std::vector<std::wstring> names;
  EXPECT_EQ(device::LoadServiceDeviceFile(&names), 0);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace device_config_device_registry_test
