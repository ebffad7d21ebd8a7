// Which blobs of a crowd put down together are fingers, read from the shadows of every
// axis at once.
//
// Fingers put down together in rows that are offset from each other (a staggered
// crowd) cast column shadows on the straight X axes and row shadows on the straight Y
// axes whose crossings are as many again as the fingers: the straight axes alone take
// either half for the fingers. The slanted axes tell them apart, but not run by run:
// the fingers of a column cast one shadow there, widened by their spread along the
// column, and a crossing between two of them lies inside it as well. What differs is
// the reading as a whole. A finger's shadow on each axis is the finger's width about
// its place; the fingers' shadows together are the runs, end to end, and none reaches
// past a run. A crossing's shadow, taken as a finger's, lies a little aside on each
// slanted axis: where it lies at the end of a column it reaches past the run, and
// crossings alone leave the runs' other ends uncovered.
//
// The reading starts from every candidate and drops, one at a time, the candidate
// whose shadows are most surely not a finger's: first those that reach past the runs
// (kFarBeyond in all), the furthest first; then the one whose shadows the others cover
// best, each unit it reaches past the runs counting as kBeyondWeight units fewer (the
// smaller blob first on a tie), as long as dropping it uncovers no more of the runs
// than one finger's shadow. A candidate that is the only one on a run is never
// dropped. Where fewer are then left than a caller allows, the same goes on for those
// whose dropping uncovers up to kRoomUncoverFactor finger shadows: in a crowd below
// the frame's limit a finger holds many times that over the slanted axes, while a
// crossing the fingers' shadows ring may leave a little more than one shadow of their
// ends bare; at the limit a finger hidden among many may hold no more, and is kept.
// What is left is the fewest fingers that explain every run; the crossings
// that reach past the runs take the fingers' ends away from them first, so the
// crossings inside the columns are the ones the others cover. Fingers spread over the
// frame cast shadows that cross in small rings: four fingers whose places, taken
// pairwise, are also where the shadows of the others cross explain the straight axes
// as well as the four crossings do, and only the slanted axes tell the two apart, by
// a crossing's unit or so past the runs; hence the weight. Where more candidates are
// left than a caller allows, the ones the others cover best go too.
//
// The order of dropping can go wrong: a finger whose row and column each cross another
// finger's shadow is covered by those two crossings, as each of them is by it and the
// other finger, and where the finger goes first each crossing is then alone on one of
// its runs. So the reading is taken a second time with each dropped candidate put
// back for two kept ones that share its runs, where the two may then go and it may not
// (TradeTwoForOne); of the two readings, the one that leaves less of the runs bare over
// every axis stands, on a tie the one with fewer fingers. Last, two fingers on a
// diagonal and the other corners of their rectangle explain the straight axes alike,
// and where the crowd's shadows cover much of the slanted ones the order may keep the
// corners: two kept candidates are swapped for the two dropped ones at the other
// corners as long as that leaves more than kSwapMargin units fewer of the runs bare
// (SwapCorners).
//
// Units are an axis' own units along it (the runs' and the centres' alike). Nothing
// fails: records with no runs or no centres are skipped, and a reading of no
// candidates keeps none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/AxisRecords.h"

namespace touchlib {

class CrowdReading {
 public:
  // Starts a reading of `candidates` blobs; forgets the last one.
  void Begin(size_t candidates);
  // Adds one axis: its runs (weak runs, flag 2, are left out) and per candidate the
  // centre of its place along the axis (`has_centre`[i] false where the candidate has
  // none on this axis). `width` is a finger's width in the axis' units (<= 0: the
  // narrowest run that lists a blob). A finger's shadow is taken as kShadowWidth
  // finger widths about its centre, of which the middle finger width lies in the runs
  // for certain. Both vectors hold `candidates` entries, else the axis is skipped, as
  // is an axis with no run that lists a blob.
  void AddAxis(const std::vector<AxisRun>& runs, const std::vector<float>& centres,
               const std::vector<uint8_t>& has_centre, float width);
  // The reading: per candidate 1 when it is a finger, 0 when it is dropped. `sizes`
  // (the blobs' areas, one per candidate) break ties: the smaller is dropped first.
  // At most `most` candidates are kept but for those alone on a run. Returns how many
  // were dropped for reaching past the runs (crossings for certain). The dropped
  // candidates stay left out of the reading (as by Leave).
  size_t Choose(const std::vector<float>& sizes, std::vector<uint8_t>& keep,
                size_t most = SIZE_MAX);
  // The units of the runs that candidate `i` alone covers among those left in (all
  // after the last AddAxis but those taken out by Leave). 0 for a candidate left out.
  int32_t Alone(size_t i) const;
  // The units candidate `i`'s middle reaches past the runs over every axis added (past
  // kReachTolerance on each); 0 for an unknown candidate.
  int32_t Beyond(size_t i) const { return i < candidates_ ? beyond_[i] : 0; }
  // Takes candidate `i` out of the reading (the runs it covered lose it) and puts it
  // back in. Either does nothing where it is already out or in.
  void Leave(size_t i);
  void Rejoin(size_t i);

  // A finger's middle may reach this many units past the runs on each axis (the
  // rounding of its centre and of a run's ends).
  static constexpr int32_t kReachTolerance = 1;
  // The shadow a finger may cast on an axis, in finger widths: its own width and the
  // beams its edge half blocks, which the runs take whole.
  static constexpr float kShadowWidth = 1.75f;
  // A candidate whose middle reaches this many units past the runs in all (past that
  // tolerance on each axis) is dropped first.
  static constexpr int32_t kFarBeyond = 2;
  // Each unit a candidate reaches past the runs weighs as this many units of the runs
  // it alone covers when choosing the next to drop.
  static constexpr int32_t kBeyondWeight = 4;
  // Where fewer candidates are left than a caller allows, dropping one may uncover this
  // many times one finger's shadow (below).
  static constexpr float kRoomUncoverFactor = 1.5f;
  // Two candidates on one column or one row share a run on about every axis of a side;
  // this many shared runs (two thirds of a side's nine) make them corners of one
  // rectangle.
  static constexpr uint8_t kCornerRuns = 6;
  // Two fingers are swapped for the other corners of their rectangle only where that
  // leaves more than this many units fewer of the runs bare: more than one unit reached
  // past the runs (kBeyondWeight) and the rounding of a centre or a run's end. With a
  // smaller margin, crowds of twenty on the raw-level frame have real fingers swapped
  // for crossings.
  static constexpr int32_t kSwapMargin = 5;

 private:
  struct Cell {
    uint32_t first = 0;  // into counts_
    uint32_t length = 0;
    uint32_t run = 0;  // into run_users_
  };
  std::vector<uint16_t> run_users_;  // per run of every axis: the candidates on it
  size_t candidates_ = 0;
  // Dropping a candidate may uncover as much of the runs in all as one finger's
  // shadow on one axis (the widest): a crossing inside the fingers' shadows leaves
  // them covered but for their ends' noise, while each finger holds an end of its
  // column's or row's shadow on every slanted axis.
  int32_t uncover_limit_ = 0;
  std::vector<uint16_t> counts_;  // per unit of every run: the candidates covering it
  // Per candidate, the ranges of counts_ its shadows cover.
  std::vector<std::vector<Cell>> cells_;
  std::vector<int32_t> beyond_;  // per candidate: units reaching past the runs
  std::vector<uint8_t> left_;    // per candidate: taken out by Leave
  std::vector<uint32_t> run_first_;  // AddAxis' scratch: each run's first unit
  std::vector<uint32_t> trade_near_;  // TradeTwoForOne's scratch
  // Choose's scratch: the candidates in the reading, those left once the others cover
  // the rest, and the reading with no trade.
  std::vector<uint8_t> trade_open_;
  std::vector<uint8_t> trade_covered_;
  std::vector<uint8_t> trade_plain_;

  // Whether candidate `i` is the only one left on some run.
  bool Sole(size_t i) const;
  // The units of candidate `i`'s shadows that no candidate left in covers.
  int32_t Bare(size_t i) const;
  // Counts, for each two candidates of `open`, the runs both lie on (shared_runs_), and
  // lists per candidate those that share kCornerRuns with it (swap_corners_).
  void CountSharedRuns(const std::vector<uint8_t>& open);
  // Two kept candidates swapped for two dropped ones, each of which shares kCornerRuns
  // runs with both (the other corners of their rectangle), where the swap leaves more
  // than kSwapMargin units fewer of the runs bare (each unit a candidate reaches past
  // them counting kBeyondWeight): the best such swap. Whether it swapped. Reads what
  // CountSharedRuns counted.
  bool SwapCorners(std::vector<uint8_t>& keep);
  // CountSharedRuns' counts (candidates x candidates, at most 255), lists and scratch;
  // Choose counts once, after the candidates the others cover have gone.
  std::vector<uint8_t> shared_runs_;
  std::vector<std::vector<uint32_t>> swap_corners_;
  std::vector<std::vector<uint32_t>> swap_on_run_;
  std::vector<int32_t> swap_gain_;  // SwapCorners' scratch
  // One candidate of `open` that `keep` drops put back for two kept ones that share its
  // runs, where the two may then go (each uncovering at most `uncover`) and it may not:
  // the reading with fewer fingers. Whether it traded. Reads what CountSharedRuns
  // counted.
  bool TradeTwoForOne(const std::vector<uint8_t>& open, std::vector<uint8_t>& keep,
                      int32_t uncover);
};

}  // namespace touchlib
