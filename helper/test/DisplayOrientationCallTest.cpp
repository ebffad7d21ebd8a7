// The touch engine turns its desktop mapping with the display at start-up, through the
// gesture layer's one orientation state (which also turns the TUIO translator's pair).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingGestureLayer.h"
#include "TestFiles.h"
#include "foundation/DisplayOrientation.h"
#include "gestures/base/DesktopMapping.h"
#include "helper/ConsoleServer.h"
#include "platform/Displays.h"

namespace helper_display_orientation_call_test {
namespace {

TEST(DisplayOrientationCallTest, StartUpFollowsBoundWithDisplay) {
  struct Case {
    const char* bound;
    int32_t orientation;
    double x, y;  // (100, 200) turned from touch to display
  };
  const Case cases[] = {{"true", 1, 32568, 100}, {"false", 0, 100, 200}};
  platform::ConfiguredDisplays turned({{0, 0, 1080, 1920, 1}});
  platform::ScopedDisplaysOverride use(turned);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    JY_KV_Service::ResetDesktopMappingForTesting();
    InstallDisplayRotations(2);  // something else installed before
    helpertest::TempFolder folder;
    const std::string settings = folder / "kvsvrset.xml";
    helpertest::WriteText(settings, std::string("<c><server/><coordinate_option bound_with_display='") + c.bound + "'/></c>");
    testfakes::CallLog calls;
    auto owned_server = std::make_unique<ConsoleServer>([&calls](HelperSettings& s) { return std::make_unique<testfakes::RecordingKVServer>(s, calls); });  // on the heap: new to ThreadSanitizer
    ConsoleServer& server = *owned_server;
    server.LoadSettingsAndOptions(settings, settings);
    ASSERT_EQ(0, server.InitFromCfg(folder / "service.jyx", settings));
    server.Stop();
    const JY_KV_Service::DesktopMapping m = JY_KV_Service::CurrentDesktopMapping();
    EXPECT_EQ(m.orientation, c.orientation);
    EXPECT_EQ(m.width, 1080);
    EXPECT_EQ(m.height, 1920);
    double x = 100, y = 200;
    RotateTouchToDisplay(x, y, 32768, 32768);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  JY_KV_Service::ResetDesktopMappingForTesting();
}

}  // namespace
}  // namespace helper_display_orientation_call_test
