// Board gain adjustment of frames built from LED boards with two adjustable gains
// each: a first gain (0 to 5) for the LEDs a board emits from and a second gain (0 to
// 7) for its receivers. GainState raises the gains of boards whose beams are too dark,
// judges the effect a few frames later and steps back when it made things worse.
//
// States of each half (X, Y), one step per frame:
//   0 idle          nothing
//   1 raise first   raise first gains; a change -> wait 3, state 2; none -> state 3
//   2 check first   re-check raised first gains; another pass -> wait 3, stay; else 3
//   3 raise second  raise second gains; a change -> wait 3, state 4; none -> state 0
//   4 check second  re-check raised second gains; another pass -> wait 3, stay; else 0
// While waiting a step only counts the wait down. Every change of a gain is followed
// by 3 frames without a step, so that the frame applies it before it is judged.
//
// Used on the bulk data thread only; no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/base/RateLimitedError.h"

// One direction's boards as the frame reports them (held in reverse order of the
// report: entry 0 is the last board reported).
struct GainBoardTable {
  uint8_t board_count = 0;
  std::vector<uint8_t> first_gains;
  std::vector<uint8_t> second_gains;
  std::vector<uint8_t> led_counts;

  // Makes `count` boards, all zero.
  void Create(uint8_t count);
  void Release();
};

class GainState {
 public:
  static constexpr int kFirstGainMax = 5;
  static constexpr int kSecondGainMax = 7;
  static constexpr int kWaitFrames = 3;
  static constexpr int kNoSample = -1;

  enum State { kIdle = 0, kRaiseFirst = 1, kCheckFirst = 2, kRaiseSecond = 3, kCheckSecond = 4 };

  // Loads both halves from the tables (gains and LED counts; samples empty), stores
  // the axis offsets (axis e of LED k reaches position k + offset(e); offsets missing
  // for an axis count as 0) and starts both halves in state 1.
  void SetBoards(const GainBoardTable& x_table, int x_axes, std::span<const int32_t> x_offsets,
                 const GainBoardTable& y_table, int y_axes, std::span<const int32_t> y_offsets);
  // One frame of beam samples (LED-major: the X half's LED total x X axes, then the Y
  // half's). The reference levels are not used. True when a gain changed; the tables
  // then hold the new settings. A frame too short for a half is not used by it.
  bool Update(std::span<const uint8_t> reference, std::span<const uint8_t> samples,
              GainBoardTable& x_table, GainBoardTable& y_table);
  void Clear();

  bool IsIdle() const { return x_.state == kIdle && y_.state == kIdle; }
  int StateX() const { return x_.state; }
  int StateY() const { return y_.state; }
  int WaitX() const { return x_.wait; }
  int LedTotalX() const { return x_.led_total; }

 private:
  struct Entry {
    int gain = 0;
    int led_count = 0;
    int first_led = 0;         // the board's first LED in the direction's numbering
    std::vector<int> samples;  // led_count x axes, -1 where the beam does not exist
  };
  struct Half {
    std::vector<Entry> emitters, receivers;
    std::vector<Entry> emitter_snapshot, receiver_snapshot;
    std::vector<int32_t> offsets;
    int axes = 0;
    int led_total = 0;
    int dark = 8;
    int average_limit = 25;
    int saturation = 240;
    int state = kIdle;
    int wait = 0;
  };
  static void Load(Half& half, const GainBoardTable& table, int axes,
                   std::span<const int32_t> offsets);
  bool Step(Half& half, std::span<const uint8_t> samples, GainBoardTable& table);
  static void TakeSamples(Half& half, std::span<const uint8_t> samples);
  static bool RaiseGains(const Half& half, const std::vector<Entry>& list,
                         std::vector<uint8_t>& gains, int max);
  // True when a gain changed; `another` tells whether another pass was asked for.
  static bool RecheckGains(const Half& half, const std::vector<Entry>& list,
                           const std::vector<Entry>& snapshot, std::vector<uint8_t>& gains,
                           int max, bool* another);
  static int MiddleAverage(const Half& half, const Entry& entry);

  Half x_, y_;
  device::RateLimitedError short_frame_;
};
