// deps: device
// The bulk path of one measurement frame as the data and processing threads run it:
// a 0x11223344 frame of 185 x 104 LEDs with 9 axes a side and ten finger shadows is
// classified, ambient-corrected and queued, then taken from the ring and decoded to
// shadow segment words. Target: under 40 us per frame on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"

namespace {

constexpr int kBulkLx = 185, kBulkLy = 104, kBulkAxes = 9;

// Counts the segment words that reach the parser's slot.
class BulkCountingScreen : public CUsbKVScreen {
 public:
  void OnValueWords(const uint32_t*, int byte_count) override { words += byte_count / 4; }
  long words = 0;
};

std::vector<uint8_t> DescriptionBlock() {
  std::vector<uint8_t> b(540, 0);
  b[4] = 2;
  device::PutLe16(&b[5], kBulkLx);
  device::PutLe16(&b[7], kBulkLy);
  b[9] = kBulkAxes + 1;
  b[10] = kBulkAxes + 1;
  b[401] = 1;
  device::PutLe16(&b[436], 14);  // hardware type 0x14: corrected on the host, no auto scaler
  device::PutLe16(&b[438], 100);
  std::memcpy(&b[440], "BENCH0000001", 12);
  return b;
}

// Reference block with some ambient light, every beam at 180 over it, and ten
// shadows three LEDs wide on every axis (five on each side).
std::vector<uint8_t> Frame() {
  const size_t header = kBulkLx + kBulkLy + 12;
  std::vector<uint8_t> f(header + kBulkAxes * (kBulkLx + kBulkLy), 0);
  device::PutLe32(f.data(), 0x11223344);
  device::PutLe16(&f[4], 1000);
  for (int i = 0; i < kBulkLx + kBulkLy; ++i) f[6 + i] = static_cast<uint8_t>(5 + i % 7);
  for (size_t i = header; i < f.size(); ++i) f[i] = 190;
  const int x_shadows[5] = {20, 55, 90, 125, 160};
  const int y_shadows[5] = {10, 30, 50, 70, 90};
  for (int c : x_shadows) {
    for (int led = c; led < c + 3; ++led) {
      for (int a = 0; a < kBulkAxes; ++a) f[header + led * kBulkAxes + a] = 30;
    }
  }
  for (int c : y_shadows) {
    for (int led = c; led < c + 3; ++led) {
      for (int a = 0; a < kBulkAxes; ++a) f[header + kBulkLx * kBulkAxes + led * kBulkAxes + a] = 30;
    }
  }
  return f;
}

void BM_BulkPathOneFrame(benchmark::State& state) {
  auto screen = std::make_unique<BulkCountingScreen>();
  screen->SetBulkOnly(true);
  const auto block = DescriptionBlock();
  if (!screen->ApplyBulkDescription(block.data(), block.size())) {
    state.SkipWithError("description refused");
    return;
  }
  std::fill(screen->Lights().Saved().begin(), screen->Lights().Saved().end(), 200);
  BulkDataChannel& channel = screen->Channel();
  channel.ClearMaxLightSkipCount();
  const std::vector<uint8_t> pristine = Frame();
  std::vector<uint8_t> packet(pristine.size());
  for (auto _ : state) {
    std::memcpy(packet.data(), pristine.data(), pristine.size());
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  }
  if (screen->words == 0) state.SkipWithError("no segment words came out");
  state.counters["words_per_frame"] =
      static_cast<double>(screen->words) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BulkPathOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
