// deps: tracking
// Time per frame of the blob tracker, from CommitFrame to UpdateFingerIds: the frame's
// blobs are handed over, matched against the previous frame's fingers and reported to
// one listener. Fingers move along circles, 1, 2, 10 and 40 of them, under km and
// greedy, and 1, 2 and 10 of them under palm; last, a five-finger hand resting in the
// bottom edge band with 2 pixels of jitter, which palm carries as a palm group. One
// benchmark iteration is one frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
