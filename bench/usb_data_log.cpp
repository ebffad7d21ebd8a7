// deps: device
// One record of the USB data log as the frame threads write it: a 2904-byte
// measurement frame (kind 11) and a 64-byte HID report (kind 2), into a level-1 gzip
// stream under the log mutex. Target: under 30 us per frame record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/protocol/UsbDataLog.h"

namespace {

void WriteRecords(benchmark::State& state, size_t bytes, uint32_t kind) {
  char tmpl[] = "/tmp/kavrel-bench-usblog-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  const std::string path = tmpl;
  std::vector<uint8_t> data(bytes);
  uint32_t seed = 12345;
  for (auto& b : data) {  // measurement-like levels: mostly high with some noise
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(200 + ((seed >> 16) & 31));
  }
  device::UsbDataLog log;
  if (!log.Open(path, {})) {
    state.SkipWithError("cannot open the log");
    return;
  }
  uint32_t time = 0;
  for (auto _ : state) {
    if (log.BytesWritten() > device::kUsbDataLogLimit - 0x100000) log.Open(path, {});
    data[0] = static_cast<uint8_t>(time);
    benchmark::DoNotOptimize(log.Write(time++, kind, data.data(), data.size()));
  }
  log.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  unlink(path.c_str());
}

void BM_UsbDataLogFrameRecord(benchmark::State& state) { WriteRecords(state, 2904, 11); }
void BM_UsbDataLogReportRecord(benchmark::State& state) { WriteRecords(state, 64, 2); }

BENCHMARK(BM_UsbDataLogFrameRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsbDataLogReportRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
