// deps: touchsvc
// The relay keeper's cycle while the relay runs, as the service worker runs it every
// 100 ms: the note pipe looked at, the console session asked, the watched relay's
// process handle polled (a real pidfd; this process stands for the relay). The target
// is a cost nobody can measure against the cycle: a few microseconds at most.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessQuery.h"
#include "platform/SessionLauncher.h"
#include "touchsvc/RelayKeeper.h"

namespace {

// One console session; a start hands back this process, which runs throughout.
class SelfLauncher : public platform::SessionLauncher {
 public:
  uint32_t ActiveConsoleSession() override { return 2; }
  std::optional<long> SessionUser(uint32_t) override { return platform::CurrentUid(); }
  std::optional<uint32_t> SessionOfProcess(int) override { return 2u; }
  bool StartInSession(uint32_t, const std::vector<std::string>&, int* pid, std::string*) override {
    *pid = platform::CurrentPid();
    ++starts;
    return true;
  }
  int starts = 0;
};

void BM_KeeperCycleWhileTheRelayRuns(benchmark::State& state) {
  SelfLauncher launcher;
  touchsvc::MemoryNotePipe notes;
  touchsvc::RelayKeeperSetup setup;
  setup.launcher = &launcher;
  setup.note_pipe = &notes;
  touchsvc::RelayKeeper keeper(std::move(setup));
  keeper.SetRelayPath("/nonexistent/KavrelRelay");
  keeper.KeepRelayRunning();  // starts the "relay"
  for (auto _ : state) keeper.KeepRelayRunning();
  // The relay stays this process: the keeper is dropped without its stop.
  if (launcher.starts != 1) state.SkipWithError("the keeper started the relay more than once");
}
BENCHMARK(BM_KeeperCycleWhileTheRelayRuns);

}  // namespace

BENCHMARK_MAIN();
