// The base of the tests that drive a whole server object: the object over the
// recording translators and executor and the fake window, process and system ports,
// its settings and a folder of its own, on a fake clock with the queue run by hand.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "GestureTestSupport.h"
#include "ServerTestSupport.h"
#include "foundation/test/TestFolder.h"
#include "gestures/config/HelperSettings.h"
#include "gestures/server/KVServerImpl.h"
#include "platform/Clock.h"

namespace servertest {

class ServerObjectTest : public gesturetest::GestureStateTest {
 protected:
  void TearDown() override {
    server_.reset();
    GestureStateTest::TearDown();
  }
  // A new server object (the one before, if any, goes first).
  void MakeServer() {
    server_.reset();
    JY_KV_Service::KVServerImpl::Options options;
    options.factory = &factory_;
    options.executor = &executor_;
    options.windows = &locator_;
    options.processes = &processes_;
    options.system = &system_;
    options.clock = &clock_;
    options.driver = JY_KV_Service::TouchAction::Driver::kManual;
    server_ = std::make_unique<JY_KV_Service::KVServerImpl>(settings_, options);
  }
  // Writes `text` to `name` in the test's folder; returns the path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ / name;
    std::ofstream(path) << text;
    return path;
  }

  testutil::TestFolder folder_;
  HelperSettings settings_;
  RecordingFactory factory_;
  RecordingExecutor executor_;
  FakeLocator locator_;
  FakeProcesses processes_;
  FakeSystem system_;
  platform::FakeClock clock_{5000};
  std::unique_ptr<JY_KV_Service::KVServerImpl> server_;
};

}  // namespace servertest
