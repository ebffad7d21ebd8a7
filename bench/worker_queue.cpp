// deps: foundation
// Cost of handing records to a worker queue and of one logger line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/DataHandlerThread.h"
#include "foundation/ErrorLogImpl.h"

namespace {

struct Record {
  int id;
  char payload[44];  // a 48-byte record like a touch point
};

class CountingWorker : public JY_KV_Service::DataHandlerThread<Record> {
 public:
  ~CountingWorker() override { Stop(); }
  std::atomic<long> handled{0};

 protected:
  void Handle(const Record& r) override { handled.fetch_add(r.id >= 0 ? 1 : 0, std::memory_order_relaxed); }
};

// Push throughput from one producer, back-pressure included.
void BM_DataHandlerPush(benchmark::State& state) {
  CountingWorker worker;
  worker.Start();
  Record record{1, {}};
  for (auto _ : state) worker.Push(record);
  worker.Stop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataHandlerPush);

// Cost to the caller of one formatted log line (the writer thread does the disk work).
void BM_LoggerWrite(benchmark::State& state) {
  char folder[] = "/tmp/kavrel-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ErrorLogImpl::Instance().StartLog(folder, "bench.log");
  int i = 0;
  for (auto _ : state) {
    ++i;
    ErrorLogImpl::Instance().Write("point %d at %d,%d\n", i, i * 3, i * 7);
  }
  ErrorLogImpl::Instance().StopLog();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerWrite);

}  // namespace

BENCHMARK_MAIN();
