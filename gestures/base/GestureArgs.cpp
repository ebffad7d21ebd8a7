/*
 * Interprets the argument lists of gesture events, whose layout depends on the gesture code.
 * GestureToSdk copies an event, renumbers its code and converts its arguments from touch units to
 * desktop pixels; SdkGestureNumbers then writes that converted event as number elements. The
 * amount functions share one signature and the position functions another, each reading the
 * arguments at the offsets of its own layout. Those readers work on events still in touch units
 * and check Count() before they touch an argument.
 */
#include "gestures/base/GestureArgs.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/Saturate.h"

namespace JY_KV_Service {
namespace {

// Coordinates stay doubles until Write, so a midpoint such as 1.5 is truncated once, at the end.
struct ArgPoint {
  double x;
  double y;
};

// Reads args i and i + 1 without a check; the caller has already compared Count() with its need.
ArgPoint PointAt(const GestureEvent& e, size_t i) { return {e.args[i], e.args[i + 1]}; }

void Write(const ArgPoint& p, int32_t& x, int32_t& y) {
  x = SaturateToInt32(p.x);
  y = SaturateToInt32(p.y);
}

ArgPoint Mid(const ArgPoint& a, const ArgPoint& b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// Screen y grows downward, so the smaller y is the upper point; on a tie `a` is taken. The result
// refers to one of the arguments and must not outlive them.
const ArgPoint& Upper(const ArgPoint& a, const ArgPoint& b) { return b.y < a.y ? b : a; }

bool IsSelector(int32_t selector) { return selector >= 1 && selector <= 4; }

// The midpoint of the points at args i and j, for every selector.
bool MidpointAt(const GestureEvent& e, size_t needs, size_t i, size_t j, int32_t selector, int32_t& x,
                int32_t& y) {
  // False means too few arguments. A selector outside 1..4 still returns true but leaves x and y
  // as they were, so a caller needs to have set them beforehand.
  if (e.Count() < needs) return false;
  if (IsSelector(selector)) Write(Mid(PointAt(e, i), PointAt(e, j)), x, y);
  return true;
}

// Reference point R (args 0-1), A (2-3), B (4-5).
bool NearParallelPosition(const GestureEvent& e, size_t needs, int32_t selector, int32_t& x, int32_t& y) {
  if (e.Count() < needs) return false;
  // `needs` is 6 for the three points alone and 8 when a movement vector follows them; the points
  // sit at the same offsets in both.
  const ArgPoint r = PointAt(e, 0), a = PointAt(e, 2), b = PointAt(e, 4);
  switch (selector) {
    case 1: Write(Upper(a, b), x, y); break;
    case 2: Write(a, x, y); break;
    case 3: Write(r, x, y); break;
    case 4: Write(b, x, y); break;
    default: break;
  }
  return true;
}

bool MultiPosition(const GestureEvent& e, size_t needs, int32_t selector, int32_t& x, int32_t& y) {
  if (e.Count() < needs) return false;
  // Selector s picks the point at args 2(s - 1): selector 3 reads args 4 and 5. The four points
  // take up args 0-7.
  if (IsSelector(selector)) Write(PointAt(e, static_cast<size_t>(selector - 1) * 2), x, y);
  return true;
}

// Length in millimetres of the vector at args i and i + 1; x and y are just zeroed. A vector (300,
// 400) has length 500, and at the default scale of 59 gives about 8.47 mm. The length is made
// whole before the division, and the scale is at least 1, so the divisor is never 0.
double VectorMm(const GestureEvent& e, size_t i, int32_t& x, int32_t& y) {
  x = y = 0;
  if (e.Count() < i + 2) return 0;
  const double length = std::sqrt(e.args[i] * e.args[i] + e.args[i + 1] * e.args[i + 1]);
  return SaturateToInt32(length) / GestureScale();
}

// In these events the last pair of arguments is a vector, not a point. Each test needs the codes
// from right to down to be contiguous.
bool IsDirectionalMove(int32_t code) {
  return (code >= kGestureMoveRight && code <= kGestureMoveDown) ||
         (code >= kGestureNearParallelMoveRight && code <= kGestureNearParallelMoveDown) ||
         (code >= kGestureMultiMoveRight && code <= kGestureMultiMoveDown);
}

void AppendNumber(std::string& out, const char* format, double value) {
  char buffer[400];  // "%f" of the largest double takes 317 bytes
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  // snprintf returns the length the full text would have, so the count is held to what the buffer
  // contains.
  if (n > 0) out.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

}  // namespace

// Gives the SDK number of a gesture code, or -1 when it has none. Most of the accepted codes pass
// through; the multi codes and the touch end are renumbered.
int32_t SdkGestureCode(int32_t code) {
  switch (code) {
    case kGestureTouchStart: case kGestureDown: case kGestureMove: case kGestureUp:
    case kGestureClick: case kGestureDbClick: case kGestureBigDown: case kGestureBigMove: case kGestureBigUp:
    case kGestureNearParallelDown:
      return code;
    case kGestureMultiDown: return 53;
    case kGestureMultiMove: return 58;
    case kGestureMultiUp: return 59;
    case kGestureTouchEnd: return 128;
    default: break;
  }
  if ((code >= kGestureMoveRight && code <= kGestureMoveDown) ||
      (code >= kGestureSecondDown && code <= kGestureSecondDbClick) ||
      (code >= kGestureSplitStart && code <= kGestureRotateEnd) ||
      (code >= kGestureNearParallelMove && code <= kGestureNearParallelMoveDown))
    return code;
  // The order within the range is kept: the first code becomes 60, the one two places after it 62.
  if (code >= kGestureMultiMoveRight && code <= kGestureMultiMoveDown) return code - kGestureMultiMoveRight + 60;
  return -1;
}

GestureEvent GestureToSdk(const GestureEvent& event) {
  GestureEvent sdk;
  sdk.code = kGestureTouchEnd;
  const int32_t code = SdkGestureCode(event.code);
  // An event without an SDK code comes back with code -1 and no arguments copied, so the caller
  // has to test the code before sending.
  if (code < 0) {
    sdk.code = -1;
    return sdk;
  }
  const size_t n = event.Count();
  sdk.args.assign(event.args.begin(), event.args.begin() + static_cast<std::ptrdiff_t>(n));
  sdk.argCount = static_cast<uint16_t>(n);
  sdk.keep = event.keep;
  std::vector<double>& a = sdk.args;

  // One snapshot for the whole event.
  const DesktopMapping mapping = CurrentDesktopMapping();
  // Converts a point in place; an incomplete pair is left alone. With a 1920 pixel wide mapping at
  // origin 0 and no rotation, x 16384 becomes 960.
  const auto position = [&](size_t i) {
    if (i + 1 >= n) return;
    int32_t x = SaturateToInt32(a[i]), y = SaturateToInt32(a[i + 1]);
    mapping.MapTouchToDesktop(x, y);
    a[i] = x;
    a[i + 1] = y;
  };
  // A size or displacement gets no origin added and keeps its fraction: 1000 units on that same
  // 1920 pixel width are 58.59375.
  const auto vector = [&](size_t i) {
    if (i + 1 < n) mapping.ScaleExtentToPixelsExact(a[i], a[i + 1]);
  };

  // The layout follows the event's own code, not the renumbered one.
  switch (event.code) {
    case kGestureBigDown:
    case kGestureBigMove:
    case kGestureBigUp:
      if (n >= 2) mapping.MapTouchToDesktopExact(a[0], a[1]);
      vector(2);
      break;
    case kGestureMultiDown:
    case kGestureMultiMove:
    case kGestureMultiUp:
      for (size_t i = 0; i + 1 < n; i += 2) position(i);
      // The first and third points change places, giving C, B, A, D from A, B, C, D. Both exist
      // only from six arguments on.
      if (n >= 6) {
        std::swap(a[0], a[4]);
        std::swap(a[1], a[5]);
      }
      break;
    case kGestureSplitApart:
    case kGestureSplitClose:
      // The points start at arg 2; arg 0 is the distance, and arg 1 is passed on unchanged.
      position(2);
      position(4);
      if (n >= 1) {
        // The distance goes through the position conversion as the y of (0, d).
        int32_t x = 0, y = SaturateToInt32(a[0]);
        mapping.MapTouchToDesktop(x, y);
        a[0] = y;
      }
      break;
    case kGestureRotateAntiClockwise:
    case kGestureRotateClockwise:
      // Arg 0 is not a coordinate and stays as it is, so the points start at the odd offset 1.
      position(1);
      position(3);
      break;
    default:
      if (IsDirectionalMove(event.code)) {
        // With 8 arguments there are four pairs: three positions, then the vector at args 6 and 7.
        const size_t pairs = n / 2;
        for (size_t p = 0; p < pairs; ++p) {
          if (p + 1 == pairs) {
            vector(p * 2);
          } else {
            position(p * 2);
          }
        }
      } else {
        for (size_t i = 0; i + 1 < n; i += 2) position(i);
      }
      break;
  }
  sdk.code = static_cast<int16_t>(code);
  return sdk;
}

std::string SdkGestureNumbers(const GestureEvent& sdk_event) {
  // At most six arguments are written, and the count element states the number written: an event
  // with 8 arguments gives a count of 6 and six values.
  const size_t n = std::min<size_t>(sdk_event.Count(), 6);
  std::string out = "<number>" + std::to_string(sdk_event.code) + "</number>";
  out += "<number>" + std::to_string(n) + "</number>";
  for (size_t i = 0; i < n; ++i) AppendNumber(out, "<number>%f</number>", sdk_event.args[i]);
  return out;
}

double GestureAmountNone(const GestureEvent&, const GestureEvent*, int32_t& x, int32_t& y) {
  x = y = 0;
  return 0;
}

double GestureAmountFirst(const GestureEvent& event, const GestureEvent*, int32_t& x, int32_t& y) {
  x = y = 0;
  return event.Count() >= 1 ? event.args[0] : 0;
}

double GestureAmountFirstMm(const GestureEvent& event, const GestureEvent*, int32_t& x, int32_t& y) {
  x = y = 0;
  // The argument is made whole first: 118.9 becomes 118, which is 2 mm at scale 59.
  return event.Count() >= 1 ? SaturateToInt32(event.args[0]) / GestureScale() : 0;
}

double GestureAmountVectorMm(const GestureEvent& event, const GestureEvent*, int32_t& x, int32_t& y) {
  // The vector follows one point here, three points in the near-parallel form and four in the
  // multi form, hence the offsets 2, 6 and 8.
  return VectorMm(event, 2, x, y);
}

double GestureAmountNearParallelMm(const GestureEvent& event, const GestureEvent*, int32_t& x, int32_t& y) {
  return VectorMm(event, 6, x, y);
}

double GestureAmountMultiMm(const GestureEvent& event, const GestureEvent*, int32_t& x, int32_t& y) {
  return VectorMm(event, 8, x, y);
}

// The result travels in x and y, from the change of args 2-3 since the previous event; the
// returned amount is 0 in every case.
double GestureAmountNearParallelShift(const GestureEvent& event, const GestureEvent* previous, int32_t& x,
                                      int32_t& y) {
  x = y = 0;
  // Without a previous event, or with too few arguments in either one, the shift is (0, 0).
  if (previous == nullptr || event.Count() < 4 || previous->Count() < 4) return 0;
  x = SaturateToInt32(event.args[2] - previous->args[2]);
  y = SaturateToInt32(event.args[3] - previous->args[3]);
  MapTouchToDesktop(x, y);
  return 0;
}

// There is a single point to offer, so the selector is ignored.
bool GesturePositionFirst(const GestureEvent& event, int32_t, int32_t& x, int32_t& y) {
  if (event.Count() < 2) return false;
  Write(PointAt(event, 0), x, y);
  return true;
}

bool GesturePositionTwo(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  if (event.Count() < 4) return false;
  const ArgPoint a = PointAt(event, 0), b = PointAt(event, 2);
  // Selector 1 takes the upper point, 2 the second, 3 the midpoint and 4 the first.
  switch (selector) {
    case 1: Write(Upper(a, b), x, y); break;
    case 2: Write(b, x, y); break;
    case 3: Write(Mid(a, b), x, y); break;
    case 4: Write(a, x, y); break;
    default: break;
  }
  return true;
}

bool GesturePositionMid(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  return MidpointAt(event, 4, 0, 2, selector, x, y);
}

bool GesturePositionSplit(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  // Six arguments are needed because two values precede the points; rotation has one value ahead
  // of them and needs five.
  return MidpointAt(event, 6, 2, 4, selector, x, y);
}

bool GesturePositionRotate(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  return MidpointAt(event, 5, 1, 3, selector, x, y);
}

bool GesturePositionNearParallel(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  return NearParallelPosition(event, 6, selector, x, y);
}

bool GesturePositionNearParallelMove(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  return NearParallelPosition(event, 8, selector, x, y);
}

bool GesturePositionMulti(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  return MultiPosition(event, 8, selector, x, y);
}

bool GesturePositionMultiMove(const GestureEvent& event, int32_t selector, int32_t& x, int32_t& y) {
  // Ten arguments are four points and the vector, so an event without its vector is refused.
  return MultiPosition(event, 10, selector, x, y);
}

bool GestureDistanceAB(const GestureEvent& event, double& distance) {
  if (event.Count() < 6) return false;
  // Distance in touch units between the points at args 2-3 and 4-5. `distance` is left untouched
  // when the result is false.
  distance = std::hypot(event.args[4] - event.args[2], event.args[5] - event.args[3]);
  return true;
}

bool GestureDistanceFirstTwo(const GestureEvent& event, double& distance) {
  if (event.Count() < 4) return false;
  distance = std::hypot(event.args[2] - event.args[0], event.args[3] - event.args[1]);
  return true;
}

// The reverse of the millimetre amounts, with the fraction dropped: at scale 59, 10 mm are 590
// units and 0.5 mm are 29.
int32_t MillimetresToUnits(double mm) { return SaturateToInt32(mm * GestureScale()); }

}  // namespace JY_KV_Service
