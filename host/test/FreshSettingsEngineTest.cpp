// A fresh install: the program folder holds only the shipped settings and gesture
// configuration and the data folder is empty. The controller's option and calibration buttons reach the
// built engine, which saves its own copy in the data folder; that copy reads back.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/config/CalibrationProfileConfig.h"
#include "host/test/HelperOnSimFrame.h"
#include "host/TrayFrames.h"
#include "platform/Alert.h"
#include "platform/Displays.h"
#include "platform/XmlDocumentLoad.h"

namespace host_fresh_settings_engine_test {
namespace {

using host::Bytes;

Bytes OkReply(const char* name) {
  Bytes reply(name, name + std::char_traits<char>::length(name) + 1);
  host::AppendInt32(reply, 0);
  return reply;
}

class FreshSettingsEngineTest : public hosttest::HelperOnSimFrame {
 protected:
  void SetUp() override {
    SetUpFrames(false, hosttest::ReadText(std::string(KAVREL_BIN_DIR) + "/kvsvrset.xml"));
    // The default gesture configuration is shipped beside it.
    std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/service.jyx", Home("service.jyx"));
  }
  // Presses a button and waits for the engine's `count`-th reply of that name.
  void PressAndWait(int id, const char* reply, size_t count) {
    loop_.RunSync([&] { dlg_->OnCommand(id); });
    ASSERT_TRUE(WaitFor([&] { return link_.ReceivedNamed(reply).size() >= count; })) << reply;
    loop_.RunSync([] {});  // the controller has handled it
    EXPECT_EQ(link_.ReceivedNamed(reply).back(), OkReply(reply)) << reply;
  }
  // A section of the data folder's copy, read as the engine reads it at start.
  const TiXmlElement* Saved(const char* section) {
    std::string why;
    if (!platform::LoadXmlFile(data_ + "/kvsvrset.xml", saved_, platform::XmlEncoding::kUnknown, &why) ||
        saved_.RootElement() == nullptr) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    return saved_.RootElement()->FirstChildElement(section);
  }

  platform::ConfiguredDisplays displays_{{{0, 0, 1920, 1080, 0}}};
  platform::ScopedDisplaysOverride displays_scope_{displays_};
  TiXmlDocument saved_;
};

TEST_F(FreshSettingsEngineTest, OptionsAndCalibrationAreSavedAndReadBack) {
  alerts_.SetAnswer(platform::AlertResult::kYes);
  StartController();
  ASSERT_TRUE(AdvanceUntil([&] { return Connected(); })) << view_.Title();
  ASSERT_TRUE(WaitFor([&] { return !link_.ReceivedNamed("GetParam").empty(); }));
  loop_.RunSync([] {});

  // Apply with Table Mode checked.
  loop_.RunSync([&] { view_.SetCheck(host::kIdTableMode, 1); });
  PressAndWait(host::kIdApply, "SetParam", 1);
  const TiXmlElement* device = Saved("device_option");
  ASSERT_NE(nullptr, device);
  EXPECT_STREQ("true", device->Attribute("is_hf_table_mode"));

  // OK with it unchecked again.
  loop_.RunSync([&] { view_.SetCheck(host::kIdTableMode, 0); });
  PressAndWait(host::kIdOk, "SetParam", 2);
  device = Saved("device_option");
  ASSERT_NE(nullptr, device);
  EXPECT_STREQ("false", device->Attribute("is_hf_table_mode"));

  // Reset Default Settings: the tray program's defaults.
  PressAndWait(host::kIdResetDefaults, "SetParam", 3);
  device = Saved("device_option");
  ASSERT_NE(nullptr, device);
  EXPECT_STREQ("-1", device->Attribute("fps"));
  EXPECT_STREQ("true", device->Attribute("detect_non_usb_device"));
  const TiXmlElement* tuio = Saved("tuio");
  ASSERT_NE(nullptr, tuio);
  EXPECT_STREQ("true", tuio->Attribute("tuio_support"));

  // Reset Calibration: the identity, saved.
  PressAndWait(host::kIdResetCalibration, "SetTrans", 1);
  device::CalibrationProfileConfig profiles;
  ASSERT_TRUE(profiles.Read(Saved("ui_config")));
  ASSERT_EQ(1u, profiles.calibrations.size());
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(i % 5 == 0 ? 1.0 : 0.0, profiles.calibrations[0][i], 1e-9) << "param" << i;
  }

  // Nothing failed on the way, and the shipped file is as shipped.
  for (const platform::AlertRequest& alert : alerts_.Alerts()) {
    EXPECT_EQ(std::string::npos, alert.text.find("fail")) << alert.text;
  }
  EXPECT_EQ(hosttest::ReadText(std::string(KAVREL_BIN_DIR) + "/kvsvrset.xml"), hosttest::ReadText(Home("kvsvrset.xml")));
}

}  // namespace
}  // namespace host_fresh_settings_engine_test
