// deps: kavrel_medic_core simframe
// The device monitor's work for one frame of the simulated frame (model A, 185 by 104
// LED lines) while a frame sampling runs: the recorder keeps the frame as text, the
// analyser adds it up and the frame-data event carries its LED text (target: under
// 1 ms). Every 100 frames (the length of the diagnosis' sampling) the sampling is
// cancelled and started again (not timed), so the kept text grows as in a real one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "gestures/base/ExternalValue.h"
#include "medic/ReportLog.h"
#include "medic/UsbDevice.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace {

void CountEvent(int32_t code, const JY_KV_Service::ExternalArray& values, void* user) {
  if (code == JY_ANE::kFrameDataEvent && values.size() > 1) ++*static_cast<int64_t*>(user);
}

constexpr int kSamplingFrames = 100;

void BM_MonitorFrame(benchmark::State& state) {
  char pattern[] = "/tmp/bench-medic-monitor-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  const device_test::ScopedEnv data_env("KAVREL_DATA_DIR", home);
  {
    simframe::Scene scene;
    simframe::ParseScene("warmup 0\n1000 end\n", &scene, nullptr);
    platform::FakeClock clock;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock;
    options.held = true;  // the frames come from the loop below only
    auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    platform::ScopedClockOverride clock_override(clock);
    platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
    int64_t events = 0;
    {
      JY_ANE::UsbDevice device;
      device.SetEventCallback(&CountEvent, &events);
      if (device.Open(frame->Identity().bulk) != 0) {
        state.SkipWithError("the simulated frame did not open");
        return;
      }
      for (int i = 0; i < 5000 && device.PollState() != JY_ANE::kDeviceWorking; ++i)
        platform::SleepMs(1);
      if (!device.StartFrameSampling(JY_ANE::UsbDevice::kMaxSamplingFrames)) {
        state.SkipWithError("the monitor did not become ready");
        return;
      }
      const std::vector<uint8_t> data(simframe::kMeasurementFrameSize, 40);
      const int length = static_cast<int>(data.size());
      auto skip = [&] {
        for (int i = 0; i < JY_ANE::UsbDevice::kSkipFrames; ++i) device.RecordRawData(data.data(), length);
      };
      skip();
      int in_sampling = 0;
      for (auto _ : state) {
        device.RecordRawData(data.data(), length);
        if (++in_sampling == kSamplingFrames) {
          state.PauseTiming();
          device.CancelFrameSampling();
          device.StartFrameSampling(JY_ANE::UsbDevice::kMaxSamplingFrames);
          skip();
          in_sampling = 0;
          state.ResumeTiming();
        }
      }
      device.CancelFrameSampling();
      device.OnDeviceDisconnected();
    }
    state.counters["events"] = static_cast<double>(events);
  }
  JY_ANE::ReportLogImpl::Destroy();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_MonitorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
