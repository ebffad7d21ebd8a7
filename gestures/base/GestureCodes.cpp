/*
 * Answers questions about a gesture code from fixed tables indexed by the code itself, so the
 * order of their entries must match the numbering in the header. Names from configuration go the
 * other way, through a hash map. A range check stands before each per-code lookup, so a code
 * outside 0..90 yields an empty name, 255 or 0. The delay table alone changes at run time:
 * InitGestureDelays rewrites it and GestureDelay reads single entries.
 */
#include "gestures/base/GestureCodes.h"

#include <atomic>
#include <string>
#include <unordered_map>

#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/GestureTolerance.h"

namespace JY_KV_Service {
namespace {

// Entry n names code n, so a name inserted in the middle would shift each later code. The names
// must be lower case, because the lookup lower-cases the text it is given.
constexpr std::array<std::string_view, kGestureCodeCount> kNames = {
    "touchstart", "down", "downatlefttop", "downatrighttop",
    "downatleftbottom", "downatrightbottom", "move", "up",
    "click", "dbclick", "bigdown", "bigmove",
    "bigup", "longtimedown", "longtimeup", "longtimebackcenter",
    "longtimemove", "moveright", "moveup", "moveleft",
    "movedown", "longtimemoveright", "longtimemoveup", "longtimemoveleft",
    "longtimemovedown", "seconddown", "secondup", "secondclick",
    "seconddbclick", "secondsinglestart", "secondsinglemove", "secondsingleend",
    "splitstart", "splitapart", "splitclose", "splitend",
    "rotatestart", "rotateanticlockwise", "rotateclockwise", "rotateend",
    "nearparalleldown", "nearparalleldownatlefttop", "nearparalleldownatrighttop", "nearparalleldownatleftbottom",
    "nearparalleldownatrightbottom", "nearparallelmove", "nearparallelup", "nearparallelclick",
    "nearparalleldbclick", "nearparallelmoveright", "nearparallelmoveup", "nearparallelmoveleft",
    "nearparallelmovedown", "nearslopedown", "nearslopeup", "nsddown",
    "nsdmove", "nsdup", "nsdclick", "nsddbclick",
    "nsdmoveright", "nsdmoveup", "nsdmoveleft", "nsdmovedown",
    "twopointsend", "multidown", "multidownatlefttop", "multidownatrighttop",
    "multidownatleftbottom", "multidownatrightbottom", "multimove", "multiup",
    "multiclick", "multiclickatlefttop", "multiclickatrighttop", "multiclickatleftbottom",
    "multiclickatrightbottom", "multidbclick", "multimoveright", "multimoveup",
    "multimoveleft", "multimovedown", "multipinch", "multiarearestore",
    "multiareaextend", "clickterminate", "primarydown", "primarymove",
    "primarychanged", "primaryup", "touchend"};

// The relation is not always mutual: codes 2 to 5 point to 7 (up), but 7 points back to 1 alone.
// The clicks 8, 27, 47, 58 and 72 point to 85, whose own entry is 255. Opposite moves pair up, as
// 17 with 19.
constexpr std::array<GestureCode, kGestureCodeCount> kCounterparts = {
    255, 7, 7, 7, 7, 7, 255, 1, 85, 255, 12, 255,
    10, 14, 13, 255, 255, 19, 20, 17, 18, 23, 24, 21,
    22, 26, 25, 85, 255, 31, 255, 29, 35, 34, 33, 32,
    39, 38, 37, 36, 46, 46, 46, 46, 46, 255, 40, 85,
    255, 51, 52, 49, 50, 54, 53, 57, 255, 55, 85, 255,
    62, 63, 60, 61, 255, 71, 71, 71, 71, 71, 255, 65,
    85, 255, 255, 255, 255, 255, 80, 81, 78, 79, 84, 255,
    82, 255, 89, 255, 255, 86, 255};

struct OlderName {
  std::string_view name;
  GestureCode code;
};
constexpr OlderName kOlderNames[] = {
    {"rotateanticlock", 37},
    {"rotateclock", 38},
    {"nearparreldown", 40},
    {"nearparreldownatlefttop", 41},
    {"nearparreldownatrighttop", 42},
    {"nearparreldownatleftbottom", 43},
    {"nearparreldownatrightbottom", 44},
    {"nearparrelmove", 45},
    {"nearparrelup", 46},
    {"nearparrelclick", 47},
    {"nearparreldbclick", 48},
    {"nearparrelmoveright", 49},
    {"nearparrelmoveup", 50},
    {"nearparrelmoveleft", 51},
    {"nearparrelmovedown", 52},
    {"multiareashrink", 82},
};

constexpr OlderName kGroups[] = {
    {"common", 0}, {"singlepoint", 1}, {"secondpoint", 2}, {"split", 3},     {"rotate", 4},
    {"nearparallel", 5}, {"nearparrel", 5}, {"nearslope", 6}, {"multipoints", 7},
};

// The codes held back by wait_next_point_time, dbclick_interval and
// primary_down_wait_time.
constexpr GestureCode kWaitCodes[] = {kGestureDown,          kGestureSecondDown, kGestureNearParallelDown,
                                      kGestureNearSlopeDown, kGestureNsdDown,    kGestureMultiUp};
constexpr GestureCode kClickCodes[] = {kGestureClick, kGestureSecondClick, kGestureNearParallelClick,
                                       kGestureNsdClick, kGestureMultiClick};

// Fill clears the table before it writes the three groups, so a code in none of them, such as 2
// (downatlefttop), has delay 0. Relaxed order is enough because GestureDelay takes one entry and
// relies on no other.
struct DelayTable {
  std::array<std::atomic<int32_t>, kGestureCodeCount> delays{};
  DelayTable() { Fill(60, 200, 0); }
  void Fill(int32_t wait_next_point, int32_t dbclick, int32_t primary_down) {
    for (auto& d : delays) d.store(0, std::memory_order_relaxed);
    for (GestureCode c : kWaitCodes) delays[c].store(wait_next_point, std::memory_order_relaxed);
    for (GestureCode c : kClickCodes) delays[c].store(dbclick, std::memory_order_relaxed);
    delays[kGesturePrimaryDown].store(primary_down, std::memory_order_relaxed);
  }
};

// Built on first use, so GestureDelay(1) gives 60 even when InitGestureDelays has not run.
DelayTable& Delays() {
  static DelayTable table;
  return table;
}

constexpr GestureCode N = kNoGesture;
// Rows stand in the order of DirectionTable, not of the codes: the NSD row (60 to 63) comes
// second. Even indexes hold 255.
constexpr std::array<DirectionCodes, 5> kDirectionTables = {{
    {N, 17, N, 18, N, 19, N, 20, N},
    {N, 60, N, 61, N, 62, N, 63, N},
    {N, 21, N, 22, N, 23, N, 24, N},
    {N, 49, N, 50, N, 51, N, 52, N},
    {N, 78, N, 79, N, 80, N, 81, N},
}};
// Rows follow the order of CornerTable, which indexes them directly.
constexpr std::array<CornerCodes, 4> kCornerTables = {{
    {N, 2, 3, 4, 5},
    {N, 41, 42, 43, 44},
    {N, 66, 67, 68, 69},
    {N, 73, 74, 75, 76},
}};

}  // namespace

std::string_view GestureName(int32_t code) {
  if (code < 0 || code >= kGestureCodeCount) return {};
  return kNames[static_cast<size_t>(code)];
}

// Current and older spellings share one map, so nearparallelmoveup and nearparrelmoveup both give
// 50. It is filled on the first call, and concurrent first callers wait until it is complete.
int32_t GestureCodeFromName(std::string_view name) {
  static const std::unordered_map<std::string, int32_t> by_name = [] {
    std::unordered_map<std::string, int32_t> map;
    for (int32_t c = 0; c < kGestureCodeCount; ++c) map.emplace(std::string(kNames[static_cast<size_t>(c)]), c);
    // emplace keeps an entry that is already there, so an older name cannot displace a current
    // one.
    for (const OlderName& o : kOlderNames) map.emplace(std::string(o.name), o.code);
    return map;
  }();
  const auto found = by_name.find(ToLowerAscii(name));
  return found == by_name.end() ? -1 : found->second;
}

int32_t GestureGroupFromName(std::string_view name) {
  for (const OlderName& g : kGroups)
    if (g.name == name) return g.code;
  return -1;
}

GestureCode GestureCounterpart(int32_t code) {
  if (code < 0 || code >= kGestureCodeCount) return kNoGesture;
  return kCounterparts[static_cast<size_t>(code)];
}

int32_t GestureDelay(int32_t code) {
  if (code < 0 || code >= kGestureCodeCount) return 0;
  return Delays().delays[static_cast<size_t>(code)].load(std::memory_order_relaxed);
}

// Works from a copy of the tolerance values, so later changes to them reach the delays only
// through another call.
void InitGestureDelays() {
  const GestureTolerance t = CurrentGestureTolerance();
  Delays().Fill(t.wait_next_point_time, t.dbclick_interval, t.primary_down_wait_time);
}

// The index is not checked: the argument must be one of the enumerators. The reference stays valid
// for the whole run, as the tables are static.
const DirectionCodes& DirectionCodesOf(DirectionTable table) {
  return kDirectionTables[static_cast<size_t>(table)];
}

const CornerCodes& CornerCodesOf(CornerTable table) { return kCornerTables[static_cast<size_t>(table)]; }

// For kMultiMove, direction 3 gives 79. Direction 2 passes the range check but finds 255 in the
// table, the same answer as an index outside it.
GestureCode DirectionGesture(DirectionTable table, int32_t direction) {
  if (direction < 0 || direction >= 9) return kNoGesture;
  return DirectionCodesOf(table)[static_cast<size_t>(direction)];
}

GestureCode CornerGesture(CornerTable table, int32_t corner) {
  if (corner < 0 || corner >= 5) return kNoGesture;
  return CornerCodesOf(table)[static_cast<size_t>(corner)];
}

}  // namespace JY_KV_Service
