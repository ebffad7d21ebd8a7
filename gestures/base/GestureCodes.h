// The gesture codes: their names in configuration files, the older names still
// accepted, the gesture groups, the counterpart of each code, the hold-back delays of
// the gesture event queue, and the tables from a move direction or a screen corner to
// the code of a gesture family.
//
// A gesture code is a signed 16-bit value: 0..90 are the recognised gestures below;
// 255 means "no gesture" in every per-code table; values above 90 pass through the
// event queue as codes without name, delay or counterpart.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace JY_KV_Service {

using GestureCode = int16_t;

inline constexpr int32_t kGestureCodeCount = 91;
inline constexpr GestureCode kNoGesture = 255;

enum GestureCodeValue : GestureCode {
  kGestureTouchStart = 0,
  kGestureDown = 1,
  kGestureDownAtLeftTop = 2,
  kGestureDownAtRightTop = 3,
  kGestureDownAtLeftBottom = 4,
  kGestureDownAtRightBottom = 5,
  kGestureMove = 6,
  kGestureUp = 7,
  kGestureClick = 8,
  kGestureDbClick = 9,
  kGestureBigDown = 10,
  kGestureBigMove = 11,
  kGestureBigUp = 12,
  kGestureLongTimeDown = 13,
  kGestureLongTimeUp = 14,
  kGestureLongTimeBackCenter = 15,
  kGestureLongTimeMove = 16,
  kGestureMoveRight = 17,
  kGestureMoveUp = 18,
  kGestureMoveLeft = 19,
  kGestureMoveDown = 20,
  kGestureLongTimeMoveRight = 21,
  kGestureLongTimeMoveUp = 22,
  kGestureLongTimeMoveLeft = 23,
  kGestureLongTimeMoveDown = 24,
  kGestureSecondDown = 25,
  kGestureSecondUp = 26,
  kGestureSecondClick = 27,
  kGestureSecondDbClick = 28,
  kGestureSecondSingleStart = 29,
  kGestureSecondSingleMove = 30,
  kGestureSecondSingleEnd = 31,
  kGestureSplitStart = 32,
  kGestureSplitApart = 33,
  kGestureSplitClose = 34,
  kGestureSplitEnd = 35,
  kGestureRotateStart = 36,
  kGestureRotateAntiClockwise = 37,
  kGestureRotateClockwise = 38,
  kGestureRotateEnd = 39,
  kGestureNearParallelDown = 40,
  kGestureNearParallelDownAtLeftTop = 41,
  kGestureNearParallelDownAtRightTop = 42,
  kGestureNearParallelDownAtLeftBottom = 43,
  kGestureNearParallelDownAtRightBottom = 44,
  kGestureNearParallelMove = 45,
  kGestureNearParallelUp = 46,
  kGestureNearParallelClick = 47,
  kGestureNearParallelDbClick = 48,
  kGestureNearParallelMoveRight = 49,
  kGestureNearParallelMoveUp = 50,
  kGestureNearParallelMoveLeft = 51,
  kGestureNearParallelMoveDown = 52,
  kGestureNearSlopeDown = 53,
  kGestureNearSlopeUp = 54,
  kGestureNsdDown = 55,
  kGestureNsdMove = 56,
  kGestureNsdUp = 57,
  kGestureNsdClick = 58,
  kGestureNsdDbClick = 59,
  kGestureNsdMoveRight = 60,
  kGestureNsdMoveUp = 61,
  kGestureNsdMoveLeft = 62,
  kGestureNsdMoveDown = 63,
  kGestureTwoPointsEnd = 64,
  kGestureMultiDown = 65,
  kGestureMultiDownAtLeftTop = 66,
  kGestureMultiDownAtRightTop = 67,
  kGestureMultiDownAtLeftBottom = 68,
  kGestureMultiDownAtRightBottom = 69,
  kGestureMultiMove = 70,
  kGestureMultiUp = 71,
  kGestureMultiClick = 72,
  kGestureMultiClickAtLeftTop = 73,
  kGestureMultiClickAtRightTop = 74,
  kGestureMultiClickAtLeftBottom = 75,
  kGestureMultiClickAtRightBottom = 76,
  kGestureMultiDbClick = 77,
  kGestureMultiMoveRight = 78,
  kGestureMultiMoveUp = 79,
  kGestureMultiMoveLeft = 80,
  kGestureMultiMoveDown = 81,
  kGestureMultiPinch = 82,
  kGestureMultiAreaRestore = 83,
  kGestureMultiAreaExtend = 84,
  kGestureClickTerminate = 85,
  kGesturePrimaryDown = 86,
  kGesturePrimaryMove = 87,
  kGesturePrimaryChanged = 88,
  kGesturePrimaryUp = 89,
  kGestureTouchEnd = 90,
};

// The configuration name of a code 0..90 ("" for any other value).
std::string_view GestureName(int32_t code);

// The code of a name, any letter case, among the 91 names and the older names
// ("nearparrelmoveup" is 50); -1 when the name is neither.
int32_t GestureCodeFromName(std::string_view name);

// The group of a translator's gesture element: "common" 0, "singlepoint" 1,
// "secondpoint" 2, "split" 3, "rotate" 4, "nearparallel" (or the older "nearparrel") 5,
// "nearslope" 6, "multipoints" 7; -1 for any other text. The caller lower-cases it.
int32_t GestureGroupFromName(std::string_view name);

// The code whose pending event cancels a pending event of `code` (and whose arrival
// ends its hold-back wait); 255 for 255, for codes outside 0..90 and for codes
// without a counterpart.
GestureCode GestureCounterpart(int32_t code);

// The hold-back delay of a code in milliseconds (0 for codes outside 0..90). The
// table starts with the built-in values (60 ms for the down codes of the one-point,
// second-point, near-parallel, near-slope and NSD families and for multiup, 200 ms
// for the click codes, 0 for primarydown and the rest). Entries are atomic: a load
// writes them, the gesture queue's worker reads them.
int32_t GestureDelay(int32_t code);

// Fills the delay table from the current gesture tolerance values:
// wait_next_point_time, dbclick_interval and primary_down_wait_time.
void InitGestureDelays();

// Direction tables: direction index (1 right, 3 up, 5 left, 7 down; see
// GetMoveDirection) to the code of a family's directional move; nine entries, 255
// where no direction is.
enum class DirectionTable { kOnePointMove, kNsdMove, kLongTimeMove, kNearParallelMove, kMultiMove };
// Corner tables: corner index (1 left-top, 2 right-top, 3 left-bottom, 4 right-bottom;
// see GetCornerIndex) to the code of a family's corner gesture; five entries, 255 at 0.
enum class CornerTable { kOnePointDown, kNearParallelDown, kMultiDown, kMultiClick };

using DirectionCodes = std::array<GestureCode, 9>;
using CornerCodes = std::array<GestureCode, 5>;
const DirectionCodes& DirectionCodesOf(DirectionTable table);
const CornerCodes& CornerCodesOf(CornerTable table);
// One entry; 255 for an index outside the table.
GestureCode DirectionGesture(DirectionTable table, int32_t direction);
GestureCode CornerGesture(CornerTable table, int32_t corner);

}  // namespace JY_KV_Service
