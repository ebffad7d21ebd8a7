// The blob tracker: each frame's blobs become fingers whose ids (0..127) stay stable
// from frame to frame, reported to listeners as down, update and up.
//
// The parser drives it once per frame on its processing thread:
//   SetNoLight(true) when no beam is blocked; ClearFrameBlobs; find the blobs;
//   TrackBlobs; AddBlobs; RunMatch(frame time); UpdateFingerIds; copy the current
//   fingers; SetNoLight(false); SetImmediateDown(false) when blobs were found.
// The device-point path builds fingers itself: CommitFrame, SetFingers, MatchFingers
// and the id bitmap.
//
// Steps are hooks so that settings choose the behaviour; every hook always has a
// target. Hooks and their defaults, in order of use:
//   blob finder          ProcessImage's finder             no blobs (the blob stages fill it)
//   pre-match filter     TrackBlobs, first                 does nothing (the blob stages
//                                                          install the size and margin filter)
//   two-point rescue     TrackBlobs, second                does nothing
//   palm rejector        TrackBlobs, third                 off (list unchanged)
//   broken-blob merge    TrackBlobs, fourth                copy
//   two-finger retrieval TrackBlobs, last (its result)     list unchanged
//   blob filter          CheckBlob                         accepts every blob
//   match                RunMatch                          recursive_with_greedy until ApplyConfig
//   palm matcher         match hook of algorithm 4         MatchPalm
//   palm groups          SetFingers under algorithm 4      AppendFingerGroups
//   match validation     recursive searches                NoPathCheck
//   finger distance      every matcher                     PredictedPositionDistance
// The blob stages add the box, blob-confirmation and axis span/centroid hooks with
// SetBoxMode and SetMatchAlgorithm beside these.
//
// Single-threaded: only the owner's thread calls it, listener calls run before
// UpdateFingerIds returns, and a listener must not call back into the tracker.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "records/AxisRecords.h"
#include "records/BlobRecords.h"
#include "records/IdBitmap.h"
#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"
#include "tracking/BlobStages.h"
#include "tracking/CvImage.h"
#include "tracking/PalmGroup.h"
#include "tracking/TrackerGeometry.h"

namespace touchlib {

using BlobList = std::vector<CBlob>;
using FingerList = std::vector<CFinger>;
// Previous fingers a match only reads: a whole list or a run of one.
using FingerSpan = std::span<const CFinger>;
using AxisList = std::vector<ImageAxisData>;
using BeamList = std::vector<XYBeam>;
using MatchList = std::vector<int32_t>;

// The record every listener call gets by value. Its 96 bytes share their layout with
// the first 96 bytes of FramePoint, so the parser copies it over as it is.
struct FingerEventRecord {
  int32_t id = 0;
  float x = 0;
  float y = 0;
  float width = 0;   // box right - left
  float height = 0;  // box bottom - top
  float dx = 0;      // movement since the last report
  float dy = 0;
  float kind = 0;  // -3.0 for blob state 1, 2.0 for state 3, else the blob's kind value
  float angle = 0;
  float area = 0;
  int32_t zero1[2] = {0, 0};
  float smoothed_dx = 0;
  float smoothed_dy = 0;
  int32_t zero2 = 0;
  int32_t external_value = 0;
  uint8_t class_byte = 0;
  uint8_t zero3[3] = {0, 0, 0};
  int32_t zero4[2] = {0, 0};
  float rect_center_x = 0;  // (left + right) / 2 and (top + bottom) / 2, integer division
  float rect_center_y = 0;
  float rect_width = 0;
  float rect_height = 0;
  int32_t zero5 = 0;
};
static_assert(sizeof(FingerEventRecord) == 96);
static_assert(offsetof(FingerEventRecord, id) == offsetof(FramePoint, id));
static_assert(offsetof(FingerEventRecord, x) == offsetof(FramePoint, x));
static_assert(offsetof(FingerEventRecord, width) == offsetof(FramePoint, width));
static_assert(offsetof(FingerEventRecord, dx) == offsetof(FramePoint, delta_x));
static_assert(offsetof(FingerEventRecord, kind) == offsetof(FramePoint, track_state));
static_assert(offsetof(FingerEventRecord, angle) == offsetof(FramePoint, angle));
static_assert(offsetof(FingerEventRecord, area) == offsetof(FramePoint, area));
static_assert(offsetof(FingerEventRecord, smoothed_dx) == offsetof(FramePoint, smoothed_delta_x));
static_assert(offsetof(FingerEventRecord, external_value) == offsetof(FramePoint, time));
static_assert(offsetof(FingerEventRecord, class_byte) == offsetof(FramePoint, device_flags));
static_assert(offsetof(FingerEventRecord, rect_center_x) == offsetof(FramePoint, box_center_x));
static_assert(offsetof(FingerEventRecord, rect_center_y) == offsetof(FramePoint, box_center_y));
static_assert(offsetof(FingerEventRecord, rect_width) == offsetof(FramePoint, box_width));
static_assert(offsetof(FingerEventRecord, rect_height) == offsetof(FramePoint, box_height));

// The listener record of a finger.
FingerEventRecord MakeFingerEventRecord(const CFinger& finger);

class ITouchListener {
 public:
  virtual ~ITouchListener() = default;
  virtual void OnFingerDown(FingerEventRecord record) = 0;
  virtual void OnFingerUpdate(FingerEventRecord record) = 0;
  virtual void OnFingerUp(FingerEventRecord record) = 0;
};

class IBlobTracker {
 public:
  virtual ~IBlobTracker() = default;
  // One image: clear the frame's blobs, find blobs, run the per-frame steps on them.
  virtual void ProcessImage(const cvimage::ImageView8& image, int32_t axis_hint,
                            const AxisList& axes_x, const AxisList& axes_y,
                            const BeamList& beams, int32_t& contour_count) = 0;
  virtual void RunMatch(float frame_time) = 0;
  virtual void UpdateFingerIds() = 0;

  // Called in the order added; the owner adds its listener before the first frame and
  // never removes it. Not owned.
  std::vector<ITouchListener*> listeners;

  float max_match_distance() const { return max_match_distance_; }
  int32_t up_wait_frame_count() const { return up_wait_frame_count_; }
  void set_up_wait_frame_count(int32_t count) { up_wait_frame_count_ = count; }
  float squared_near_distance() const { return squared_near_distance_; }
  float jitter_distance() const { return jitter_distance_; }

 protected:
  float max_match_distance_ = 250.0f;
  int32_t up_wait_frame_count_ = 0;
  float squared_near_distance_ = FLT_MAX;
  float jitter_distance_ = FLT_MAX;
};

class CBlobTracker : public IBlobTracker {
 public:
  // Hook types. Each gets the tracker it belongs to.
  using BlobFinder = std::function<BlobList(CBlobTracker&, const cvimage::ImageView8& image,
                                            int32_t& contour_count)>;
  using PreMatchFilter =
      std::function<void(CBlobTracker&, BlobList& blobs, int32_t blob_count, int32_t axis_hint,
                         const AxisList& axes_x, const AxisList& axes_y, const BeamList& beams)>;
  using TwoPointRescue =
      std::function<void(CBlobTracker&, BlobList& blobs, int32_t gap_limit_1, int32_t gap_limit_2)>;
  using PalmRejector = std::function<void(BlobList& blobs)>;  // filters in place
  using BrokenBlobMerge =
      std::function<BlobList(CBlobTracker&, const BlobList& blobs, float distance)>;
  using TwoFingerRetrieval =
      std::function<BlobList(CBlobTracker&, BlobList& blobs, const AxisList& axes_x,
                             const AxisList& axes_y, const BeamList& beams)>;
  using BlobFilter = std::function<bool(CBlobTracker&, CBlob& blob)>;  // true rejects
  using MatchHook = std::function<void(CBlobTracker&)>;
  using PalmGroupsHook = std::function<void(CBlobTracker&)>;
  using MatchValidation = std::function<bool(const FingerList& current,
                                             const FingerList& previous, const MatchList& match)>;
  using FingerDistance =
      std::function<float(const CFinger& previous, const CFinger& current, float frame_time)>;

  static constexpr size_t kHistoryDepth = 10;
  static constexpr int32_t kIdCount = 128;     // ids 0..127
  static constexpr int32_t kNewFingerId = 128;  // a new finger waiting for its id
  // Frames in a row a touch goes on inside another touch's blob (see RunMatch).
  static constexpr int kMaxSharedFrames = 30;
  // Above this many current or previous fingers "recursive" runs the bounded search.
  static constexpr size_t kExhaustiveSearchLimit = 10;

  CBlobTracker();
  // Ends every live finger with an up call (as a frame without light would).
  ~CBlobTracker() override;
  CBlobTracker(const CBlobTracker&) = delete;
  CBlobTracker& operator=(const CBlobTracker&) = delete;

  // ---- per frame ----
  // ClearFrameBlobs, the blob finder, then TrackBlobs on its result, which is then
  // dropped: the current blob list stays empty.
  void ProcessImage(const cvimage::ImageView8& image, int32_t axis_hint, const AxisList& axes_x,
                    const AxisList& axes_y, const BeamList& beams,
                    int32_t& contour_count) override;
  // Stores the frame time (the velocity divisor and the distance hook's third
  // argument) and runs the match hook. Then a touch that found no blob, where the
  // grown blob of another holds its expected or its last place, goes on beside it in that blob
  // (HoldTouchesSharingBlobs).
  void RunMatch(float frame_time) override;
  // Hands ids out, makes the listener calls and ends vanished fingers. With the count
  // limit reached in the frame before, a touch that vanishes while a new finger waits
  // for its down report stays for this frame (lost, reported where it was last) and
  // ends as that finger comes down, so the frame keeps its count; one whose blob
  // comes back instead goes on.
  void UpdateFingerIds() override;

  // Previous blob count = current blob count; empties the blobs and contour lists.
  void ClearFrameBlobs();
  void AddBlobs(const BlobList& blobs);
  // The same, the blobs moved over (`blobs` is left empty).
  void AddBlobs(BlobList&& blobs);
  // Pre-match filter, two-point rescue, palm rejector, broken-blob merge, then the
  // two-finger retrieval, whose result is returned.
  BlobList TrackBlobs(BlobList& blobs, int32_t axis_hint, const AxisList& axes_x,
                      const AxisList& axes_y, const BeamList& beams);
  // TrackBlobs with its result in `blobs`.
  void TrackBlobsInPlace(BlobList& blobs, int32_t axis_hint, const AxisList& axes_x,
                         const AxisList& axes_y, const BeamList& beams);
  // Pushes the current fingers into the history (at most 10 lists) and makes one new
  // finger per current blob.
  void CommitFrame();
  // Carries matched fingers over from `previous`, makes new fingers (id 128) of the
  // unmatched ones while `matched_count` is below the maximum finger count, and keeps
  // at most the maximum finger count. Match entries outside `previous` count as -1.
  void ApplyMatch(const FingerList& previous, const MatchList& match, int32_t matched_count);
  // Makes `fingers` the current fingers and rebuilds the blob list from them.
  void SetFingers(const FingerList& fingers);
  // 1 when the blob filter rejects a copy of `blob`, else 0.
  int32_t CheckBlob(const CBlob& blob);
  // Before the match: puts current finger `index` (a touch the blob stages moved to
  // another blob of this frame) at (`x`, `y`), that blob's place, so the match weighs
  // that blob at no distance however far the move. The move is added to the movement
  // pending report; the finger stands still there (no velocity, predicted where it
  // is). An index out of range does nothing.
  void PlaceFingerAt(size_t index, float x, float y);

  // ---- configuration ----
  // Stores the tracker block and chooses the match hook by its algorithm (0 greedy,
  // 1 recursive, 2 recursive_with_greedy, 3 km, 4 palm when a palm matcher is
  // installed, 5 simple; other values keep the hook) and the match validation by
  // intersect_check.
  void ApplyConfig(const TrackerConfig& config);
  // The finger-distance hook and its limit: AccelerationDistance with
  // `acceleration_limit` when `use_acceleration`, else PredictedPositionDistance with
  // `speed_limit`. A limit of 0 or less (or not a number) means no limit.
  void SetDistanceLimits(float speed_limit, float acceleration_limit, uint8_t use_acceleration,
                         float near_distance, float jitter_distance);
  // The maximum finger count: `count`, or 64 when it is 0 (the frame's touch count).
  void SetCountLimit(int32_t count);
  int32_t count_limit() const { return max_finger_count_; }

  // ---- matchers ----
  void MatchSimple();
  void MatchGreedy();
  void MatchRecursive();
  void MatchRecursiveWithGreedy();
  void MatchKm();

  // Whether a pair at `squared_distance` (image pixels) with the distance hook's value
  // `hook_distance` is too far apart to match: beyond the match limit, or beyond the
  // hook's value of a jitter-sized move for a pair within the near distance. A value
  // that is not finite never matches. Inline: the matchers ask it for every pair.
  bool IsBeyondMatchLimit(float squared_distance, float hook_distance) {
    if (!std::isfinite(hook_distance)) return true;
    float threshold = max_match_distance_;
    if (squared_distance < squared_near_distance_) {
      if (!near_limit_valid_) UpdateNearLimit();
      if (!std::isnan(near_limit_)) threshold = std::max(near_limit_, max_match_distance_);
    }
    return hook_distance > threshold;
  }
  void PrepareDistances(const FingerList& previous, FingerList& current);
  void PrepareCandidates(const FingerList& previous, FingerList& current);
  void GreedyAssign(const FingerList& previous, const FingerList& current, MatchList& match,
                    int32_t& count);
  void BuildMatchWeights(FingerSpan previous, const FingerList& current, WeightMatrix& weights,
                         int32_t& rows, int32_t& columns);
  // Kuhn-Munkres match of `current` against `previous`.
  void MatchFingers(FingerSpan previous, const FingerList& current, MatchList& match,
                    int32_t& count);
  // Leave-one-out match; also removes the unmatched fingers from `current`.
  void MatchFingersDropUnmatched(const FingerList& previous, FingerList& current,
                                 MatchList& match, int32_t& count);
  // Solves `weights` and keeps the solution in `best_solution` when its total beats
  // `best_total` (see the matcher's rules).
  void ScoreAssignment(const WeightMatrix& weights, int32_t rows, int32_t columns,
                       int64_t& best_total, std::vector<int32_t>& best_solution);

  // ---- palm matching (PalmMatching.cpp) ----
  // The match hook of algorithm 4: groups, links them to the previous frame's groups,
  // matches each linked component and appends the frame's groups to the history.
  void MatchPalm();
  // One group per cluster of the blobs (ClusterBlobsByGap with palm_group_radius);
  // members are the blob indices.
  PalmGroupList BuildPalmGroups(const BlobList& blobs);
  // The same into `groups`, whose groups' lists are reused.
  void FillPalmGroups(const BlobList& blobs, PalmGroupList& groups);
  // SetFingers in palm mode: the groups of the current blobs, boxed from their
  // fingers, appended to the group history.
  void AppendFingerGroups();
  // Updates the group's flags and counters; may replace `fingers` by the shape-tested
  // list.
  void ClassifyPalmGroup(PalmGroup& group, FingerList& fingers);
  // True when the fingers form a close pair or a hand-like arc of 3 to 5 fingers; then
  // one counter is raised and `fingers` may be replaced.
  bool TestHandShape(PalmGroup& group, FingerList& fingers);
  // Splits fingers much wider than tall (and wider than 4 finger widths) in two.
  void SplitWideFingers(FingerList& fingers, float mean_area);
  // Drops small fingers (beside larger ones) while more than 5 remain.
  void PruneSmallFingers(float mean_area, FingerList& fingers);
  // Matches a group followed one-to-one whose previous group is a palm group.
  void MatchPalmGroup(FingerList& previous, FingerList& current, const PalmGroup& previous_group,
                      PalmGroup& group, MatchList& match, int32_t& count);
  // Continues matched fingers and starts unmatched ones (while `taken` allows);
  // `current` becomes the result.
  void ApplyPalmMatch(FingerSpan previous, FingerList& current, const MatchList& match,
                      int32_t taken);
  const std::deque<PalmGroupList>& group_history() const { return group_history_; }

  // ---- hooks (see the table above) ----
  void SetBlobFinder(BlobFinder hook);
  void SetPreMatchFilter(PreMatchFilter hook);
  void SetTwoPointRescue(TwoPointRescue hook, bool enabled, int32_t gap_limit_1, int32_t gap_limit_2);
  void SetPalmRejector(PalmRejector hook);
  void SetBrokenBlobMerge(BrokenBlobMerge hook, float distance);
  void SetTwoFingerRetrieval(TwoFingerRetrieval hook);
  void SetBlobFilter(BlobFilter hook);
  void SetPalmMatcher(MatchHook hook, PalmGroupsHook groups);
  void SetMatchValidation(MatchValidation hook);
  void SetFingerDistance(FingerDistance hook);
  // Replaces the match hook directly (ApplyConfig chooses it otherwise).
  void SetMatchHook(MatchHook hook);

  // ---- state the parser reads and writes ----
  const BlobList& current_blobs() const { return current_blobs_; }
  BlobList& current_blobs() { return current_blobs_; }
  int32_t previous_blob_count() const { return previous_blob_count_; }
  const FingerList& current_fingers() const { return current_fingers_; }
  FingerList& current_fingers() { return current_fingers_; }
  const std::deque<FingerList>& finger_history() const { return finger_history_; }
  IdBitmap& id_bitmap() { return id_bitmap_; }
  int32_t first_finger_id() const { return first_finger_id_; }
  void set_first_finger_id(int32_t id) { first_finger_id_ = id; }
  bool no_light() const { return no_light_ != 0; }
  void SetNoLight(bool on) { no_light_ = on ? 1 : 0; }
  bool immediate_down() const { return immediate_down_ != 0; }
  void SetImmediateDown(bool on) { immediate_down_ = on ? 1 : 0; }
  // Set by the screen's idle thread and cleared by the frame path, so it is atomic.
  bool idle() const { return idle_.load(std::memory_order_relaxed); }
  void SetIdle(bool on) { idle_.store(on, std::memory_order_relaxed); }
  float frame_time() const { return frame_time_; }
  const TrackerConfig& config() const { return config_; }
  const BlobList& two_finger_blobs() const { return two_finger_blobs_; }
  BlobList& rescue_pair() { return rescue_pair_; }
  std::vector<std::vector<IntPoint>>& contour_points() { return contour_points_; }
  const std::vector<std::vector<IntPoint>>& contour_points() const { return contour_points_; }
  // An empty point list for contour_points(), with the memory of a list an earlier
  // frame dropped when there is one (ClearFrameBlobs keeps them).
  std::vector<IntPoint> TakeContourPointList();
  // An empty index list for a blob's contour_indices or segment_widths, with the
  // memory of such a list of a blob an earlier frame dropped when there is one.
  std::vector<int32_t> TakeBlobIndexList();
  // The blob stages (finders, filters, rescue and their settings).
  BlobStages& stages() { return stages_; }
  const BlobStages& stages() const { return stages_; }

 private:
  float Distance(const CFinger& previous, const CFinger& current) const;
  // The hook's value of a jitter-sized move on each axis, for IsBeyondMatchLimit.
  void UpdateNearLimit();
  bool Rejected(const FingerList& previous, const MatchList& match) const;
  void Notify(void (ITouchListener::*call)(FingerEventRecord), const CFinger& finger);
  int32_t DownWait(CFinger& finger, int32_t w1, int32_t w2);
  void ExhaustiveSearch(const FingerList& previous, const FingerList& current, size_t start,
                        int32_t depth, double cost, MatchList& working,
                        std::vector<uint8_t>& used, double& best_cost, int32_t& best_depth,
                        MatchList& best);
  // Palm matcher links: previous group r and current group c are linked when
  // links[r * columns + c] is 1. Collects the component reachable from (row, column),
  // clearing each link as it is taken; the lists may hold duplicates.
  struct LinkMatrix {
    std::vector<uint8_t> cells;
    size_t rows = 0;
    size_t columns = 0;
    uint8_t& at(size_t r, size_t c) { return cells[r * columns + c]; }
  };
  void CollectLinkedGroups(std::vector<uint32_t>& current, std::vector<uint32_t>& previous,
                           LinkMatrix& links, size_t row, size_t column);
  // Empties `list`, its fingers becoming spares (up to a bound).
  void ClearKeeping(FingerList& list);
  // Appends a copy of `finger` to `list`, made in a spare finger when there is one.
  void AppendKeeping(FingerList& list, const CFinger& finger);
  void MatchPalmComponent(const PalmGroupList& previous_groups, PalmGroupList& groups,
                          const std::vector<uint32_t>& previous, const std::vector<uint32_t>& current,
                          const FingerList& previous_fingers, FingerList& out,
                          std::vector<uint32_t>& out_groups);
  void AppendGroupHistory(PalmGroupList groups);
  void RememberRescueBlobs();
  // After the match: a tracked touch that found no blob of its own, where the blob of
  // another touch that grew holds its expected or its last place, is in that blob with it (their
  // shadows ran together); both go on, each placed at its side of the blob (see the
  // source). At most kMaxSharedFrames frames in a row.
  void HoldTouchesSharingBlobs();
  // Every field a finger adds to its blob as a default-made finger has it (the lists
  // emptied, keeping their memory).
  static void ResetFingerFields(CFinger& finger);
  // Continues the matched fingers of `current` from `previous` and starts unmatched
  // ones as new while `taken` stays below the maximum finger count; at most that
  // many fingers are kept. `current` becomes the result.
  void KeepMatchedFingers(FingerSpan previous, FingerList& current, const MatchList& match,
                          int32_t taken);
  // One finger of KeepMatchedFingers: continues it from `previous` when given, else
  // starts it as new when `taken` allows (see HoldBack for one that is not). False
  // when it is not kept.
  bool KeepFinger(CFinger& finger, const CFinger* previous, int32_t& taken);
  // A new finger the count limit leaves out waits for room: its place is kept for
  // the next frame's match with the frames it has waited, this one included. A new
  // finger within its own extent of such a place has waited those frames: its down
  // wait counts them, so that where a touch ends at the limit and the finger that
  // waited takes its place, the finger comes down in the same frame (the wait is for
  // a blob seen in that many frames, and it was).
  void HoldBack(const CFinger& finger);
  int32_t FramesHeldBack(const CFinger& finger) const;
  struct HeldBackFinger {
    float x = 0;
    float y = 0;
    int32_t waited = 0;
  };
  // The last two matches' (a finger the limit leaves out may be left out every other
  // frame, another new blob taking the last place in turn), and this match's so far.
  std::array<std::vector<HeldBackFinger>, 2> held_back_;
  std::vector<HeldBackFinger> held_back_now_;
  // The part of ClassifyPalmGroup that does not look at the fingers; true when the
  // group's shape decides the rest.
  bool ClassifyPalmGroupByPlace(PalmGroup& group);
  // A group followed one-to-one takes over its previous group's flags, counters and
  // age, and updates its velocity.
  static void CopyFollowedGroupState(const PalmGroup& previous, PalmGroup& group);
  void BoundedSearch(const FingerList& previous, const FingerList& current, size_t start,
                     int32_t depth, double cost, size_t closest, MatchList& working,
                     std::vector<uint8_t>& used, double& best_cost, int32_t& best_count,
                     MatchList& best);

  BlobList current_blobs_;
  int32_t previous_blob_count_ = 0;
  FingerList current_fingers_;
  std::deque<FingerList> finger_history_;
  IdBitmap id_bitmap_;
  int32_t first_finger_id_ = -1;
  uint8_t no_light_ = 0;
  uint8_t immediate_down_ = 0;
  std::atomic<bool> idle_{false};
  int32_t max_finger_count_ = kIdCount;
  float frame_time_ = 1.0f;
  TrackerConfig config_;

  BlobList two_finger_blobs_;
  BlobList rescue_pair_;
  bool two_point_rescue_enabled_ = false;
  int32_t rescue_gap_limits_[2] = {0, 0};
  float broken_merge_distance_ = 0;
  std::vector<std::vector<IntPoint>> contour_points_;
  std::vector<std::vector<IntPoint>> spare_contour_points_;  // cleared lists, memory kept
  std::vector<std::vector<int32_t>> spare_index_lists_;     // the same for blobs' lists

  BlobFinder blob_finder_;
  PreMatchFilter pre_match_filter_;
  TwoPointRescue two_point_rescue_;
  PalmRejector palm_rejector_;
  BrokenBlobMerge broken_blob_merge_;
  TwoFingerRetrieval two_finger_retrieval_;
  bool broken_blob_merge_set_ = false;  // false: the default, which copies the list
  bool two_finger_retrieval_set_ = false;
  BlobFilter blob_filter_;
  MatchHook match_;
  MatchHook palm_match_;
  PalmGroupsHook palm_groups_;
  MatchValidation match_validation_;
  FingerDistance finger_distance_;

  // The threshold that lets a near pair through (see IsBeyondMatchLimit), cached for
  // the current frame time, jitter distance and distance hook.
  bool near_limit_valid_ = false;
  float near_limit_ = 0;
  // The Kuhn-Munkres match's weights and assignment, kept with their memory.
  WeightMatrix match_weights_;
  std::vector<int32_t> match_assignment_;
  MatchList match_result_;
  bool recursive_limit_logged_ = false;

  std::deque<PalmGroupList> group_history_;
  LinkMatrix palm_links_;
  // The group list that left the history, reused as the next frame's groups.
  PalmGroupList spare_groups_;
  // The palm matcher's per-frame index lists, kept with their memory.
  std::vector<uint8_t> palm_taken_;
  std::vector<uint32_t> palm_out_groups_;
  std::vector<uint32_t> palm_component_previous_;
  std::vector<uint32_t> palm_component_current_;
  std::vector<uint32_t> palm_row_links_;  // links per previous group
  std::vector<uint32_t> palm_column_links_;  // links per current group
  std::vector<uint32_t> palm_row_link_;  // per previous group: the column of its last link
  // The palm matcher's finger lists, and fingers no list holds now, kept with the
  // memory of their own lists: a list is emptied into the spares and refilled with
  // copies that reuse them (see ClearKeeping, AppendKeeping).
  FingerList palm_previous_;
  FingerList palm_current_;
  FingerList palm_fresh_;
  FingerList palm_out_;
  FingerList spare_fingers_;
  std::vector<size_t> palm_counts_;
  std::vector<std::vector<uint32_t>> palm_clusters_;
  BlobList palm_cluster_blobs_;
  MatchList palm_match_list_;
  // Per id: frames in a row the touch has shared its blob with another touch.
  std::array<uint8_t, kIdCount> shared_frames_{};  // kept between frames: grows, never shrinks
  bool any_shared_frames_ = false;  // some entry of shared_frames_ is not 0

  // Last: it installs its hooks into the slots above when constructed.
  BlobStages stages_{*this};
};

}  // namespace touchlib
