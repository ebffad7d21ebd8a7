// deps: gestures
// The gesture recogniser's share of a frame on the point-handler thread: frame begin,
// the moves of the fingers that are down, frame end, fed through FeedGesturePoint, and
// the gesture queue run by hand into a counting sink. Targets: one finger under 2 us
// per frame; ten fingers (the multi-point state) under 10 us per frame.
// BM_GestureServerRecognitionFrame: the same ten-finger frame through the server
// object's recognition (KVServerImpl::OnPoint: the window server's point path with its
// raw move filter, the recogniser) and its gestures through the window server to
// translators that only count them: what a translator does with a gesture (mouse and
// key input, window operations) and any SDK client are not in it. Target: under 10 us
// per frame.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gestures/base/GesturePoint.h"
#include "gestures/config/HelperSettings.h"
#include "gestures/server/KVServerImpl.h"
#include "gestures/recognizer/TouchAction.h"
#include "gestures/recognizer/TouchManager.h"
#include "platform/Clock.h"

namespace {

using namespace JY_KV_Service;

// A started recogniser on a fake clock whose queue, run by hand, counts what it plays.
struct CountingRecogniser {
  CountingRecogniser() {
    action.SetSink([this](const GestureEvent*) { ++played; });
    manager.Start();
  }
  platform::FakeClock clock{1000};
  TouchAction action{clock, TouchAction::Driver::kManual};
  TouchManager manager{action, clock};
  int64_t played = 0;
};

void BM_OneFingerFrame(benchmark::State& state) {
  CountingRecogniser r;
  platform::FakeClock& clock = r.clock;
  TouchAction& action = r.action;
  TouchManager& manager = r.manager;
  const GesturePoint down{1, 16384, 16384, 100, 100, kPointDown};
  FeedGesturePoint(manager, &down);
  clock.Advance(1000);  // past the initial hold and the waiting mode
  action.RunDue();
  int16_t frame = 0;
  int32_t step = 0;
  for (auto _ : state) {
    clock.Advance(8);
    ++frame;
    step = (step + 1) % 8;
    const GesturePoint points[] = {{frame, frame, 0, 0, 0, kPointFrameBegin},
                                   {1, 16384 + step * 400, 16384, 100, 100, kPointMove},
                                   {frame, 0, 0, 0, 0, kPointFrameEnd}};
    for (const GesturePoint& point : points) benchmark::DoNotOptimize(FeedGesturePoint(manager, &point));
    action.RunDue();
  }
  state.counters["played_per_frame"] =
      benchmark::Counter(static_cast<double>(r.played), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OneFingerFrame);

// N fingers down (one, two, three or ten: the one-point, two-point and multi-point
// states), all moving together every frame.
void BM_RecogniserFrame(benchmark::State& state) {
  const auto touches = static_cast<int16_t>(state.range(0));
  CountingRecogniser r;
  platform::FakeClock& clock = r.clock;
  TouchAction& action = r.action;
  TouchManager& manager = r.manager;
  auto x_of = [](int16_t id) { return 9000 + (id % 5) * 3000; };
  auto y_of = [](int16_t id) { return 12000 + (id / 5) * 6000; };
  for (int16_t id = 0; id < touches; ++id) {
    const GesturePoint down{id, x_of(id), y_of(id), 100, 100, kPointDown};
    FeedGesturePoint(manager, &down);
    clock.Advance(10);
  }
  clock.Advance(1000);  // past the initial hold and the hold-backs
  action.RunDue();
  int16_t frame = 0;
  int32_t step = 0;
  std::vector<GesturePoint> points;
  for (auto _ : state) {
    clock.Advance(8);
    ++frame;
    step = (step + 1) % 8;
    points.clear();
    points.push_back({frame, frame, 0, 0, 0, kPointFrameBegin});
    for (int16_t id = 0; id < touches; ++id) {
      points.push_back({id, x_of(id) + step * 400, y_of(id) + step * 100, 100, 100, kPointMove});
    }
    points.push_back({frame, 0, 0, 0, 0, kPointFrameEnd});
    for (const GesturePoint& point : points) benchmark::DoNotOptimize(FeedGesturePoint(manager, &point));
    action.RunDue();
  }
  state.counters["played_per_frame"] =
      benchmark::Counter(static_cast<double>(r.played), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecogniserFrame)->Arg(1)->Arg(2)->Arg(3)->Arg(10);

// Translators that count what they are given.
class CountingTranslator : public GestureTranslator {
 public:
  explicit CountingTranslator(std::string name) : name_(std::move(name)) {}
  void OnGesture(const GestureEvent&) override { ++gestures; }
  void OnTouchPoint(const PointItem&, double) override { ++points; }
  std::string GetName() const override { return name_; }
  int64_t gestures = 0;
  int64_t points = 0;

 private:
  std::string name_;
};

class CountingFactory : public TranslatorFactory {
 public:
  std::shared_ptr<GestureTranslator> Create(const TranslatorEntry& entry, AppTranslatorMap*) override {
    return std::make_shared<CountingTranslator>(entry.name);
  }
  std::shared_ptr<GestureTranslator> CopyAs(const GestureTranslator&, const std::string& name) override {
    return std::make_shared<CountingTranslator>(name);
  }
  std::shared_ptr<GestureTranslator> BuiltIn() override { return builtin_; }
  void ReleaseHeldInputs() override {}

 private:
  std::shared_ptr<GestureTranslator> builtin_ = std::make_shared<CountingTranslator>("");
};

void BM_GestureServerRecognitionFrame(benchmark::State& state) {
  char folder_name[] = "/tmp/kavrel-bench-XXXXXX";
  if (mkdtemp(folder_name) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = folder_name;
  const std::string service = folder + "/service.xml";
  const std::string settings_file = folder + "/kvsvrset.xml";
  std::ofstream(service) << "<s><server><translator name='default'/><translator name='global'/></server></s>";
  std::ofstream(settings_file) << "<c><server rawdata_move_tolerance='0.5' enable_global_gesture='true'/></c>";

  platform::FakeClock clock{1000};
  CountingFactory factory;
  HelperSettings settings;
  KVServerImpl::Options options;
  options.factory = &factory;
  options.clock = &clock;
  options.driver = TouchAction::Driver::kManual;
  auto server = std::make_unique<KVServerImpl>(settings, options);
  if (server->InitKVServer(service, settings_file) != 0) {
    state.SkipWithError("the configuration did not load");
    return;
  }
  TouchAction& action = *server->Action();
  auto item = [](int16_t id, int32_t x, int32_t y, int32_t kind) {
    PointItem p;
    p.id = id;
    p.x = x;
    p.y = y;
    p.width = 100;
    p.height = 100;
    p.kind = kind;
    return p;
  };
  auto x_of = [](int16_t id) { return 9000 + (id % 5) * 3000; };
  auto y_of = [](int16_t id) { return 12000 + (id / 5) * 6000; };
  constexpr int16_t kTouches = 10;
  int16_t frame = 1;
  server->OnPoint(item(frame, 0, 0, kPointFrameBegin));
  for (int16_t id = 0; id < kTouches; ++id) server->OnPoint(item(id, x_of(id), y_of(id), kPointDown));
  server->OnPoint(item(frame, 0, 0, kPointFrameEnd));
  clock.Advance(1000);
  action.RunDue();
  int32_t step = 0;
  std::vector<PointItem> points;
  for (auto _ : state) {
    clock.Advance(8);
    ++frame;
    step = (step + 1) % 8;
    points.clear();
    points.push_back(item(frame, frame, 0, kPointFrameBegin));
    for (int16_t id = 0; id < kTouches; ++id) {
      points.push_back(item(id, x_of(id) + step * 400, y_of(id) + step * 100, kPointMove));
    }
    points.push_back(item(frame, 0, 0, kPointFrameEnd));
    for (const PointItem& point : points) benchmark::DoNotOptimize(server->OnPoint(point));
    action.RunDue();
  }
  const auto& played = static_cast<const CountingTranslator&>(*server->WindowServer().DefaultTranslator());
  state.counters["gestures_per_frame"] =
      benchmark::Counter(static_cast<double>(played.gestures), benchmark::Counter::kAvgIterations);
  server.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_GestureServerRecognitionFrame);

}  // namespace

// ---- the system translator: one gesture event played ----
// "move" bound to one absolute mouse input, played into an executor that only counts
// what it is given. Target: under 2 us per event.
#include "gestures/translator/SysGestureTranslator.h"

namespace {

class CountingExecutor : public JY_KV_Service::TranslatorExecutor {
 public:
  void Submit(const platform::InputRecord&) override { ++submitted; }
  bool IsEnabled() const override { return true; }
  void ShowTouchKeyboard() override {}
  void ToggleTouchKeyboard() override {}
  bool IsTouchKeyboardRunning() override { return false; }
  void HideCursor(bool, platform::WindowHandle) override {}
  int64_t submitted = 0;
};

void BM_TranslatorMoveEvent(benchmark::State& state) {
  using namespace JY_KV_Service;
  CountingExecutor executor;
  TranslatorServices services;
  services.executor = &executor;
  SysGestureTranslator translator(services, nullptr, 1);
  GestureOperation move;
  move.code = kGestureMove;
  OperationInput input;
  input.kind = OperationInput::kMouse;
  input.mouse.flags = platform::kMouseMove;
  input.mouse.position_kind = 2;
  move.inputs.push_back(input);
  translator.AddBinding(move);
  translator.Begin(platform::kNoWindow);
  GestureEvent event;
  event.code = kGestureMove;
  event.argCount = 2;
  event.args = {16384, 16384};
  int32_t step = 0;
  for (auto _ : state) {
    step = (step + 1) % 8;
    event.args[0] = 16384 + step * 400;
    translator.OnGesture(event);
  }
  translator.End();
  state.counters["records_per_event"] =
      benchmark::Counter(static_cast<double>(executor.submitted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TranslatorMoveEvent);

}  // namespace

BENCHMARK_MAIN();
