// The single-point search: touches hidden in beams that no blob of the ordinary search
// explains. Each level removes the runs the found blobs explain, draws what is left
// into the work image, thresholds it at its peak level and searches blobs again.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "parser/CvScreen.h"
#include "parser/SinglePointGeometry.h"

using parser::TouchImage;
using touchlib::CBlob;

namespace {

using BlobList = std::vector<CBlob>;

// Empty axis lists for RedrawWorkImage: its second draw passes them so that DrawAxisBeams adds
// just the slanted beams to the axes already drawn.
const std::vector<ImageAxisData> kNoAxes;

// A pixel distance truncated to an int; not-a-number and negatives give 0.
int32_t Pixels(double value) {
  // Written as a negated comparison so that not-a-number also lands here. The cap below comes
  // before the cast because converting a double outside the int range is undefined. 7.9 gives 7,
  // and 5e9 gives 1000000.
  if (!(value > 0)) return 0;
  return static_cast<int32_t>(std::min(value, 1.0e6));
}

// [start - 1, start + length + 1) clipped to [0, size): the area the ROI search reads.
void WidenedRange(const CPointData& s, int32_t size, int32_t* from, int32_t* to) {
  *from = std::clamp<int32_t>(int32_t{s.start} - 1, 0, size);
  *to = std::clamp<int32_t>(int32_t{s.start} + s.length + 1, 0, size);
}

// Copies start and length unwidened and in the same order, since the ROI search grows each
// rectangle by itself.
std::vector<touchlib::PixelRange> Ranges(const std::deque<CPointData>& segments) {
  std::vector<touchlib::PixelRange> ranges;
  ranges.reserve(segments.size());
  for (const CPointData& s : segments) ranges.push_back({s.start, s.length});
  return ranges;
}

}  // namespace

// ---- the recursive search ----

std::vector<CBlob> CCvScreen::FindSinglePoints(std::vector<ImageAxisData>& x_axes,
                                               std::vector<ImageAxisData>& y_axes,
                                               std::vector<touchlib::XYBeam>& beams,
                                               int32_t depth) {
  const SinglePointOptimizeConfig& sp = single_point_;
  // The level whose depth equals this value is treated as the outermost one: it may search
  // iteratively, and it does the final merge and hit reset. A caller therefore has to start with
  // max_iteration_count. Both numbers get the same cap, so a configured count above
  // kMaxSinglePointDepth still matches.
  const int32_t full = std::min(sp.max_iteration_count, kMaxSinglePointDepth);
  depth = std::min(depth, kMaxSinglePointDepth);
  // This check ends the recursion: depth falls by one per level, and the run counts are taken
  // again after the level above has released the runs it explained.
  if (!SinglePointSearchStarts(parser::CountActiveRuns(x_axes), parser::CountActiveRuns(y_axes),
                               depth)) {
    return {};
  }

  // The iterative search is tried at the outermost level alone; the deeper levels use
  // FindCandidateBlobs even on this hardware group.
  const bool iterative = IsModeBHwGroup() != 0 && depth == full;
  BlobList blobs;
  if (iterative) {
    blobs = FindCandidateBlobsIterative(x_axes, y_axes, beams);
  } else {
    blobs = FindCandidateBlobs(x_axes, y_axes, beams);
    // An ordinary level without candidates ends the search. An iterative level without candidates
    // goes on, so the next level can still try FindCandidateBlobs on the same axes.
    if (blobs.empty()) return {};
  }
  touchlib::BlobStages& stages = tracker_->stages();
  // The order matters: verification links blobs to runs through blob_hits, the filter counts those
  // links, and ReleaseCoveredRuns later reads them to decide which runs are explained.
  stages.VerifyBlobsWithAxes(x_axes, y_axes, beams, blobs);
  FilterBlobsByRunHits(x_axes, y_axes, sp.min_x_axis_count, sp.min_y_axis_count, blobs);
  if (iterative) {
    // The filter has removed and reordered blobs, so the indices in blob_hits no longer fit the
    // list. Clearing and verifying again links the runs to the surviving blobs, and a run hit just
    // by a removed blob stays available to the next level.
    ResetBlobHits(x_axes, y_axes, beams, blobs);
    stages.VerifyBlobsWithAxes(x_axes, y_axes, beams, blobs);
  }
  stages.MergeNearbyBlobs(sp.blob_cluster_radius, blobs, sp.max_blobs_per_iteration);
  // Changes the caller's axes and beams in place, which is how the next level gets to see just the
  // remainder. A caller that still needs the full lists must pass copies.
  ReleaseCoveredRuns(x_axes, y_axes, beams);

  BlobList result = std::move(blobs);
  BlobList deeper = FindSinglePoints(x_axes, y_axes, beams, depth - 1);
  result.insert(result.end(), std::make_move_iterator(deeper.begin()),
                std::make_move_iterator(deeper.end()));
  // Levels search independently, so one touch can turn up in two of them; the merge joins such
  // blobs across levels and the sort gives the combined list one order. Hits are then cleared
  // because their indices referred to the list of a single level, not to this one.
  if (depth == full) {
    if (result.size() >= 2) {
      result = touchlib::MergeCloseBlobs(result, static_cast<float>(sp.blob_cluster_radius));
      std::stable_sort(result.begin(), result.end(), touchlib::BlobStages::BlobOrder);
    }
    ResetBlobHits(x_axes, y_axes, beams, result);
  }
  return result;
}

// Decides whether a level is worth searching. A positive min_total_axis_count can lower the limit
// but not raise it: with a threshold of 12 and a total of 8 the limit is 8, with a total of 20 it
// stays 12. With limit 8 and side minimums of 3, runs of 3 and 5 start a search, while 3 and 4 do
// not. Refusing a null tracker_ here is what lets FindSinglePoints use tracker_ unchecked.
bool CCvScreen::SinglePointSearchStarts(int32_t x_runs, int32_t y_runs, int32_t depth) const {
  if (depth <= 0 || !tracker_) return false;
  const SinglePointOptimizeConfig& sp = single_point_;
  const int32_t limit = sp.min_total_axis_count > 0
                            ? std::min(sp.threshold_axis_count, sp.min_total_axis_count)
                            : sp.threshold_axis_count;
  return x_runs >= sp.min_x_axis_count && y_runs >= sp.min_y_axis_count &&
         x_runs + y_runs >= limit;
}

// ---- one level ----

std::vector<CBlob> CCvScreen::FindCandidateBlobs(std::vector<ImageAxisData>& x_axes,
                                                 std::vector<ImageAxisData>& y_axes,
                                                 std::vector<touchlib::XYBeam>& beams) {
  // In each branch the order is segments, redraw, peak level: the drawing and the peak search both
  // work on the current x_segments_ and y_segments_, so a level measured before a rebuild would
  // not belong to the new image.
  const int32_t threshold = single_point_.threshold_axis_count;
  const bool segments = settings_.parse_with_main_axis;
  int32_t level = 0;
  if (!segments) {
    RedrawWorkImage(x_axes, y_axes, beams, false, false);
    level = PeakLevel(work_image_);
  } else if (single_point_.draw_by_cross) {
    BuildCrossSegments(x_axes, y_axes);
    RedrawWorkImage(x_axes, y_axes, beams, true, false);
    level = PeakLevelInSegments(work_image_);
  } else {
    // The segment lists are members and keep what the last build left, including one from the
    // level above. Both sides must be filled to take the main axis route; otherwise one axis per
    // side is chosen afresh.
    if (!x_segments_.empty() && !y_segments_.empty()) {
      BuildMainAxisSegments(x_axes, y_axes, merge_distance_);
    } else {
      BuildBestAxisSegments(x_axes, y_axes);
    }
    RedrawWorkImage(x_axes, y_axes, beams, true, false);
    level = PeakLevelInSegments(work_image_);
    // The narrow segments may miss the place where enough beams cross. Before giving up, the
    // segments are rebuilt from all axes, and the image has to be redrawn because it was drawn for
    // the old segments.
    if (level < threshold) {
      BuildAllAxesSegments(x_axes, y_axes);
      RedrawWorkImage(x_axes, y_axes, beams, true, false);
      level = PeakLevelInSegments(work_image_);
    }
  }
  // A level of 0 is an empty work image: thresholding it at -1 would make the whole
  // image one blob.
  if (level < threshold || level <= 0) return {};
  return ThresholdAndFindBlobs(level, segments);
}

// Draws the work image once, then repeats: take the peak level, collect the blobs at that level,
// blank them out. Blanking a strong blob lets a weaker one become the peak of the next pass. For
// example, blobs at levels 9 and 6 are found in two passes when the threshold is 5.
std::vector<CBlob> CCvScreen::FindCandidateBlobsIterative(std::vector<ImageAxisData>& x_axes,
                                                          std::vector<ImageAxisData>& y_axes,
                                                          std::vector<touchlib::XYBeam>& beams) {
  const SinglePointOptimizeConfig& sp = single_point_;
  const bool segments = settings_.parse_with_main_axis;
  if (segments) BuildNearMainSegments(x_axes, y_axes);
  RedrawWorkImage(x_axes, y_axes, beams, segments, true);
  // Half the cluster radius, truncated: a radius of 7 gives a margin of 3 pixels. The margin also
  // wipes the weaker rim around a blob, which could otherwise come back as a blob of its own at a
  // lower level.
  const int32_t grow = Pixels(sp.blob_cluster_radius * 0.5);
  // A negative setting becomes 0, meaning no pass; cast directly to size_t it would be a huge
  // count. The limit is tested between passes, so the result can exceed it: with a limit of 4, a
  // pass that finds 3 followed by another that finds 3 returns 6.
  const size_t most = static_cast<size_t>(std::max(sp.max_blobs_per_iteration, 0));
  BlobList result;
  for (size_t pass = 0; pass < most && result.size() < most; ++pass) {
    const int32_t level = segments ? PeakLevelInSegments(work_image_) : PeakLevel(work_image_);
    if (level < sp.threshold_axis_count || level <= 0) break;
    BlobList found = ThresholdAndFindBlobs(level, segments);
    // Nothing found leaves the work image as it was: the next pass would repeat this.
    if (found.empty()) break;
    result.insert(result.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
    const int32_t w = work_image_.width();
    const int32_t h = work_image_.height();
    for (const CBlob& b : result) {
      // The grown rectangle can reach past the image border, so each side is clipped. One that
      // lies wholly outside collapses to an empty range and is skipped.
      const int32_t x0 = std::clamp(b.rect_left - grow, 0, w);
      const int32_t x1 = std::clamp(b.rect_right + grow, 0, w);
      const int32_t y0 = std::clamp(b.rect_top - grow, 0, h);
      const int32_t y1 = std::clamp(b.rect_bottom + grow, 0, h);
      if (x0 >= x1) continue;
      for (int32_t y = y0; y < y1; ++y) {
        // DrawRow returns a pointer indexed by the absolute column, hence the + x0;
        // ThresholdAndFindBlobs writes through dst[x] in the same way.
        std::fill_n(work_image_.DrawRow(y, x0, x1) + x0, x1 - x0, uint8_t{0});
      }
    }
  }
  for (CBlob& b : result) b.retrieved = 1;
  return result;
}

void CCvScreen::RedrawWorkImage(const std::vector<ImageAxisData>& x_axes,
                                const std::vector<ImageAxisData>& y_axes,
                                const std::vector<touchlib::XYBeam>& beams, bool use_segments,
                                bool skip_weak_slanted) {
  // The axes are drawn first and the slanted beams are then added to the same image, so a peak
  // level counts both kinds.
  RedrawAxisBeams(work_image_, x_axes, y_axes, use_segments, skip_weak_slanted);
  if (!beams.empty()) {
    DrawAxisBeams(work_image_, kNoAxes, kNoAxes, beams, nullptr, nullptr, nullptr);
  }
}

// Writes a black and white copy of work_image_ into touch_image_ and searches that copy, so the
// previous content of touch_image_ is lost in the thresholded area. work_image_ stays unchanged,
// which the iterative search relies on for its next pass.
std::vector<CBlob> CCvScreen::ThresholdAndFindBlobs(int32_t level, bool use_segments) {
  TouchImage& out = touch_image_;
  const TouchImage& in = work_image_;
  // Both images are addressed with the same row and column numbers, so differing sizes would run
  // past the end of the smaller one.
  if (!tracker_ || in.Empty() || out.width() != in.width() || out.height() != in.height()) {
    return {};
  }
  // Pixels at the level itself must survive: for level 5 the cut is 4, so 5 becomes 255 and 4
  // becomes 0.
  const int32_t cut = level - 1;
  auto threshold = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    if (x0 >= x1) return;
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* src = in.Row(y);
      uint8_t* dst = out.DrawRow(y, x0, x1);
      for (int32_t x = x0; x < x1; ++x) dst[x] = int32_t{src[x]} > cut ? 255 : 0;
    }
  };
  int32_t contours = 0;
  BlobList blobs;
  if (!use_segments) {
    threshold(0, in.width(), 0, in.height());
    blobs = tracker_->stages().FindBlobs(out.ReadView(), contours);
  } else {
    // The search reads each rectangle grown by a pixel; that ring is thresholded too,
    // so no pixel left from the frame's own image joins a contour.
    for (const CPointData& ys : y_segments_) {
      int32_t y0 = 0;
      int32_t y1 = 0;
      WidenedRange(ys, in.height(), &y0, &y1);
      for (const CPointData& xs : x_segments_) {
        int32_t x0 = 0;
        int32_t x1 = 0;
        WidenedRange(xs, in.width(), &x0, &x1);
        // Widened rectangles of neighbouring segments may overlap. That does no harm, because each
        // output pixel depends on the input pixel alone and is simply written again with the same
        // value.
        threshold(x0, x1, y0, y1);
      }
    }
    blobs = tracker_->stages().FindBlobsInRois(out.ReadView(), Ranges(x_segments_),
                                               Ranges(y_segments_), contours);
  }
  for (CBlob& b : blobs) {
    b.threshold_level = static_cast<uint8_t>(level);
    b.retrieved = 1;
  }
  return blobs;
}

int32_t CCvScreen::PeakLevel(const TouchImage& image) const {
  return parser::PeakLevel(image, single_point_.threshold_axis_count);
}

// Reads the segments as they are now, so they must be the ones the image was drawn with.
int32_t CCvScreen::PeakLevelInSegments(const TouchImage& image) const {
  return parser::PeakLevelInSegments(image, x_segments_, y_segments_,
                                     single_point_.threshold_axis_count);
}

// ---- what the blobs explain ----

int32_t CCvScreen::KeptCoveredSlope(bool x_axis) const {
  // Outside this hardware group the limit is 0, so just the axes of slope 0 go through
  // TakeCoveredRuns in ReleaseCoveredRuns. Inside it, 18 axes give 18 / 4 = 4, which covers slopes
  // -4 to 4.
  if (IsModeBHwGroup() == 0) return 0;
  return (x_axis ? geometry_.axis_count_x : geometry_.axis_count_y) / 4;
}

void CCvScreen::ReleaseCoveredRuns(std::vector<ImageAxisData>& x_axes,
                                   std::vector<ImageAxisData>& y_axes,
                                   std::vector<touchlib::XYBeam>& beams) {
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_axis = pass == 0;
    const int32_t n = KeptCoveredSlope(x_axis);
    for (ImageAxisData& axis : x_axis ? x_axes : y_axes) {
      // A run counts as explained as soon as it has one hit, whichever blob that was. Axes near
      // the main direction hand such runs to TakeCoveredRuns; on the steeper ones they are erased
      // here.
      if (std::abs(axis.slope) <= n) {
        parser::TakeCoveredRuns(axis);
      } else {
        std::erase_if(axis.runs, [](const AxisRun& r) { return !r.blob_hits.empty(); });
      }
    }
  }
  std::erase_if(beams, [](const touchlib::XYBeam& b) { return !b.blob_hits.empty(); });
}

// Drops blobs supported by too few runs on either side. With both minimums at 3, a blob with 4
// hits in x and 2 in y goes. A blob whose state is 1 stays whatever its counts are. The hits must
// come from a verification of this same list, since they are matched by index.
void CCvScreen::FilterBlobsByRunHits(const std::vector<ImageAxisData>& x_axes,
                                     const std::vector<ImageAxisData>& y_axes, int32_t min_x,
                                     int32_t min_y, std::vector<CBlob>& blobs) {
  std::vector<int32_t> x_hits(blobs.size(), 0);
  std::vector<int32_t> y_hits(blobs.size(), 0);
  parser::CountRunBlobHits(x_axes, x_hits);
  parser::CountRunBlobHits(y_axes, y_hits);
  std::vector<uint8_t> remove(blobs.size(), 0);
  for (size_t i = 0; i < blobs.size(); ++i) {
    remove[i] = blobs[i].state != 1 && (x_hits[i] < min_x || y_hits[i] < min_y) ? 1 : 0;
  }
  // Removal swaps the doomed blob with the last unchecked one, so it is quick but does not keep
  // the order: A B C D without B becomes A D C. The index stays put after a swap because the blob
  // brought in has not been checked yet, and its flag has to travel with it. Indices held in
  // blob_hits are stale afterwards.
  size_t end = blobs.size();
  size_t i = 0;
  while (i < end) {
    if (remove[i] != 0) {
      --end;
      std::swap(blobs[i], blobs[end]);
      std::swap(remove[i], remove[end]);
    } else {
      ++i;
    }
  }
  blobs.resize(end);
}

// Clears both ends of the link, the hits on runs and beams and the verification results on the
// blobs, so that a new verification starts from nothing instead of adding to old results. Setting
// state to 0 also takes away the exemption that FilterBlobsByRunHits gives to state 1.
void CCvScreen::ResetBlobHits(std::vector<ImageAxisData>& x_axes,
                              std::vector<ImageAxisData>& y_axes,
                              std::vector<touchlib::XYBeam>& beams, std::vector<CBlob>& blobs) {
  for (std::vector<ImageAxisData>* list : {&x_axes, &y_axes}) {
    for (ImageAxisData& axis : *list) {
      for (AxisRun& run : axis.runs) run.blob_hits.clear();
    }
  }
  for (touchlib::XYBeam& beam : beams) beam.blob_hits.clear();
  for (CBlob& b : blobs) {
    b.state = 0;
    b.single_segment_count = 0;
    b.segment_widths.clear();
  }
}

// Cuts runs shared by two or more blobs at the edges of those blobs and copies the other runs
// whole. The hits must be indices into the blobs as passed, so the list may not be reordered after
// verification.
void CCvScreen::SplitAxesAtBlobs(const std::vector<CBlob>& blobs,
                                 const std::vector<ImageAxisData>& x_axes,
                                 const std::vector<ImageAxisData>& y_axes, double split,
                                 std::vector<ImageAxisData>& out_x,
                                 std::vector<ImageAxisData>& out_y) {
  const ParserGeometry& g = geometry_;
  const touchlib::SpanTables* spans = tracker_ ? &tracker_->stages().span_tables() : nullptr;
  std::vector<ImageAxisData> results[2];
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_axis = pass == 0;
    const double phys = x_axis ? g.phys_x : g.phys_y;
    const int32_t extent = x_axis ? g.width : g.height;
    // Converts the split distance from physical units to pixels of this side: 5 units on a side of
    // 500 units and 1000 pixels give 10. An unset physical size gives 0 rather than a division by
    // zero.
    const int32_t distance = phys > 0 ? Pixels(split * extent / phys) : 0;
    for (const ImageAxisData& axis : x_axis ? x_axes : y_axes) {
      ImageAxisData copy = axis;
      copy.runs.clear();
      const std::vector<touchlib::LineSpan>* table = nullptr;
      if (spans != nullptr) {
        const auto& tables = x_axis ? spans->x : spans->y;
        // Without a tracker or with a slope index outside the tables, table stays null. The hit
        // loop then adds no cuts, and this is also what keeps it from using a null tracker_.
        if (axis.slope_index >= 0 && static_cast<size_t>(axis.slope_index) < tables.size()) {
          table = &tables[static_cast<size_t>(axis.slope_index)];
        }
      }
      for (const AxisRun& run : axis.runs) {
        if (run.blob_hits.size() < 2) {
          AxisRun kept = run;
          kept.blob_hits.clear();
          copy.runs.push_back(std::move(kept));
          continue;
        }
        // The run's own ends frame the list, and just the blob edges strictly between them are
        // added. A run from 100 to 140 with blob spans 95 to 112 and 125 to 150 gives the cuts
        // 100, 112, 125, 140. Blobs come in hit order, not in position order, so the list needs
        // the sort before CutRun.
        std::vector<int32_t> cuts = {run.start, run.end};
        for (int32_t k : run.blob_hits) {
          if (table == nullptr || k < 0 || static_cast<size_t>(k) >= blobs.size()) continue;
          int16_t span[2] = {0, 0};
          if (!tracker_->stages().GetBlobAxisSpan(x_axis ? 0 : 1, blobs[static_cast<size_t>(k)],
                                                  *table, span)) {
            continue;
          }
          for (int16_t e : span) {
            if (e > run.start && e < run.end) cuts.push_back(e);
          }
        }
        std::sort(cuts.begin(), cuts.end());
        parser::CutRun(run, cuts, distance, copy.runs);
      }
      results[pass].push_back(std::move(copy));
    }
  }
  // The results are built aside and moved out once all reading is done, so the output lists may be
  // the same objects as the input lists.
  out_x = std::move(results[0]);
  out_y = std::move(results[1]);
}

// ---- segment builds ----

namespace {

// The strip of every run with a width: its near line's far end from the slope's entry.
void AppendStrips(const CCvScreen& screen, const std::vector<ImageAxisData>& axes, bool x_axis,
                  std::vector<parser::AxisStrip>& strips) {
  for (const ImageAxisData& axis : axes) {
    const parser::SlopeTable* t =
        x_axis ? screen.XTableForSlope(axis.slope) : screen.YTableForSlope(axis.slope);
    // A slope without a table has no known direction, so its runs give no strips.
    if (t == nullptr) continue;
    // The sideways shift of a beam between its two ends, the same for all runs of one axis. With
    // x1 = 100 and x2 = 130, a run from 40 to 46 becomes a strip starting at 40, ending at 70 and
    // 6 wide.
    const int32_t far = x_axis ? t->entry.x2 - t->entry.x1 : t->entry.y2 - t->entry.y1;
    for (const AxisRun& run : axis.runs) {
      const int32_t width = run.end - run.start;
      if (width <= 0) continue;
      strips.push_back({run.start, run.start + far, width});
    }
  }
}

}  // namespace

// Finds the segments from where x strips and y strips cross rather than from the runs of single
// axes, so slanted axes contribute too. Both lists are replaced, and the boxes are projected onto
// the two sides using the same threshold as the peak level.
void CCvScreen::BuildCrossSegments(const std::vector<ImageAxisData>& x_axes,
                                   const std::vector<ImageAxisData>& y_axes) {
  x_segments_.clear();
  y_segments_.clear();
  std::vector<parser::AxisStrip> xs;
  std::vector<parser::AxisStrip> ys;
  AppendStrips(*this, x_axes, true, xs);
  AppendStrips(*this, y_axes, false, ys);
  const std::vector<parser::IntersectionBox> boxes =
      parser::CollectIntersectionBoxes(xs, ys, geometry_.width, geometry_.height);
  parser::ProjectBoxes(boxes, single_point_.threshold_axis_count, geometry_.width,
                       geometry_.height, x_segments_, y_segments_);
}

void CCvScreen::BuildBestAxisSegments(const std::vector<ImageAxisData>& x_axes,
                                      const std::vector<ImageAxisData>& y_axes) {
  x_segments_.clear();
  y_segments_.clear();
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_axis = pass == 0;
    const ParserGeometry& g = geometry_;
    // Starts from half the full slope spread, which is the outermost slope of a symmetric set: 17
    // axes with step 2 give 16. An axis beyond that is not chosen. The smallest absolute slope
    // with runs wins; at equal slope the axis with more runs does, and at equal runs the earlier
    // one.
    int32_t best_slope = x_axis ? (g.axis_count_x - 1) * g.slope_step_x / 2
                                : (g.axis_count_y - 1) * g.slope_step_y / 2;
    best_slope = std::abs(best_slope);
    size_t best_runs = 0;
    const ImageAxisData* best = nullptr;
    for (const ImageAxisData& axis : x_axis ? x_axes : y_axes) {
      if (axis.runs.empty()) continue;
      const int32_t s = std::abs(axis.slope);
      if (s < best_slope || (s == best_slope && axis.runs.size() > best_runs)) {
        best = &axis;
        best_slope = s;
        best_runs = axis.runs.size();
      }
    }
    // A side without runs keeps its list empty, while the other side is still built.
    if (best == nullptr) continue;
    std::deque<CPointData>& segments = x_axis ? x_segments_ : y_segments_;
    // A single axis feeds this list, so it is merged without the sort that the builds from several
    // axes need.
    BuildAxisSegments(*best, segments, x_axis ? g.width : g.height, x_axis);
    parser::MergeSegments(segments, merge_distance_);
  }
}

namespace {

// Several axes append their segments one after another, so starts jump back at each new axis.
// Sorting by start puts neighbouring segments side by side before they are merged.
void SortAndMerge(std::deque<CPointData>& segments, int32_t distance) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const CPointData& a, const CPointData& b) { return a.start < b.start; });
  parser::MergeSegments(segments, distance);
}

}  // namespace

void CCvScreen::BuildNearMainSegments(const std::vector<ImageAxisData>& x_axes,
                                      const std::vector<ImageAxisData>& y_axes) {
  BuildSegmentsOfAxes(x_axes, y_axes, true);
}

// The widest choice of segments, used by FindCandidateBlobs as its fallback when the narrower ones
// give too low a level.
void CCvScreen::BuildAllAxesSegments(const std::vector<ImageAxisData>& x_axes,
                                     const std::vector<ImageAxisData>& y_axes) {
  BuildSegmentsOfAxes(x_axes, y_axes, false);
}

// Segments from every axis with runs, or (near_main) only from the axes whose slope
// is within a quarter of the side's axis count; sorted and merged per side.
void CCvScreen::BuildSegmentsOfAxes(const std::vector<ImageAxisData>& x_axes,
                                    const std::vector<ImageAxisData>& y_axes, bool near_main) {
  x_segments_.clear();
  y_segments_.clear();
  const ParserGeometry& g = geometry_;
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_axis = pass == 0;
    // Integer division: 30 axes give 7, so near_main accepts slopes from -7 to 7. This is the same
    // quarter as in KeptCoveredSlope, but here it applies on all hardware.
    const int32_t n = (x_axis ? g.axis_count_x : g.axis_count_y) / 4;
    std::deque<CPointData>& segments = x_axis ? x_segments_ : y_segments_;
    for (const ImageAxisData& axis : x_axis ? x_axes : y_axes) {
      if (near_main && (axis.runs.empty() || std::abs(axis.slope) > n)) continue;
      BuildAxisSegments(axis, segments, x_axis ? g.width : g.height, x_axis);
    }
    SortAndMerge(segments, merge_distance_);
  }
}
