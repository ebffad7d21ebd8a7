// A virtual digitizer writing into a recording sink, its own relay link and a fake
// clock, and builders for the events a screen hands it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gestures/digitizer/DigitizerRelayLink.h"
#include "gestures/digitizer/VirtualDigitizerDevice.h"
#include "platform/Clock.h"
#include "platform/DigitizerSink.h"
#include "records/TouchEventRecords.h"
#include "records/test/TouchPointMaker.h"

namespace digitizertest {

using JY_KV_Service::DigitizerRelayLink;
using JY_KV_Service::VirtualDigitizerDevice;

// Forwards to a recording sink the test keeps.
class SharedSink : public platform::DigitizerSink {
 public:
  explicit SharedSink(std::shared_ptr<platform::RecordingDigitizerSink> inner) : inner_(std::move(inner)) {}
  uint32_t WriteReport(const platform::DigitizerReport& report) override { return inner_->WriteReport(report); }
  void Close() override { inner_->Close(); }

 private:
  std::shared_ptr<platform::RecordingDigitizerSink> inner_;
};

inline JY_KV_Service::DigitizerSinkOpener RecordingOpener(std::shared_ptr<platform::RecordingDigitizerSink> sink) {
  return [sink](int, uint32_t*) -> std::unique_ptr<platform::DigitizerSink> {
    return std::make_unique<SharedSink>(sink);
  };
}

inline TouchPointData Event(int32_t kind, int32_t id = 0, uint32_t x = 0, uint32_t y = 0, uint32_t w = 0,
                            uint32_t h = 0, int32_t tool_class = 0, float pressure = 0) {
  TouchPointData e = records_test::TouchPoint(kind, id, x, y, w, h);
  e.point_class = tool_class;
  e.pressure = pressure;
  return e;
}

constexpr int32_t kDown = 0, kMove = 1, kUp = 2, kBegin = 4, kEnd = 5;

template <typename Device>
struct RigState {
  explicit RigState(int32_t index) : device(index, RecordingOpener(sink)) {
    device.SetClockForTesting(clock);
    device.SetRelayLinkForTesting(link);
    device.SetRelayProbeForTesting([this] { return relay_running; });
  }
  ~RigState() { device.CloseDevice(); }

  platform::FakeClock clock{1000};
  bool relay_running = false;
  DigitizerRelayLink link;
  std::shared_ptr<platform::RecordingDigitizerSink> sink = std::make_shared<platform::RecordingDigitizerSink>();
  Device device;
};

// The rig's objects live on the heap: ThreadSanitizer forgets a mutex when its heap
// block is freed, not when stack memory is reused by the next test's objects.
template <typename Device = VirtualDigitizerDevice>
struct Rig {
  explicit Rig(int32_t index = 0)
      : state(std::make_unique<RigState<Device>>(index)),
        clock(state->clock),
        relay_running(state->relay_running),
        link(state->link),
        sink(state->sink),
        device(state->device) {}

  bool Open() { return device.Open(0x7A3C, 0x0002); }
  // One frame: begin, the points, end.
  void Frame(const std::vector<TouchPointData>& points) {
    device.SendFrame(Event(kBegin));
    for (const TouchPointData& p : points) device.SendFrame(p);
    device.SendFrame(Event(kEnd));
  }
  // Closes (every queued frame is written) and gives the reports after the open one.
  std::vector<uint8_t> Drain() {
    device.CloseDevice();
    std::vector<uint8_t> bytes;
    const auto reports = sink->Reports();
    for (size_t i = 1; i < reports.size(); ++i) bytes.insert(bytes.end(), reports[i].begin(), reports[i].end());
    return bytes;
  }

  std::unique_ptr<RigState<Device>> state;
  platform::FakeClock& clock;
  bool& relay_running;
  DigitizerRelayLink& link;
  std::shared_ptr<platform::RecordingDigitizerSink>& sink;
  Device& device;
};

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/digitizer/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::vector<uint8_t>> SplitReports(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 64) out.emplace_back(bytes.begin() + at, bytes.begin() + at + 64);
  return out;
}

}  // namespace digitizertest
