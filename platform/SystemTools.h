// Tools of the system that the suite starts: the digitizer calibration tool (started
// elevated from the system folder). This system has no such tool, so its back end starts
// nothing. Tests use RecordingSystemTools.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Start results above this value mean the tool was started.
inline constexpr intptr_t kToolStarted = 32;
// The result of a start that found no tool.
inline constexpr intptr_t kToolNotFound = 2;

class SystemTools {
 public:
  virtual ~SystemTools() = default;
  // Starts the calibration tool elevated with `parameters`; the shell's result.
  virtual intptr_t StartCalibrationTool(const std::string& parameters) = 0;
};

// This system's tools: StartCalibrationTool returns kToolNotFound and reports
// "calibration tool: not available on this platform" through `log` once.
std::unique_ptr<SystemTools> MakeSystemTools(std::function<void(const std::string&)> log);

// Records every start and answers `result`.
class RecordingSystemTools : public SystemTools {
 public:
  intptr_t StartCalibrationTool(const std::string& parameters) override {
    started.push_back(parameters);
    return result;
  }
  std::vector<std::string> started;
  intptr_t result = 42;
};

}  // namespace platform
