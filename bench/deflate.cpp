// deps: foundation z
// Our Deflate (level 8, as the ZIP writer uses it) against zlib's levels 6 and 8 on
// a few megabytes of text shaped like a frame recording. Each run reports the
// compressed size (out_bytes) and the ratio of our size and time to zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/DeflateCompressor.h"

namespace {

// Numbered frames of per-axis receiver levels drifting slowly, as hexadecimal text.
const std::vector<uint8_t>& FrameText() {
  static const std::vector<uint8_t> text = [] {
    std::mt19937 rng(12345);
    std::vector<int> levels(160);
    for (auto& l : levels) l = 120 + static_cast<int>(rng() % 100);
    std::string t;
    t.reserve(4 << 20);
    for (int frame = 0; t.size() < (4u << 20); ++frame) {
      t += "frame " + std::to_string(frame) + " time " + std::to_string(1000 + frame * 8) + " ms\n";
      for (int axis = 0; axis < 4; ++axis) {
        t += "axis " + std::to_string(axis) + " levels:";
        for (int i = 0; i < 40; ++i) {
          int& l = levels[axis * 40 + i];
          if (rng() % 4 == 0) l = std::clamp(l + static_cast<int>(rng() % 7) - 3, 0, 255);
          char hex[4];
          std::snprintf(hex, sizeof(hex), " %02X", l);
          t += hex;
        }
        t += "\n";
      }
      if (frame % 50 == 7) t += "touch id=" + std::to_string(frame % 10) + " x=" + std::to_string(rng() % 32768) + "\n";
    }
    return std::vector<uint8_t>(t.begin(), t.end());
  }();
  return text;
}

size_t OursOnce(const std::vector<uint8_t>& in) { return DeflateBuffer(in.data(), in.size(), 8).size(); }

size_t ZlibOnce(const std::vector<uint8_t>& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

double SecondsOf(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OursLevel8(benchmark::State& state) {
  const auto& in = FrameText();
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = OursOnce(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["out_bytes"] = static_cast<double>(n);
}

void BM_Zlib(benchmark::State& state) {
  const auto& in = FrameText();
  const int level = static_cast<int>(state.range(0));
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = ZlibOnce(in, level));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["out_bytes"] = static_cast<double>(n);
}

// Size and time of ours relative to zlib at the level given (best of three runs each).
void BM_RatioToZlib(benchmark::State& state) {
  const auto& in = FrameText();
  const int level = static_cast<int>(state.range(0));
  double ours_time = 1e9, zlib_time = 1e9;
  size_t ours = 0, zlib = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      ours_time = std::min(ours_time, SecondsOf([&] { ours = OursOnce(in); }));
      zlib_time = std::min(zlib_time, SecondsOf([&] { zlib = ZlibOnce(in, level); }));
    }
  }
  state.counters["in_bytes"] = static_cast<double>(in.size());
  state.counters["size_ratio"] = static_cast<double>(ours) / static_cast<double>(zlib);
  state.counters["time_ratio"] = ours_time / zlib_time;
}

}  // namespace

BENCHMARK(BM_OursLevel8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioToZlib)->Arg(6)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
