// deps: parser simframe
// The whole touch road of one frame, on the calling thread (the screen's data and
// processing threads do not run): a screen of the program (CTCvScreen) takes its
// geometry from the simulated frame's own description and is fed the simulated
// frame's own packets; the events that leave its output callback are counted.
//
// BM_BulkRoad: one model A measurement frame with 1, 2 or 10 still touches of 10 mm
// (the touches of the "tap", "pinch" and "ten" scenes) is classified,
// ambient-corrected and queued, taken from the ring, decoded to shadow segment words,
// turned into axis blocks and run through ProcessAxisValues (touch image, blobs,
// tracker) and the output stages to the callback. The screen's settings are either
// the plain ones (smoothing, click optimisation, stylus, force, anti-jitter and idle
// handling off, no interpolated frames, the km tracker) or the shipped built-in
// configuration with its section for the simulated frame.
//
// BM_HidPointRoad: one model B point packet with the same touches goes through the
// bulk channel's device-point path (OnTouchPoints) and the output stages to the
// callback, under the same two configurations.
//
// Before timing, each case checks that the callback sees the expected number of
// touches in every frame. The shipped configuration turns idle handling on, so its
// screens own an idle thread; it only wakes twice a second and finds touches down.
// Target: under 100 us per frame with 10 touches on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/screen/BulkDataChannel.h"
#include "parser/TCvScreen.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimFrame.h"
#include "records/ParserConfigLoader.h"

namespace {

// Everything the screen writes (hardware data folders, logs) goes to a folder of its
// own, removed at the end; frame-filter plug-ins are not loaded.
class BenchHome {
 public:
  BenchHome() {
    folder_ = std::filesystem::temp_directory_path() /
              ("kavrel-bench-whole-road-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    setenv("KAVREL_HOME", folder_.c_str(), 1);
    CCvScreen::SetDefaultPluginFolder("/nonexistent-kavrel-bench-plugins");
  }
  ~BenchHome() {
    unsetenv("KAVREL_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

enum class Config { kPlain, kShipped };

// The built-in configuration (no program-folder files), for the plain case with the
// stages that change or hold points switched off.
bool LoadSettings(Config config, const std::string& serial, ParserSettings& settings,
                  ParserScreenChoices& choices) {
  ParserConfigSources sources;
  sources.folder = "/nonexistent-kavrel-bench-config";
  bool section_found = false;
  if (!LoadParserConfig(serial, settings, choices, section_found, sources)) return false;
  if (config == Config::kPlain) {
    settings.smooth = false;
    settings.click_optimize = false;
    settings.stylus.use = false;
    settings.force.use = false;
    settings.anti_jitter = false;
    settings.idle_state = false;
    settings.interpolate_count = 0;
    settings.tracker.algorithm = kTrackerKm;
  }
  return true;
}

// The still touches of a built-in scene at a moment when all of them are down.
std::vector<simframe::ActiveTouch> SceneTouches(int count) {
  const char* name = count == 1 ? "tap" : count == 2 ? "pinch" : "ten";
  simframe::Scene scene;
  std::vector<simframe::ActiveTouch> touches;
  if (!simframe::LoadScene(name, &scene, nullptr)) return touches;
  simframe::TouchesAt(scene, 50.0, &touches);
  if (touches.size() > static_cast<size_t>(count)) touches.resize(static_cast<size_t>(count));
  return touches;
}

// Counts the events of the screen's output callback, per delivered frame.
struct EventCounter {
  static void Callback(const TouchPointData* event, void* context) {
    auto* self = static_cast<EventCounter*>(context);
    switch (event->kind) {
      case kTouchDown:
      case kTouchMove:
        ++self->points;
        ++self->in_frame;
        break;
      case kTouchUp:
        ++self->ups;
        break;
      case kFrameEnd:
        ++self->frames;
        self->min_points = std::min(self->min_points, self->in_frame);
        self->max_points = std::max(self->max_points, self->in_frame);
        self->in_frame = 0;
        break;
      default:
        break;
    }
  }
  void Reset() { *this = EventCounter(); }

  int64_t points = 0;
  int64_t ups = 0;
  int64_t frames = 0;
  int64_t in_frame = 0;
  int64_t min_points = INT64_MAX;
  int64_t max_points = 0;
};

// A screen as the programs create it, configured for the benchmark's settings.
std::unique_ptr<CTCvScreen> MakeScreen(Config config, EventCounter* counter) {
  auto screen = std::make_unique<CTCvScreen>();
  screen->SetConfigLoader([config](const std::string& serial, ParserSettings& settings,
                                   ParserScreenChoices& choices) {
    return LoadSettings(config, serial, settings, choices);
  });
  screen->InitParser();
  screen->SetOutputCallback(&EventCounter::Callback, counter);
  return screen;
}

// Feeds `frames` frames through `feed`, then checks that every frame delivered since
// held exactly `touches` points and nothing was lifted. Empty on success.
template <typename Feed>
std::string CheckTouches(EventCounter& counter, int touches, Feed feed) {
  for (int i = 0; i < 10; ++i) feed();  // downs, confirmations, settled stages
  counter.Reset();
  for (int i = 0; i < 10; ++i) feed();
  if (counter.frames < 10 || counter.ups != 0 || counter.min_points != touches ||
      counter.max_points != touches) {
    return "expected " + std::to_string(touches) + " touches in every frame, saw " +
           std::to_string(counter.frames) + " frames with " +
           std::to_string(counter.min_points == INT64_MAX ? 0 : counter.min_points) + ".." +
           std::to_string(counter.max_points) + " points and " + std::to_string(counter.ups) +
           " ups";
  }
  return "";
}

// The timed frames run through here, and only they: a profiler can select them, e.g.
// valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*TimedFrame*'.
[[gnu::noinline]] void TimedFrame(const std::function<void()>& feed) { feed(); }

void ReportCounters(benchmark::State& state, const EventCounter& counter) {
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["points_per_frame"] = static_cast<double>(counter.points) / n;
  state.counters["frames_out_per_frame"] = static_cast<double>(counter.frames) / n;
}

void BM_BulkRoad(benchmark::State& state) {
  BenchHome home;
  const int touches = static_cast<int>(state.range(0));
  const Config config = state.range(1) != 0 ? Config::kShipped : Config::kPlain;
  EventCounter counter;
  std::unique_ptr<CTCvScreen> screen = MakeScreen(config, &counter);
  screen->SetBulkOnly(true);
  BulkDataChannel& channel = screen->Channel();

  // The frame's description packet, classified as the data thread does.
  auto description = simframe::EncodeDescriptionPacket();
  channel.DispatchPacketForTesting(description.data(), static_cast<uint32_t>(description.size()));
  if (!screen->IsGeometryReady()) {
    state.SkipWithError("the simulated frame's description did not configure the parser");
    return;
  }
  const std::vector<simframe::ActiveTouch> scene = SceneTouches(touches);
  if (static_cast<int>(scene.size()) != touches) {
    state.SkipWithError("scene touches missing");
    return;
  }
  simframe::FrameSynth synth(1, false);
  std::vector<uint8_t> clear(simframe::kMeasurementFrameSize);
  std::vector<uint8_t> touched(simframe::kMeasurementFrameSize);
  synth.Build({}, clear.data());
  synth.Build(scene, touched.data());
  std::vector<uint8_t> packet(simframe::kMeasurementFrameSize);
  const auto feed = [&](const std::vector<uint8_t>& frame) {
    std::memcpy(packet.data(), frame.data(), frame.size());  // corrected in place
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  };
  // The warm-up of the frame's scenes: untouched frames while the light levels settle.
  for (int i = 0; i < 300; ++i) feed(clear);
  const std::string fault = CheckTouches(counter, touches, [&] { feed(touched); });
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  counter.Reset();
  const std::function<void()> frame = [&] { feed(touched); };
  for (auto _ : state) {
    TimedFrame(frame);
  }
  ReportCounters(state, counter);
  state.counters["image_w"] = screen->Geometry().width;
  state.counters["image_h"] = screen->Geometry().height;
}
BENCHMARK(BM_BulkRoad)
    ->ArgNames({"touches", "shipped"})
    ->ArgsProduct({{1, 2, 10}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_HidPointRoad(benchmark::State& state) {
  BenchHome home;
  const int touches = static_cast<int>(state.range(0));
  const Config config = state.range(1) != 0 ? Config::kShipped : Config::kPlain;
  EventCounter counter;
  std::unique_ptr<CTCvScreen> screen = MakeScreen(config, &counter);
  // What opening the frame's HID side reads: hardware word, version string
  // "22.20.07", serial and feature string "01" followed by zeros.
  screen->SetIdentity(simframe::kHardwareWordModelB, 0x2220, 0x0007);
  screen->SetSerial(std::wstring(simframe::kSerialModelB,
                                 simframe::kSerialModelB + sizeof(simframe::kSerialModelB) - 1));
  std::array<uint8_t, CUsbHid::kFeatureByteCount> features{};
  features[0] = 0x01;
  screen->SetFeatureBytes(features);
  const auto report = simframe::EncodeHidDescriptionReport();
  screen->OnInputReport(report.data(), static_cast<int>(report.size()));
  if (!screen->IsGeometryReady()) {
    state.SkipWithError("the simulated frame's description report did not configure the parser");
    return;
  }
  std::vector<simframe::DevicePoint> points;
  for (const simframe::ActiveTouch& t : SceneTouches(touches))
    points.push_back({t.id, true, t.x_mm, t.y_mm, t.diameter_mm});
  if (static_cast<int>(points.size()) != touches) {
    state.SkipWithError("scene touches missing");
    return;
  }
  BulkDataChannel& channel = screen->Channel();
  uint16_t frame_counter = 0;
  std::vector<uint8_t> empty = simframe::EncodePointPacket({}, 0);
  std::vector<uint8_t> touched = simframe::EncodePointPacket(points, 0);
  const size_t counter_at = touched.size() - 4;  // the tail's frame counter
  const auto feed = [&](std::vector<uint8_t>& packet, size_t at) {
    ++frame_counter;
    packet[at] = static_cast<uint8_t>(frame_counter);
    packet[at + 1] = static_cast<uint8_t>(frame_counter >> 8);
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  };
  for (int i = 0; i < 5; ++i) feed(empty, empty.size() - 4);
  const std::string fault = CheckTouches(counter, touches, [&] { feed(touched, counter_at); });
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  counter.Reset();
  const std::function<void()> frame = [&] { feed(touched, counter_at); };
  for (auto _ : state) {
    TimedFrame(frame);
  }
  ReportCounters(state, counter);
}
BENCHMARK(BM_HidPointRoad)
    ->ArgNames({"touches", "shipped"})
    ->ArgsProduct({{1, 2, 10}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
