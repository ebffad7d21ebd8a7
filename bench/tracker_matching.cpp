// deps: tracking parser simframe
// Time per frame of the blob tracker's matching alone: the frame's blobs are handed
// over (AddBlobs), matched against the previous frame's fingers (RunMatch) and the ids
// reported to one listener (UpdateFingerIds). The pre-match filters that run before
// it in the touch road (TrackBlobs: size and margin filter, two-point rescue, palm
// rejector, broken-blob merge, two-finger retrieval), which cost more than the
// matching, are not in it; bench_whole_road times them with the rest of the road.
// Fingers move along circles, 1, 2, 10 and 40 of them, under km and greedy, and 1, 2
// and 10 of them under palm; then a five-finger hand resting in the bottom edge band
// with 2 pixels of jitter, which palm carries as a palm group; last, the blobs of real
// frames: the simulated frame's moving touches played through a program's screen, as
// its tracker gets them after the pre-match filters. One benchmark iteration is one
// frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/SimRoad.h"
#include "device/screen/BulkDataChannel.h"
#include "parser/TCvScreen.h"
#include "platform/simframe/FramePackets.h"
#include "tracking/BlobTracker.h"

namespace {

class CountingListener : public touchlib::ITouchListener {
 public:
  void OnFingerDown(touchlib::FingerEventRecord) override { ++calls; }
  void OnFingerUpdate(touchlib::FingerEventRecord r) override { calls += r.id >= 0 ? 1 : 0; }
  void OnFingerUp(touchlib::FingerEventRecord) override { ++calls; }
  long calls = 0;
};

touchlib::CBlob BlobAt(float x, float y) {
  touchlib::CBlob b;
  b.x = b.centroid_x = x;
  b.y = b.centroid_y = y;
  b.box_left = x - 4;
  b.box_right = x + 4;
  b.box_top = y - 4;
  b.box_bottom = y + 4;
  b.area = 64;
  return b;
}

// The blobs of one frame: finger k circles its own centre on a 8 x 5 grid, 60 pixels
// apart, 2 pixels per frame.
std::vector<touchlib::CBlob> Frame(int fingers, int frame) {
  std::vector<touchlib::CBlob> blobs;
  for (int k = 0; k < fingers; ++k) {
    const float cx = 60.0f + 60.0f * static_cast<float>(k % 8);
    const float cy = 60.0f + 60.0f * static_cast<float>(k / 8);
    const float a = 0.1f * static_cast<float>(frame + 7 * k);
    blobs.push_back(BlobAt(cx + 20.0f * std::cos(a), cy + 20.0f * std::sin(a)));
  }
  return blobs;
}

void BM_TrackerFrame(benchmark::State& state) {
  const int fingers = static_cast<int>(state.range(0));
  const int32_t algorithm = static_cast<int32_t>(state.range(1));
  CountingListener listener;  // outlives the tracker, which reports its last ups
  touchlib::CBlobTracker tracker;
  tracker.listeners.push_back(&listener);
  TrackerConfig config;
  config.algorithm = algorithm;
  config.partial_down_wait_count = 1;
  tracker.ApplyConfig(config);
  tracker.SetDistanceLimits(15.0f, 0.0f, 0, 2.0f, 1.0f);

  constexpr int kFrames = 256;
  std::vector<std::vector<touchlib::CBlob>> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(Frame(fingers, f));
  int f = 0;
  for (auto _ : state) {
    tracker.ClearFrameBlobs();
    tracker.AddBlobs(frames[static_cast<size_t>(f)]);
    tracker.RunMatch(10.0f);
    tracker.UpdateFingerIds();
    f = (f + 1) % kFrames;
  }
  benchmark::DoNotOptimize(listener.calls);
  state.SetLabel(algorithm == kTrackerKm ? "km" : "greedy");
}

BENCHMARK(BM_TrackerFrame)
    ->ArgNames({"fingers", "algorithm"})
    ->ArgsProduct({{1, 2, 10, 40}, {kTrackerKm, kTrackerGreedy}});

// Fingertips of a hand resting on the bottom edge of a 640 x 480 image: an arc of
// radius 100 above (320, 470), each tip jittering by up to 2 pixels.
std::vector<touchlib::CBlob> HandFrame(int frame) {
  std::vector<touchlib::CBlob> blobs;
  uint32_t seed = 2654435761u * static_cast<uint32_t>(frame + 1);
  for (int k = 0; k < 5; ++k) {
    const float a = 0.5235988f * static_cast<float>(k + 1);  // 30 .. 150 degrees
    seed = seed * 1103515245u + 12345u;
    const float jx = static_cast<float>((seed >> 16) % 5) - 2.0f;
    seed = seed * 1103515245u + 12345u;
    const float jy = static_cast<float>((seed >> 16) % 5) - 2.0f;
    blobs.push_back(BlobAt(320.0f + 100.0f * std::cos(a) + jx, 470.0f - 100.0f * std::sin(a) + jy));
  }
  return blobs;
}

// fingers 0 selects the resting hand.
void BM_PalmFrame(benchmark::State& state) {
  const int fingers = static_cast<int>(state.range(0));
  CountingListener listener;
  touchlib::CBlobTracker tracker;
  tracker.listeners.push_back(&listener);
  TrackerConfig config;
  config.algorithm = kTrackerPalm;
  config.partial_down_wait_count = 1;
  tracker.ApplyConfig(config);
  tracker.SetDistanceLimits(15.0f, 0.0f, 0, 2.0f, 1.0f);
  tracker.stages().SetAcceptRect(FilterRect{0, 0, 640, 480});
  tracker.stages().SetBoxMode(8, 8, 0, 0);

  constexpr int kFrames = 256;
  std::vector<std::vector<touchlib::CBlob>> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(fingers == 0 ? HandFrame(f) : Frame(fingers, f));
  int f = 0;
  for (auto _ : state) {
    tracker.ClearFrameBlobs();
    tracker.AddBlobs(frames[static_cast<size_t>(f)]);
    tracker.RunMatch(10.0f);
    tracker.UpdateFingerIds();
    f = (f + 1) % kFrames;
  }
  benchmark::DoNotOptimize(listener.calls);
  state.SetLabel(fingers == 0 ? "palm, resting hand at the edge" : "palm");
}

BENCHMARK(BM_PalmFrame)->ArgName("fingers")->Arg(1)->Arg(2)->Arg(10)->Arg(0);

// Blobs of real frames: 1 to 40 moving touches of the simulated frame (bench/SimRoad.h)
// go through a program's screen as in bench_whole_road; what its tracker holds after
// each frame's pre-match filters is recorded over one turn. The screen's own tracker,
// set up by the configuration (plain: km; shipped: the built-in configuration's palm
// tracker), is then timed on those blobs alone, with the counting listener in place
// of the screen's output stage.
void BM_TrackerRealFrames(benchmark::State& state) {
  simroad::BenchHome home("tracker");
  const int touches = static_cast<int>(state.range(0));
  const simroad::Config config =
      state.range(1) != 0 ? simroad::Config::kShipped : simroad::Config::kPlain;
  auto screen = std::make_unique<CTCvScreen>();
  screen->SetConfigLoader([config](const std::string& serial, ParserSettings& settings,
                                   ParserScreenChoices& choices) {
    return simroad::LoadSettings(config, serial, settings, choices);
  });
  screen->InitParser();
  screen->SetBulkOnly(true);
  BulkDataChannel& channel = screen->Channel();
  auto description = simframe::EncodeDescriptionPacket();
  channel.DispatchPacketForTesting(description.data(), static_cast<uint32_t>(description.size()));
  touchlib::CBlobTracker* tracker = screen->Tracker();
  if (!screen->IsGeometryReady() || tracker == nullptr) {
    state.SkipWithError("the simulated frame's description did not configure the parser");
    return;
  }
  simframe::FrameSynth synth(1, false);
  std::vector<uint8_t> packet(simframe::kMeasurementFrameSize);
  const auto feed = [&](const std::vector<simframe::ActiveTouch>& frame_touches) {
    synth.Build(frame_touches, packet.data());
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  };
  for (int i = 0; i < 300; ++i) feed({});  // the light levels settle
  for (int i = 0; i < 2 * simroad::kTurnFrames; ++i) {
    feed(simroad::MovingTouches(touches, i % simroad::kTurnFrames));
  }
  std::vector<touchlib::BlobList> frames;
  size_t blobs = 0;
  for (int i = 0; i < simroad::kTurnFrames; ++i) {
    feed(simroad::MovingTouches(touches, i));
    frames.push_back(tracker->current_blobs());
    blobs += frames.back().size();
    if (frames.back().empty()) {
      state.SkipWithError("a frame of moving touches gave the tracker no blob");
      return;
    }
  }

  CountingListener listener;
  const std::vector<touchlib::ITouchListener*> listeners = tracker->listeners;
  tracker->listeners = {&listener};
  constexpr float kFrameInterval = 0.1f;  // 10 ms, as the frame path keeps it
  size_t f = 0;
  for (auto _ : state) {
    tracker->ClearFrameBlobs();
    tracker->AddBlobs(frames[f]);
    tracker->RunMatch(kFrameInterval);
    tracker->UpdateFingerIds();
    f = (f + 1) % frames.size();
  }
  tracker->listeners = listeners;
  benchmark::DoNotOptimize(listener.calls);
  state.counters["blobs_per_frame"] = static_cast<double>(blobs) / static_cast<double>(frames.size());
  state.SetLabel(config == simroad::Config::kShipped ? "shipped (palm)" : "plain (km)");
}

BENCHMARK(BM_TrackerRealFrames)
    ->ArgNames({"touches", "shipped"})
    ->ArgsProduct({{1, 2, 10, 20, 40}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
