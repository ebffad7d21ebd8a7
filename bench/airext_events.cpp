// deps: airext_ane VazRuntime
// The extension's event road per frame: one "JY_FRAME_DATA" event (a serial number
// and a 300-line LED text) built into its XML text and queued in the runtime
// stand-in by AneEventDispatch (target: under 50 us per event).
#include <benchmark/benchmark.h>

#include <string>

#include "airext/AneReply.h"
#include "airext/ext/AneEvents.h"
#include "airext/vaz/VazRuntime.h"

namespace {

std::string LedText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "LED" + std::to_string(i) + ":\t" + std::to_string(100 + i % 50) + "\t" +
            std::to_string(3000 + i) + "\t" + std::to_string(2950 + i) + "\t0\r\n";
  }
  return text;
}

void BM_FrameDataEvent(benchmark::State& state) {
  vaz::Reset();
  FREContext context = vaz::NewContext();
  const JY_KV_Service::ExternalArray values{JY_ANE::AneStringValue("ab12cd34ef"),
                                            JY_ANE::AneStringValue(LedText(300))};
  int queued = 0;
  for (auto _ : state) {
    JY_ANE::AneEventDispatch(static_cast<int32_t>(JY_ANE::AneEventType::kFrameData), values, context);
    if (++queued == 64) {  // the runtime takes its events as they come
      state.PauseTiming();
      vaz::TakeEvents();
      queued = 0;
      state.ResumeTiming();
    }
  }
  vaz::Reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameDataEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
