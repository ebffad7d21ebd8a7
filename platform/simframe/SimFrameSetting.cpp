/*
 * Parses the setting's text into options and builds a paced frame from them. The two steps are
 * separate: parsing looks only at the text, while the second step loads the scene, adjusts it to
 * its model and carries the flags over into the frame's options. Both report a failure through the
 * caller's error string, and the parser writes its result only on success.
 */
#include "platform/simframe/SimFrameSetting.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <string>

#include "platform/simframe/SimLog.h"

namespace simframe {
namespace {

bool ParseSeed(std::string_view text, uint32_t* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, a value past 32 bits and zero are refused: "12x" stops short of the end,
  // 4294967296 sets the error code.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return false;
  *out = value;
  return true;
}

}  // namespace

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
    // With "tap,hid,loop" the commas are at 3 and 7, so the first flag has 7 - 3 - 1 = 3
    // characters; the last one runs to the end. A trailing comma gives an empty flag, which is
    // refused as unknown.
    const std::string_view flag = value.substr(comma + 1, next == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : next - comma - 1);
    if (flag == "hid") setting.hid = true;
    else if (flag == "loop") setting.loop = true;
    else if (flag == "lossless") setting.lossless = true;
    else if (flag == "noise") setting.noise = true;
    else if (flag.substr(0, 5) == "seed=") {
      if (!ParseSeed(flag.substr(5), &setting.seed)) {
        if (error) *error = std::string(kSimFrameVariable) + ": '" + std::string(flag) +
                            "': the seed is a whole number from 1 to 4294967295";
        return false;
      }
    } else {
      if (error) *error = std::string(kSimFrameVariable) + ": unknown flag '" + std::string(flag) +
                          "' (hid, loop, lossless, noise or seed=<n>)";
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
  // Comes before the warmup check, so a bulk scene switched to model B keeps its own warmup.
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
  options.noise = setting.noise;
  options.sawtooth_mm = setting.noise ? kNoiseSawtoothMm : 0;
  options.seed = setting.seed;
  return std::make_shared<SimFrame>(std::move(scene), options);
}

}  // namespace simframe
