// deps: foundation platform device
// The service pipe under a flood: what one claim cycle spends taking a cycle's share of
// a flood of 500 short connections a second (50 connections opened and closed) and then
// reading the claim that came after them. The target: far under the 100 ms cycle, so
// that a claim is read in the cycle it arrives in.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "foundation/ServerPipeRead.h"
#include "platform/Pipe.h"

namespace {

constexpr int kFloodShare = 50;

void BM_ClaimReadAfterACyclesShareOfAFlood(benchmark::State& state) {
  std::string folder = "/tmp/kavrel-bench-flood-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const device_test::ScopedEnv runtime_env("KAVREL_RUNTIME_DIR", folder);
  std::shared_ptr<platform::PipeServer> server =
      platform::CreatePipeServer("BenchService", platform::PipeDirection::kInbound);
  if (!server) {
    state.SkipWithError("no pipe");
    return;
  }
  const std::string claim("closedevice\0" "4242\0", 17);
  int64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kFloodShare; ++i) {
      (void)platform::OpenPipe("BenchService", platform::PipeDirection::kInbound);  // opened and closed
    }
    std::shared_ptr<platform::PipeEnd> claimer = platform::OpenPipe("BenchService", platform::PipeDirection::kInbound);
    if (!claimer || !claimer->Write(claim.data(), claim.size(), true).ok()) {
      state.SkipWithError("claim not sent");
      break;
    }
    state.ResumeTiming();
    for (;;) {
      const ServicePipeRead read = ReadServerPipeMessage(*server, 1024);
      ++reads;
      if (read.kind == ServicePipeRead::Kind::kMessage) break;
      if (read.kind == ServicePipeRead::Kind::kBroken) server->Disconnect();
      if (read.kind == ServicePipeRead::Kind::kNone) break;  // not expected: counted below
    }
    state.PauseTiming();
    claimer.reset();
    server->Disconnect();
    state.ResumeTiming();
  }
  state.counters["reads_per_cycle"] = benchmark::Counter(static_cast<double>(reads) / state.iterations());
  server->Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ClaimReadAfterACyclesShareOfAFlood)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
