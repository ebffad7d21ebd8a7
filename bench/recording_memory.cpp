// deps: device
// A frame recording of 100,000 frames (X 16 LEDs of 3 axes, Y 12 of 3) through the
// recorder as the frame threads feed it: the time per frame and the resident memory
// the recording gained by its last frame (rss_growth_KiB), which must stay flat
// however long it runs (the text goes to disk as it comes; it is some 60 MB).
// Under the sanitizers the run is 2,000 frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "device/screen/UsbKVScreenWithLog.h"

namespace bench_recording_memory {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kFrames = 2000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kFrames = 2000;
#else
constexpr int kFrames = 100000;
#endif
#else
constexpr int kFrames = 100000;
#endif
constexpr int kXLeds = 16, kYLeds = 12, kAxes = 3;

// Resident memory now, in KiB.
long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_RecordingMemory(benchmark::State& state) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kavrel-bench-recording-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / "bench.jyg").string();
  const size_t leds = kXLeds + kYLeds;
  const size_t levels = (kXLeds + kYLeds) * kAxes;
  std::vector<uint8_t> frame(12 + leds + levels, 40);
  long growth = 0;
  for (auto _ : state) {
    UsbKVScreenWithLog recorder;
    recorder.SetIdentity(0x0300, 0x2401, 0x0100);
    recorder.SetSerial(L"KBENCH0001");
    DeviceProperties& p = recorder.MutableProperties();
    p.x_led_count = kXLeds;
    p.y_led_count = kYLeds;
    p.x_axis_count = kAxes;
    p.y_axis_count = kAxes;
    recorder.StartRecording(path, kFrames + UsbKVScreenWithLog::kSkipFrames + 1);
    const long before = ResidentKiB();
    uint32_t seed = 7;
    for (int i = 0; i < kFrames + UsbKVScreenWithLog::kSkipFrames; ++i) {
      for (size_t k = 12 + leds; k < frame.size(); ++k) {
        seed = seed * 1103515245u + 12345u;
        frame[k] = static_cast<uint8_t>(180 + ((seed >> 16) % 60));
      }
      recorder.RecordRawData(frame.data(), static_cast<int>(frame.size()));
    }
    growth = ResidentKiB() - before;
    recorder.StopRecording();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.counters["frames"] = kFrames;
  state.counters["rss_growth_KiB"] = static_cast<double>(growth);
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_RecordingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace bench_recording_memory

BENCHMARK_MAIN();
