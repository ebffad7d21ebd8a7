// deps: unitprofile_core
// A block set of 0x80000 bytes with no erased chunk (2850 blocks): built from the
// 1 MiB flash image, shuffled and enciphered, as the enciphered block-set write does
// (target: under 50 ms); and the word CRC over 0x80000 bytes (target: under 5 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "unitprofile/BlockSet.h"

namespace {

constexpr uint32_t kAddress = 0x08010000;
constexpr uint32_t kLength = 0x80000;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kLength);
  uint32_t seed = 12345;
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

void BM_BlockSetBuildShuffleEncipher(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  unitprofile::DeviceKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  uint8_t round = 0;
  for (auto _ : state) {
    unitprofile::BlockSet set;
    set.working.fill(round++);
    const std::vector<uint8_t> image = unitprofile::MakeFlashImage(kAddress, data.data(), kLength);
    if (!unitprofile::BuildBlockSet(image, kAddress, kLength, &set) ||
        !unitprofile::EncryptBlockSet(key, &set)) {
      state.SkipWithError("the block set was not built");
      return;
    }
    benchmark::DoNotOptimize(set.blocks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}

void BM_WordCrc(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(unitprofile::WordCrcBytes(data.data(), kLength / 4));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}

BENCHMARK(BM_BlockSetBuildShuffleEncipher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordCrc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
