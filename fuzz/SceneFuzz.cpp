// The simulated frame's scene text: ParseScene, then the touches at a few times.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/simframe/Scene.h"

KAVREL_FUZZ_ENTRY {
  simframe::Scene scene;
  std::string error;
  if (!simframe::ParseScene(std::string_view(reinterpret_cast<const char*>(data), size),
                            &scene, &error))
    return 0;
  std::vector<simframe::ActiveTouch> touches;
  for (double t : {0.0, 1.0, 16.0, 500.0, 1e4, 1e7}) {
    touches.clear();
    simframe::TouchesAt(scene, t, &touches);
    FUZZ_CHECK(touches.size() <= static_cast<size_t>(simframe::kSceneMaxTouches));
  }
  return 0;
}
