// What the benchmarks that drive a program's screen with the simulated frame share:
// a private data folder, the two configurations they compare, and the moving touches
// they play.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "device/test/ScopedEnv.h"
#include "parser/CvScreen.h"
#include "parser/test/PlainRoadSettings.h"
#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/Scene.h"
#include "records/ParserConfigLoader.h"

namespace simroad {

// Everything the screen writes (hardware data folders, logs) goes to a folder of its
// own, removed at the end; frame-filter plug-ins are not loaded.
class BenchHome {
 public:
  explicit BenchHome(const std::string& name) {
    folder_ = std::filesystem::temp_directory_path() /
              ("kavrel-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    home_env_.emplace("KAVREL_HOME", folder_.string());
    CCvScreen::SetDefaultPluginFolder("/nonexistent-kavrel-bench-plugins");
  }
  ~BenchHome() {
    home_env_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

 private:
  std::filesystem::path folder_;
  std::optional<device_test::ScopedEnv> home_env_;
};

enum class Config { kPlain, kShipped };

// The built-in configuration (no program-folder files), for the plain case with the
// stages that change or hold points switched off and the km tracker; the shipped case
// keeps its section for the simulated frame (the palm tracker among others).
inline bool LoadSettings(Config config, const std::string& serial, ParserSettings& settings,
                         ParserScreenChoices& choices) {
  ParserConfigSources sources;
  sources.folder = "/nonexistent-kavrel-bench-config";
  bool section_found = false;
  if (!LoadParserConfig(serial, settings, choices, section_found, sources)) return false;
  if (config == Config::kPlain) touchroad::MakePlain(settings);
  return true;
}

// One turn of the moving touches: kTurnFrames frames (a second at 100 frames a
// second), touches of 10 mm circling 15 mm around their places (about 1 mm a frame).
inline constexpr int kTurnFrames = 100;
inline constexpr double kCircleMm = 15.0;
inline constexpr double kTouchMm = 10.0;

// Frame `frame` of the turn: touch k of `count` circles around the centre of cell k
// of a grid over the frame (columns : rows about as the frame's sides), each with its
// own phase.
inline std::vector<simframe::ActiveTouch> MovingTouches(int count, int frame) {
  int columns = 1;
  while (columns * static_cast<int>(std::ceil(columns * simframe::kHeightMm / simframe::kWidthMm)) <
         count) {
    ++columns;
  }
  const int rows = (count + columns - 1) / columns;
  const double cell_w = simframe::kWidthMm / columns, cell_h = simframe::kHeightMm / rows;
  std::vector<simframe::ActiveTouch> touches;
  for (int k = 0; k < count; ++k) {
    const double phase = 2.0 * M_PI * (static_cast<double>(frame) / kTurnFrames +
                                       static_cast<double>(k) / count);
    const double cx = (k % columns + 0.5) * cell_w, cy = (k / columns + 0.5) * cell_h;
    touches.push_back({static_cast<uint8_t>(k + 1), cx + kCircleMm * std::cos(phase),
                       cy + kCircleMm * std::sin(phase), kTouchMm});
  }
  return touches;
}

}  // namespace simroad
