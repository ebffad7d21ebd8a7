// The simulated frame chosen by the environment, installed as the process's device
// back ends.
//
// With KAVREL_SIMFRAME=<scene name or scene file>[,hid][,loop] set, the first call
// makes a paced simulated frame and installs it with platform::InstallDeviceBackends
// for the rest of the process, so hidraw, libusb and udev are never touched; without
// it the real back ends stay. A bad setting or scene is logged through SimLog as an
// error and installs nothing. Each copy of the platform layer (a program, or a
// shared library that carries its own) calls this once before its first device
// access. The frame's threads are stopped at process exit.
#pragma once

#include <memory>
#include <string>

#include "platform/simframe/SimFrame.h"

namespace simframe {

// Reads the environment once per process (per copy of this code); later calls
// return the first result. True when a simulated frame is installed.
bool InstallSimFrameFromEnvironment();

// The frame installed from the environment, or null.
std::shared_ptr<SimFrame> InstalledSimFrame();

// Why the environment's setting installed nothing (a bad setting, a scene that does
// not load), or "" when it installed a frame or there is no setting.
std::string SimFrameSettingRefusal();

// Test hook: the next call reads the environment again (an installed frame stays).
void ResetSimFrameEnvironmentForTesting();

}  // namespace simframe
