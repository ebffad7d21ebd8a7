// The setting that chooses the simulated frame: KAVREL_SIMFRAME.
//
//   KAVREL_SIMFRAME=<scene name or scene file>[,hid][,loop][,lossless][,noise][,seed=<n>]
// `hid` plays the scene on model B whatever its `model` line says; `loop` plays it
// again and again instead of unplugging after the end. The frame runs paced (in
// real time) and, like a real frame, drops the oldest frames a slow reader leaves
// waiting; with `lossless` the scene waits for the reader instead, so a program on a
// loaded machine still sees every frame of a moving touch. `noise` puts a real
// frame's unsteadiness on it: model A's beam levels jitter by up to 2 every frame and
// every touch steps kNoiseSawtoothMm back and forth from frame to frame (both
// models); `seed=<n>` (1 to 4294967295) starts the jitter's generator elsewhere than 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/simframe/SimFrame.h"

namespace simframe {

inline constexpr char kSimFrameVariable[] = "KAVREL_SIMFRAME";

struct SimFrameSetting {
  std::string scene;
  bool hid = false;
  bool loop = false;
  bool lossless = false;
  bool noise = false;
  uint32_t seed = 1;
};

// The back-and-forth of a touch under `noise`, in millimetres.
inline constexpr double kNoiseSawtoothMm = 0.3;

// False with the reason in *error for an empty scene, an unknown flag or a seed that
// is not a whole number from 1 to 4294967295.
bool ParseSimFrameSetting(std::string_view value, SimFrameSetting* out, std::string* error);

// The fewest untouched frames a bulk-only scene starts with: fewer leave no time for
// the engine to open the frame and learn its levels before the first touch.
inline constexpr int kMinBulkWarmupFrames = 300;

// The paced frame of a setting; null with the reason in *error when the scene
// cannot be loaded (its errors name the file and line). A bulk-only scene's warmup
// below kMinBulkWarmupFrames is raised to it, with a warning.
std::shared_ptr<SimFrame> MakeSimFrame(const SimFrameSetting& setting, std::string* error);

}  // namespace simframe
