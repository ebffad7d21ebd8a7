// The whole road of a gesture: the simulated frame plays the built-in scene "gestures"
// into an in-process console server (screen factory, frame parser screen, point handler,
// the real server object with its recogniser and window server), whose "default" and
// "global" translators record what they are given. Each frame is handled at its own
// frame time and the gesture queue runs after it, so the played gestures do not depend
// on how busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "device/test/ScopedEnv.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GesturePoint.h"
#include "gestures/input/MousePosEngine.h"
#include "gestures/input/SendInputExecutor.h"
#include "gestures/server/KVServerImpl.h"
#include "gestures/translator/SysTranslatorFactory.h"
#include "gestures/test/ServerTestSupport.h"
#include "helper/ConsoleServer.h"
#include "gestures/digitizer/ParserOpenedScreen.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "parser/TCvScreen.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/InputSender.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace helper_gesture_road_test {
namespace {

using namespace JY_KV_Service;
using device_test::ScopedEnv;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The frame parser screen, stamping each frame it processes with that frame's time on
// the simulated frame: the bulk data thread records every frame right after reading it
// (stepped pacing makes a frame per read, so it is the newest made); the processing
// thread finds it again by its content and sets the screen's running time stamp, which
// the frame's begin event carries (in ms, plus the frame's own interval).
class FrameTimedScreen : public CTCvScreen {
 public:
  FrameTimedScreen(std::shared_ptr<simframe::SimFrame> frame, double period_ms)
      : frame_(std::move(frame)), period_ms_(period_ms) {}

  void RecordRawData(const uint8_t* data, int length) override {
    if (length > 4 && Le32(data) == simframe::kKindMeasurement) {
      std::lock_guard lock(mutex_);
      recorded_.push_back({Fnv1a(data + 4, static_cast<size_t>(length - 4)),
                           static_cast<int64_t>(frame_->FramesMade()) - 1});
    }
    CTCvScreen::RecordRawData(data, length);
  }
  void OnBulkFrame(const uint8_t* data, int length) override {
    if (length >= 12 && Le32(data) == simframe::kKindMeasurement) {
      const uint64_t hash = Fnv1a(data + 4, static_cast<size_t>(length - 4));
      std::lock_guard lock(mutex_);
      const auto found = std::find_if(recorded_.begin(), recorded_.end(),
                                      [&](const Recorded& r) { return r.hash == hash; });
      if (found != recorded_.end()) {
        SetRunningTimeStamp(static_cast<int32_t>(std::llround(static_cast<double>(found->index) * period_ms_)));
        recorded_.erase(recorded_.begin(), found + 1);
      }
    }
    CTCvScreen::OnBulkFrame(data, length);
  }

 private:
  struct Recorded {
    uint64_t hash;
    int64_t index;
  };
  const std::shared_ptr<simframe::SimFrame> frame_;
  const double period_ms_;
  std::mutex mutex_;
  std::vector<Recorded> recorded_;
};

// The real server object, its recogniser on a clock of its own: at each frame begin
// that clock is set to the frame's time (its time stamp) and the queue plays what is
// due before the frame; after the frame's end the queue runs again.
class FrameTimedServer final : public IKVServer {
 public:
  FrameTimedServer(HelperSettings& settings, TranslatorFactory& factory, InputExecutorControl& executor)
      : inner_(settings, Options(factory, executor, clock_)) {}

  KVServerImpl& Inner() { return inner_; }
  platform::FakeClock& Clock() { return clock_; }
  // Plays everything still held back (after the last frame).
  void Flush() {
    std::lock_guard lock(mutex_);
    clock_.Advance(5000);
    if (inner_.Action() != nullptr) inner_.Action()->RunDue();
  }
  int FrameEnds() const { return frame_ends_.load(); }

  uint8_t OnPoint(const PointItem& item) override {
    std::lock_guard lock(mutex_);
    if (item.kind == kPointFrameBegin) {
      const uint32_t stamp = static_cast<uint32_t>(item.x);
      if (!first_stamp_) first_stamp_ = stamp;
      clock_.Set(kStart + (stamp - *first_stamp_));
      if (inner_.Action() != nullptr) inner_.Action()->RunDue();
    }
    const uint8_t result = inner_.OnPoint(item);
    if (item.kind == kPointFrameEnd) {
      if (inner_.Action() != nullptr) inner_.Action()->RunDue();
      ++frame_ends_;
    }
    return result;
  }

  HelperSettings& Settings() override { return inner_.Settings(); }
  int InitKVServer(const std::string& a, const std::string& b) override { return inner_.InitKVServer(a, b); }
  void GetOptionBlock(OptionBlock& block) override { inner_.GetOptionBlock(block); }
  bool SetOptionBlock(const OptionBlock& block) override { return inner_.SetOptionBlock(block); }
  void SetApplicationCallback(ApplicationFn f, void* c) override { inner_.SetApplicationCallback(f, c); }
  void SetUiCommandCallback(UiCommandFn f, void* c) override { inner_.SetUiCommandCallback(f, c); }
  void SetGestureObserver(GestureObserverFn f, void* c) override { inner_.SetGestureObserver(f, c); }
  void ReplyToUi(int s, int32_t code, const std::vector<ExternalValue>& v) override { inner_.ReplyToUi(s, code, v); }
  void NotifyUi(int32_t code, const std::vector<ExternalValue>& v) override { inner_.NotifyUi(code, v); }
  void OnScreenInfo(ScreenInfo& info) override { inner_.OnScreenInfo(info); }
  void UseCompositePhysicalSize(int& w, int& h) override { inner_.UseCompositePhysicalSize(w, h); }
  void SetDisplayMode(int mode, int primary) override { inner_.SetDisplayMode(mode, primary); }
  bool SaveCompositeScreen(const device::CompositeScreen& r) override { return inner_.SaveCompositeScreen(r); }
  bool SavePhysicalScreen(const device::PhysicalScreenConfig& r) override { return inner_.SavePhysicalScreen(r); }
  bool GetCalibrationExpectedPoints(int32_t (&p)[8]) override { return inner_.GetCalibrationExpectedPoints(p); }
  bool IsDeviceScaled(const std::wstring& s) override { return inner_.IsDeviceScaled(s); }
  void SetDeviceScaled(const std::wstring& s) override { inner_.SetDeviceScaled(s); }
  void ClearScreenInfos() override { inner_.ClearScreenInfos(); }
  std::string GetAppAtPoint(int32_t x, int32_t y) override { return inner_.GetAppAtPoint(x, y); }
  void SetNativeTouchUnavailable(bool u) override { inner_.SetNativeTouchUnavailable(u); }
  void SetGlobalGestureEnabled(bool e) override { inner_.SetGlobalGestureEnabled(e); }
  bool TouchEnabled() const override { return inner_.TouchEnabled(); }
  void SetTouchEnabled(bool e) override { inner_.SetTouchEnabled(e); }
  bool MouseKeyEnabled() const override { return inner_.MouseKeyEnabled(); }
  void SetMouseKeyEnabled(bool e) override { inner_.SetMouseKeyEnabled(e); }
  DigitizerOptionSet DigitizerOptionsFor(const std::string& a) override { return inner_.DigitizerOptionsFor(a); }
  void ReleaseHeldInputs() override { inner_.ReleaseHeldInputs(); }
  void Shutdown() override { inner_.Shutdown(); }

 private:
  static constexpr uint32_t kStart = 100000;
  static KVServerImpl::Options Options(TranslatorFactory& factory, InputExecutorControl& executor,
                                       platform::FakeClock& clock) {
    KVServerImpl::Options options;
    options.factory = &factory;
    options.executor = &executor;
    options.clock = &clock;
    options.driver = TouchAction::Driver::kManual;
    return options;
  }

  platform::FakeClock clock_{kStart};  // before the server, which reads it
  std::mutex mutex_;
  std::optional<uint32_t> first_stamp_;
  std::atomic<int> frame_ends_{0};
  KVServerImpl inner_;
};

template <typename F>
bool WaitFor(F done, std::chrono::seconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

// The codes as text, one space apart.
std::string Text(const std::vector<int>& codes) {
  std::string text;
  for (int c : codes) text += (text.empty() ? "" : " ") + std::to_string(c);
  return text;
}

// The touch sequences of a run: the codes from each primary down (86) to its touch end (90).
std::vector<std::string> Sequences(const std::vector<int>& codes) {
  std::vector<std::string> sequences;
  std::vector<int> current;
  for (int c : codes) {
    current.push_back(c);
    if (c == kGestureTouchEnd) {
      sequences.push_back(Text(current));
      current.clear();
    }
  }
  if (!current.empty()) sequences.push_back(Text(current) + " (unfinished)");
  return sequences;
}

// Plays a built-in scene (after a second of warm-up) through a console server whose
// server object is a FrameTimedServer with `factory` and `executor`, the settings file
// holding `settings`; `collect` runs once every frame was handled and the held-back
// gestures were played, before the server stops.
void RunScene(const std::string& scene_name, const std::string& settings, TranslatorFactory& factory,
              InputExecutorControl& executor, const std::function<void(KVServerImpl&)>& collect) {
  helpertest::TempFolder home;
  // The shipped default configuration in the program folder, settings with a server.
  std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/service.jyx", home / "service.jyx");
  helpertest::WriteText(home / "kvsvrset.xml", settings);
  ScopedEnv home_env("KAVREL_HOME", home.path());
  ScopedEnv data_env("KAVREL_DATA_DIR", home.path());

  simframe::Scene scene;
  std::string error;
  EXPECT_TRUE(simframe::ParseScene("warmup 1000\n" + simframe::BuiltInSceneText(scene_name), &scene, &error))
      << error;
  platform::FakeClock frame_clock;
  simframe::SimFrameOptions frame_options;
  frame_options.pacing = simframe::Pacing::kStepped;
  frame_options.clock = &frame_clock;
  frame_options.held = true;  // released once the engine is open
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), frame_options);
  platform::ScopedClockOverride clock_override(frame_clock);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  GetBulkDeviceRegistry().Start();
  EXPECT_TRUE(GetBulkDeviceRegistry().WaitUntilSettled(20000));

  FrameTimedServer* kv = nullptr;
  {
    auto owned_server = std::make_unique<ConsoleServer>([&](HelperSettings& settings) {
      auto made = std::make_unique<FrameTimedServer>(settings, factory, executor);
      kv = made.get();
      return made;
    });  // on the heap: new to ThreadSanitizer
    ConsoleServer& server = *owned_server;
    server.SetSendSinkForTesting([](const uint8_t*, size_t) {});
    const double period_ms = 1000.0 / frame->GetScene().rate_fps;
    server.SetScreenFactoryForTesting(std::make_unique<ScreenFactory>([frame, period_ms] {
      return std::make_unique<ParserOpenedScreen>(std::make_unique<FrameTimedScreen>(frame, period_ms));
    }));
    EXPECT_EQ(0, server.InitFromCfg(home / "service.jyx", home / "kvsvrset.xml"));
    if (server.OpenDevices()) {
      frame->Release();
      EXPECT_TRUE(frame->WaitFinished(120000));
      // The engine has handled every frame once no frame end came for a while.
      int seen = -1;
      WaitFor(
          [&] {
            const int now = kv->FrameEnds();
            const bool quiet = now == seen;
            seen = now;
            return quiet && now > 0;
          },
          std::chrono::seconds(60), std::chrono::milliseconds(500));
      kv->Flush();
      collect(kv->Inner());
    } else {
      ADD_FAILURE() << "no frame opened";
    }
    server.Stop();
  }
  GetBulkDeviceRegistry().Stop();
}

// What the default and the global translator were given in one run of the scene.
struct SceneRun {
  std::vector<std::string> default_sequences;
  std::vector<int> global_codes;
};

SceneRun RunGesturesScene() {
  SceneRun run;
  servertest::RecordingFactory factory;
  servertest::RecordingExecutor executor;
  RunScene("gestures", "<c><gesture_tolerance/><server/><ui_config/></c>", factory, executor,
           [&](KVServerImpl& kv) {
             const auto def_translator = kv.WindowServer().FindTranslatorByName("default");
             const auto global_translator = kv.WindowServer().FindTranslatorByName("global");
             if (!def_translator || !global_translator) {
               ADD_FAILURE() << "no translators";
               return;
             }
             run.default_sequences = Sequences(servertest::Rec(def_translator).Codes());
             run.global_codes = servertest::Rec(global_translator).Codes();
           });
  return run;
}

// (*, +: runs of the bracketed codes, any order.)
constexpr const char* kExpected[] = {
    R"(86 0 1( (87|6))+ 89 7 8 90)",                                            // tap
    R"(86 0 1( (87|6))+ 89 7 90)",                                              // double tap, first
    R"(86 0 85 1( (87|6))+ 89 7 9 90)",                                         // double tap, second
    R"(86 0 1( (87|6))+ 89 7 90)",                                              // hold: no click
    R"(86 0 1( (87|6))* 7 25( 87)* 26 32( (87|34))+ 88 35 64( (87|6))* 89 90)",  // pinch
    R"(86 0 1( (87|6))* 7 25( 87)* 26 36( (87|37))+ 88 39 64( (87|6))* 89 90)",  // rotate
    R"(86 0( (87|6))* 64 65( (87|70|78))+ 88 71( 87)* 64( (87|6))* 89 90)",      // swipe
};
constexpr size_t kRotate = 5;

size_t Count(const std::string& sequence, const std::string& code) {
  const std::string padded = " " + sequence + " ";
  size_t n = 0;
  for (size_t at = padded.find(" " + code + " "); at != std::string::npos; at = padded.find(" " + code + " ", at + 1)) {
    ++n;
  }
  return n;
}

TEST(GestureRoadTest, TheGesturesSceneComesOutOfTheEngineAsPlayed) {
  const SceneRun run = RunGesturesScene();
  std::string all;
  for (const std::string& s : run.default_sequences) all += "  " + s + "\n";
  ASSERT_EQ(std::size(kExpected), run.default_sequences.size()) << all;
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    if (i == kRotate) {
      // The two fingers go down and the second comes up as listed; which two-finger
      // gesture the turn becomes is checked by RotationAboutAStillAnchor below.
      EXPECT_TRUE(std::regex_search(run.default_sequences[i], std::regex(R"(^86 0 1( (87|6))* 7 25( 87)* 26 )")))
          << run.default_sequences[i];
      EXPECT_TRUE(std::regex_search(run.default_sequences[i], std::regex(R"( 89 90$)"))) << run.default_sequences[i];
      continue;
    }
    EXPECT_TRUE(std::regex_match(run.default_sequences[i], std::regex(kExpected[i])))
        << i << ": " << run.default_sequences[i];
  }
  EXPECT_EQ(0u, Count(run.default_sequences[4], "33"));  // the pinch never moves apart
  EXPECT_GE(Count(run.default_sequences[6], "78"), 2u);   // the swipe goes right twice or more
  // Global gestures are off: the global translator plays nothing.
  EXPECT_TRUE(run.global_codes.empty());
}

// The rotation of the scene (a finger turning a quarter circle of 2400 units about a
// still anchor on the same row). While the finger leaves the anchor's row their
// shadows on the vertical axis are one; the parser keeps the anchor still and shows
// no touch where the finger's column crosses the anchor's row, so the recogniser
// plays the turn as a rotation (36 (37)+ 39) and never as near-parallel moves (38).
TEST(GestureRoadTest, RotationAboutAStillAnchor) {
  const SceneRun run = RunGesturesScene();
  ASSERT_GT(run.default_sequences.size(), kRotate);
  EXPECT_TRUE(std::regex_match(run.default_sequences[kRotate], std::regex(kExpected[kRotate])))
      << run.default_sequences[kRotate];
  EXPECT_EQ(0u, Count(run.default_sequences[kRotate], "38"));
}

// A tap on the frame's centre, through the system translator of the engine: the default
// translator of the settings presses the left button where the touch went down and lets
// it go where it came up, and the input goes out through the process's input sender.
TEST(GestureRoadTest, TapPressesAndReleasesTheLeftButtonWhereTouched) {
  MousePosEngineFactoryImpl::ResetForTesting();
  platform::RecordingInputSender sender;
  platform::ScopedInputSenderOverride use_sender(sender);
  SendInputExecutor::Options options;
  options.start_threads = false;
  SendInputExecutor executor(options);
  SendInputTranslatorExecutor adapter(executor);
  TranslatorServices services;
  services.executor = &adapter;
  SysTranslatorFactory factory(services);
  RunScene("tap",
           "<c><gesture_tolerance/><server><translator name='default'><gesture name='singlepoint'>"
           "<operation name='down'><input type='mouse' flag='leftdown' code='' extra='first'/></operation>"
           "<operation name='up'><input type='mouse' flag='leftup' code='' extra='first'/></operation>"
           "</gesture></translator></server><ui_config/></c>",
           factory, executor, [](KVServerImpl&) {});
  executor.PlayQueued();
  MousePosEngineFactoryImpl::ResetForTesting();

  // The frame's centre is the middle of the desktop: 32768 in the absolute range.
  const std::vector<platform::InputRecord> records = sender.Records();
  ASSERT_EQ(3u, records.size());
  const uint32_t flags[] = {platform::kMouseMove | platform::kMouseAbsolute,
                            platform::kMouseLeftDown | platform::kMouseAbsolute,
                            platform::kMouseLeftUp | platform::kMouseAbsolute};
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(platform::kInputMouse, records[i].type) << i;
    EXPECT_EQ(flags[i], records[i].mi.flags) << i;
    EXPECT_NEAR(32768, records[i].mi.dx, 400) << i;
    EXPECT_NEAR(32768, records[i].mi.dy, 400) << i;
  }
  EXPECT_EQ(records[0].mi.dx, records[1].mi.dx);
  EXPECT_EQ(records[0].mi.dy, records[1].mi.dy);
}

}  // namespace
}  // namespace helper_gesture_road_test
