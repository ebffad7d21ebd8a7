// Mouse position engines: one mouse operation of a translator at one touch position
// (0..32767 touch units on each axis of the mapped desktop area) becomes the input
// records that carry it out.
//
// - AbsoluteMousePosEngine positions the pointer absolutely (0..65534 units).
// - RelativeMousePosEngine moves it by pixel differences from a position it tracks,
//   read from the real cursor at the start of a touch and after a button-up.
// - ABS_RelativeMousePosEngine moves relatively but jumps to the touch where the
//   operation asks for it ("needlocated").
// The engines hold no lock: each translator uses its engine from the thread that
// plays its gestures; translators that share an engine share its tracked position.
// Only the absolute engine's extra flags are written from elsewhere (an atomic).
//
// Relative records are cut by SplitAndAppend so that none moves farther than 127
// pixels. Values from the configuration (dx, dy, positions) saturate to int32.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/InputSender.h"

namespace JY_KV_Service {

using platform::InputRecord;

class MousePosEngine {
 public:
  virtual ~MousePosEngine() = default;
  // Called when a translator starts using the engine for a touch. True when `out`
  // holds a record to queue before the touch's records.
  virtual bool OnTouchStart(InputRecord& out) = 0;
  // Appends the records of one operation at touch (x, y) built from `templ`.
  // `anchor` is used by the abs_relative engine only.
  virtual void MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool anchor,
                              std::vector<InputRecord>& out) = 0;
  // Called at the end of a touch. True when `out` holds a record to queue.
  virtual bool OnTouchEnd(InputRecord& out) = 0;
};

class AbsoluteMousePosEngine : public MousePosEngine {
 public:
  bool OnTouchStart(InputRecord& out) override;
  void MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool anchor,
                      std::vector<InputRecord>& out) override;
  bool OnTouchEnd(InputRecord& out) override;

  // 0x4000 when the coordinates address the whole virtual desktop, else 0.
  void SetExtraFlags(uint32_t flags) { extra_flags_.store(flags); }
  uint32_t ExtraFlags() const { return extra_flags_.load(); }

 private:
  std::atomic<uint32_t> extra_flags_{0};
};

class RelativeMousePosEngine : public MousePosEngine {
 public:
  // "mouse_acc" "stop" in `out`; the next record starts from the real cursor.
  bool OnTouchStart(InputRecord& out) override;
  void MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool anchor,
                      std::vector<InputRecord>& out) override;
  // "mouse_acc" "restore" in `out`.
  bool OnTouchEnd(InputRecord& out) override;

 protected:
  // Reads the real cursor into the tracked position; false (logged) when it cannot.
  bool ReadCursor();
  // Maps the touch (x, y) to the desktop, gives the step from the tracked position in
  // (dx, dy) (saturated) and tracks the new position.
  void TrackTo(int32_t x, int32_t y, int32_t& dx, int32_t& dy);

  bool refresh_ = false;
  int32_t tracked_x_ = 0;
  int32_t tracked_y_ = 0;
};

class ABS_RelativeMousePosEngine : public RelativeMousePosEngine {
 public:
  void MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool anchor,
                      std::vector<InputRecord>& out) override;

 private:
  // Reads the cursor and appends the movement from it to the touch.
  void JumpToTarget(int32_t x, int32_t y, const InputRecord& r, std::vector<InputRecord>& out);
};

// The engines of the process, one of each kind, made on first use.
class MousePosEngineFactoryImpl {
 public:
  static MousePosEngineFactoryImpl& Instance();
  // The engine for a `mouse_pos_engine` value: 0 "unknown" and 1 "absolute" the
  // absolute engine, 2 the relative engine, 3 the abs_relative engine; null otherwise.
  MousePosEngine* Engine(int32_t index);
  AbsoluteMousePosEngine& Absolute() { return absolute_; }
  // Fresh engines (tests only; no engine may be in use).
  static void ResetForTesting();

 private:
  AbsoluteMousePosEngine absolute_;
  RelativeMousePosEngine relative_;
  ABS_RelativeMousePosEngine abs_relative_;
  MousePosEngine* table_[4] = {&absolute_, &absolute_, &relative_, &abs_relative_};
};

// Appends `r`, cut into pieces of at most 127 pixels each (see the header comment).
void SplitAndAppend(const InputRecord& r, std::vector<InputRecord>& out);

// The last touch position an engine was given (touch units), for the translators.
struct PointerPosition {
  int32_t x = 0;
  int32_t y = 0;
};
PointerPosition LastPointerPosition();
void SetLastPointerPosition(int32_t x, int32_t y);

// Mouse flag groups.
inline constexpr uint32_t kButtonDownFlags = 0x2A;
inline constexpr uint32_t kButtonUpFlags = 0x54;
inline constexpr uint32_t kButtonFlags = 0x7E;

}  // namespace JY_KV_Service
