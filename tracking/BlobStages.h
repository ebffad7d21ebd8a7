// The blob stages of the tracker: how a thresholded touch image becomes blobs, which
// blobs survive to matching, and the two-finger rescue and retrieval.
//
// One BlobStages belongs to each CBlobTracker (CBlobTracker::stages()). It holds the
// settings of these stages and installs its steps into the tracker's hook slots:
//   blob finder       FindBlobs (always)
//   blob filter       IsFilteredOut (always)
//   palm rejector     PalmRejector::Filter (always; passes everything while off)
//   pre-match filter  SetMatchAlgorithm: FilterBySizeAndMargin, ConfirmAndFilterBlobs
//                     or KeepConfirmedBlobs
//   two-point rescue  SetTwoPointOptimize: RescueTwoPoints
//   broken-blob merge SetMergeBrokenBlobs: MergeBrokenBlobs
//   retrieval         SetRetrieveTwoFingers: RetrieveTwoFingers
// Inside it, the box hook (SetBoxMode), the axis-centroid and span hooks and the
// blob confirmation hook (SetMatchAlgorithm) choose the variants.
//
// Units are touch-image pixels; the parser converts its settings before handing them
// over. Every operation runs on the tracker's thread. Nothing here fails: empty
// images and lists give empty results, a span-table index outside its table gives
// no span, and at most kMaxContoursPerFrame contours of one search become blobs.
//
// The code lives in three sources: BlobStages.cpp (settings, the finder, the size and
// margin filters, the span tables and their cache, the beam count and the
// confirmation by the runs' blob lists), BlobCrossingRules.cpp (the confirmation's
// rules for where touches' shadows cross and for crowds of fingers) and
// TwoFingerRescue.cpp (the two-point rescue and the two-finger retrieval).
// BlobStagesInternal.h holds the inline members more than one of them calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "records/AxisRecords.h"
#include "records/BlobRecords.h"
#include "records/ParserConfigBlocks.h"
#include "tracking/CrowdReading.h"
#include "tracking/CvContours.h"
#include "tracking/PalmRejector.h"
#include "tracking/SmoothingErrorLog.h"
#include "tracking/TrackerGeometry.h"

namespace touchlib {

class CBlobTracker;

// An excluded circle: centre and the squares of its radii (0 when not given).
struct CircleRegion {
  double center_x = 0;
  double center_y = 0;
  double inner_squared = 0;
  double outer_squared = 0;
};

// A range of image pixels: first pixel and length.
struct PixelRange {
  int32_t start = 0;
  int32_t length = 0;
};

// The line span tables the parser builds per slope: X and Y tables by slope index,
// and the extra-axis tables by (kind, slope).
struct SpanTables {
  std::vector<std::vector<LineSpan>> x;
  std::vector<std::vector<LineSpan>> y;
  std::map<std::pair<int32_t, int32_t>, std::vector<LineSpan>> extra;
};

// The retrieve_two_fingers block, distances already in pixels.
struct RetrieveTwoFingersSettings {
  bool use = false;
  double max_finger_height = 20.0;  // stored, not used
  double min_two_fingers_height = 30.0;
  double max_two_fingers_height = 60.0;
  double delta_tolerance = 5.0;
  double distance_of_not_retrieve = 200.0;
  int32_t time_to_enter_single_finger = 200;  // ms
};

class BlobStages {
 public:
  using BlobList = std::vector<CBlob>;
  using AxisList = std::vector<ImageAxisData>;
  using BeamList = std::vector<XYBeam>;
  using Contour = cvimage::Contour;

  static constexpr size_t kMaxContoursPerFrame = 512;
  // Blob confirmation setting (blob_confirm algorithm).
  enum ConfirmType : int32_t { kConfirmNone = 0, kConfirmSimple = 1, kHittest = 2, kHittestEx = 3 };
  // Box types of SetBoxMode.
  enum BoxType : int32_t { kBoxMinAreaRect = 1, kBoxBarycenter = 2, kBoxBoundingRect = 3 };
  // Retrieval states.
  enum RetrievalState : int32_t { kUndecided = 0, kSingleFinger = 1, kTwoFingers = 2 };

  // Installs the always-present hooks into `tracker`, which owns this object.
  explicit BlobStages(CBlobTracker& tracker);
  BlobStages(const BlobStages&) = delete;
  BlobStages& operator=(const BlobStages&) = delete;

  // ---- settings ----
  // Minimum width and height (< 0 keeps each), maximum length-to-width ratio (0 keeps
  // it) and the box hook (BoxType; other values keep it).
  void SetBoxMode(double min_width, double min_height, double max_ratio, int32_t box_type);
  // Pre-match filter and confirmation hooks by confirmation type (ConfirmType; other
  // types keep the filter); span kind 1 by centre, 2 by contour (types 2 and 3 only);
  // the other two values are stored in every case.
  void SetMatchAlgorithm(int32_t type, int32_t span_kind, uint8_t use_xy_beams,
                         int32_t min_axis_count);
  // The accept test is on exactly when `rect` is not empty.
  void SetAcceptRect(const FilterRect& rect);
  void SetExcludedRegions(const std::vector<FilterRect>& rects,
                          const std::vector<CircleRegion>& circles);
  // The centre-correction strips.
  void SetBandRegions(const std::vector<FilterRect>& rects);
  // Cluster radius, margin rectangle, blobs per cluster (128 when <= 0).
  void SetMarginArea(double cluster_radius, const FilterRect& margin, int32_t per_cluster);
  void SetFrogCaptureLimit(int32_t count);
  // Gap limits and rescue switch stored; the two-point hook is RescueTwoPoints when
  // `use`, else none; distance and ratio stored only when > 0.
  void SetTwoPointOptimize(bool use, int32_t gap_limit_x, int32_t gap_limit_y, bool rescue,
                           float close_distance, float area_ratio);
  // Stores the block, resets the retrieval state, selects the retrieval hook by `use`.
  void SetRetrieveTwoFingers(const RetrieveTwoFingersSettings& settings);
  void SetPalmRejector(const PalmRejectorSettings& settings);
  // Stores distance and check switch; the merge hook is MergeBrokenBlobs when `use`.
  void SetMergeBrokenBlobs(float distance, bool use, bool check_merged);
  void SetSpanTables(SpanTables tables);

  const FilterRect& accept_rect() const { return accept_rect_; }
  bool accept_rect_enabled() const { return accept_enabled_; }
  double finger_width() const { return min_width_; }
  double min_height() const { return min_height_; }
  double max_ratio() const { return max_ratio_; }
  int32_t retrieval_state() const { return retrieval_state_; }
  const SpanTables& span_tables() const { return spans_; }
  const PalmRejector& palm_rejector() const { return palm_rejector_; }

  // ---- extraction ----
  // One blob per outer contour that passes IsFilteredOut. `contour_count` = outer
  // contours found.
  BlobList FindBlobs(const cvimage::ImageView8& image, int32_t& contour_count);
  // FindBlobs on every X range x Y range rectangle (widened by a pixel on each side,
  // clipped to the image), the results joined.
  BlobList FindBlobsInRois(const cvimage::ImageView8& image, const std::vector<PixelRange>& x,
                           const std::vector<PixelRange>& y, int32_t& contour_count);
  // The same into `out` (emptied first; it keeps its memory).
  void FindBlobsInRois(const cvimage::ImageView8& image, const std::vector<PixelRange>& x,
                       const std::vector<PixelRange>& y, int32_t& contour_count, BlobList& out);
  // The frog capture pass: blends nearby new blobs and adds up to the limits to `list`.
  void FindAndMergeBlobs(const cvimage::ImageView8& image, int32_t change_count,
                         float merge_distance_squared, BlobList& list, int32_t& contour_count,
                         float scale);
  CBlob ContourToBlob(const Contour& contour) const;
  static cvimage::Box2D BoxByMinAreaRect(const Contour& contour);
  static cvimage::Box2D BoxByBoundingRect(const Contour& contour);
  static cvimage::Box2D BoxByBarycenter(const Contour& contour);
  void ContourCentroid(const Contour& contour, CBlob& blob, int32_t offset_x, int32_t offset_y);
  void ContourCentroidAndPoints(const Contour& contour, CBlob& blob, int32_t offset_x,
                                int32_t offset_y);
  // 1 when the accept rectangle, an excluded rectangle or the circles reject the
  // blob's centre.
  int32_t IsFilteredOut(const CBlob& blob) const;
  static int32_t CircleFilterRejects(const CBlob& blob, const std::vector<CircleRegion>& circles);

  // ---- pre-match filters ----
  void FilterBySizeAndMargin(BlobList& blobs, int32_t blob_count, int32_t axis_hint);
  void ConfirmAndFilterBlobs(BlobList& blobs, int32_t blob_count, int32_t axis_hint,
                             AxisList& axes_x, AxisList& axes_y, BeamList& beams);
  void KeepConfirmedBlobs(BlobList& blobs, int32_t blob_count, int32_t axis_hint,
                          AxisList& axes_x, AxisList& axes_y, BeamList& beams);
  // Appends blob indices to the runs and beams each blob crosses; per blob the count
  // of crossing runs that are not weak (A) and weak (B). `any` = some blob examined.
  void CountBeamsPerBlob(const BlobList& blobs, std::vector<int32_t>& count_a,
                         std::vector<int32_t>& count_b, bool& any, AxisList& axes_x,
                         AxisList& axes_y, BeamList& beams);
  void VerifyBlobsWithAxes(AxisList& axes_x, AxisList& axes_y, BeamList& beams, BlobList& blobs);
  // The confirmation by the runs' blob lists. It first marks the blob of every run that
  // lists one blob (MarkSingleRun over the runs, and the beams with use_xy_beams).
  void ConfirmBlobsByBeams(const AxisList& axes_x, const AxisList& axes_y, const BeamList& beams,
                           const std::vector<int32_t>& count_a,
                           const std::vector<int32_t>& count_b, BlobList& blobs);
  // A run (or beam) that is not weak and lists one blob of `blobs` confirms it: state 1,
  // its count of such runs, and with flag 1 the run's width.
  static void MarkSingleRun(int32_t flag, int32_t first, int32_t last,
                            const std::vector<int32_t>& hits, BlobList& blobs);
  // The blob's LED span on an axis (0 X, 1 Y) from `table`; false when there is none.
  bool GetBlobAxisSpan(int32_t axis, const CBlob& blob, const std::vector<LineSpan>& table,
                       int16_t span[2]) const;
  static bool GetBlobAxisSpanByCenter(int32_t axis, const CBlob& blob,
                                      const std::vector<LineSpan>& table, int16_t span[2]);
  BlobList MergeBrokenBlobs(const BlobList& blobs, float distance);
  void MergeNearbyBlobs(double distance, BlobList& blobs, int32_t count);
  // Moves every blob matching `predicate` to the end (swapping with the last blob not
  // yet examined) and returns how many; the caller drops that many from the end.
  template <typename Predicate>
  static int32_t RemoveBlobsIf(BlobList& blobs, Predicate predicate) {
    size_t end = blobs.size();
    size_t i = 0;
    while (i < end) {
      if (predicate(blobs[i])) {
        --end;
        if (i != end) std::swap(blobs[i], blobs[end]);
      } else {
        ++i;
      }
    }
    return static_cast<int32_t>(blobs.size() - end);
  }
  // Area descending, then x ascending, then y ascending.
  static bool BlobOrder(const CBlob& a, const CBlob& b);
  // True when the blob passes the size test (width, height, length-to-width ratio).
  bool PassesSizeTest(const CBlob& blob) const;

  // ---- two-finger rescue and retrieval ----
  void RescueTwoPoints(BlobList& blobs, int32_t gap_limit_x, int32_t gap_limit_y);
  void ResolveTwoPointGhosts(BlobList& blobs, int32_t gap_limit_x, int32_t gap_limit_y);
  BlobList RetrieveTwoFingers(BlobList& blobs, AxisList& axes_x, AxisList& axes_y,
                              BeamList& beams);
  void FlagRetrievableBlobs(const BlobList& blobs, AxisList& axes_x, AxisList& axes_y,
                            BeamList& beams, std::vector<uint8_t>& flags, BlobList& split);
  bool ShouldRetrieveTwoFingers(const CBlob& blob, int32_t index, const AxisList& axes_x,
                                const AxisList& axes_y, BlobList& split);
  // (smallest, largest) end - start over the runs whose blob list is exactly {index}.
  static std::pair<int32_t, int32_t> GetSingleShadowWidths(int32_t index, const AxisList& records);

 private:
  using BoxHook = cvimage::Box2D (*)(const Contour&);
  using CentroidHook = void (BlobStages::*)(const Contour&, CBlob&, int32_t, int32_t);
  using SpanHook = bool (BlobStages::*)(int32_t, const CBlob&, const std::vector<LineSpan>&,
                                         int16_t[2]) const;
  enum class PreMatch { kNone, kSizeAndMargin, kConfirmAndFilter, kKeepConfirmed };

  bool SpanByCenterHook(int32_t axis, const CBlob& blob, const std::vector<LineSpan>& table,
                        int16_t span[2]) const {
    return GetBlobAxisSpanByCenter(axis, blob, table, span);
  }
  const std::vector<LineSpan>* AxisTable(const ImageAxisData& axis) const;
  const std::vector<LineSpan>* BeamTable(const XYBeam& beam) const;
  void Confirm(BlobList& blobs, int32_t blob_count, int32_t axis_hint, AxisList& axes_x,
               AxisList& axes_y, BeamList& beams, bool keep_rest);
  // Confirm after its verification: the confirmed blobs in BlobOrder, then (with
  // `keep_rest`) the others that FilterBySizeAndMargin keeps.
  void GatherConfirmed(BlobList& blobs, int32_t blob_count, int32_t axis_hint, bool keep_rest);
  // VerifyBlobsWithAxes after its count: the states from the counted blob lists.
  void JudgeCountedBlobs(const AxisList& axes_x, const AxisList& axes_y, const BeamList& beams,
                         const std::vector<int32_t>& count_a, const std::vector<int32_t>& count_b,
                         bool any, BlobList& blobs);
  // Whether counting `blobs` over the lists would give the kept count and the lists
  // already hold its blob lists (the parser counted the same blobs over them): the
  // confirmation can then judge on them as they are.
  bool ListsHoldKeptCount(const BlobList& blobs, const AxisList& axes_x, const AxisList& axes_y,
                          const BeamList& beams);
  void ContoursToBlobs(const std::vector<Contour>& contours, BlobList& out);
  // Whether `b` lies within a finger width of where tracked touch `f` is expected.
  bool WithinReach(const CFinger& f, const CBlob& b) const {
    const float reach = static_cast<float>(min_width_);
    const float dx = f.predicted_x - b.x;
    const float dy = f.predicted_y - b.y;
    return reach > 0 && dx * dx + dy * dy <= reach * reach;
  }
  // Whether one tracked touch is expected at both blobs.
  bool ExpectedBySameTouch(const CBlob& a, const CBlob& b) const;
  // in_tracked_shadow_ for `n` blobs: 1 for each blob listed by a run that also lists a
  // blob where a tracked touch is expected; from the runs ConfirmBlobsByBeams gathered.
  void MarkTrackedShadows(size_t n);
  // Whether every run listing blob `i` of `n` (with others) lists a touch for certain
  // besides it (a blob where a tracked touch is expected, one with a run of its own, or
  // one in no tracked touch's shadow), two such blobs in all, one of them a tracked
  // touch's. Reads what MarkTrackedShadows and ConfirmBlobsByBeams gathered.
  bool OnlyWhereTouchesCross(size_t n, size_t i) const;
  // Whether blob `i` has no tracked touch expected at it, no run of its own and runs on
  // both axes, and is not one finger_at_crossing_ marks where `keep_crossing_fingers`:
  // a blob the two rules below weigh with OnlyWhereTouchesCross.
  bool NewWhereTouchesCross(size_t i, bool keep_crossing_fingers) const;
  // Gives state 2 (refused) to each blob of state 0 or 3 that is NewWhereTouchesCross
  // and lies OnlyWhereTouchesCross. Whether it refused any. Reads what
  // ConfirmBlobsByBeams gathered.
  bool RefuseNewBlobsWhereTouchesCross(BlobList& blobs, bool keep_crossing_fingers);
  // With the touch expected at blob `own` expected at blob `finger` instead, a new blob
  // kept by a rule (state 3) that RefuseNewBlobsWhereTouchesCross would refuse; -1 for
  // none. expected_ is left as it was, in_tracked_shadow_ as for that move.
  int32_t NewBlobRefusedByMove(const BlobList& blobs, size_t own, size_t finger);
  // Four new blobs where the shadows of two fingers put down together cross (each
  // shares its runs of one axis with one of the others and those of the other axis
  // with another, and none has a run of its own or a tracked touch within reach) admit
  // two readings of two fingers each, both explaining every run: the reading whose
  // blobs are larger in all (by kReadingMargin) is kept, the other two blobs get
  // state 2. Reads what ConfirmBlobsByBeams gathered.
  void RefuseCrossingReadings(BlobList& blobs);
  static constexpr float kReadingMargin = 1.04f;
  // Two tracked touches whose shadows were merged on one axis (two fingers put down
  // close together on a diagonal: each touch sits midway on that axis) come apart
  // into four blobs where their shadows cross, one per pair of an X and a Y shadow.
  // Both readings of two fingers are then as near the touches as each other, so the
  // touches cannot choose: of four such blobs, the only ones of the frame, the
  // reading whose blobs are larger in all (by kReadingMargin) is kept and the other
  // two get state 2, whatever the rules before decided. Reads what
  // ConfirmBlobsByBeams gathered.
  void SettleSplitPair(BlobList& blobs);
  // finger_at_crossing_ for the blobs being confirmed: 1 for a blob with no run of its
  // own that lies in a tracked touch's shadow on each axis (where two tracked touches'
  // shadows cross) and is a finger: a new blob that, in this frame and the last, is at
  // least kCrossingFingerShare of the smallest of those touches' blobs, more than
  // kCrossingClearance finger widths from every tracked touch, those touches tracked
  // through the kCrossingMemory - 1 frames before, with fewer touches tracked than the
  // tracker keeps, and either
  //  - where those frames had no blob within a finger width, the touches still
  //    (kStillShift), or
  //  - larger in this frame and the last than the crossing of their shadows can be
  //    there (each touch's blob span plus a finger width, less the spread of the
  //    slants' tangents on `axes_x` or `axes_y` times the distance to the other
  //    touch), each run it shares listing it and one other blob;
  // or a blob within a finger width of one such in the last frame that is still that
  // large. True when some blob is. Reads what ConfirmBlobsByBeams gathered.
  bool MarkFingersAtTrackedCrossings(const AxisList& axes_x, const AxisList& axes_y,
                                     const BlobList& blobs, const std::vector<int32_t>& count_a);
  // Keeps the untracked blobs of this frame for the next frames' test above.
  void RememberCrossingBlobs(const BlobList& blobs, bool fingers);
  static constexpr float kCrossingFingerShare = 0.5f;
  static constexpr size_t kCrossingMemory = 5;
  struct CrossingBlob {
    float x = 0;
    float y = 0;
    float area = 0;
    bool finger = false;  // kept as a finger at a crossing
  };
  // The last kCrossingMemory frames' untracked blobs and those kept as fingers at
  // crossings, a ring whose newest frame is crossing_latest_.
  std::array<std::vector<CrossingBlob>, kCrossingMemory> crossing_seen_;
  size_t crossing_latest_ = 0;
  std::vector<uint8_t> finger_at_crossing_;
  // Per touch identity its place in each frame kept (a ring with crossing_seen_).
  std::array<std::array<std::array<float, 2>, kCrossingMemory>, 128> touch_places_{};
  // A touch that moved no more than this (pixels) between two frames of the same phase
  // of the back-and-forth stayed.
  static constexpr float kStillShift = 1.0f;
  // A new finger at a crossing lies more than this many finger widths from every
  // tracked touch's expected place: two fingers put down close together (15 mm on a
  // diagonal) whose shadows part as they spread show their crossings for the first
  // time about two finger widths from each, a blob as large as theirs.
  static constexpr float kCrossingClearance = 3.0f;
  // Per touch identity: the frames in a row it has been tracked, to 255.
  std::array<uint8_t, 128> tracked_frames_{};
  // Set while the confirmation judges the tracker's blobs of a frame (the other
  // verifications of a frame neither use nor change what the frames above keep).
  bool judging_for_tracker_ = false;
  // Each run that now holds no blob with state 1 or 3 (it chose a blob found to lie
  // where shadows cross) chooses the first blob with state 0 it lists that lies in no
  // tracked touch's shadow, if any.
  void GiveRunsToNewFingers(BlobList& blobs) const;
  // Whether every tracked touch expected at blob `i` also has, within its reach, a
  // blob confirmed by runs of its own (so none of them needs blob `i`).
  bool ExpectedOnlyBesideOwnBeams(const BlobList& blobs, size_t i) const;
  // A tracked touch with no blob of state 1 or 3 within its reach keeps the nearest
  // FingerSized blob within twice its reach (or a smaller one covering more than a
  // ninth of a finger width squared within half its reach) that no run chose (state 0)
  // or, failing one, that a ghost rule refused: it gets state 3. A blob within
  // kSeenReach reaches of where the touch was last seen is as near as it is to that
  // place, if nearer (a touch whose blob jumped, or stepped onto a crossing, is
  // expected as far again beyond, while its finger is where it was seen; farther
  // off, in a frame of more fingers than the tracker keeps, such a blob is as often
  // another finger). With no touch tracked, no blob
  // with a run of its own and at most kMaxLandingCrowd blobs, every FingerSized blob
  // with state 0 that runs listing three blobs or more cross on both axes gets state 3.
  // Reads what ConfirmBlobsByBeams and the ghost rules gathered.
  void KeepCrowdedFingers(BlobList& blobs);
  static constexpr float kSeenReach = 1.3f;
  // Fingers put down together in a crowd, with nothing tracked yet and more blobs
  // (state other than 2) than the tracker keeps touches: in a staggered crowd the blobs
  // where the shadows cross are as many as the fingers, and the straight axes take
  // either half for the fingers; twenty fingers spread over the frame cast more
  // crossings than that, and the tracker would take the first it meets. CrowdReading
  // reads the fewest fingers that explain every run of every axis, no more than the
  // tracker keeps; where it finds crossings for certain and the blobs with a run of
  // their own are among its choice, its blobs get state 3 (or keep 1) and the others
  // state 2 (refused). With no more blobs than the tracker keeps, where it finds
  // crossings for certain, the runs' choice (state 1 and 3) is read again alone: a
  // crossing that other fingers' slanted shadows cover takes a run's choice as a
  // finger's blob does, but the fingers chosen beside it explain its shadows; each
  // blob of state 3 that reading drops gets state 2. A crowd of real fingers shows no
  // crossing for certain and is left as the runs chose.
  void ReadLandingCrowd(const AxisList& axes_x, const AxisList& axes_y, BlobList& blobs);
  // A touch that went on with a crossing in a crowd goes back to its finger. In a crowd
  // a finger's blob is at first one with the crossing of its column neighbours'
  // shadows with its own row's; when the two part, the touch may take the crossing,
  // and its finger, refused as a crossing of tracked shadows, is lost until the
  // crossing fades or runs into another finger. Once they have parted the shadows tell
  // them apart: the crossing lies inside the other touches' shadows on every axis,
  // while the finger holds beams no other touch covers. Per tracked touch whose blob
  // (the nearest of state 1 or 3 within its reach) has no run of its own and no other
  // touch within reach, the nearest FingerSized blob within kFingerSearchReach finger
  // widths of it where no touch is expected, with state 0 or 2, is weighed against it
  // (OffFingerEvidence, the touch left out, the others at their expected places). A
  // blob kept as a finger of its own (state 1 or 3) is left to come down as a new
  // touch: in a frame of more fingers than the tracker keeps, such blobs are fingers it
  // has no room for, whose crossings no tracked touch explains. Where the blobs kept as
  // fingers outnumber the tracked touches by no more than kSpareFingers, though, the
  // touches account for the frame's fingers: one kept where no touch is expected is
  // then weighed too (a touch that took a crossing of a crowd the tracker is full of
  // leaves its finger no room to come down), from as far as kNearFullSearchReach
  // finger widths (a crossing that the landing took for a finger may lie several
  // finger widths off it), and each unit the touch's or the finger's place reaches past
  // the runs (CrowdReading::Beyond) counts as kPastRunsWeight finger widths against
  // it: a finger's shadows lie in the runs on every axis, while a crossing's stand a
  // little aside on some slanted one. With more blobs kept, the shadows of the fingers
  // no touch stands for leave the touches' readings bare anywhere. Where the finger's blob
  // is left barer by more than kBareMargin finger widths in kOffFingerFrames frames in a
  // row (the same blob, moved less than a reach from frame to frame: while the count
  // runs, a blob within a reach of the last one is the finger before any nearer to the
  // touch, as two about as near would take turns), it gets state 3
  // and the touch's state 2, and the touch is placed at it for the match
  // (CBlobTracker::PlaceFingerAt): it moves there with its identity however far the
  // crossing lay from its finger, where the match alone would end a touch that moved
  // farther than a touch goes in a frame and bring its finger down as a new one. Right
  // after a split, while several touches of a crowd sit on crossings, the others'
  // places are wrong and one frame's reading can point either way; a finger that is
  // one stays so. Where the tracker has room and the finger's blob is kept (state 1 or
  // 3), though, the touch moves in the first frame the evidence holds: the finger
  // would come down as a new touch in it, and the touch would stay on the crossing. So
  // it does where the finger's blob is not kept, its evidence reaches
  // kAtOnceBareMargin finger widths and, the touch at its finger, a new blob kept by a
  // rule would lie only where tracked touches' shadows cross (NewBlobRefusedByMove)
  // while no evident move takes a touch to that blob: it is the crossing of the
  // finger's shadows with another touch's, and would come down as a new touch in it.
  // With no room in the tracker, a touch tracked for kSettledReturnFrames frames whose
  // evidence reaches kSettledBareMargin finger widths moves in the first frame as
  // well: its finger cannot come down, and the crossing may fade, ending the touch,
  // before the count is done. Right after a crowd lands and its touches part from
  // shared shadows, one frame's reading can point either way; those touches are
  // younger and are left to the count. A touch placed so stands still at its finger:
  // the next frame expects it where it is, not a step further along the jump from the
  // crossing it left, which would leave that crossing unexpected, to come down as a
  // new touch. For the rules after, a touch moved is expected at its finger's blob and
  // not at the crossing; with room in the tracker, the blobs no tracked touch is
  // expected at and no run chose alone are judged again as new blobs where tracked
  // touches' shadows cross (OnlyWhereTouchesCross), the moved touches' shadows now at
  // their fingers.
  // Two touches that each took the crossing of its own row (or column) with the other's
  // column (or row) explain each other's crossings, so neither is bare alone: such a
  // pair is weighed moved together, and taken where that beats either alone by
  // kPairBareMargin. The strongest evidence goes first, and each later one is weighed
  // again with the touches already moved at their fingers. Two fingers crossing each
  // other are explained by each other on half the axes only and keep their blobs.
  // Nothing is read unless a FingerSized blob lies where no touch is expected.
  void ReturnTouchesToFingers(const AxisList& axes_x, const AxisList& axes_y, BlobList& blobs);
  // A finger put down where tracked touches' shadows cross, or one a crowd's shadows
  // hid as it landed, is refused as a crossing for as long as its blob lies where those
  // shadows cross, though once it leaves part of the runs that no tracked touch covers,
  // the shadows show it: a crossing lies inside the touches' shadows on every axis and
  // leaves none of the runs to itself. With room in the tracker, each FingerSized blob a
  // ghost rule refused where no touch is expected is weighed against the tracked touches
  // at their blobs (the nearest of state 1 or 3 within reach; the expected place where
  // there is none; only those within kHiddenFingerNear finger widths of a blob across
  // an axis, the slant of that side's axes times their distance along it added, can
  // share its runs): the units of the runs it alone covers over every axis, less
  // kPastRunsWeight finger widths for each unit its place reaches past them. One
  // frame's reading can point at a crossing where a touch's blob lies off its finger (in
  // a crowd, blobs merge), so a blob is a finger only once it reaches
  // kHiddenFingerMargin finger widths in kHiddenFingerFrames frames in a row (the same
  // blob: within a reach of one that reached it in the frame before). Of those, the one
  // weighed best in the frame gets state 3 and comes down as a new touch; one a frame,
  // as each finger that comes down covers runs the others were weighed on.
  void AdmitFingersTheShadowsShow(const AxisList& axes_x, const AxisList& axes_y,
                                  BlobList& blobs);
  // The blob kept as a touch (state 1 or 3) nearest to (x, y) within a finger width;
  // -1 for none (the last of equally near ones).
  int32_t NearestKeptBlob(const BlobList& blobs, float x, float y) const;
  static constexpr float kHiddenFingerMargin = 4.0f;  // finger widths
  static constexpr uint8_t kHiddenFingerFrames = 8;
  static constexpr float kHiddenFingerNear = 3.0f;  // finger widths
  // AdmitFingersTheShadowsShow's blobs weighed, and the blobs that reached the margin
  // in the last frame and in this one, each with its frames in a row.
  std::vector<size_t> hidden_candidates_;
  struct HiddenFinger {
    float x = 0, y = 0;
    uint8_t frames = 0;
  };
  std::vector<HiddenFinger> hidden_last_;
  std::vector<HiddenFinger> hidden_seen_;
  // Fills crowd_reading_ with `places` (blob centroids) as candidates on every axis; a
  // candidate whose `left_out` entry is set (where given) has no place on any axis.
  void FillPlaceReading(const AxisList& axes_x, const AxisList& axes_y,
                        const std::vector<std::array<float, 2>>& places,
                        const std::vector<uint8_t>* left_out = nullptr);
  struct ReturnCandidate {
    size_t touch = 0;   // in reach_pool_
    size_t own = 0;     // the blob it holds
    size_t finger = 0;  // the blob beside it
    int32_t evidence = 0;
    bool at_once = false;  // taken without waiting for kOffFingerFrames
  };
  // What the other touches' shadows leave bare of the fingers' blobs less what they
  // leave bare of the touches' own, for `count` touches moved at once, the other
  // touches at return_touch_places_ (crowd_reading_'s units over all axes). Each unit
  // the touches' own places reach past the runs adds `past_weight`, each unit the
  // fingers' places do takes it away.
  int32_t OffFingerEvidence(const AxisList& axes_x, const AxisList& axes_y, const BlobList& blobs,
                            const ReturnCandidate* moves, size_t count, int32_t past_weight);
  // The halves of a split part at about 0.7 px a frame from some two reaches apart.
  static constexpr float kFingerSearchReach = 4.0f;
  static constexpr int32_t kSpareFingers = 1;
  static constexpr float kNearFullSearchReach = 6.0f;  // finger widths
  static constexpr float kPastRunsWeight = 5.0f;       // finger widths per unit
  static constexpr float kBareMargin = 3.5f;      // finger widths
  static constexpr float kAtOnceBareMargin = 7.0f;  // finger widths
  static constexpr float kSettledBareMargin = 14.0f;  // finger widths
  static constexpr int32_t kSettledReturnFrames = 30;
  static constexpr float kPairBareMargin = 4.5f;  // finger widths
  static constexpr uint8_t kOffFingerFrames = 5;
  struct ReturnAction {
    int32_t evidence = 0;
    size_t first = 0;  // into return_moves_; the same twice for one touch
    size_t second = 0;
  };
  // ReturnTouchesToFingers' scratch: the touches with a finger beside them, the moves
  // with enough evidence, per move whether it had, per blob whether a move used it, the
  // touches' places as moved, and the places handed to the reading.
  std::vector<ReturnCandidate> return_moves_;
  std::vector<ReturnAction> return_actions_;
  std::vector<uint8_t> return_evident_;
  std::vector<uint8_t> return_taken_;
  std::vector<std::array<float, 2>> return_touch_places_;
  std::vector<std::array<float, 2>> return_places_;
  // Per touch identity: the frames in a row its evidence held for the same finger, the
  // finger's place, and whether this frame added one (scratch, all 0 between frames).
  std::array<uint8_t, 128> off_finger_frames_{};
  std::array<std::array<float, 2>, 128> off_finger_places_{};
  std::array<uint8_t, 128> off_finger_seen_{};
  bool off_finger_counting_ = false;  // some identity's count is above 0
  // The crowd reading and its scratch: per candidate its centre on one axis and whether
  // it has one; ReadLandingCrowd's per blob its place, whether it is refused already, its
  // area, and the reading's choice.
  CrowdReading crowd_reading_;
  std::vector<float> crowd_centres_;
  std::vector<uint8_t> crowd_has_centre_;
  std::vector<std::array<float, 2>> crowd_places_;
  std::vector<uint8_t> crowd_refused_;
  std::vector<float> crowd_sizes_;
  std::vector<uint8_t> crowd_keep_;
  static constexpr size_t kMaxLandingCrowd = 20;  // the touches a frame reports at most
  // A blob chosen for a run (state 3) smaller than a finger, with no run of its own,
  // within reach of a tracked touch that keeps a blob of a finger's size within its
  // reach, is a piece of that touch's shadows (where a finger's shadow put down beside
  // it crosses the touch's own): it gets state 2.
  void DropSpecksBesideTouches(BlobList& blobs) const;
  // Whether the blob covers more than a square of half a finger width (a speck of
  // noise does not).
  bool FingerSized(const CBlob& b) const;
  // A still touch whose shadow on one axis is merged with a moving touch's keeps its
  // place on that axis (below).
  // It reads what ConfirmBlobsByBeams gathered just before on the same lists.
  void HoldStillTouchesOnSharedShadows(BlobList& blobs);
  // A blob over two touches' merged shadows on one axis lies midway between them there,
  // and may be beyond the reach of both. Where no touch is within reach of such a blob
  // (its runs its own on the other axis), the touches within reach of it on that other
  // axis and within its extent on the shared one are its touches, once they have been
  // tracked for kSharedShadowSettledFrames (a landing's first places are not yet sure).
  static constexpr int32_t kSharedShadowSettledFrames = 10;
  // Calls `take` with each touch (an index into the tracker's fingers) within reach of
  // blob `i`, or, where there is none, with each that lies over its merged shadow as
  // above, its shadow shared on `axes` (bit 0: X, bit 1: Y) only.
  template <typename Take>
  void ForTouchesOfSharedBlob(const BlobList& blobs, size_t i, uint8_t axes, Take take);
  // Gathers the tracked touches within reach of blob `i` (reach_fingers_ from
  // reach_first_[i] to reach_end_[i]) unless they are gathered (reach_first_[i] >= 0).
  void GatherReach(const BlobList& blobs, size_t i);
  void InstallPreMatchFilter();
  // The groups of blob extents along one axis that ResolveTwoPointGhosts pairs up: in
  // order of their first position, with each blob's group; the rest is scratch.
  struct ShadowGroups {
    struct FloatBounds {
      float first = 0;
      float last = 0;
      float mid = 0;
    };
    std::vector<int32_t> first;
    std::vector<int32_t> last;
    std::vector<int32_t> of_blob;
    std::vector<int32_t> made_first;
    std::vector<int32_t> made_last;
    std::vector<FloatBounds> made_bounds;
    std::vector<int32_t> order;
    std::vector<int32_t> place;
  };
  static void BuildShadowGroups(const BlobList& blobs, bool x_axis, ShadowGroups& groups);

  // A blob's contour points reduced, per axis, to the smallest and largest position
  // across each row they lie on (rows along y for axis 0, along x for axis 1): all
  // that GetBlobAxisSpan reads of them, so the span against each axis record walks
  // the rows once instead of every contour point.
  struct RowExtent {
    int32_t row = 0;
    int32_t lo = 0;
    int32_t hi = 0;
  };
  struct BlobRowExtents {
    bool has_points = false;
    std::vector<RowExtent> rows[2];
  };
  // Blobs at most this many rows and columns across take BuildRowExtents' table form.
  static constexpr int64_t kDenseExtentRows = 32;
  void BuildRowExtents(const CBlob& blob, BlobRowExtents& out);
  // GetBlobAxisSpan from the blob's row extents; the same result. Inline: the count
  // asks it for every blob and record, and it walks a few rows.
  static inline bool SpanFromRowExtents(int32_t axis, const CBlob& blob,
                                        const BlobRowExtents& extents,
                                        const std::vector<LineSpan>& table, int16_t span[2]);

  CBlobTracker& tracker_;
  double min_width_ = 0;
  double min_height_ = 0;
  double max_ratio_ = 4.0;
  BoxHook box_hook_ = &BlobStages::BoxByMinAreaRect;
  CentroidHook centroid_hook_ = &BlobStages::ContourCentroid;
  SpanHook span_hook_ = &BlobStages::SpanByCenterHook;
  std::vector<RowExtent> extent_points_;
  // A blob's row extents and its spans against the axis tables, kept for the blobs of
  // the next count that have the same contour points: a frame counts its blobs twice
  // (the second time with some added), and a still touch keeps its points from frame
  // to frame. The extents depend on the points only, and a span on the extents and
  // the table only, so a kept one is the one the count would compute.
  struct CachedSpan {
    uint32_t stamp = 0;  // computed for the entry while this is the entry's stamp
    // A span's ends in order (a span always has span[0] <= span[1]); no span is
    // written as {1, 0}.
    int16_t span[2] = {1, 0};
  };
  struct BlobSpanCache {
    bool valid = false;
    std::vector<IntPoint> points;   // the blob's contour points, list after list
    BlobRowExtents extents;
    // By AxisTableId. A new entry takes a new stamp instead of clearing them all.
    std::vector<CachedSpan> spans;
    uint32_t stamp = 1;
  };
  // The X (0) and Y (1) span tables laid out by row, for computing a blob's spans on
  // every table of an axis in one walk over its rows: per row, the low offsets of the
  // axis' tables then their high offsets, `width` each (the table count rounded up,
  // the rest zero). Only built when the tables have at most kMaxRowTables tables and
  // every offset lies in [-kRowOffsetLimit, kRowOffsetLimit): then, for blob positions
  // in that range too, every difference fits 16 bits and the walk gives exactly the
  // spans SpanFromRowExtents gives. `rows` = the shortest table's length.
  static constexpr size_t kMaxRowTables = 64;
  static constexpr int32_t kRowOffsetLimit = 16384;
  struct SpanRows {
    bool usable = false;
    size_t tables = 0;
    size_t width = 0;
    size_t rows = 0;
    std::vector<int16_t> offsets;
  };
  SpanRows span_rows_[2];
  void BuildSpanRows();
  // Fills `entry`'s spans on every table of each axis whose row layout can take the
  // blob's rows, under the entry's stamp.
  void FillSpansByRows(BlobSpanCache& entry) const;
  // Whether `entry` was made from exactly the contour points of `blob`.
  bool SamePoints(const BlobSpanCache& entry, const CBlob& blob) const;
  // The entry for `blob`, at `position` in its list: the matching one of the last
  // count's, else a new one. True when it is the last count's entry at `position`.
  bool TakeSpanCache(const CBlob& blob, size_t position, BlobSpanCache& out);
  // The index of an axis record's table among all X and Y tables; -1 when it has none.
  int64_t AxisTableId(const ImageAxisData& axis) const;
  std::vector<BlobSpanCache> span_cache_;       // per blob of the last count
  std::vector<BlobSpanCache> span_cache_next_;  // being filled by the current count
  // The last count's result and what it read. A frame counts the same blobs against
  // the same records twice (the parser before its single-point search, the
  // confirmation before matching); the second count is given the kept result. The key
  // holds what the count reads besides the blobs' points (those are the span entries'):
  // the span kind, each blob's centre, each record's table and runs, each beam's table
  // and extent. The tables themselves only change through SetSpanTables, which drops
  // the kept count.
  struct KeptCount {
    bool valid = false;
    std::vector<int64_t> key;
    std::vector<int32_t> hits;  // per run, then per beam: the list's length, its blobs
    std::vector<int32_t> count_a;
    std::vector<int32_t> count_b;
    bool any = false;
  };
  // Whether the key of a count over these would be `key`; compared as it is walked.
  bool CountKeyIs(const BlobList& blobs, bool by_points, const AxisList& axes_x,
                  const AxisList& axes_y, const BeamList& beams,
                  const std::vector<int64_t>& key) const;
  // Hands each word of the key to `sink` in order, while it returns true. This is the
  // key's layout; CountBeamsPerBlob writes it and ListsHoldKeptCount compares it in
  // the same order, each in its one walk over the runs.
  template <typename Sink>
  bool VisitCountKey(const BlobList& blobs, bool by_points, const AxisList& axes_x,
                     const AxisList& axes_y, const BeamList& beams, Sink&& sink) const;
  KeptCount kept_count_;
  // CountBeamsPerBlob: a record's run bounds in the order they are walked.
  struct RunBounds {
    int32_t start = 0;
    int32_t end = 0;
    uint32_t index = 0;  // the run's place in its record
    bool weak = false;   // flag 2: counted apart
  };
  std::vector<RunBounds> run_bounds_;
  bool confirm_by_beams_ = false;  // the blob confirmation hook; off: does nothing
  PreMatch pre_match_ = PreMatch::kNone;
  uint8_t use_xy_beams_ = 0;
  int32_t min_axis_count_ = 0;

  bool accept_enabled_ = false;
  FilterRect accept_rect_;
  std::vector<FilterRect> excluded_rects_;
  std::vector<CircleRegion> circles_;
  std::vector<FilterRect> band_rects_;
  FilterRect margin_rect_;
  double cluster_radius_ = 0;
  int32_t per_cluster_ = 128;
  int32_t frog_limit_ = 3;
  float broken_merge_distance_ = 0;
  bool check_merged_ = false;
  SpanTables spans_;

  bool rescue_enabled_ = false;
  float close_distance_ = 0;
  float large_blob_ratio_ = 0.7f;

  RetrieveTwoFingersSettings retrieval_;
  int32_t retrieval_state_ = kUndecided;
  uint32_t retrieval_start_ = 0;

  PalmRejector palm_rejector_;
  SmoothingErrorLog contour_limit_log_;

  // Per blob being confirmed: 1 when a tracked touch is expected there.
  std::vector<uint8_t> expected_;
  // Per blob being confirmed: 1 when every run it crosses chose a tracked touch.
  std::vector<uint8_t> explained_;
  // Per blob being confirmed: the axes (bit 0 X, bit 1 Y) that have a run listing it
  // alone (own_runs_) or at all (crossed_runs_), both gathered by ConfirmBlobsByBeams,
  // the index of its tracked touch for the hold (-1: none), and the hold's scratch.
  std::vector<uint8_t> own_runs_;
  std::vector<uint8_t> crossed_runs_;
  // Per blob being confirmed, made only when a new blob may lie where shadows cross:
  // whether it lies in a tracked touch's shadow (MarkTrackedShadows).
  std::vector<uint8_t> in_tracked_shadow_;
  // Per blob being confirmed: 1 when a ghost rule gave it state 2, and the axes (bit 0
  // X, bit 1 Y) of its runs listing three blobs or more (KeepCrowdedFingers).
  std::vector<uint8_t> refused_;
  std::vector<uint8_t> crowded_;
  std::vector<int32_t> held_touch_;
  std::vector<int32_t> held_row_;
  std::vector<uint8_t> held_sharer_;
  std::vector<uint64_t> held_masks_;
  // Gathered by ConfirmBlobsByBeams: per axis the runs that list two blobs or more (a
  // run listing one blob shares it with none), per such run the mask of its blobs (bit
  // k % 64 for blob k), and the tracked touches with an identity with their expected
  // places (reach_pool_). The hold's: per blob the indices of the touches within reach
  // (WithinReach), in order, as ranges of reach_fingers_.
  std::vector<const std::vector<int32_t>*> shared_runs_[2];
  std::vector<uint64_t> shared_masks_[2];
  struct ReachTouch {
    float x = 0;  // predicted place
    float y = 0;
    int32_t index = 0;
    float last_x = 0;  // where it was last seen
    float last_y = 0;
  };
  std::vector<ReachTouch> reach_pool_;
  std::vector<int32_t> reach_fingers_;
  std::vector<int32_t> reach_first_;
  std::vector<int32_t> reach_end_;
  // ConfirmBlobsByBeams' scratch: per blob whether it has state 1 (bit 0) and is
  // expected as well (bit 1), and the blob lists of the runs chosen after the walk.
  std::vector<uint8_t> single_marks_;
  std::vector<const std::vector<int32_t>*> pending_runs_;
  // ResolveTwoPointGhosts' scratch: the groups by axis, per cell (X group, Y group) the
  // blob in both (ghost_cell_blob_), per Y group whether the gap after it is beyond its
  // limit (ghost_y_far_), the votes per blob, and where each place's blob comes from in
  // the reordering.
  ShadowGroups ghost_groups_[2];
  std::vector<int32_t> ghost_y_far_;
  std::vector<int32_t> ghost_cell_blob_;
  std::vector<int32_t> ghost_votes_;
  std::vector<int32_t> ghost_from_;
  // Confirm's scratch: the confirmed blobs, the rest and the order of the confirmed.
  BlobList confirm_kept_;
  BlobList confirm_rest_;
  std::vector<int32_t> confirm_order_;
  // Per blob being verified: its counts of crossing runs (CountBeamsPerBlob).
  std::vector<int32_t> verify_count_a_;
  std::vector<int32_t> verify_count_b_;
  // Per-frame copies of the parser's axis lists: the blob hits are written into these,
  // the parser's own lists stay as they were.
  AxisList scratch_x_;
  AxisList scratch_y_;
  BeamList scratch_beams_;
};

}  // namespace touchlib
