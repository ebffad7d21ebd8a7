// Where a main-axis run of a value word starts on its side.
//
// RunStartOf is the rule as written: the run's first position s as it is (reverse
// code 0), counted from the other end (1), less the slope (2), or both (3), on a side
// of n LEDs with resolution r, for an axis of slope k; e is one past the run's end.
//
// Within one frame everything but s and e is fixed per axis, and every case is
// "s, minus e, plus a constant, at least 0 where the code says so": RunPlacement
// works the constant out once per axis, so that placing a run takes no branch on the
// code. Start(s, e) equals RunStartOf for every s and e.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace device {

// The bulk channel's double-resolution flag: no frame sets it.
inline constexpr bool kDoubleResolution = false;

inline int RunStartOf(int reverse, int n, int r, int k, int s, int e, bool newer) {
  const bool d = kDoubleResolution;
  switch (reverse) {
    case 1:
      return newer ? (d ? 2 * n : n) - e : r - e - 1;
    case 2: {
      const int v = newer ? s - (d ? 2 * k : k) : s - (n != 0 ? k * r / n : 0);
      return std::max(v, 0);
    }
    case 3: {
      const int v =
          newer ? (d ? 2 * (n - k) : n - k) - e : r - (n != 0 ? k * r / n : 0) - e - 1;
      return std::max(v, 0);
    }
    default:
      return s;
  }
}

// Left unset until Make fills it (a frame keeps one per main axis on the stack).
struct RunPlacement {
  int32_t take_s;  // all ones: s counts; 0: it does not
  int32_t take_e;  // all ones: e is subtracted
  int32_t constant;
  int32_t floor;  // 0 where the start is kept at least 0, else INT_MIN

  static RunPlacement Make(int reverse, int n, int r, int k, bool newer) {
    const bool d = kDoubleResolution;
    // The old form's slope in positions (a division, so only worked out where used).
    const auto shift = [n, r, k] { return n != 0 ? k * r / n : 0; };
    RunPlacement p{-1, 0, 0, INT_MIN};
    switch (reverse) {
      case 1:
        p.take_s = 0;
        p.take_e = -1;
        p.constant = newer ? (d ? 2 * n : n) : r - 1;
        break;
      case 2:
        p.constant = newer ? -(d ? 2 * k : k) : -shift();
        p.floor = 0;
        break;
      case 3:
        p.take_s = 0;
        p.take_e = -1;
        p.constant = newer ? (d ? 2 * (n - k) : n - k) : r - shift() - 1;
        p.floor = 0;
        break;
      default:
        break;
    }
    return p;
  }

  int Start(int s, int e) const { return std::max((s & take_s) - (e & take_e) + constant, floor); }
};

}  // namespace device
