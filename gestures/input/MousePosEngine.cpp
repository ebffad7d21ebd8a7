/*
 * Turns touch positions into mouse records as absolute coordinates, as differences from the real
 * cursor, or as differences between touch points with jumps on request. The two relative engines
 * keep a tracked desktop pixel that TrackTo advances, and refresh_ marks when it must be set anew.
 * Their records pass through SplitAndAppend, and each engine ends by noting the touch position for
 * LastPointerPosition.
 */
#include "gestures/input/MousePosEngine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SpinLockedSingleton.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/Saturate.h"
#include "platform/Cursor.h"

namespace JY_KV_Service {
namespace {

// Holds x in the high half and y in the low half of one word, so a reader cannot see the x of one
// position with the y of another.
std::atomic<uint64_t> g_last_pointer{0};

SpinLockedSingleton<MousePosEngineFactoryImpl>& FactoryHolder() {
  static SpinLockedSingleton<MousePosEngineFactoryImpl> holder;
  return holder;
}

// A movement no record-by-record split should take more pieces for: anything farther
// than the largest desktop is cut into at most this many records.
constexpr int64_t kMaxPieces = 4096;

int32_t Difference(int32_t a, int32_t b) { return SaturateToInt32(static_cast<int64_t>(a) - b); }

InputRecord MovementOf(const InputRecord& r, int32_t dx, int32_t dy) {
  InputRecord move = r;
  move.mi.flags = (r.mi.flags & ~kButtonFlags) | platform::kMouseMove;
  move.mi.dx = dx;
  move.mi.dy = dy;
  return move;
}

void MapToDesktop(int32_t x, int32_t y, int32_t& px, int32_t& py) {
  px = x;
  py = y;
  MapTouchToDesktop(px, py);
}

}  // namespace

PointerPosition LastPointerPosition() {
  const uint64_t v = g_last_pointer.load(std::memory_order_relaxed);
  return PointerPosition{static_cast<int32_t>(static_cast<uint32_t>(v >> 32)),
                         static_cast<int32_t>(static_cast<uint32_t>(v))};
}

void SetLastPointerPosition(int32_t x, int32_t y) {
  g_last_pointer.store((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y),
                       std::memory_order_relaxed);
}

void SplitAndAppend(const InputRecord& r, std::vector<InputRecord>& out) {
  const float fx = static_cast<float>(r.mi.dx), fy = static_cast<float>(r.mi.dy);
  const float len = std::sqrt(fx * fx + fy * fy);  // below 2^32: no overflow in float
  if (len <= 127.0f) {
    out.push_back(r);
    return;
  }
  // A move of 301 has n = 1 + 2 = 3: three pieces of 100 and a last one of 1. Quotient and
  // remainder share the sign of the movement, so the sum is exact.
  const int64_t n = std::min<int64_t>(1 + static_cast<int64_t>(len / 127.0f), kMaxPieces);
  InputRecord piece = r;
  piece.mi.dx = static_cast<int32_t>(r.mi.dx / n);
  piece.mi.dy = static_cast<int32_t>(r.mi.dy / n);
  for (int64_t i = 0; i < n; ++i) out.push_back(piece);
  piece.mi.dx = static_cast<int32_t>(r.mi.dx % n);
  piece.mi.dy = static_cast<int32_t>(r.mi.dy % n);
  // Added even when it is zero, so a split gives n + 1 records, all with the flags of r; the
  // engines therefore zero the movement of a button record first.
  out.push_back(piece);
}

bool AbsoluteMousePosEngine::OnTouchStart(InputRecord&) { return false; }
bool AbsoluteMousePosEngine::OnTouchEnd(InputRecord&) { return false; }

void AbsoluteMousePosEngine::MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool,
                                            std::vector<InputRecord>& out) {
  InputRecord r = templ;
  double rx = x, ry = y;
  RotatePointToDisplay(rx, ry);
  r.mi.flags = templ.mi.flags | extra_flags_.load() | platform::kMouseAbsolute;
  // Absolute records carry touch units doubled: 10000 becomes 20000 without rotation. HookMovement
  // halves them again.
  r.mi.dx = SaturateToInt32(static_cast<double>(SaturateToInt32(rx)) * 2.0);
  r.mi.dy = SaturateToInt32(static_cast<double>(SaturateToInt32(ry)) * 2.0);
  // A press is preceded by a plain move to the same place, so the pointer is there before the
  // button goes down.
  if (templ.mi.flags & kButtonDownFlags) out.push_back(MovementOf(r, r.mi.dx, r.mi.dy));
  out.push_back(r);
  SetLastPointerPosition(x, y);
}

bool RelativeMousePosEngine::OnTouchStart(InputRecord& out) {
  refresh_ = true;
  out = InputRecord::Hardware(platform::kHardwareMouseAcc, 0);
  return true;
}

bool RelativeMousePosEngine::OnTouchEnd(InputRecord& out) {
  refresh_ = false;
  out = InputRecord::Hardware(platform::kHardwareMouseAcc, 1);
  return true;
}

bool RelativeMousePosEngine::ReadCursor() {
  int32_t cx = 0, cy = 0;
  int error = 0;
  if (!platform::CurrentCursor().GetPos(cx, cy, &error)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" get cursor pos error, @@:%d \n", error);
    return false;
  }
  tracked_x_ = cx;
  tracked_y_ = cy;
  return true;
}

void RelativeMousePosEngine::TrackTo(int32_t x, int32_t y, int32_t& dx, int32_t& dy) {
  int32_t px = 0, py = 0;
  MapToDesktop(x, y, px, py);
  dx = Difference(px, tracked_x_);
  dy = Difference(py, tracked_y_);
  tracked_x_ = px;
  tracked_y_ = py;
}

void RelativeMousePosEngine::MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool,
                                            std::vector<InputRecord>& out) {
  InputRecord r = templ;
  if (refresh_) {
    ReadCursor();
    refresh_ = false;
  }
  r.mi.flags = templ.mi.flags & ~platform::kMouseAbsolute;
  TrackTo(x, y, r.mi.dx, r.mi.dy);
  if (r.mi.flags & kButtonDownFlags) {
    // The way to the target goes first without buttons; the press then follows as one record with
    // no movement, which is not split.
    SplitAndAppend(MovementOf(r, r.mi.dx, r.mi.dy), out);
    r.mi.dx = r.mi.dy = 0;
  } else if (r.mi.flags & kButtonUpFlags) {
    // TrackTo has advanced the tracked pixel but the movement is discarded here, so the cursor
    // must be read again before the next one.
    refresh_ = true;
    r.mi.dx = r.mi.dy = 0;
  }
  SplitAndAppend(r, out);
  SetLastPointerPosition(x, y);
}

void ABS_RelativeMousePosEngine::JumpToTarget(int32_t x, int32_t y, const InputRecord& r,
                                              std::vector<InputRecord>& out) {
  if (!ReadCursor()) return;
  int32_t dx = 0, dy = 0;
  TrackTo(x, y, dx, dy);
  SplitAndAppend(MovementOf(r, dx, dy), out);
}

void ABS_RelativeMousePosEngine::MakeMouseInput(int32_t x, int32_t y, const InputRecord& templ, bool anchor,
                                                std::vector<InputRecord>& out) {
  InputRecord r = templ;
  if (refresh_ || anchor) {
    // Starts from the touch itself, not the cursor: an ordinary move then gives a zero difference,
    // and later moves shift the pointer from wherever it stands.
    MapToDesktop(x, y, tracked_x_, tracked_y_);
    refresh_ = false;
  }
  r.mi.flags = templ.mi.flags & ~platform::kMouseAbsolute;
  if (r.mi.flags & kButtonDownFlags) {
    if (templ.mi.mouse_data == 1) {
      // Mouse data 1 brings the pointer to the touch before the press; otherwise the press happens
      // where the pointer is.
      JumpToTarget(x, y, r, out);
    } else {
      MapToDesktop(x, y, tracked_x_, tracked_y_);
    }
    r.mi.dx = r.mi.dy = 0;
  } else if (r.mi.flags & kButtonUpFlags) {
    r.mi.dx = r.mi.dy = 0;
    refresh_ = true;
  } else if (templ.mi.mouse_data == 9) {
    JumpToTarget(x, y, r, out);
    r.mi.dx = r.mi.dy = 0;
  } else {
    TrackTo(x, y, r.mi.dx, r.mi.dy);
  }
  SplitAndAppend(r, out);
  SetLastPointerPosition(x, y);
}

MousePosEngineFactoryImpl& MousePosEngineFactoryImpl::Instance() {
  return *FactoryHolder().Get([] { return std::make_unique<MousePosEngineFactoryImpl>(); });
}

MousePosEngine* MousePosEngineFactoryImpl::Engine(int32_t index) {
  // Callers must be ready for null when the index is outside 0..3.
  return index >= 0 && index < 4 ? table_[index] : nullptr;
}

void MousePosEngineFactoryImpl::ResetForTesting() {
  FactoryHolder().ResetForTesting();
  SetLastPointerPosition(0, 0);
}

}  // namespace JY_KV_Service
