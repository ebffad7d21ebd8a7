// The pointer position (GetCursorPos, SetCursorPos).
//
// Nothing can be read back from a Linux desktop, so the Linux cursor is the position
// the suite's own devices produced (platform/UinputEncoder.h's PointerTracker: it
// starts at the primary display's centre); setting it is an absolute move of the
// pointer device. Tests install a FakeCursor.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class Cursor {
 public:
  virtual ~Cursor() = default;
  // The position in desktop pixels. False when it cannot be read (errno-like error
  // in `error` when given).
  virtual bool GetPos(int32_t& x, int32_t& y, int* error = nullptr) = 0;
  // Moves the pointer to the desktop pixel. False when it could not be moved.
  virtual bool SetPos(int32_t x, int32_t y) = 0;
};

// The test override if one is installed, else the Linux cursor.
Cursor& CurrentCursor();

class ScopedCursorOverride {
 public:
  explicit ScopedCursorOverride(Cursor& cursor);
  ~ScopedCursorOverride();
  ScopedCursorOverride(const ScopedCursorOverride&) = delete;
  ScopedCursorOverride& operator=(const ScopedCursorOverride&) = delete;

 private:
  Cursor* previous_;
};

// A position set by hand; reads can be made to fail. Keeps every SetPos.
class FakeCursor : public Cursor {
 public:
  bool GetPos(int32_t& x, int32_t& y, int* error = nullptr) override;
  bool SetPos(int32_t x, int32_t y) override;
  // Moves the position without recording (the user moving the mouse).
  void Place(int32_t x, int32_t y);
  void FailReads(int error);  // 0 ends the failures
  struct Point {
    int32_t x;
    int32_t y;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> Moves() const;

 private:
  mutable std::mutex mutex_;
  int32_t x_ = 0;
  int32_t y_ = 0;
  int fail_error_ = 0;
  std::vector<Point> moves_;
};

}  // namespace platform
