// deps: relay device
// Per TUIO frame: a 10-touch frame through the relay's OnTuioEvent (collect, map,
// inject) into the uinput touch injector over an in-memory writer that keeps nothing.
// Target: under 5 us per frame; the frame's events, contacts and encoded events live
// in arrays whose capacity is kept, so no contact allocates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <span>
#include <string>

#include "device/test/ScopedEnv.h"
#include "foundation/ControlView.h"
#include "foundation/TrayLoop.h"
#include "platform/Displays.h"
#include "platform/EvdevInput.h"
#include "platform/Registry.h"
#include "records/test/TouchPointMaker.h"
#include "relay/CKavrelRelayDlg.h"

namespace {

class NullWriter : public platform::InputEventWriter {
 public:
  bool Write(platform::InputDevice, std::span<const platform::InputEvent> events) override {
    written_ += events.size();
    return true;
  }
  size_t written_ = 0;
};

TouchPointData RelayEvent(int32_t kind, int32_t id, uint32_t x, uint32_t y) {
  return records_test::TouchPoint(kind, id, x, y, 300, 300);
}

void BM_RelayFrame(benchmark::State& state) {
  std::string dir = "/tmp/relay-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const device_test::ScopedEnv runtime_env("KAVREL_RUNTIME_DIR", dir);
  platform::SetRegistryFolderForTesting(dir + "/registry");
  {
    platform::ConfiguredDisplays displays({{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 0}});
    platform::ScopedDisplaysOverride use(displays);
    NullWriter writer;
    platform::EvdevTouchInjector injector(writer);
    foundation::ManualLoop loop;
    foundation::RecordingControlView view;
    relay::RelaySetup setup;
    setup.loop = &loop;
    setup.view = &view;
    setup.injector = &injector;
    setup.injection_ready = [] { return true; };
    setup.open_tuio = false;
    relay::CKavrelRelayDlg dlg(setup);
    dlg.OnInitDialog();
    dlg.OnTuioEvent(RelayEvent(4, 0, 0, 0));
    for (int i = 0; i < 10; ++i) dlg.OnTuioEvent(RelayEvent(0, i, 3000u * i + 1000, 16384));
    dlg.OnTuioEvent(RelayEvent(5, 0, 0, 0));
    uint32_t step = 0;
    for (auto _ : state) {
      step = (step + 7) % 2000;
      dlg.OnTuioEvent(RelayEvent(4, 0, 0, 0));
      for (int i = 0; i < 10; ++i) dlg.OnTuioEvent(RelayEvent(1, i, 3000u * i + 1000 + step, 16384 + step));
      dlg.OnTuioEvent(RelayEvent(5, 0, 0, 0));
    }
    state.counters["contacts"] = benchmark::Counter(10, benchmark::Counter::kIsIterationInvariantRate);
    benchmark::DoNotOptimize(writer.written_);
  }
  platform::SetRegistryFolderForTesting("");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RelayFrame);

}  // namespace

BENCHMARK_MAIN();
