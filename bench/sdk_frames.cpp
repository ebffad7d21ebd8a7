// deps: gestures
// The SDK clients' point path: a frame of ten touches (begin, ten moves, end) through
// BroadcastPoint to a version-0x300 client (one "frame4" message) and to a version-0x100
// client (ten "kavrel" messages), each handed to a send that only counts bytes.
// Target: under 10 us per frame each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

#include "gestures/base/DesktopMapping.h"
#include "gestures/sdk/BroadcastPoint.h"
#include "gestures/sdk/SocketTranslator.h"
#include "gestures/test/SdkRecordingHost.h"
#include "platform/Displays.h"

namespace {

using namespace JY_KV_Service;

class CountingHost : public sdktest::SdkRecordingHost {
 public:
  void SendToSocket(int, std::string_view text) override {
    bytes += text.size();
    ++messages;
  }
  size_t bytes = 0;
  size_t messages = 0;
};

void Frames(benchmark::State& state, int32_t version) {
  const auto displays = platform::ParseDisplayList("1920x1080+0+0");
  platform::ConfiguredDisplays configured(*displays);
  platform::ScopedDisplaysOverride useDisplays(configured);
  UpdateDisplayOrientation(false);

  CountingHost host;
  auto client = std::make_shared<SocketTranslator>(5, host);
  client->SetFlags(SDK_ALL_POINTS);
  client->SetVersion(version);
  host.FindOrCreateClient(5, [&] { return client; });

  PointItem begin;
  begin.kind = 4;
  PointItem end;
  end.kind = 5;
  PointItem touch;
  touch.kind = 1;
  touch.width = 300;
  touch.height = 300;
  touch.pointClass = 1;
  touch.extraValue = 0.5f;
  int16_t frame = 0;
  for (auto _ : state) {
    begin.id = frame;
    begin.x = frame;
    BroadcastPoint(host, begin);
    for (int16_t i = 0; i < 10; ++i) {
      touch.id = i;
      touch.x = 3000 * i + frame % 100;
      touch.y = 16000 + 100 * i;
      BroadcastPoint(host, touch);
    }
    BroadcastPoint(host, end);
    ++frame;
  }
  state.counters["messages"] = benchmark::Counter(static_cast<double>(host.messages), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(host.bytes), benchmark::Counter::kAvgIterations);
  host.TakeClient(5);
}

void BM_SdkFrame4Client(benchmark::State& state) { Frames(state, 0x300); }
void BM_SdkKavrelClient(benchmark::State& state) { Frames(state, 0x100); }

BENCHMARK(BM_SdkFrame4Client);
BENCHMARK(BM_SdkKavrelClient);

}  // namespace

BENCHMARK_MAIN();
