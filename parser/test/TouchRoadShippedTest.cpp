// The touch road with the configuration the suite ships (the built-in text and its
// section for the simulated frame), a frame unplugged in the middle of a drag, and
// two fingers on the HID point path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "device/test/FakeDeviceSet.h"
#include "foundation/ErrorLogImpl.h"
#include "parser/DiscRuns.h"
#include "parser/TCvScreen.h"
#include "parser/test/TouchRoad.h"
#include "platform/BulkChannel.h"
#include "platform/DeviceBackends.h"
#include "platform/DeviceWatcher.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"
#include "records/ParserConfigLoader.h"
#include "records/TouchEventRecords.h"

namespace touchroad {
namespace parser_touch_road_shipped_test {
namespace {

bool IsPointKind(int32_t kind) { return kind == kTouchDown || kind == kTouchMove || kind == kTouchUp; }

// Frame begins number the delivered frames one after the other.
::testing::AssertionResult CheckFrameNumbersRiseByOne(const std::vector<RoadEvent>& events) {
  bool first = true;
  int32_t last = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != kFrameBegin) continue;
    if (!first && events[i].id != static_cast<int32_t>(static_cast<uint32_t>(last) + 1u))
      return ::testing::AssertionFailure()
             << "event " << i << ": frame " << events[i].id << " follows frame " << last;
    first = false;
    last = events[i].id;
  }
  return ::testing::AssertionSuccess();
}

// Ids 0..127 and positions 0..32767.
::testing::AssertionResult CheckIdsAndRanges(const std::vector<RoadEvent>& events) {
  for (size_t i = 0; i < events.size(); ++i) {
    const RoadEvent& e = events[i];
    if (!IsPointKind(e.kind)) continue;
    if (e.id < 0 || e.id > 127)
      return ::testing::AssertionFailure() << "event " << i << ": id " << e.id;
    if (e.x > 32767 || e.y > 32767)
      return ::testing::AssertionFailure()
             << "event " << i << ": id " << e.id << " at " << e.x << "," << e.y;
  }
  return ::testing::AssertionSuccess();
}

// Every id touches once: its first event is its down, its last its up, moves between.
::testing::AssertionResult CheckOneTouchPerId(const std::map<int32_t, std::vector<RoadEvent>>& by_id) {
  for (const auto& [id, list] : by_id) {
    if (list.front().kind != kTouchDown || list.back().kind != kTouchUp)
      return ::testing::AssertionFailure() << "id " << id << ": " << KindsText(list);
    for (size_t i = 1; i + 1 < list.size(); ++i)
      if (list[i].kind != kTouchMove)
        return ::testing::AssertionFailure() << "id " << id << ": " << KindsText(list);
  }
  return ::testing::AssertionSuccess();
}

// ---- Shipped configuration ----

struct ShippedScene {
  const char* scene;  // built-in scene name
  size_t touches;     // fingers in it, each down once
};

class ShippedSceneTest : public ::testing::TestWithParam<ShippedScene> {};

TEST_P(ShippedSceneTest, EveryTouchIsOneBracketedSequenceInRange) {
  const ShippedScene& c = GetParam();
  TouchRoad road(RoadConfig::kShipped);
  const RoadRun run = road.Run(c.scene, simframe::Model::kBulk);
  ASSERT_TRUE(run.opened);
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(CheckBracketed(run.events));
  EXPECT_TRUE(CheckFrameNumbersRiseByOne(run.events));
  EXPECT_TRUE(CheckIdsAndRanges(run.events));
  const auto by_id = run.ById();
  EXPECT_EQ(by_id.size(), c.touches);
  EXPECT_TRUE(CheckOneTouchPerId(by_id));
}

INSTANTIATE_TEST_SUITE_P(BuiltInScenes, ShippedSceneTest,
                         ::testing::Values(ShippedScene{"tap", 1}, ShippedScene{"drag", 1},
                                           ShippedScene{"pinch", 2}, ShippedScene{"ten", 10}),
                         [](const auto& info) { return std::string(info.param.scene); });

// A touch held for half a second is reported where it is, within half an LED spacing
// and one image pixel on each axis, from its down to its up.
TEST(ShippedConfiguration, HeldTouchStaysWithinTheBound) {
  struct Spot {
    double x, y;
  };
  for (const Spot spot : {Spot{499.5, 280.8}, Spot{123.4, 456.7}, Spot{871.9, 97.3}}) {
    SCOPED_TRACE(std::to_string(spot.x) + "," + std::to_string(spot.y));
    TouchRoad road(RoadConfig::kShipped);
    std::ostringstream scene;
    scene << "0 down 0 " << spot.x << " " << spot.y << "\n500 up 0\n700 end\n";
    const RoadRun run = road.Run(scene.str(), simframe::Model::kBulk);
    ASSERT_TRUE(run.finished);
    const auto by_id = run.ById();
    ASSERT_EQ(by_id.size(), 1u);
    EXPECT_TRUE(CheckOneTouchPerId(by_id));
    const double bound = run.s / 2 + run.p;
    for (const RoadEvent& e : by_id.begin()->second) {
      EXPECT_NEAR(run.XMm(e), spot.x, bound) << KindsText({e});
      EXPECT_NEAR(run.YMm(e), spot.y, bound) << KindsText({e});
    }
  }
}

// ---- A frame unplugged during a drag ----

// A screen opened as the touch engine opens one, its configuration read from the
// road's folder, recording what it emits. The owner releases it before destruction;
// the destructor releases it too (a second release finds nothing left), so that a test
// ended early by a failed assertion still stops the frame's readers while this object
// is whole.
class OwnedScreen : public CTCvScreen {
 public:
  explicit OwnedScreen(const std::string& folder) {
    SetOutputCallback(&OwnedScreen::OnEvent, this);
    SetConfigLoader(touchroad::FolderConfigLoader(folder));
  }
  ~OwnedScreen() override {
    ReleaseParser();
    SetOutputCallback(nullptr, nullptr);
  }

  // Called on the HID side's thread once the screen has applied a description of the
  // frame and knows its geometry (set before the device is opened).
  void SetOnDescribed(std::function<void()> call) { on_described_ = std::move(call); }
  void OnHardwareProperties(const DeviceProperties& properties) override {
    CTCvScreen::OnHardwareProperties(properties);
    if (on_described_ && IsGeometryReady()) on_described_();
  }

  std::vector<RoadEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until every id that went down is up again and its frame has ended.
  bool WaitAllReleased(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] {
      std::set<int32_t> down;
      for (const RoadEvent& e : events_) {
        if (e.kind == kTouchDown) down.insert(e.id);
        if (e.kind == kTouchUp) down.erase(e.id);
      }
      return !events_.empty() && down.empty() && events_.back().kind == kFrameEnd;
    });
  }

 private:
  static void OnEvent(const TouchPointData* event, void* context) {
    auto* self = static_cast<OwnedScreen*>(context);
    {
      std::lock_guard lock(self->mutex_);
      self->events_.push_back({event->kind, event->id, event->x, event->y, 0});
    }
    self->changed_.notify_all();
  }

  std::function<void()> on_described_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RoadEvent> events_;
};

// Arrivals and removals of the interface a screen opens, as the engine's watcher
// sees them: model A's bulk-only device, model B's HID command collection.
class FrameEvents {
 public:
  explicit FrameEvents(const simframe::SimFrameIdentity& identity) {
    const bool bulk = identity.model == simframe::Model::kBulk;
    const std::wstring path = bulk ? identity.bulk : identity.hid_command;
    watcher_ = platform::WatcherBackend();
    id_ = watcher_->Subscribe(
        bulk ? platform::DeviceInterfaceClass::kBulkDevice : platform::DeviceInterfaceClass::kHid,
        [this, path](const platform::DeviceEvent& event) {
          if (event.path != path) return;
          {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
          }
          changed_.notify_all();
        },
        nullptr);
  }
  ~FrameEvents() {
    watcher_->Unsubscribe(id_);
    watcher_->Stop();
  }
  bool Subscribed() const { return id_ != 0; }
  // The next event, waiting up to `limit`; false when none came.
  bool Next(platform::DeviceEvent* out, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return !events_.empty(); })) return false;
    *out = events_.front();
    events_.pop_front();
    return true;
  }

 private:
  std::shared_ptr<platform::DeviceWatcher> watcher_;
  uint64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::DeviceEvent> events_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two fingers 60 mm apart drag at 100 mm/s; the frame goes away under them, they lift
// while it is away, and two fingers touch again once it is back. The quiet stretches
// are long: model A's light scaling holds back its first 230 or so frames, and in
// stepped pacing model B's frame would run ahead of its screen while the screen's HID
// side takes its real-time pauses before the description is applied, dropping the
// points of that stretch (up to 2.4 s of scene time seen, and more on a starved
// machine), so model B's frame is held until the description is applied, at each
// opening.
constexpr char kUnplugScene[] =
    "warmup 600\n"
    "0 down 0 200 200\n0 down 1 260 260\n"
    "400 move 0 240 200\n400 move 1 300 260\n"
    "400 unplug\n500 up 0\n500 up 1\n600 plug\n"
    "8000 down 0 500 300\n8000 down 1 560 360\n8300 up 0\n8300 up 1\n8500 end\n";

enum class OnArrival { kFreshScreen, kSameScreen };

class UnplugTest
    : public ::testing::TestWithParam<std::tuple<simframe::Model, RoadConfig, OnArrival>> {};

// The owner does what the touch engine does: it releases the screen on the removal of
// its frame and opens a fresh screen on the arrival; an owner that keeps its screen
// and opens it again gets the same.
TEST_P(UnplugTest, EveryTouchGoesUpOnceAndAfterTheReplugIdsStartAtZero) {
  const auto [model, config, on_arrival] = GetParam();
  TouchRoad road(config);
  ErrorLogImpl::Instance().StartLog(road.ProgramFolder().string(), "road.log");
  struct StopLogAtEnd {
    ~StopLogAtEnd() { ErrorLogImpl::Instance().StopLog(); }
  } stop_log;

  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene(kUnplugScene, &scene, &error)) << error;
  scene.model = model;
  platform::FakeClock clock;
  simframe::SimFrameOptions options;
  options.pacing = simframe::Pacing::kStepped;
  options.clock = &clock;
  const bool hold_until_described = model == simframe::Model::kHid;
  options.held = hold_until_described;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  const auto held_until_described = [&](OwnedScreen& owned) {
    if (hold_until_described) owned.SetOnDescribed([&frame] { frame->Release(); });
  };
  platform::ScopedClockOverride clock_override(clock);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  FrameEvents watched(frame->Identity());
  const std::wstring path =
      model == simframe::Model::kBulk ? frame->Identity().bulk : frame->Identity().hid_command;
  ASSERT_TRUE(watched.Subscribed());
  const std::string folder = road.ProgramFolder().string();
  constexpr auto kLimit = std::chrono::seconds(20);

  // The first screen plays the drag until the frame goes.
  std::vector<RoadEvent> first;
  auto screen = std::make_unique<OwnedScreen>(folder);
  held_until_described(*screen);
  {
    ASSERT_EQ(screen->OpenDevice(path), 0);
    screen->ReadProperties();
    platform::DeviceEvent event;
    ASSERT_TRUE(watched.Next(&event, kLimit));
    EXPECT_EQ(event.kind, platform::DeviceEventKind::kRemoval);
    // The screen lets go of the touches by itself, before its owner acts.
    ASSERT_TRUE(screen->WaitAllReleased(kLimit));
    const size_t released = screen->Events().size();
    screen->ReleaseParser();
    first = screen->Events();
    EXPECT_EQ(first.size(), released) << "after the release: "
                                      << KindsText({first.begin() + static_cast<long>(
                                                        std::min(released, first.size())),
                                                    first.end()});
  }
  if (on_arrival == OnArrival::kFreshScreen) screen.reset();
  EXPECT_TRUE(CheckBracketed(first));
  EXPECT_TRUE(CheckFrameNumbersRiseByOne(first));
  const auto first_ids = RoadRun{.events = first}.ById();
  EXPECT_EQ(first_ids.size(), 2u);
  EXPECT_TRUE(CheckOneTouchPerId(first_ids));
  // Nothing follows the ups but the end of their frame.
  const auto last_up = std::find_if(first.rbegin(), first.rend(),
                                    [](const RoadEvent& e) { return e.kind == kTouchUp; });
  ASSERT_NE(last_up, first.rend());
  EXPECT_EQ(KindsText({last_up.base(), first.end()}), "end");

  // Time runs on while the frame is away; its arrival gets a fresh screen.
  platform::DeviceEvent arrival;
  for (int frames = 0; frames < 1000 && !frame->IsPlugged(); ++frames) frame->AdvanceFrames(1);
  ASSERT_TRUE(watched.Next(&arrival, kLimit));
  EXPECT_EQ(arrival.kind, platform::DeviceEventKind::kArrival);
  std::vector<RoadEvent> second;
  {
    if (!screen) screen = std::make_unique<OwnedScreen>(folder);
    if (hold_until_described) frame->Hold();
    held_until_described(*screen);
    ASSERT_EQ(screen->OpenDevice(arrival.path), 0);
    screen->ReadProperties();
    EXPECT_TRUE(frame->WaitFinished(60000));
    screen->ReleaseParser();
    const std::vector<RoadEvent> all = screen->Events();
    const size_t before = on_arrival == OnArrival::kSameScreen ? first.size() : 0;
    ASSERT_GE(all.size(), before);
    second.assign(all.begin() + static_cast<long>(before), all.end());
    screen.reset();
  }
  EXPECT_TRUE(CheckBracketed(second));
  const auto second_ids = RoadRun{.events = second}.ById();
  ASSERT_EQ(second_ids.size(), 2u);
  EXPECT_EQ(second_ids.begin()->first, 0);
  EXPECT_EQ(second_ids.rbegin()->first, 1);
  EXPECT_TRUE(CheckOneTouchPerId(second_ids));

  // The screen logs the going before the ups leave it.
  ErrorLogImpl::Instance().StopLog();
  const std::string log = ReadFile(road.ProgramFolder() / "log" / "road.log");
  EXPECT_NE(log.find("frame removed mid-stream: 2 touches released"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndConfigurations, UnplugTest,
    ::testing::Combine(::testing::Values(simframe::Model::kBulk, simframe::Model::kHid),
                       ::testing::Values(RoadConfig::kPlain, RoadConfig::kShipped),
                       ::testing::Values(OnArrival::kFreshScreen, OnArrival::kSameScreen)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == simframe::Model::kBulk ? "Bulk" : "HidPoints") +
             (std::get<1>(info.param) == RoadConfig::kPlain ? "Plain" : "Shipped") +
             (std::get<2>(info.param) == OnArrival::kFreshScreen ? "FreshScreen" : "SameScreen");
    });

// The release itself, on a screen fed frames directly: only "device not connected"
// releases; the frames still queued after it are dropped until a read succeeds.
TEST(FrameGone, OnlyTheRemovalReleasesAndStaleFramesAreDroppedUntilAReadSucceeds) {
  ParserSettings settings;
  settings.ratio_to_led_count = 6;
  settings.optimize_edge_reflection = false;
  // Declared before the screen: its release at destruction still reports.
  std::vector<std::pair<int, int32_t>> events;  // kind, id
  CCvScreen screen;
  ASSERT_TRUE(parser::ConfigureTestFrame(screen, settings, 3, 60, 40, 8, "FRAME01"));
  screen.SetConfiguredFrameRate(100);
  screen.SetPointSink([&](const FramePoint& point, int kind) {
    events.push_back({kind, point.id});
    screen.PointSink(point, kind);
  });
  const std::vector<AxisScanBlock> touched = parser::DiscsToBlocks(screen, {{150.3, 100.6, 9}});
  const auto feed = [&] { screen.ProcessAxisValues(touched.data(), static_cast<int>(touched.size())); };

  feed();
  feed();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].first, kTouchDown);
  // Other read failures are not a removal.
  for (int error : {platform::kBulkErrorOperationAborted, platform::kBulkErrorGenFailure,
                    platform::kBulkErrorLinkDead}) {
    screen.OnBulkReadResult(false, nullptr, 0, error);
    EXPECT_FALSE(screen.FrameGone()) << error;
  }
  feed();
  EXPECT_EQ(events.size(), 2u);  // a move

  screen.OnBulkReadResult(false, nullptr, 0, platform::kBulkErrorDeviceNotConnected);
  EXPECT_TRUE(screen.FrameGone());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], std::make_pair(static_cast<int>(kTouchUp), events[0].second));
  screen.OnBulkReadResult(false, nullptr, 0, platform::kBulkErrorDeviceNotConnected);
  for (int i = 0; i < 3; ++i) feed();  // the frames read before it went
  EXPECT_EQ(events.size(), 3u);

  // The frame is back: its frames are touches again.
  screen.OnBulkReadResult(true, nullptr, 0, 0);
  EXPECT_FALSE(screen.FrameGone());
  feed();
  feed();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].first, kTouchDown);
}

// A frame whose points come only in HID reports has no bulk read to fail: when the
// HID side's stream ends, its touches are released the same way, once, and a report
// read again after it returns lets its frames through.
TEST(FrameGone, TheHidStreamEndingReleasesTouchesOnce) {
  FakeDeviceSet devices;
  const auto frame = devices.AddFrame();
  ParserSettings settings;
  settings.ratio_to_led_count = 6;
  settings.optimize_edge_reflection = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int32_t>> events;  // kind, id
  CCvScreen screen;
  ASSERT_EQ(screen.OpenHidSide(frame->Info().path), 0);
  ASSERT_TRUE(parser::ConfigureTestFrame(screen, settings, 3, 60, 40, 8, "FRAME01"));
  screen.SetConfiguredFrameRate(100);
  screen.SetPointSink([&](const FramePoint& point, int kind) {
    {
      std::lock_guard lock(mutex);
      events.push_back({kind, point.id});
    }
    changed.notify_all();
    screen.PointSink(point, kind);
  });
  const std::vector<AxisScanBlock> touched = parser::DiscsToBlocks(screen, {{150.3, 100.6, 9}});
  const auto feed = [&] { screen.ProcessAxisValues(touched.data(), static_cast<int>(touched.size())); };
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return events.size();
  };
  feed();
  feed();
  ASSERT_EQ(count(), 1u);

  frame->Unplug();  // the reader sees the end of the stream
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[1], std::make_pair(static_cast<int>(kTouchUp), events[0].second));
  }
  EXPECT_TRUE(screen.FrameGone());
  screen.OnBulkReadResult(false, nullptr, 0, platform::kBulkErrorDeviceNotConnected);
  feed();  // a frame read before it went
  EXPECT_EQ(count(), 2u);

  const uint8_t report[64] = {};
  screen.OnInputReport(report, sizeof report);
  EXPECT_FALSE(screen.FrameGone());
  feed();
  feed();
  EXPECT_EQ(count(), 3u);
  screen.CloseHidSide();
}

// A screen released and opened again gets the same property record from its frame:
// it is applied in full again, so the screen parses (and its new tracker is set up).
TEST(ReleasedScreen, ReopenedScreenAppliesTheSameRecordAgain) {
  ParserSettings settings;
  settings.ratio_to_led_count = 6;
  settings.optimize_edge_reflection = false;
  std::vector<int> kinds;
  CCvScreen screen;
  screen.SetConfigLoader([settings](const std::string&, ParserSettings& out, ParserScreenChoices&) {
    out = settings;
    return true;
  });
  const DeviceProperties record = parser::TestFrameProperties(3, 60, 40, 8, "FRAME01");
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    screen.SetIdentity(0x0100, 0x3000, 0x0100);  // what each open reads from the frame
    screen.InitParser();
    screen.OnHardwareProperties(record);
    screen.SetConfiguredFrameRate(100);
    ASSERT_TRUE(screen.IsGeometryReady());
    screen.SetPointSink([&](const FramePoint& point, int kind) {
      kinds.push_back(kind);
      screen.PointSink(point, kind);
    });
    const std::vector<AxisScanBlock> touched = parser::DiscsToBlocks(screen, {{150.3, 100.6, 9}});
    for (int i = 0; i < 2; ++i) screen.ProcessAxisValues(touched.data(), static_cast<int>(touched.size()));
    screen.ReleaseParser();
    EXPECT_FALSE(screen.IsGeometryReady());
    EXPECT_EQ(kinds, (std::vector<int>{kTouchDown, kTouchUp}));
    kinds.clear();
  }
}

// ---- HID point path ----

// Two fingers 60 mm apart on both axes drag together: the frame computes the points,
// the screen tracks them under two ids that never swap.
TEST(HidPointPath, TwoFingersKeepTheirIds) {
  constexpr char kScene[] =
      "warmup 600\n"  // room for the description (see the unplug scene)
      "0 down 0 300 200\n0 down 1 360 260\n"
      "500 move 0 400 200\n500 move 1 460 260\n"
      "600 up 0\n600 up 1\n800 end\n";
  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene(kScene, &scene, &error)) << error;
  TouchRoad road;
  const RoadRun run = road.Run(kScene, simframe::Model::kHid);
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(CheckBracketed(run.events));
  const auto by_id = run.ById();
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_TRUE(CheckOneTouchPerId(by_id));
  size_t most_down = 0;
  std::set<int32_t> down;
  for (const RoadEvent& e : run.events) {
    if (e.kind == kTouchDown) down.insert(e.id);
    if (e.kind == kTouchUp) down.erase(e.id);
    most_down = std::max(most_down, down.size());
  }
  EXPECT_EQ(most_down, 2u);
  // Each id follows the finger it went down on.
  std::vector<simframe::ActiveTouch> touches;
  for (const auto& [id, list] : by_id) {
    int finger = -1;
    for (const RoadEvent& e : list) {
      simframe::TouchesAt(scene, static_cast<double>(e.frame) * run.period_ms, &touches);
      if (touches.size() != 2) continue;  // the up comes in the frame after the lift
      double d[2];
      for (int k = 0; k < 2; ++k)
        d[k] = std::hypot(run.XMm(e) - touches[k].x_mm, run.YMm(e) - touches[k].y_mm);
      const int nearest = d[0] < d[1] ? 0 : 1;
      if (finger < 0) finger = nearest;
      EXPECT_EQ(nearest, finger) << "id " << id << ": " << KindsText({e}) << " in frame " << e.frame;
      EXPECT_LE(d[finger], run.s / 2 + run.p) << "id " << id << ": " << KindsText({e});
    }
  }
}

}  // namespace
}  // namespace parser_touch_road_shipped_test
}  // namespace touchroad
