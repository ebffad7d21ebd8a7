// The opened frame the screen factory hands out, read while the frame's own threads
// apply its properties.
#include "gestures/digitizer/ParserOpenedScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "parser/TCvScreen.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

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

}  // namespace
