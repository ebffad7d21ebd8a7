// The simulated frame's scene text: ParseScene, then the touches at a few times; and
// the same bytes as the setting that chooses the simulated frame.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimFrameSetting.h"

KAVREL_FUZZ_ENTRY {
  std::string error;
  simframe::SimFrameSetting setting;
  if (simframe::ParseSimFrameSetting(std::string_view(reinterpret_cast<const char*>(data), size),
                                     &setting, &error)) {
    FUZZ_CHECK(!setting.scene.empty() && setting.seed != 0);
  } else {
    FUZZ_CHECK(!error.empty());
  }
  simframe::Scene scene;
  if (!simframe::ParseScene(std::string_view(reinterpret_cast<const char*>(data), size),
                            &scene, &error))
    return 0;
  std::vector<simframe::ActiveTouch> touches;
  for (double t : {0.0, 1.0, 16.0, 500.0, 1e4, 1e7}) {
    touches.clear();
    simframe::TouchesAt(scene, t, &touches);
    FUZZ_CHECK(touches.size() <= static_cast<size_t>(simframe::kSceneMaxTouches));
  }
  // Frame events lie in time order and their dark runs on their side's LEDs.
  uint32_t last = 0;
  for (const simframe::FrameEvent& e : scene.events) {
    FUZZ_CHECK(e.t_ms >= last);
    last = e.t_ms;
    if (e.kind == simframe::FrameEvent::Kind::kDark)
      FUZZ_CHECK(e.first >= 0 && e.count >= 1 &&
                 e.first + e.count <= (e.y_side ? simframe::kLedsY : simframe::kLedsX));
  }
  return 0;
}
