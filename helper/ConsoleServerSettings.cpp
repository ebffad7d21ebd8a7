// The operations that change the engine's settings while it runs: the option block,
// the touch output switches, the calibration matrix, the light rescale of a frame and
// the side map of a single-screen calibration.
#include <cmath>

#include "foundation/ErrorLogImpl.h"
#include "helper/ConsoleServer.h"

bool ConsoleServer::ApplyOptionBlock(const OptionBlock&) {
  std::lock_guard lock(settings_mutex_);
  return false;
}

void ConsoleServer::SetTouchOutput(bool, bool) {}

bool ConsoleServer::Rescale(const std::wstring&) { return false; }

void ConsoleServer::RebuildSideMap(int32_t) {
  std::lock_guard lock(side_map_mutex_);
  side_map_ = {0, 1, 2, 3};
}

std::array<int32_t, 4> ConsoleServer::SideMap() const {
  std::lock_guard lock(side_map_mutex_);
  return side_map_;
}

bool ConsoleServer::ApplyCalibration(const double (&)[16]) {
  std::lock_guard lock(settings_mutex_);
  return false;
}
