// Shared set-up of the gesture tests: a display list of the test's own, the process-wide
// mapping, tolerance and delay table back to their built-in state around each test,
// and a log captured into a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/ErrorLogImpl.h"
#include "foundation/test/TestFolder.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureTolerance.h"
#include "platform/Displays.h"

namespace gesturetest {

class GestureStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDisplays("1920x1080+0+0");
    ResetAll();
  }
  void TearDown() override {
    ResetAll();
    override_.reset();
  }

  // Installs a display list in the KAVREL_DISPLAYS form ("" for no display at all).
  void UseDisplays(std::string_view list) {
    override_.reset();
    std::vector<platform::DisplayInfo> displays;
    if (!list.empty()) {
      auto parsed = platform::ParseDisplayList(list);
      ASSERT_TRUE(parsed.has_value()) << list;
      displays = *parsed;
    }
    displays_ = std::make_unique<platform::ConfiguredDisplays>(displays);
    override_ = std::make_unique<platform::ScopedDisplaysOverride>(*displays_);
  }

  // Displays as given, mapped in mode 1 with the given orientation use.
  void MapDisplays(std::string_view list, bool use_orientation = true) {
    UseDisplays(list);
    JY_KV_Service::UpdateDisplayOrientation(use_orientation);
  }

 private:
  static void ResetAll() {
    JY_KV_Service::ResetDesktopMappingForTesting();
    JY_KV_Service::ResetGestureToleranceForTesting();
    JY_KV_Service::InitGestureDelays();
  }

  std::unique_ptr<platform::ScopedDisplaysOverride> override_;
  std::unique_ptr<platform::ConfiguredDisplays> displays_;
};

// The log of one test: opened in a temporary folder, read back by Text().
class LogCapture {
 public:
  LogCapture() {
    ErrorLogImpl::Instance().StartLog(dir_.path(), "gestures.log");
    path_ = ErrorLogImpl::Instance().FilePath();
  }
  ~LogCapture() { ErrorLogImpl::Instance().StopLog(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far (closes the log).
  std::string Text() {
    ErrorLogImpl::Instance().StopLog();
    return testutil::ReadFile(path_);
  }
  const testutil::TestFolder& folder() const { return dir_; }

 private:
  testutil::TestFolder dir_;
  std::string path_;
};

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace gesturetest
