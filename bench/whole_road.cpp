// deps: parser simframe tuio
// The whole touch road of one frame, on the calling thread (the screen's data and
// processing threads do not run): a screen of the program (CTCvScreen) takes its
// geometry from the simulated frame's own description and is fed the simulated
// frame's own packets; every event that leaves its output callback goes, as the
// engine hands it on, into a TUIO output server whose sender writes a real datagram
// to a socket of this program on 127.0.0.1.
//
// BM_BulkRoad: 1, 2, 10, 20 or 40 touches of 10 mm, each moving on a circle of
// 15 mm radius once a second (100 frames, about 1 mm a frame) around its own place
// on a grid over the frame. The model A measurement frames of one turn are built
// before timing; each timed frame is one of them, in turn: classified,
// ambient-corrected and queued, taken from the ring, decoded to shadow segment
// words, turned into axis blocks and run through ProcessAxisValues (touch image,
// blobs, tracker) and the output stages, then turned into one TUIO bundle sent over
// UDP. The screen's settings are either the plain ones (smoothing, click
// optimisation, stylus, force, anti-jitter and idle handling off, no interpolated
// frames, the km tracker) or the shipped built-in configuration with its section for
// the simulated frame (the palm tracker among others).
//
// BM_HidPointRoad: the same moving touches as model B point packets go through the
// bulk channel's device-point path (OnTouchPoints), the output stages and the TUIO
// server, under the same two configurations.
//
// BM_EngineFrame: the frames of BM_BulkRoad played the way the engine gets them. The
// frame's events reach the UDP TUIO output server as the engine queues them (the
// frame's records held, its end waking the server's own worker thread, which builds
// and sends the datagram); each timed frame lasts until its datagram has arrived; and
// between frames (not timed) a sweep of 32 MiB evicts the caches, as the 10 ms
// between two frames of a running engine do. per_record 1 queues every record with a
// plain Push instead (the worker may wake for each record, as it could before frames
// were queued held), for comparison. The bulk channel's two threads are left
// out as in BM_BulkRoad (the frame is classified and decoded on the calling thread).
// Counted in wall time (the worker's share runs on another thread); callgrind counts
// the instructions of both threads. Goal: within 1.5 times BM_BulkRoad's case.
//
// Before timing, each case checks that every frame of a whole turn delivers touches
// and a datagram (how many touches, and any lifts, are reported as counters, and a
// fingerprint of every event of that turn, which a change meant to keep the output
// as it is must leave as it is). The shipped configuration turns idle handling on,
// so its screens own an idle thread; it only wakes twice a second and finds touches
// down.
// Target: 10 moving touches under 50 us per frame on one core, the cost per touch
// roughly constant up to 40.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "bench/SimRoad.h"
#include "device/screen/BulkDataChannel.h"
#include "parser/TCvScreen.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimFrame.h"
#include "records/FrameBatch.h"
#include "tuio/TouchPoint.h"
#include "tuio/TuioServerWrapper.h"
#include "tuio/UdpSocket.h"

namespace {

using simroad::BenchHome;
using simroad::Config;
using simroad::kTurnFrames;
using simroad::LoadSettings;
using simroad::MovingTouches;

// Counts the events of the screen's output callback, per delivered frame, and hands
// each on to the TUIO server as the engine's relay does.
struct EventCounter {
  void Reset() {
    points = ups = frames = in_frame = 0;
    min_points = INT64_MAX;
    max_points = 0;
    fingerprint = 2166136261u;
  }

  // Folds every field of an event into the fingerprint (FNV-1a over the values).
  void Fold(const TouchPointData& e) {
    uint32_t pressure = 0;
    uint32_t angle = 0;
    std::memcpy(&pressure, &e.pressure, sizeof(pressure));
    std::memcpy(&angle, &e.angle, sizeof(angle));
    const uint32_t values[] = {static_cast<uint32_t>(e.point_class), static_cast<uint32_t>(e.id),
                               static_cast<uint32_t>(e.kind), e.x, e.y, e.width, e.height,
                               pressure, static_cast<uint32_t>(e.time), angle, e.device_flags,
                               static_cast<uint32_t>(e.auxiliary)};
    for (const uint32_t v : values) {
      for (int shift = 0; shift < 32; shift += 8) {
        fingerprint = (fingerprint ^ ((v >> shift) & 0xFFu)) * 16777619u;
      }
    }
  }

  int64_t points = 0;
  int64_t ups = 0;
  int64_t frames = 0;
  int64_t in_frame = 0;
  int64_t min_points = INT64_MAX;
  int64_t max_points = 0;
  // Of every event since the last Reset(): two runs whose fingerprints agree put out
  // the same events with the same values, in the same order.
  uint32_t fingerprint = 2166136261u;
};

// The UDP TUIO output server, driven on the calling thread: its worker is started
// (it opens the sender) but every record is handled here, at once.
class InlineTuioServer : public JY_KV_Service::TuioServerWrapper {
 public:
  void HandleNow(const JY_KV_Service::TouchPoint& point) { Handle(point); }
};

// The end of the road: the TUIO server sends to a socket of ours, which counts the
// datagrams that arrived.
class TuioEnd {
 public:
  bool Open() {
    std::string error;
    receiver_ = JY_KV_Service::UdpSocket::Create(&error);
    if (!receiver_ ||
        !receiver_->Bind({JY_KV_Service::kLoopbackAddress, JY_KV_Service::IpEndpoint::kAnyPort},
                         &error)) {
      return false;
    }
    server_.SetEndpoint("127.0.0.1", receiver_->LocalEndpoint().port);
    server_.SetProfile(0, false);
    return server_.Start() == 0;
  }
  ~TuioEnd() { server_.Stop(); }

  void Handle(const TouchPointData& event) {
    if (!threaded_) {
      server_.HandleNow(JY_KV_Service::MakeTouchPoint(event));
    } else if (batch_.Holds(event.kind) && !per_record_) {
      server_.PushHeld(JY_KV_Service::MakeTouchPoint(event));
    } else {
      server_.Push(JY_KV_Service::MakeTouchPoint(event));
    }
  }
  // Records go through the server's worker thread, as in the engine, from now on;
  // `per_record` queues each with Push (the worker may wake for each), else a frame's
  // records are held until its end.
  void UseWorkerThread(bool per_record) {
    threaded_ = true;
    per_record_ = per_record;
  }
  uint64_t WorkerWakeCount() const { return server_.WakeCount(); }

  // Waits up to a second for the next datagram and reads it; false when none came.
  bool AwaitDatagram() {
    pollfd fd{receiver_->Handle(), POLLIN, 0};
    if (poll(&fd, 1, 1000) != 1) return false;
    char buffer[65536];
    return recv(receiver_->Handle(), buffer, sizeof(buffer), MSG_DONTWAIT) > 0;
  }

  // Reads what is waiting; returns the number of datagrams.
  int64_t Drain() {
    int64_t n = 0;
    char buffer[65536];
    while (recv(receiver_->Handle(), buffer, sizeof(buffer), MSG_DONTWAIT) > 0) ++n;
    return n;
  }

 private:
  std::unique_ptr<JY_KV_Service::UdpSocket> receiver_;
  InlineTuioServer server_;
  bool threaded_ = false;
  bool per_record_ = false;
  FrameBatch batch_;
};

struct Road {
  EventCounter counter;
  TuioEnd tuio;

  static void Callback(const TouchPointData* event, void* context) {
    auto* self = static_cast<Road*>(context);
    EventCounter& c = self->counter;
    c.Fold(*event);
    switch (event->kind) {
      case kTouchDown:
      case kTouchMove:
        ++c.points;
        ++c.in_frame;
        break;
      case kTouchUp:
        ++c.ups;
        break;
      case kFrameEnd:
        ++c.frames;
        c.min_points = std::min(c.min_points, c.in_frame);
        c.max_points = std::max(c.max_points, c.in_frame);
        c.in_frame = 0;
        break;
      default:
        break;
    }
    self->tuio.Handle(*event);
  }
};

// A screen as the programs create it, configured for the benchmark's settings.
std::unique_ptr<CTCvScreen> MakeScreen(Config config, Road* road) {
  auto screen = std::make_unique<CTCvScreen>();
  screen->SetConfigLoader([config](const std::string& serial, ParserSettings& settings,
                                   ParserScreenChoices& choices) {
    return LoadSettings(config, serial, settings, choices);
  });
  screen->InitParser();
  screen->SetOutputCallback(&Road::Callback, road);
  return screen;
}

// Plays two turns through `feed` (downs, confirmations, settled stages), then checks
// that every frame of a third turn delivered touches and a TUIO datagram arrived for
// each. How many touches come out is the parser's and the tracker's matter (shadows
// of touches that line up hide each other, and the output keeps at most its maximum
// of points), not the benchmark's: the least and the most per frame and the lifts of
// the checked turn are reported as counters. Empty on success.
template <typename Feed>
std::string CheckRoad(benchmark::State& state, Road& road, Feed feed) {
  for (int i = 0; i < 2 * kTurnFrames; ++i) feed();
  road.tuio.Drain();
  road.counter.Reset();
  int64_t datagrams = 0;
  for (int i = 0; i < kTurnFrames; ++i) {
    feed();
    datagrams += road.tuio.Drain();
  }
  const EventCounter& c = road.counter;
  state.counters["check_min_points"] = static_cast<double>(c.min_points == INT64_MAX ? 0 : c.min_points);
  state.counters["check_max_points"] = static_cast<double>(c.max_points);
  state.counters["check_ups"] = static_cast<double>(c.ups);
  state.counters["check_fingerprint"] = static_cast<double>(c.fingerprint);
  if (c.frames < kTurnFrames || c.min_points < 1 || datagrams < kTurnFrames) {
    return "expected touches in every frame and a datagram for each, saw " +
           std::to_string(c.frames) + " frames with " +
           std::to_string(c.min_points == INT64_MAX ? 0 : c.min_points) + ".." +
           std::to_string(c.max_points) + " points and " + std::to_string(datagrams) +
           " datagrams";
  }
  return "";
}

// The timed frames run through here, and only they: a profiler can select them, e.g.
// valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*TimedFrame*'.
[[gnu::noinline]] void TimedFrame(const std::function<void()>& feed) { feed(); }

void ReportCounters(benchmark::State& state, Road& road, int touches) {
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["points_per_frame"] = static_cast<double>(road.counter.points) / n;
  state.counters["frames_out_per_frame"] = static_cast<double>(road.counter.frames) / n;
  state.counters["us_per_touch"] = benchmark::Counter(
      n * touches, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  road.tuio.Drain();
}

void BM_BulkRoad(benchmark::State& state) {
  BenchHome home("whole-road");
  const int touches = static_cast<int>(state.range(0));
  const Config config = state.range(1) != 0 ? Config::kShipped : Config::kPlain;
  Road road;
  if (!road.tuio.Open()) {
    state.SkipWithError("the TUIO server could not be opened on 127.0.0.1");
    return;
  }
  std::unique_ptr<CTCvScreen> screen = MakeScreen(config, &road);
  screen->SetBulkOnly(true);
  BulkDataChannel& channel = screen->Channel();

  // The frame's description packet, classified as the data thread does.
  auto description = simframe::EncodeDescriptionPacket();
  channel.DispatchPacketForTesting(description.data(), static_cast<uint32_t>(description.size()));
  if (!screen->IsGeometryReady()) {
    state.SkipWithError("the simulated frame's description did not configure the parser");
    return;
  }
  simframe::FrameSynth synth(1, false);
  std::vector<uint8_t> clear(simframe::kMeasurementFrameSize);
  synth.Build({}, clear.data());
  std::vector<std::vector<uint8_t>> turn(kTurnFrames, std::vector<uint8_t>(simframe::kMeasurementFrameSize));
  for (int f = 0; f < kTurnFrames; ++f) synth.Build(MovingTouches(touches, f), turn[f].data());
  std::vector<uint8_t> packet(simframe::kMeasurementFrameSize);
  const auto feed = [&](const std::vector<uint8_t>& frame) {
    std::memcpy(packet.data(), frame.data(), frame.size());  // corrected in place
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  };
  size_t next = 0;
  const auto feed_turn = [&] {
    feed(turn[next]);
    next = (next + 1) % turn.size();
  };
  // The warm-up of the frame's scenes: untouched frames while the light levels settle.
  for (int i = 0; i < 300; ++i) feed(clear);
  const std::string fault = CheckRoad(state, road, feed_turn);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  road.counter.Reset();
  const std::function<void()> frame = feed_turn;
  for (auto _ : state) {
    TimedFrame(frame);
  }
  ReportCounters(state, road, touches);
  state.counters["image_w"] = screen->Geometry().width;
  state.counters["image_h"] = screen->Geometry().height;
}
BENCHMARK(BM_BulkRoad)
    ->ArgNames({"touches", "shipped"})
    ->ArgsProduct({{1, 2, 10, 20, 40}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Writes over `bytes` so that what the last frame left in the caches is gone.
[[gnu::noinline]] void EvictCaches(std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); i += 64) bytes[i] = static_cast<uint8_t>(bytes[i] + 1);
  benchmark::DoNotOptimize(bytes.data());
}

void BM_EngineFrame(benchmark::State& state) {
  BenchHome home("engine-frame");
  const int touches = static_cast<int>(state.range(0));
  const Config config = state.range(1) != 0 ? Config::kShipped : Config::kPlain;
  Road road;
  if (!road.tuio.Open()) {
    state.SkipWithError("the TUIO server could not be opened on 127.0.0.1");
    return;
  }
  std::unique_ptr<CTCvScreen> screen = MakeScreen(config, &road);
  screen->SetBulkOnly(true);
  BulkDataChannel& channel = screen->Channel();
  auto description = simframe::EncodeDescriptionPacket();
  channel.DispatchPacketForTesting(description.data(), static_cast<uint32_t>(description.size()));
  if (!screen->IsGeometryReady()) {
    state.SkipWithError("the simulated frame's description did not configure the parser");
    return;
  }
  simframe::FrameSynth synth(1, false);
  std::vector<uint8_t> clear(simframe::kMeasurementFrameSize);
  synth.Build({}, clear.data());
  std::vector<std::vector<uint8_t>> turn(kTurnFrames, std::vector<uint8_t>(simframe::kMeasurementFrameSize));
  for (int f = 0; f < kTurnFrames; ++f) synth.Build(MovingTouches(touches, f), turn[f].data());
  std::vector<uint8_t> packet(simframe::kMeasurementFrameSize);
  const auto feed = [&](const std::vector<uint8_t>& frame) {
    std::memcpy(packet.data(), frame.data(), frame.size());
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  };
  size_t next = 0;
  const auto feed_turn = [&] {
    feed(turn[next]);
    next = (next + 1) % turn.size();
  };
  for (int i = 0; i < 300; ++i) feed(clear);
  // The same check as BM_BulkRoad (its fingerprint is the same), then the worker.
  const std::string fault = CheckRoad(state, road, feed_turn);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  road.tuio.UseWorkerThread(state.range(2) != 0);

  std::vector<uint8_t> sweep(32u << 20);
  road.counter.Reset();
  const uint64_t wakes_before = road.tuio.WorkerWakeCount();
  int64_t missing = 0;
  const std::function<void()> frame = feed_turn;
  for (auto _ : state) {
    const int64_t frames_out = road.counter.frames;
    TimedFrame(frame);
    // A frame the output delivered ends with its datagram (some of the shipped
    // configuration's packets deliver none, held for the next one).
    if (road.counter.frames != frames_out && !road.tuio.AwaitDatagram()) ++missing;
    state.PauseTiming();
    road.tuio.Drain();  // a second frame's datagram of the same packet
    EvictCaches(sweep);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["worker_wakes_per_frame"] =
      static_cast<double>(road.tuio.WorkerWakeCount() - wakes_before) / n;
  state.counters["frames_without_datagram"] = static_cast<double>(missing);
  ReportCounters(state, road, touches);
}
BENCHMARK(BM_EngineFrame)
    ->ArgNames({"touches", "shipped", "per_record"})
    ->ArgsProduct({{1, 10}, {0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_HidPointRoad(benchmark::State& state) {
  BenchHome home("whole-road");
  const int touches = static_cast<int>(state.range(0));
  const Config config = state.range(1) != 0 ? Config::kShipped : Config::kPlain;
  Road road;
  if (!road.tuio.Open()) {
    state.SkipWithError("the TUIO server could not be opened on 127.0.0.1");
    return;
  }
  std::unique_ptr<CTCvScreen> screen = MakeScreen(config, &road);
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
  std::vector<std::vector<uint8_t>> turn;
  for (int f = 0; f < kTurnFrames; ++f) {
    std::vector<simframe::DevicePoint> points;
    for (const simframe::ActiveTouch& t : MovingTouches(touches, f))
      points.push_back({t.id, true, t.x_mm, t.y_mm, t.diameter_mm});
    turn.push_back(simframe::EncodePointPacket(points, 0));
  }
  BulkDataChannel& channel = screen->Channel();
  uint16_t frame_counter = 0;
  std::vector<uint8_t> empty = simframe::EncodePointPacket({}, 0);
  const auto feed = [&](std::vector<uint8_t>& packet) {
    ++frame_counter;
    const size_t at = packet.size() - 4;  // the tail's frame counter
    packet[at] = static_cast<uint8_t>(frame_counter);
    packet[at + 1] = static_cast<uint8_t>(frame_counter >> 8);
    channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    channel.ProcessQueuedFramesForTesting();
  };
  size_t next = 0;
  const auto feed_turn = [&] {
    feed(turn[next]);
    next = (next + 1) % turn.size();
  };
  for (int i = 0; i < 5; ++i) feed(empty);
  const std::string fault = CheckRoad(state, road, feed_turn);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  road.counter.Reset();
  const std::function<void()> frame = feed_turn;
  for (auto _ : state) {
    TimedFrame(frame);
  }
  ReportCounters(state, road, touches);
}
BENCHMARK(BM_HidPointRoad)
    ->ArgNames({"touches", "shipped"})
    ->ArgsProduct({{1, 2, 10, 20, 40}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
