// No calibration tool of the system here: nothing is started.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/SystemTools.h"

namespace platform {
namespace {

// Answers each start with kToolNotFound, which is below kToolStarted, so a caller that compares
// the two sees a failed start.
class AbsentSystemTools : public SystemTools {
 public:
  explicit AbsentSystemTools(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  intptr_t StartCalibrationTool(const std::string&) override {
    if (!logged_ && log_) log_("calibration tool: not available on this platform\n");
    logged_ = true;
    return kToolNotFound;
  }

 private:
  std::function<void(const std::string&)> log_;
  // Kept per object and without a lock, so calls on one object must not overlap.
  bool logged_ = false;
};

}  // namespace

std::unique_ptr<SystemTools> MakeSystemTools(std::function<void(const std::string&)> log) {
  return std::make_unique<AbsentSystemTools>(std::move(log));
}

}  // namespace platform
