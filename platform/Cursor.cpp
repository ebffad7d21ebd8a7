/*
 * Supplies the process's pointer through one atomic override slot. CurrentCursor returns the
 * cursor in that slot, or else a static one that reads the shared pointer tracker and moves by
 * sending absolute mouse input. The fake keeps its position, read error and recorded moves under
 * one mutex.
 */
#include "platform/Cursor.h"

#include <algorithm>
#include <atomic>

#include "platform/InputSender.h"
#include "platform/UinputEncoder.h"

namespace platform {
namespace {

std::atomic<Cursor*> g_cursor_override{nullptr};

class TrackedCursor : public Cursor {
 public:
  bool GetPos(int32_t& x, int32_t& y, int* error) override {
    if (error) *error = 0;
    ProcessPointerTracker().Get(x, y);
    return true;
  }
  bool SetPos(int32_t x, int32_t y) override {
    // An absolute move in units over the whole desktop, rounded up so that the
    // device lands on the pixel asked for.
    const DesktopBox box = BoxOfDisplays(CurrentDisplays().List());
    // Clamps to the box, then rounds up. With x 100 and width 1920, 6553600 / 1920 gives 3414, and
    // 3414 * 1920 / 65536 truncates back to 100; 3413 would give 99.
    auto units = [](int64_t v, int64_t origin, int64_t extent) {
      const int64_t offset = std::min(std::max<int64_t>(v - origin, 0), extent - 1);
      return static_cast<int32_t>(std::min<int64_t>((offset * 65536 + extent - 1) / extent, 65535));
    };
    ProcessPointerTracker().Set(x, y, box);
    return CurrentInputSender().Send(InputRecord::Mouse(
        units(x, box.x, box.width), units(y, box.y, box.height), kMouseMove | kMouseAbsolute | kMouseVirtualDesk));
  }
};

}  // namespace

Cursor& CurrentCursor() {
  if (Cursor* c = g_cursor_override.load()) return *c;
  static TrackedCursor cursor;
  return cursor;
}

// The slot holds a plain pointer, so the cursor must outlive the scope. Nested scopes must end
// innermost first to restore the right one.
ScopedCursorOverride::ScopedCursorOverride(Cursor& cursor) : previous_(g_cursor_override.exchange(&cursor)) {}
ScopedCursorOverride::~ScopedCursorOverride() { g_cursor_override.store(previous_); }

bool FakeCursor::GetPos(int32_t& x, int32_t& y, int* error) {
  std::lock_guard lock(mutex_);
  if (error) *error = fail_error_;
  // A failed read leaves x and y untouched.
  if (fail_error_ != 0) return false;
  x = x_;
  y = y_;
  return true;
}

bool FakeCursor::SetPos(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  x_ = x;
  y_ = y;
  moves_.push_back({x, y});
  return true;
}

void FakeCursor::Place(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  x_ = x;
  y_ = y;
}

void FakeCursor::FailReads(int error) {
  std::lock_guard lock(mutex_);
  fail_error_ = error;
}

std::vector<FakeCursor::Point> FakeCursor::Moves() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

}  // namespace platform
