// A recogniser of its own for a test: a touch manager and its gesture queue on a fake
// clock, the queue run by hand, and a sink that records every played gesture with its
// play time.
//
// Touches are given as rows (time in ms, id, action, x, y, width, height). FeedFrame
// feeds several rows as one frame; otherwise each row is fed as one frame (frame begin, the point, frame end) at its time; the queue runs up to
// the clock before the frame (so hold-backs that end earlier end first) and again after
// it. Times are counted from kStart, the clock's reading at time 0: the clicker's empty
// memory (a click time never set) then never pairs with a touch.
//
//   RecognizerHarness h;
//   h.Feed({{0, 1, kPointDown, 16384, 16384}, {100, 1, kPointUp, 16384, 16384}});
//   h.Settle();
//   EXPECT_EQ(h.Codes(), (Codes{86, 0, 1, 89, 7, 8, 90}));
//
// The process-wide tolerance and delay table must be in their built-in state (the
// GestureStateTest fixture resets them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/base/GesturePoint.h"
#include "gestures/recognizer/TouchAction.h"
#include "gestures/recognizer/TouchManager.h"
#include "platform/Clock.h"

namespace gesturetest {

using Codes = std::vector<int16_t>;

// Short names of the point actions for rows.
inline constexpr int32_t D = JY_KV_Service::kPointDown;
inline constexpr int32_t M = JY_KV_Service::kPointMove;
inline constexpr int32_t U = JY_KV_Service::kPointUp;

inline std::vector<double> Args(std::initializer_list<double> values) { return values; }

// `codes` followed by `tail`.
inline Codes Then(Codes codes, const Codes& tail) {
  codes.insert(codes.end(), tail.begin(), tail.end());
  return codes;
}

// One touch event at a time in ms from the start; contacts are 100 x 100 unless given.
struct TouchRow {
  uint32_t t = 0;
  int16_t id = 0;
  int32_t action = JY_KV_Service::kPointDown;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 100;
  int32_t height = 100;
};

struct PlayedGesture {
  int16_t code = 0;
  std::vector<double> args;
  uint32_t at = 0;  // play time in ms from the start
  uint8_t keep = 0;
};

inline std::ostream& operator<<(std::ostream& out, const PlayedGesture& played) {
  out << "{code " << played.code << " at " << played.at << " (";
  for (size_t i = 0; i < played.args.size(); ++i) out << (i ? ", " : "") << played.args[i];
  return out << ")}";
}

class RecognizerHarness {
 public:
  static constexpr uint32_t kStart = 1000;

  // The touch area is `widthMm` x `heightMm`. By default a square of 256 mm (gesture
  // scale 128): a touch unit is then one gesture unit on both axes, so the cases give
  // their distances in touch units.
  explicit RecognizerHarness(int32_t widthMm = 256, int32_t heightMm = 256)
      : clock_(kStart),
        action_(std::make_unique<JY_KV_Service::TouchAction>(clock_, JY_KV_Service::TouchAction::Driver::kManual)),
        manager_(std::make_unique<JY_KV_Service::TouchManager>(*action_, clock_)) {
    JY_KV_Service::SetPhysicalScreenSize(widthMm, heightMm);
    manager_->SetGestureSink([this](const JY_KV_Service::GestureEvent* event) {
      PlayedGesture played;
      played.code = event->code;
      played.args.assign(event->args.begin(), event->args.begin() + static_cast<std::ptrdiff_t>(event->Count()));
      played.at = action_->StepTime() - kStart;
      played.keep = event->keep;
      played_.push_back(std::move(played));
    });
    manager_->Start();
  }
  ~RecognizerHarness() {
    // The queue goes first, then the manager.
    action_.reset();
    manager_.reset();
  }

  // Feeds the rows in order, one frame each.
  void Feed(std::initializer_list<TouchRow> rows) {
    for (const TouchRow& row : rows) FeedRow(row);
  }
  void Feed(const std::vector<TouchRow>& rows) {
    for (const TouchRow& row : rows) FeedRow(row);
  }
  void FeedRow(const TouchRow& row) {
    AdvanceTo(row.t);
    ++frame_;
    FeedPoint({frame_, frame_, 0, 0, 0, JY_KV_Service::kPointFrameBegin});
    FeedPoint({row.id, row.x, row.y, row.width, row.height, row.action});
    FeedPoint({frame_, 0, 0, 0, 0, JY_KV_Service::kPointFrameEnd});
    action_->RunDue();
  }
  // One frame at `t` ms holding every row's point in order (the rows' own times are
  // not looked at); the queue runs before and after it as for FeedRow.
  void FeedFrame(uint32_t t, const std::vector<TouchRow>& rows) {
    AdvanceTo(t);
    ++frame_;
    FeedPoint({frame_, frame_, 0, 0, 0, JY_KV_Service::kPointFrameBegin});
    for (const TouchRow& row : rows) FeedPoint({row.id, row.x, row.y, row.width, row.height, row.action});
    FeedPoint({frame_, 0, 0, 0, 0, JY_KV_Service::kPointFrameEnd});
    action_->RunDue();
  }
  // One point as it is, no frame around it, at the clock's present time.
  uint8_t FeedPoint(const JY_KV_Service::GesturePoint& point) {
    return JY_KV_Service::FeedGesturePoint(*manager_, &point);
  }

  // Moves the clock to `t` ms from the start and plays what falls due by then.
  void AdvanceTo(uint32_t t) {
    clock_.Set(kStart + t);
    action_->RunDue();
  }
  // Lets 10 s pass, so every hold-back ends.
  void Settle() { AdvanceTo(clock_.NowMs() - kStart + 10000); }

  const std::vector<PlayedGesture>& Played() const { return played_; }
  Codes PlayedCodes() const {
    Codes codes;
    for (const PlayedGesture& played : played_) codes.push_back(played.code);
    return codes;
  }
  // The n-th played gesture of `code` (0 first), null when there is none.
  const PlayedGesture* Find(int16_t code, int n = 0) const {
    for (const PlayedGesture& played : played_) {
      if (played.code == code && n-- == 0) return &played;
    }
    return nullptr;
  }
  void ClearPlayed() { played_.clear(); }

  platform::FakeClock& clock() { return clock_; }
  JY_KV_Service::TouchAction& action() { return *action_; }
  JY_KV_Service::TouchManager& manager() { return *manager_; }

 private:
  platform::FakeClock clock_;
  std::unique_ptr<JY_KV_Service::TouchAction> action_;
  std::unique_ptr<JY_KV_Service::TouchManager> manager_;
  std::vector<PlayedGesture> played_;
  int16_t frame_ = 0;
};

// One row of a table of sequences: the rows fed one frame each, then the codes played
// once every hold-back has ended.
struct CodesCase {
  const char* what;
  std::vector<TouchRow> rows;
  Codes expected;
};

// Runs each case on a recogniser of its own and expects exactly its codes.
inline void ExpectPlayedCodes(std::span<const CodesCase> cases) {
  for (const CodesCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h;
    h.Feed(c.rows);
    h.Settle();
    EXPECT_EQ(h.PlayedCodes(), c.expected);
  }
}

}  // namespace gesturetest
