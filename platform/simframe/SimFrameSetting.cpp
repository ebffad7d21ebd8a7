#include "platform/simframe/SimFrameSetting.h"

#include <string>

#include "platform/simframe/SimLog.h"

namespace simframe {

bool ParseSimFrameSetting(std::string_view value, SimFrameSetting* out, std::string* error) {
  SimFrameSetting setting;
  size_t comma = value.find(',');
  setting.scene = std::string(value.substr(0, comma));
  if (setting.scene.empty()) {
    if (error) *error = std::string(kSimFrameVariable) + " names no scene";
    return false;
  }
  while (comma != std::string_view::npos) {
    const size_t next = value.find(',', comma + 1);
    const std::string_view flag = value.substr(comma + 1, next == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : next - comma - 1);
    if (flag == "hid") setting.hid = true;
    else if (flag == "loop") setting.loop = true;
    else if (flag == "lossless") setting.lossless = true;
    else {
      if (error) *error = std::string(kSimFrameVariable) + ": unknown flag '" + std::string(flag) +
                          "' (hid, loop or lossless)";
      return false;
    }
    comma = next;
  }
  *out = std::move(setting);
  return true;
}

std::shared_ptr<SimFrame> MakeSimFrame(const SimFrameSetting& setting, std::string* error) {
  Scene scene;
  if (!LoadScene(setting.scene, &scene, error)) return nullptr;
  if (setting.hid) scene.model = Model::kHid;
  // The bulk-only frame's touches come out only after the engine has opened it and
  // learnt its receivers' untouched levels: a scene that touches earlier would lose
  // every touch without a word.
  if (scene.model == Model::kBulk && scene.warmup_frames < kMinBulkWarmupFrames) {
    SimLog(SimLogLevel::kWarning, "'" + setting.scene + "': warmup " + std::to_string(scene.warmup_frames) +
                                      " frames is too short for the bulk frame's start-up; raised to " +
                                      std::to_string(kMinBulkWarmupFrames));
    scene.warmup_frames = kMinBulkWarmupFrames;
  }
  SimFrameOptions options;
  options.pacing = Pacing::kPaced;
  options.loop = setting.loop;
  options.lossless = setting.lossless;
  return std::make_shared<SimFrame>(std::move(scene), options);
}

}  // namespace simframe
