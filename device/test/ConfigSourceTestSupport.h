// Fixture files and a recording source for the configured-source tests.
#pragma once

#include <fstream>
#include <string>

#include "device/config/NonUsbDeviceConfig.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/test/TestFolder.h"

namespace configtest {

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A whole declaration file around `sources` (data_source elements).
inline std::string DeclarationFile(const std::string& sources) {
  return "<?xml version=\"1.0\"?>\n<config>\n<non_usb_device>\n" + sources + "</non_usb_device>\n</config>\n";
}

// Captures what is logged from construction to Text().
class LogCapture {
 public:
  LogCapture() { ErrorLogImpl::Instance().StartLog(folder_.path(), "capture.log"); }
  ~LogCapture() { ErrorLogImpl::Instance().StopLog(); }
  std::string Text() {
    ErrorLogImpl::Instance().StopLog();
    return testutil::ReadFile(folder_ / "log/capture.log");
  }

 private:
  testutil::TestFolder folder_;
};

// A source that counts what the registry asks of it.
class CountingSource : public device::IDeviceFromConfig {
 public:
  explicit CountingSource(int start_result = 0) : start_result_(start_result) {}
  void Configure(const device::NonUsbDeviceConfig& config) override {
    ++configures;
    last_config = config;
  }
  int Start(ITouchPointHandler* handler) override {
    ++starts;
    last_handler = handler;
    return start_result_;
  }
  void Stop() override { ++stops; }

  int configures = 0;
  int starts = 0;
  int stops = 0;
  ITouchPointHandler* last_handler = nullptr;
  device::NonUsbDeviceConfig last_config;

 private:
  int start_result_;
};

}  // namespace configtest
