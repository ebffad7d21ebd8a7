// deps: device
// The per-frame decoding of the screen: the shadow segment words of ten fingers on a
// frame of 185 x 104 LEDs with 9 axes a side through OnValueWords into axis scan
// blocks (target: under 10 us per frame), and a device point packet of ten points
// through ProcessDevicePointPacket into point records (target: under 3 us).
#include <benchmark/benchmark.h>

#include <vector>

#include "device/base/ByteReader.h"
#include "device/screen/UsbKVScreen.h"

namespace {

constexpr int kAxisLx = 185, kAxisLy = 104, kAxisAxes = 9;

class CountingScreen : public CUsbKVScreen {
 public:
  CountingScreen() {
    SetIdentity(0x0200, 0x2220, 0x0007);
    DeviceProperties& p = MutableProperties();
    p.x_axis_count = p.y_axis_count = kAxisAxes;
    p.x_led_count = p.x_resolution = kAxisLx;
    p.y_led_count = p.y_resolution = kAxisLy;
    p.x_max_points = p.y_max_points = 20;
    p.x_offset = p.y_offset = 2;
    p.y_reverse = 1;
    BuildLedLayout();
    BuildAxisTables();
  }
  void ProcessAxisValues(const AxisScanBlock* blocks, int count) override {
    runs += count > 0 ? blocks[0].run_count : 0;
  }
  int OnTouchPoints(const uint8_t*, int count, const uint8_t*) override {
    points += count;
    return 0;
  }
  long runs = 0, points = 0;
};

uint32_t Word(int axis, int start, int end) {
  return static_cast<uint32_t>(axis) | static_cast<uint32_t>(start) << 8 |
         static_cast<uint32_t>(end) << 20;
}

void BM_ValueWordsTenFingers(benchmark::State& state) {
  CountingScreen screen;
  std::vector<uint32_t> words;
  for (int finger = 0; finger < 10; ++finger) {
    for (int a = 0; a < 2 * kAxisAxes; ++a) {
      const bool x = a < kAxisAxes;
      const int centre = x ? 10 + 16 * finger : 8 + 9 * finger;
      words.push_back(Word(a, centre - 2, centre + 2));
    }
  }
  for (auto _ : state) {
    screen.OnValueWords(words.data(), static_cast<int>(words.size() * 4));
    benchmark::ClobberMemory();
  }
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["runs_axis0"] = benchmark::Counter(static_cast<double>(screen.runs),
                                                    benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ValueWordsTenFingers);

void BM_DevicePointPacketTenPoints(benchmark::State& state) {
  CountingScreen screen;
  std::vector<uint8_t> packet = {10, 0x01};
  for (int i = 0; i < 10; ++i) {
    uint8_t r[16] = {};
    r[0] = 0x71;
    r[1] = static_cast<uint8_t>(i);
    device::PutLe16(r + 2, static_cast<uint16_t>(3000 * i));
    device::PutLe16(r + 4, static_cast<uint16_t>(2000 * i));
    packet.insert(packet.end(), r, r + 16);
  }
  packet.insert(packet.end(), {0, 0, 0, 0});  // tail: counter and frame value
  int empty = 0;
  uint16_t counter = 0;
  for (auto _ : state) {
    device::PutLe16(packet.data() + packet.size() - 4, ++counter);
    screen.ProcessDevicePointPacket(packet.data(), static_cast<int>(packet.size()), &empty);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = benchmark::Counter(static_cast<double>(screen.points),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DevicePointPacketTenPoints);

}  // namespace

BENCHMARK_MAIN();
