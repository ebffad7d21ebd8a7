// The whole touch road under test: a simulated frame plays a scene, the platform's
// back ends carry it to a CTCvScreen opened on the frame's path, and every event the
// screen emits is recorded in order with the frame it came from.
//
// How to use it:
//
//   TouchRoad road;                       // plain configuration (see below)
//   RoadRun run = road.Run("0 down 0 300 200\n500 up 0\n600 end\n",
//                          simframe::Model::kBulk);
//   ASSERT_TRUE(run.finished);
//   EXPECT_TRUE(CheckBracketed(run.events));
//   for (const RoadEvent& e : run.EventsIn(run.FrameAt(10))) ...
//   EXPECT_NEAR(run.XMm(e), 300, run.s / 2 + run.p);
//
// A TouchRoad makes a temporary program folder holding the user configuration:
// RoadConfig::kPlain writes PlainUserConfig() as usercfg.xml, RoadConfig::kShipped
// writes nothing, so only the configuration compiled into the parser applies.
// WriteProgramFile adds or replaces files before a run (for example usercfg.xml with
// PlainUserConfig("<palm_rejector use=\"true\" palm_rest_area=\"600\" ... />"); an
// element that is present sets all its numbers, so name them all). KAVREL_HOME
// points at the folder for the object's lifetime, so written files land there too;
// the screen reads its configuration files from it through its configuration
// loader, because the process keeps the first program folder it was asked for.
//
// Run plays one scene (scene text, or a built-in scene name) on a fresh frame of the
// given model (the model line of the text is overridden), in stepped pacing on a
// fake clock, so a run takes no real waiting. It opens the screen as the programs
// do (OpenDevice on the bulk path for model A, the HID command path for model B, then
// ReadProperties), waits until the frame has played the scene and its tail, releases
// the screen and returns what came out. The frame plays 500 ms of untouched frames
// after the scene's `end` and unplugs at the end of them, so a lift at `end` is
// followed by 49 handed frames: a scene that asserts 50 quiet frames ends later than
// its last lift (last_frame tells how far the screen got).
//
// Warm-up: the frame's first data frame waits until the screen can take it (model A:
// the screen has asked for the description; model B: it has applied it), so the
// warm-up starts at a known point however busy the machine is. The device's light
// scaling then holds back model A's first 230 or so frames, so a scene needs the
// default warm-up of 300 frames (or more) before its first touch.
//
// Frames: RoadEvent::frame is the scene frame of the input frame whose processing
// emitted the event: frame 0 is the first frame at scene time 0, frame n lies at n
// periods (RoadRun::period_ms) after it, warm-up frames are negative. Events emitted
// while the screen is released carry the last frame processed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "parser/CvScreen.h"
#include "platform/Clock.h"
#include "platform/simframe/Scene.h"

namespace touchroad {

// One emitted event. kind is a TouchEventKind (kFrameBegin, kTouchDown, kTouchMove,
// kTouchUp, kFrameEnd); id the touch id, or the output frame number of a begin or
// end; x and y in output units (0..32767; a begin's x is its time stamp).
struct RoadEvent {
  int32_t kind = -1;
  int32_t id = -1;
  uint32_t x = 0;
  uint32_t y = 0;
  int64_t frame = 0;  // scene frame of the input frame (see above)
};

// What one run gave.
struct RoadRun {
  bool opened = false;    // OpenDevice returned 0
  bool finished = false;  // the frame played the whole scene and its tail
  std::vector<RoadEvent> events;
  int64_t first_frame = 0;  // scene frames the screen was handed (first and last)
  int64_t last_frame = 0;
  double period_ms = 10;
  // The frame's geometry as the screen applied it.
  double s = 0;  // LED spacing, mm
  double p = 0;  // mm per touch-image pixel
  double phys_x = 0;  // physical size, mm (output x = mm / phys_x x 32768)
  double phys_y = 0;

  // Output units to millimetres.
  double XMm(const RoadEvent& e) const { return e.x * phys_x / 32768.0; }
  double YMm(const RoadEvent& e) const { return e.y * phys_y / 32768.0; }
  // The scene frame that shows scene time `t_ms` (the first frame at or after it).
  int64_t FrameAt(double t_ms) const;
  // The events of one scene frame, and the point events (down, move, up) only.
  std::vector<RoadEvent> EventsIn(int64_t frame) const;
  std::vector<RoadEvent> PointEvents() const;
  // Point events per touch id, in order.
  std::map<int32_t, std::vector<RoadEvent>> ById() const;
};

enum class RoadConfig { kPlain, kShipped };

// Where model B's frame puts a point of `x_mm` / `y_mm` in its own output units.
uint32_t DeviceUnitsX(double x_mm);
uint32_t DeviceUnitsY(double y_mm);

// usercfg.xml for the plain configuration: smoothing, click optimisation, stylus,
// force, anti-jitter and the idle state off, no interpolation, the km tracker.
// `extra` is inserted inside the parser element after those settings.
std::string PlainUserConfig(const std::string& extra = "");

// A screen's configuration loader reading the layers from `folder` (the process keeps
// the first program folder it was asked for, so a test names its own).
CCvScreen::ConfigLoader FolderConfigLoader(const std::string& folder);

class TouchRoad {
 public:
  explicit TouchRoad(RoadConfig config = RoadConfig::kPlain);
  ~TouchRoad();
  TouchRoad(const TouchRoad&) = delete;
  TouchRoad& operator=(const TouchRoad&) = delete;

  const std::filesystem::path& ProgramFolder() const { return home_; }
  void WriteProgramFile(const std::string& name, const std::string& text);

  // Plays `scene` (text, or a built-in scene name) on a frame of `model`. A scene
  // that does not parse fails the current test and returns an empty run.
  RoadRun Run(const std::string& scene, simframe::Model model, uint32_t timeout_ms = 120000);

  // Noise of the frames of later runs: beam levels jitter by up to 2 (model A), and
  // every touch steps `sawtooth_mm` back and forth from frame to frame (both models).
  void SetNoise(bool level_jitter, double sawtooth_mm) {
    level_jitter_ = level_jitter;
    sawtooth_mm_ = sawtooth_mm;
  }
  // Where the jitter's generator starts in later runs (1 to 4294967295; 0 is taken as 1;
  // the same seed gives the same levels).
  void SetSeed(uint32_t seed) { seed_ = seed; }

 private:
  std::filesystem::path home_;
  // KAVREL_HOME names home_ for the road's lifetime, then gets its previous value back.
  std::optional<device_test::ScopedEnv> home_env_;
  platform::FakeClock clock_;
  bool level_jitter_ = false;
  double sawtooth_mm_ = 0;
  uint32_t seed_ = 1;
};

// ---- Checkers (each explains the first fault it finds) ----

// Begins and ends alternate, every point event lies between a begin and its end, and
// an end carries its begin's number.
::testing::AssertionResult CheckBracketed(const std::vector<RoadEvent>& events);
// Per id: down, then moves, then up, again for each later touch of the id; no touch
// left down at the end.
::testing::AssertionResult CheckIdSequences(const std::vector<RoadEvent>& events);
// A whole run: the screen opened, the frame played the scene and its tail, and the
// events are bracketed and in order per id (the two checks above).
::testing::AssertionResult CheckCompleteRun(const RoadRun& run);
// No event of a frame after `frame`.
::testing::AssertionResult CheckNothingAfter(const std::vector<RoadEvent>& events, int64_t frame);
// The kinds of the events of one frame, as text ("begin down(0) end"): for exact
// sequence assertions with readable failures.
std::string KindsText(const std::vector<RoadEvent>& events);

}  // namespace touchroad
