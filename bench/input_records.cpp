// deps: gestures
// Per gesture event: each mouse position engine's MakeMouseInput for one operation,
// and the uinput encoding of a record (under 1 us per record, no allocation per
// record beyond the output vector, whose capacity is kept).
#include <benchmark/benchmark.h>

#include <vector>

#include "gestures/base/DesktopMapping.h"
#include "gestures/input/MousePosEngine.h"
#include "platform/Cursor.h"
#include "platform/Displays.h"
#include "platform/UinputEncoder.h"

namespace {

using namespace JY_KV_Service;

struct Setup {
  platform::ConfiguredDisplays displays{{{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 0}}};
  platform::ScopedDisplaysOverride use{displays};
  platform::FakeCursor cursor;
  platform::ScopedCursorOverride use_cursor{cursor};
  Setup() {
    UpdateDisplayOrientation(true);
    cursor.Place(100, 100);
  }
};

void BM_Engine(benchmark::State& state) {
  Setup setup;
  MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(static_cast<int32_t>(state.range(0)));
  std::vector<InputRecord> out;
  out.reserve(64);
  const InputRecord move = InputRecord::Mouse(0, 0, platform::kMouseMove);
  int32_t x = 1000;
  for (auto _ : state) {
    out.clear();
    x = x >= 30000 ? 1000 : x + 37;  // small moves, as a drag makes them
    engine->MakeMouseInput(x, 16384, move, false, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Engine)->Arg(1)->Arg(2)->Arg(3)->ArgNames({"engine"});

void BM_UinputEncoding(benchmark::State& state) {
  Setup setup;
  const std::vector<platform::DisplayInfo> displays = platform::CurrentDisplays().List();
  platform::PointerTracker tracker;
  platform::InputEncoder encoder(tracker);
  platform::EncodedInput encoded;
  const InputRecord records[] = {
      InputRecord::Mouse(32768, 32768, platform::kMouseMove | platform::kMouseAbsolute | platform::kMouseLeftDown),
      InputRecord::Mouse(5, -3, platform::kMouseMove),
      InputRecord::Mouse(0, 0, platform::kMouseWheel, static_cast<uint32_t>(-120)),
      InputRecord::Key(116, 0),
      InputRecord::Key(116, platform::kKeyUp),
  };
  size_t i = 0;
  for (auto _ : state) {
    encoder.Encode(records[i], displays, encoded);
    benchmark::DoNotOptimize(encoded.count);
    i = (i + 1) % std::size(records);
  }
}
BENCHMARK(BM_UinputEncoding);

}  // namespace

BENCHMARK_MAIN();
