// The screen object the programs create, destroyed while its frame still sends.
#include "parser/TCvScreen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DeviceBackends.h"
#include "platform/Event.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace parser_t_cv_screen_test {
namespace {

// The destructor stops and joins the frame's readers before any part of the object
// goes. Before, the readers ran on until the parser screen's destructor, while the
// object was already being taken apart around them: ThreadSanitizer reported their
// virtual calls against the destructor's change of the object's type.
TEST(TCvScreenTest, DestroyedWhileItsFrameSendsStopsTheReadersFirst) {
  for (const simframe::Model model : {simframe::Model::kBulk, simframe::Model::kHid}) {
    SCOPED_TRACE(model == simframe::Model::kBulk ? "bulk" : "hid");
    simframe::Scene scene;
    std::string error;
    ASSERT_TRUE(simframe::ParseScene(simframe::BuiltInSceneText("drag"), &scene, &error)) << error;
    scene.model = model;
    simframe::SimFrameOptions options;
    options.loop = true;  // frames keep coming until the screen goes
    auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));

    platform::Event applied(platform::Event::Mode::kManualReset);
    auto screen = std::make_unique<CTCvScreen>();
    screen->SetPluginFolder("/nonexistent-plugin-folder");
    screen->SetConfigLoader([](const std::string&, ParserSettings& settings, ParserScreenChoices&) {
      settings.ratio_to_led_count = 1;
      return true;
    });
    screen->SetPropertyCallback(
        [](const uint8_t*, void* context) { static_cast<platform::Event*>(context)->Set(); }, &applied);
    const std::wstring path = model == simframe::Model::kBulk ? frame->Identity().bulk
                                                              : frame->Identity().hid_command;
    ASSERT_EQ(screen->OpenDevice(path), 0);
    screen->ReadProperties();
    ASSERT_TRUE(applied.Wait(10000));
    screen.reset();  // no Close or ReleaseParser first: the destructor does it
  }
}

}  // namespace
}  // namespace parser_t_cv_screen_test
