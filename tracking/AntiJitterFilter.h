// Keeps a touch that is meant to stand still from wandering.
//
// Every point record the screen is about to emit passes Process first. Per touch the
// filter keeps an anchor box; while the touch is judged still the point is moved
// onto the anchor, while it is judged moving the point passes and the anchor follows.
// The judgement uses how far the touch has left its anchor, its average speed over a
// time window and how well its new box still covers the anchor box.
//
// Per touch state (AntiJitterFilter::TouchState):
//
//   state \ point  | left the anchor by  | fast          | slow                | otherwise
//                  | distance_to_move    | (>= move)     | (<= immove, both)   |
//   ---------------+---------------------+---------------+---------------------+------------------
//   kJustDown      | kMoving, pass       | hold; kStill once wait_time_of_init has passed since down
//   kMoving        | kMoving, pass       | pass          | kStill, hold        | cover test
//   kStill         | kMoving, pass       | kMoving, pass | centres inside each other's box at the
//                  |                     |               | start ratio: hold once interval_of_immove
//                  |                     |               | has passed, else cover test; else kMoving, pass
//
// Only the screen's processing thread uses the filter; it has no lock.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "records/TouchEventRecords.h"
#include "platform/Clock.h"

// The 'anti_jitter' settings as the screen hands them over: speeds in device units
// per 100 ms, interval_of_speed in units of 100 ms, distance_to_move in device units,
// wait_time_of_init and interval_of_immove in milliseconds.
struct AntiJitterSettings {
  bool use = false;
  int32_t wait_time_of_init = 2100;
  double interval_of_speed = 100.0;
  double interval_of_immove = 300.0;
  double speed_of_move = 0.01;
  double speed_of_immove = 0.02;
  double distance_to_move = 5.0;
  double cover_ratio_to_start_moving = 1.0;
  double cover_ratio_to_keep_moving = 0.5;
};

class AntiJitterFilter {
 public:
  enum class TouchState : int32_t { kJustDown = 0, kMoving = 1, kStill = 2 };

  // `clock` gives the down and still times; it must outlive the filter.
  explicit AntiJitterFilter(platform::Clock& clock) : clock_(clock) {}

  void AssignSettings(const AntiJitterSettings& settings) { settings_ = settings; }
  const AntiJitterSettings& Settings() const { return settings_; }

  // The frame interval the screen measured, in units of 100 ms; set at every frame
  // begin.
  void SetFrameTime(float hundreds_of_ms) { frame_time_ = hundreds_of_ms; }

  // One record with its event kind (0 down, 1 move, 2 up; other kinds pass
  // untouched). May rewrite point.x and point.y. Does nothing while `use` is off.
  void Process(FramePoint& point, int32_t kind);

  // The state of a touch, for diagnostics and tests; false when the id has none.
  bool StateOf(int32_t id, TouchState* state) const;

  static const char* ToString(TouchState state);

 private:
  struct Box {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
  };
  struct Track {
    Box anchor;
    TouchState state = TouchState::kJustDown;
    uint32_t down_time = 0;
    uint32_t still_time = 0;
    float last_x = 0;
    float last_y = 0;
    float sum_dx = 0;
    float sum_dy = 0;
    float sum_time = 0;
    float average_x = 0;
    float average_y = 0;
  };
  enum class Verdict { kPass, kHold };

  void UpdateSpeed(Track& track, const FramePoint& point) const;
  Verdict Judge(Track& track, const Box& box, uint32_t now) const;
  Verdict CoverTest(const Box& anchor, const Box& box) const;

  platform::Clock& clock_;
  AntiJitterSettings settings_;
  float frame_time_ = 0;
  std::unordered_map<int32_t, Track> tracks_;
};
