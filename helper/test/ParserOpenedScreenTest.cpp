// The opened frame the screen factory hands out, read while the frame's own threads
// apply its properties.
#include "gestures/digitizer/ParserOpenedScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "device/test/RecordingCommandSender.h"
#include "foundation/test/TestFolder.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "parser/TCvScreen.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace helper_parser_opened_screen_test {
namespace {

using JY_KV_Service::ParserOpenedScreen;
using JY_KV_Service::ScreenFacts;

// ReadFacts on the owner's thread while the HID reader applies the property record
// that fills the facts (and reports them through the info handler, which reads them
// on that thread). Before, ReadFacts read the geometry with no lock while the reader
// wrote it under the screen's output mutex: ThreadSanitizer reported the pair.
TEST(ParserOpenedScreenTest, FactsReadWhileTheFrameAppliesItsPropertiesAreWhole) {
  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene(simframe::BuiltInSceneText("idle"), &scene, &error)) << error;
  scene.model = simframe::Model::kHid;
  simframe::SimFrameOptions options;
  options.loop = true;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));

  std::atomic<int> reports{0};
  ParserOpenedScreen opened;
  opened.Screen().SetPluginFolder("/nonexistent-plugin-folder");
  opened.SetScreenInfoHandler(
      [](const ScreenDescriptor& d, void* owner) {
        if (d.width_mm != 0) static_cast<std::atomic<int>*>(owner)->fetch_add(1);
      },
      &reports);
  ASSERT_TRUE(opened.OpenDevice(frame->Identity().hid_command));
  opened.ReadProperties();

  // Read until the facts carry the frame's size (the reader applies it meanwhile).
  ScreenFacts facts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    facts = ScreenFacts();
    if (opened.ReadFacts(facts) && facts.width_mm != 0 && reports.load() > 0) break;
    std::this_thread::yield();  // leaves the reader its turn at the screen's mutex
  }
  EXPECT_GT(reports.load(), 0);
  EXPECT_NE(facts.width_mm, 0);
  EXPECT_NE(facts.height_mm, 0);
  opened.Close();
  EXPECT_FALSE(opened.ReadFacts(facts));
}


// The version words and the property byte land where the tray program reads them in
// the "GetHardwareProperty" record: bytes 24-25 the build word, 26-27 the firmware
// word (its high byte the hardware type), 30 the description's flag byte.
TEST(ParserOpenedScreenTest, DescriptorCarriesTheFirmwareAndBuildWordsAndTheFlagByte) {
  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene("firmware 31.85.42\n" + simframe::BuiltInSceneText("idle"), &scene,
                                   &error))
      << error;
  scene.model = simframe::Model::kHid;
  simframe::SimFrameOptions options;
  options.loop = true;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));

  ParserOpenedScreen opened;
  opened.Screen().SetPluginFolder("/nonexistent-plugin-folder");
  ASSERT_TRUE(opened.OpenDevice(frame->Identity().hid_command));
  opened.ReadProperties();
  ScreenFacts facts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    facts = ScreenFacts();
    if (opened.ReadFacts(facts) && facts.resolution_byte != 0xFF) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(0x3185, facts.firmware_word);
  EXPECT_EQ(0x42, facts.build_word);
  EXPECT_EQ(0, facts.resolution_byte);  // the frame's flag byte

  const auto bytes = JY_KV_Service::ScreenFactory::BuildScreenDescriptor(facts).ToBytes();
  EXPECT_EQ(0x42, bytes[24]);
  EXPECT_EQ(0x00, bytes[25]);
  EXPECT_EQ(0x85, bytes[26]);
  EXPECT_EQ(0x31, bytes[27]);
  EXPECT_EQ(0x00, bytes[30]);
  opened.Close();
}

// Raw-data recording of a frame in HC mode tells the frame 11 DE 00 when it starts;
// outside HC mode nothing is sent.
TEST(ParserOpenedScreenTest, RawDataRecordingInHcModeSendsDeOffFirst) {
  for (const bool hc : {false, true}) {
    SCOPED_TRACE(hc ? "HC mode" : "normal mode");
    testutil::TestFolder folder;
    RecordingCommandSender sender;
    ParserOpenedScreen opened;
    opened.Screen().SetCommandSender(&sender);
    opened.Screen().SetHcMode(hc);
    opened.StartRawDataRecording(folder / "SN-1");
    EXPECT_EQ(hc ? 1 : 0, sender.Count(device::MakeCommandDE(false)));
    opened.Close();
    opened.Screen().SetCommandSender(nullptr);
  }
}

}  // namespace
}  // namespace helper_parser_opened_screen_test
