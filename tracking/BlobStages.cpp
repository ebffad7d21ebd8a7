#include "tracking/BlobStages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "foundation/ErrorLogImpl.h"
#include "tracking/BlobArithmetic.h"
#include "tracking/BlobStagesInternal.h"
#include "tracking/BlobTracker.h"

namespace touchlib {

namespace {

bool RectEmpty(const FilterRect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool Overlaps(int32_t first, int32_t last, const int16_t span[2]) {
  const int32_t lo = std::min(span[0], span[1]);
  const int32_t hi = std::max(span[0], span[1]);
  return first <= hi && last >= lo;
}

// A run's or beam's bounds and flag as one word of the count key.
int64_t RunKeyWord(int32_t start, int32_t end, int32_t flag) {
  return static_cast<int64_t>((uint64_t{static_cast<uint16_t>(start)} << 32) |
                              (uint64_t{static_cast<uint16_t>(end)} << 16) |
                              uint64_t{static_cast<uint16_t>(flag)});
}

// Copies axis records or beams with their blob lists left empty (each list keeps the
// room it had in `to`).
void CopyWithoutHits(const std::vector<ImageAxisData>& from, std::vector<ImageAxisData>& to) {
  CopyRunsWithoutHits(from, to);
}

void CopyWithoutHits(const std::vector<XYBeam>& from, std::vector<XYBeam>& to) {
  if (&from != &to) {
    to.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
      const XYBeam& a = from[i];
      XYBeam& b = to[i];
      b.axis = a.axis;
      b.slope = a.slope;
      b.start = a.start;
      b.end = a.end;
      b.flag = a.flag;
      b.state = a.state;
      std::copy(std::begin(a.edge_a), std::end(a.edge_a), std::begin(b.edge_a));
      std::copy(std::begin(a.edge_b), std::end(a.edge_b), std::begin(b.edge_b));
    }
  }
  for (XYBeam& beam : to) beam.blob_hits.clear();
}

}  // namespace

BlobStages::BlobStages(CBlobTracker& tracker) : tracker_(tracker) {
  tracker_.SetBlobFinder([this](CBlobTracker&, const cvimage::ImageView8& image, int32_t& count) {
    return FindBlobs(image, count);
  });
  tracker_.SetBlobFilter([this](CBlobTracker&, CBlob& blob) { return IsFilteredOut(blob) != 0; });
  tracker_.SetPalmRejector([this](BlobList& blobs) { palm_rejector_.FilterInPlace(blobs); });
}

// ---- settings ----------------------------------------------------------------------

void BlobStages::SetBoxMode(double min_width, double min_height, double max_ratio,
                            int32_t box_type) {
  if (min_width >= 0) min_width_ = min_width;
  if (min_height >= 0) min_height_ = min_height;
  if (max_ratio != 0) max_ratio_ = max_ratio;
  switch (box_type) {
    case kBoxMinAreaRect: box_hook_ = &BlobStages::BoxByMinAreaRect; break;
    case kBoxBarycenter: box_hook_ = &BlobStages::BoxByBarycenter; break;
    case kBoxBoundingRect: box_hook_ = &BlobStages::BoxByBoundingRect; break;
    default: break;
  }
}

void BlobStages::SetMatchAlgorithm(int32_t type, int32_t span_kind, uint8_t use_xy_beams,
                                   int32_t min_axis_count) {
  switch (type) {
    case kConfirmNone: pre_match_ = PreMatch::kNone; break;
    case kConfirmSimple: pre_match_ = PreMatch::kSizeAndMargin; break;
    case kHittest:
      pre_match_ = PreMatch::kConfirmAndFilter;
      span_hook_ = &BlobStages::SpanByCenterHook;
      centroid_hook_ = &BlobStages::ContourCentroid;
      confirm_by_beams_ = true;
      break;
    case kHittestEx:
      pre_match_ = PreMatch::kKeepConfirmed;
      span_hook_ = &BlobStages::GetBlobAxisSpan;
      centroid_hook_ = &BlobStages::ContourCentroidAndPoints;
      confirm_by_beams_ = true;
      break;
    default: break;
  }
  use_xy_beams_ = use_xy_beams;
  min_axis_count_ = min_axis_count;
  if (type == kHittest || type == kHittestEx) {
    if (span_kind == 1) {
      span_hook_ = &BlobStages::SpanByCenterHook;
      centroid_hook_ = &BlobStages::ContourCentroid;
    } else if (span_kind == 2) {
      span_hook_ = &BlobStages::GetBlobAxisSpan;
      centroid_hook_ = &BlobStages::ContourCentroidAndPoints;
    }
  }
  InstallPreMatchFilter();
}

void BlobStages::InstallPreMatchFilter() {
  if (pre_match_ == PreMatch::kNone) {
    tracker_.SetPreMatchFilter(nullptr);
    return;
  }
  tracker_.SetPreMatchFilter([this](CBlobTracker&, BlobList& blobs, int32_t count, int32_t hint,
                                    const AxisList& x, const AxisList& y, const BeamList& beams) {
    switch (pre_match_) {
      case PreMatch::kNone: return;
      case PreMatch::kSizeAndMargin: FilterBySizeAndMargin(blobs, count, hint); return;
      case PreMatch::kConfirmAndFilter:
      case PreMatch::kKeepConfirmed: {
        const bool keep_rest = pre_match_ == PreMatch::kConfirmAndFilter;
        judging_for_tracker_ = true;
        if (ListsHoldKeptCount(blobs, x, y, beams)) {
          // The parser counted these blobs over these lists: the confirmation judges
          // them on the lists as they are, with the kept counts.
          JudgeCountedBlobs(x, y, beams, kept_count_.count_a, kept_count_.count_b,
                            kept_count_.any, blobs);
          judging_for_tracker_ = false;
          GatherConfirmed(blobs, count, hint, keep_rest);
          return;
        }
        // The count that starts the confirmation refills every blob list, so the
        // copies leave the lists out.
        CopyWithoutHits(x, scratch_x_);
        CopyWithoutHits(y, scratch_y_);
        CopyWithoutHits(beams, scratch_beams_);
        Confirm(blobs, count, hint, scratch_x_, scratch_y_, scratch_beams_, keep_rest);
        judging_for_tracker_ = false;
        return;
      }
    }
  });
}

void BlobStages::SetAcceptRect(const FilterRect& rect) {
  accept_rect_ = rect;
  accept_enabled_ = !RectEmpty(rect);
}

void BlobStages::SetExcludedRegions(const std::vector<FilterRect>& rects,
                                    const std::vector<CircleRegion>& circles) {
  if (&rects != &excluded_rects_) excluded_rects_ = rects;
  if (&circles != &circles_) circles_ = circles;
}

void BlobStages::SetBandRegions(const std::vector<FilterRect>& rects) {
  if (&rects != &band_rects_) band_rects_ = rects;
}

void BlobStages::SetMarginArea(double cluster_radius, const FilterRect& margin,
                               int32_t per_cluster) {
  cluster_radius_ = cluster_radius;
  margin_rect_ = margin;
  per_cluster_ = per_cluster <= 0 ? 128 : per_cluster;
}

void BlobStages::SetFrogCaptureLimit(int32_t count) { frog_limit_ = count; }

void BlobStages::SetTwoPointOptimize(bool use, int32_t gap_limit_x, int32_t gap_limit_y,
                                     bool rescue, float close_distance, float area_ratio) {
  rescue_enabled_ = rescue;
  if (close_distance > 0) close_distance_ = close_distance;
  if (area_ratio > 0) large_blob_ratio_ = area_ratio;
  CBlobTracker::TwoPointRescue hook;
  if (use) {
    hook = [this](CBlobTracker&, BlobList& blobs, int32_t gx, int32_t gy) {
      RescueTwoPoints(blobs, gx, gy);
    };
  }
  tracker_.SetTwoPointRescue(std::move(hook), rescue, gap_limit_x, gap_limit_y);
}

void BlobStages::SetRetrieveTwoFingers(const RetrieveTwoFingersSettings& settings) {
  retrieval_ = settings;
  retrieval_state_ = kUndecided;
  CBlobTracker::TwoFingerRetrieval hook;
  if (settings.use) {
    hook = [this](CBlobTracker&, BlobList& blobs, const AxisList& x, const AxisList& y,
                  const BeamList& beams) {
      scratch_x_ = x;
      scratch_y_ = y;
      scratch_beams_ = beams;
      return RetrieveTwoFingers(blobs, scratch_x_, scratch_y_, scratch_beams_);
    };
  }
  tracker_.SetTwoFingerRetrieval(std::move(hook));
}

void BlobStages::SetPalmRejector(const PalmRejectorSettings& settings) {
  palm_rejector_.AssignSettings(settings);
}

void BlobStages::SetMergeBrokenBlobs(float distance, bool use, bool check_merged) {
  broken_merge_distance_ = distance;
  check_merged_ = check_merged;
  CBlobTracker::BrokenBlobMerge hook;
  if (use) {
    hook = [this](CBlobTracker&, const BlobList& blobs, float d) {
      return MergeBrokenBlobs(blobs, d);
    };
  }
  tracker_.SetBrokenBlobMerge(std::move(hook), distance);
}

void BlobStages::SetSpanTables(SpanTables tables) {
  spans_ = std::move(tables);
  // Spans and counts kept from the old tables no longer hold.
  for (BlobSpanCache& entry : span_cache_) entry.valid = false;
  kept_count_.valid = false;
  BuildSpanRows();
}

// ---- extraction --------------------------------------------------------------------

cvimage::Box2D BlobStages::BoxByMinAreaRect(const Contour& contour) {
  return cvimage::MinAreaBox(contour);
}

cvimage::Box2D BlobStages::BoxByBoundingRect(const Contour& contour) {
  cvimage::Box2D box = cvimage::MinAreaBox(contour);
  const cvimage::PixelRect r = cvimage::BoundingBox(contour);
  box.center_x = static_cast<float>(r.x + r.width / 2);
  box.center_y = static_cast<float>(r.y + r.height / 2);
  box.width = static_cast<float>(r.height);
  box.height = static_cast<float>(r.width);
  return box;
}

cvimage::Box2D BlobStages::BoxByBarycenter(const Contour& contour) {
  cvimage::Box2D box = cvimage::MinAreaBox(contour);
  const cvimage::ContourMoments m = cvimage::Moments(contour);
  if (m.m00 == 0) return box;
  box.center_x = static_cast<float>(m.m10 / m.m00);
  box.center_y = static_cast<float>(m.m01 / m.m00);
  box.width = static_cast<float>(std::sqrt(std::max(0.0, m.mu20)));
  box.height = static_cast<float>(std::sqrt(std::max(0.0, m.mu02)));
  return box;
}

CBlob BlobStages::ContourToBlob(const Contour& contour) const {
  CBlob blob;
  const cvimage::Box2D box = box_hook_(contour);
  const cvimage::PixelRect rect = cvimage::BoundingBox(contour);
  blob.rect_left = rect.x;
  blob.rect_top = rect.y;
  blob.rect_right = rect.x + rect.width;
  blob.rect_bottom = rect.y + rect.height;
  blob.x = box.center_x;
  blob.y = box.center_y;
  float angle = box.angle;
  if (box.width > box.height) angle += 90.0f;
  blob.angle = angle * 3.1415927f / 180.0f;
  float hx = box.height / 2;
  float hy = box.width / 2;
  if (box.angle > 45.0f) {
    hx = box.width / 2;
    hy = box.height / 2;
  }
  if (hx < 1e-5f) hx = 0.5f;
  if (hy < 1e-5f) hy = 0.5f;
  for (const FilterRect& strip : band_rects_) {
    if (blob.x >= static_cast<float>(strip.left) && blob.x <= static_cast<float>(strip.right) &&
        blob.y >= static_cast<float>(strip.top) && blob.y <= static_cast<float>(strip.bottom)) {
      std::vector<IntPoint> points;
      points.reserve(contour.size());
      for (const cvimage::PixelPoint& p : contour) points.push_back({p.x, p.y});
      IntPoint centre;
      float first_length = 0;
      float second_length = 0;
      if (FindCrossCentre(points, centre, first_length, second_length)) {
        blob.x = static_cast<float>(centre.x);
        blob.y = static_cast<float>(centre.y);
      }
      break;
    }
  }
  blob.box_left = blob.x - hx;
  blob.box_right = blob.x + hx;
  blob.box_top = blob.y - hy;
  blob.box_bottom = blob.y + hy;
  blob.area = (2 * hy) * (2 * hx);
  blob.kind_value = 0;
  return blob;
}

void BlobStages::ContourCentroid(const Contour& contour, CBlob& blob, int32_t offset_x,
                                 int32_t offset_y) {
  double sx = 0;
  double sy = 0;
  for (const cvimage::PixelPoint& p : contour) {
    sx += p.x;
    sy += p.y;
  }
  const double n = contour.empty() ? 1.0 : static_cast<double>(contour.size());
  blob.centroid_x = static_cast<float>(sx / n + offset_x);
  blob.centroid_y = static_cast<float>(sy / n + offset_y);
}

void BlobStages::ContourCentroidAndPoints(const Contour& contour, CBlob& blob, int32_t offset_x,
                                          int32_t offset_y) {
  ContourCentroid(contour, blob, offset_x, offset_y);
  std::vector<IntPoint> points = tracker_.TakeContourPointList();
  points.resize(contour.size());
  for (size_t i = 0; i < contour.size(); ++i) {
    points[i] = {contour[i].x + offset_x, contour[i].y + offset_y};
  }
  auto& lists = tracker_.contour_points();
  lists.push_back(std::move(points));
  if (blob.contour_indices.capacity() == 0) blob.contour_indices = tracker_.TakeBlobIndexList();
  blob.contour_indices.push_back(static_cast<int32_t>(lists.size() - 1));
}

void BlobStages::ContoursToBlobs(const std::vector<Contour>& contours, BlobList& out) {
  size_t n = contours.size();
  if (n > kMaxContoursPerFrame) {
    if (contour_limit_log_.Take()) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(
          "touch image holds %zu contours; only the first %zu become blobs (device noise?)\n",
          n, kMaxContoursPerFrame);
    }
    n = kMaxContoursPerFrame;
  }
  for (size_t i = 0; i < n; ++i) {
    CBlob blob = ContourToBlob(contours[i]);
    if (IsFilteredOut(blob) != 0) continue;
    (this->*centroid_hook_)(contours[i], blob, 0, 0);
    out.push_back(std::move(blob));
  }
}

BlobStages::BlobList BlobStages::FindBlobs(const cvimage::ImageView8& image,
                                           int32_t& contour_count) {
  BlobList blobs;
  std::vector<Contour> contours;
  cvimage::FindOuterContours(image, {0, 0, image.width, image.height}, contours);
  contour_count = static_cast<int32_t>(contours.size());
  ContoursToBlobs(contours, blobs);
  return blobs;
}

BlobStages::BlobList BlobStages::FindBlobsInRois(const cvimage::ImageView8& image,
                                                 const std::vector<PixelRange>& x_ranges,
                                                 const std::vector<PixelRange>& y_ranges,
                                                 int32_t& contour_count) {
  BlobList blobs;
  FindBlobsInRois(image, x_ranges, y_ranges, contour_count, blobs);
  return blobs;
}

void BlobStages::FindBlobsInRois(const cvimage::ImageView8& image,
                                 const std::vector<PixelRange>& x_ranges,
                                 const std::vector<PixelRange>& y_ranges, int32_t& contour_count,
                                 BlobList& blobs) {
  blobs.clear();
  contour_count = 0;
  if (!image.IsValid()) return;
  auto clip = [](const PixelRange& r, int32_t size, int32_t& pos, int32_t& extent) {
    int64_t p = int64_t{r.start} - 1;
    int64_t e = int64_t{r.length} + 2;
    if (p < 0) {
      p = 0;
      e = int64_t{r.length} + 1;
    }
    if (p > size) p = size;
    if (p + e > size) e = size - p;
    pos = static_cast<int32_t>(p);
    extent = static_cast<int32_t>(std::max<int64_t>(0, e));
  };
  // Room for a blob per region at once (most regions hold one contour or none), up
  // to a bound, instead of growing the list blob by blob.
  blobs.reserve(std::min<size_t>(x_ranges.size() * y_ranges.size(), 64));
  // Kept by the thread: the point lists keep their memory from frame to frame.
  thread_local std::vector<Contour> contours;
  for (const PixelRange& xr : x_ranges) {
    for (const PixelRange& yr : y_ranges) {
      cvimage::PixelRect roi;
      clip(xr, image.width, roi.x, roi.width);
      clip(yr, image.height, roi.y, roi.height);
      if (roi.width <= 0 || roi.height <= 0) continue;
      cvimage::FindOuterContours(image, roi, contours);
      contour_count += static_cast<int32_t>(contours.size());
      ContoursToBlobs(contours, blobs);
    }
  }
}

void BlobStages::FindAndMergeBlobs(const cvimage::ImageView8& image, int32_t change_count,
                                   float merge_distance_squared, BlobList& list,
                                   int32_t& contour_count, float scale) {
  contour_count = 0;
  if (change_count <= 0) return;
  std::vector<Contour> contours;
  cvimage::FindOuterContours(image, {0, 0, image.width, image.height}, contours);
  contour_count = static_cast<int32_t>(contours.size());
  const size_t n = std::min(contours.size(), kMaxContoursPerFrame);
  BlobList gathered;
  std::vector<int32_t> blended;
  auto sq = [](const CBlob& a, const CBlob& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
  };
  for (size_t i = 0; i < n; ++i) {
    CBlob blob = ContourToBlob(contours[i]);
    if (!(blob.area > 0) || IsFilteredOut(blob) != 0) continue;
    bool merged = false;
    for (size_t g = 0; g < gathered.size(); ++g) {
      if (sq(gathered[g], blob) < merge_distance_squared) {
        const float k = static_cast<float>(blended[g]);
        const float total = k * gathered[g].area + blob.area;
        CBlob out;
        InterpolateBlobs(out, gathered[g], k * gathered[g].area / total, blob, blob.area / total);
        gathered[g] = std::move(out);
        ++blended[g];
        merged = true;
        break;
      }
    }
    if (!merged) {
      gathered.push_back(std::move(blob));
      blended.push_back(1);
    }
  }
  const int32_t previous = tracker_.previous_blob_count();
  if (previous != 0) {
    auto drop = [&](size_t g) {
      gathered[g] = std::move(gathered.back());
      gathered.pop_back();
    };
    for (size_t g = 0; g < gathered.size();) {
      bool near = false;
      for (const CBlob& b : list) near = near || sq(gathered[g], b) < merge_distance_squared;
      if (near) {
        drop(g);
      } else {
        ++g;
      }
    }
    int64_t c = static_cast<int64_t>(list.size() + gathered.size());
    if (list.empty() && !gathered.empty()) {
      list.push_back(std::move(gathered.back()));
      gathered.pop_back();
    }
    while ((c > previous || c > frog_limit_) && !gathered.empty()) {
      size_t best = 0;
      float best_d = 0;
      for (size_t g = 0; g < gathered.size(); ++g) {
        float nearest = INFINITY;
        for (const CBlob& b : list) nearest = std::min(nearest, sq(gathered[g], b));
        if (g == 0 || nearest < best_d) {
          best = g;
          best_d = nearest;
        }
      }
      drop(best);
      --c;
    }
  }
  for (CBlob& g : gathered) {
    if (scale != 1.0f) {
      const float hx = (g.box_right - g.box_left) / 2 * scale;
      const float hy = (g.box_bottom - g.box_top) / 2 * scale;
      g.box_left = g.x - hx;
      g.box_right = g.x + hx;
      g.box_top = g.y - hy;
      g.box_bottom = g.y + hy;
      const float rx = static_cast<float>(g.rect_right - g.rect_left) / 2 * scale;
      const float ry = static_cast<float>(g.rect_bottom - g.rect_top) / 2 * scale;
      g.rect_left = static_cast<int32_t>(g.x - rx);
      g.rect_right = static_cast<int32_t>(g.x + rx);
      g.rect_top = static_cast<int32_t>(g.y - ry);
      g.rect_bottom = static_cast<int32_t>(g.y + ry);
      g.area = (g.box_right - g.box_left) * (g.box_bottom - g.box_top);
    }
    list.push_back(std::move(g));
  }
}

int32_t BlobStages::IsFilteredOut(const CBlob& blob) const {
  const float x = blob.x;
  const float y = blob.y;
  if (accept_enabled_ &&
      (x < static_cast<float>(accept_rect_.left) || x > static_cast<float>(accept_rect_.right) ||
       y < static_cast<float>(accept_rect_.top) || y > static_cast<float>(accept_rect_.bottom))) {
    return 1;
  }
  for (const FilterRect& r : excluded_rects_) {
    if (x >= static_cast<float>(r.left) && x <= static_cast<float>(r.right) &&
        y >= static_cast<float>(r.top) && y <= static_cast<float>(r.bottom)) {
      return 1;
    }
  }
  return CircleFilterRejects(blob, circles_);
}

int32_t BlobStages::CircleFilterRejects(const CBlob& blob, const std::vector<CircleRegion>& circles) {
  int32_t remembered = 0;
  for (const CircleRegion& c : circles) {
    const double dx = static_cast<double>(blob.x) - c.center_x;
    const double dy = static_cast<double>(blob.y) - c.center_y;
    const double d2 = dx * dx + dy * dy;
    if (d2 < c.inner_squared) return 1;
    if (c.outer_squared > 0) {
      if (d2 > c.outer_squared) {
        remembered = 1;
      } else {
        return 0;
      }
    }
  }
  return remembered;
}

// ---- pre-match filters -------------------------------------------------------------

bool BlobStages::BlobOrder(const CBlob& a, const CBlob& b) {
  if (a.area != b.area) return a.area > b.area;
  if (a.x != b.x) return a.x < b.x;
  return a.y < b.y;
}

bool BlobStages::PassesSizeTest(const CBlob& b) const {
  const double w = static_cast<double>(b.box_right) - b.box_left;
  const double h = static_cast<double>(b.box_bottom) - b.box_top;
  if (!(w > min_width_) || !(h > min_height_)) return false;
  const double longer = std::max(w, h);
  const double shorter = std::min(w, h);
  return shorter > 0 && max_ratio_ > longer / shorter;
}

void BlobStages::FilterBySizeAndMargin(BlobList& blobs, int32_t blob_count, int32_t axis_hint) {
  int32_t removed = RemoveBlobsIf(blobs, [](const CBlob& b) { return b.area == 0; });
  blobs.resize(blobs.size() - static_cast<size_t>(removed));
  if (blob_count > 2 && (axis_hint >= 5 || (axis_hint >= 0 && axis_hint < blob_count))) {
    removed = RemoveBlobsIf(blobs, [this](const CBlob& b) { return !PassesSizeTest(b); });
    blobs.resize(blobs.size() - static_cast<size_t>(removed));
  }
  BlobList result;
  BlobList margin;
  for (CBlob& b : blobs) {
    const int64_t x = static_cast<int64_t>(b.x);
    const int64_t y = static_cast<int64_t>(b.y);
    if (x >= margin_rect_.left && x < margin_rect_.right && y >= margin_rect_.top &&
        y < margin_rect_.bottom) {
      result.push_back(std::move(b));
    } else {
      margin.push_back(std::move(b));
    }
  }
  struct Cluster {
    CBlob representative;
    float area = 0;
    BlobList members;
  };
  std::vector<Cluster> clusters;
  const float radius = static_cast<float>(cluster_radius_);
  for (CBlob& b : margin) {
    Cluster* home = nullptr;
    for (Cluster& c : clusters) {
      if (PointsCloserThan(c.representative, b, radius)) {
        home = &c;
        break;
      }
    }
    if (home == nullptr) {
      clusters.push_back({b, b.area, {}});
      clusters.back().members.push_back(std::move(b));
      continue;
    }
    const float total = home->area + b.area;
    if (total > 0) {
      CBlob blended;
      InterpolateBlobs(blended, home->representative, home->area / total, b, b.area / total);
      home->representative = std::move(blended);
    }
    home->area = total;
    home->members.push_back(std::move(b));
  }
  for (Cluster& c : clusters) {
    std::stable_sort(c.members.begin(), c.members.end(), BlobOrder);
    const size_t keep = std::min(c.members.size(), static_cast<size_t>(per_cluster_));
    for (size_t i = 0; i < keep; ++i) result.push_back(std::move(c.members[i]));
  }
  std::stable_sort(result.begin(), result.end(), BlobOrder);
  blobs = std::move(result);
}

inline int64_t BlobStages::AxisTableId(const ImageAxisData& axis) const {
  const bool y = axis.kind == 1 || axis.kind == 3;
  const auto& tables = y ? spans_.y : spans_.x;
  if (axis.slope_index < 0 || static_cast<size_t>(axis.slope_index) >= tables.size()) return -1;
  return static_cast<int64_t>(y ? spans_.x.size() : 0) + axis.slope_index;
}

bool BlobStages::SamePoints(const BlobSpanCache& entry, const CBlob& blob) const {
  // Points are two int32 with no padding: equal bytes are equal points.
  static_assert(std::has_unique_object_representations_v<IntPoint>);
  const auto& lists = tracker_.contour_points();
  size_t at = 0;
  for (int32_t index : blob.contour_indices) {
    if (index < 0 || static_cast<size_t>(index) >= lists.size()) continue;
    const std::vector<IntPoint>& list = lists[static_cast<size_t>(index)];
    if (entry.points.size() - at < list.size()) return false;
    if (list.empty()) continue;
    // Blobs that differ mostly differ at the first point: that one is compared inline.
    const IntPoint* kept = entry.points.data() + at;
    if (!(list[0] == kept[0]) ||
        std::memcmp(list.data(), kept, list.size() * sizeof(IntPoint)) != 0) {
      return false;
    }
    at += list.size();
  }
  return at == entry.points.size();
}

bool BlobStages::TakeSpanCache(const CBlob& blob, size_t position, BlobSpanCache& out) {
  // The blob's point count and first point rule out most entries before SamePoints.
  const auto& all = tracker_.contour_points();
  size_t total = 0;
  const IntPoint* first = nullptr;
  for (int32_t index : blob.contour_indices) {
    if (index < 0 || static_cast<size_t>(index) >= all.size()) continue;
    const std::vector<IntPoint>& list = all[static_cast<size_t>(index)];
    if (first == nullptr && !list.empty()) first = list.data();
    total += list.size();
  }
  auto take = [&](BlobSpanCache& entry) {
    if (!entry.valid || entry.points.size() != total) return false;
    if (first != nullptr && !(entry.points[0] == *first)) return false;
    if (!SamePoints(entry, blob)) return false;
    out.points.swap(entry.points);
    std::swap(out.extents.has_points, entry.extents.has_points);
    out.extents.rows[0].swap(entry.extents.rows[0]);
    out.extents.rows[1].swap(entry.extents.rows[1]);
    out.spans.swap(entry.spans);
    std::swap(out.stamp, entry.stamp);
    out.valid = true;
    entry.valid = false;
    return true;
  };
  // A blob mostly comes back at its place in the list: that entry is tried first.
  if (position < span_cache_.size() && take(span_cache_[position])) return true;
  for (size_t k = 0; k < span_cache_.size(); ++k) {
    if (k != position && take(span_cache_[k])) return false;
  }
  const auto& lists = tracker_.contour_points();
  out.valid = true;
  // The points are `total` in all: written in place.
  out.points.resize(total);
  IntPoint* to = out.points.data();
  for (int32_t index : blob.contour_indices) {
    if (index < 0 || static_cast<size_t>(index) >= lists.size()) continue;
    const std::vector<IntPoint>& list = lists[static_cast<size_t>(index)];
    to = std::copy(list.begin(), list.end(), to);
  }
  BuildRowExtents(blob, out.extents);
  // The spans this vector holds were another blob's: a new stamp leaves them all
  // stale (and they are cleared when the stamp wraps round).
  const size_t tables = spans_.x.size() + spans_.y.size();
  if (++out.stamp == 0 || out.spans.size() != tables) {
    out.spans.assign(tables, CachedSpan{});
    out.stamp = 1;
  }
  FillSpansByRows(out);
  return false;
}

void BlobStages::BuildSpanRows() {
  for (int32_t axis = 0; axis < 2; ++axis) {
    const std::vector<std::vector<LineSpan>>& tables = axis == 0 ? spans_.x : spans_.y;
    SpanRows& layout = span_rows_[axis];
    layout.usable = false;
    layout.offsets.clear();
    if (tables.empty() || tables.size() > kMaxRowTables) continue;
    size_t rows = SIZE_MAX;
    bool in_range = true;
    for (const std::vector<LineSpan>& table : tables) {
      rows = std::min(rows, table.size());
      for (const LineSpan& e : table) {
        in_range = in_range && e.low >= -kRowOffsetLimit && e.low < kRowOffsetLimit &&
                   e.high >= -kRowOffsetLimit && e.high < kRowOffsetLimit;
      }
    }
    if (!in_range || rows == 0) continue;
    layout.tables = tables.size();
    layout.width = (tables.size() + 7) / 8 * 8;
    layout.rows = rows;
    layout.offsets.assign(rows * 2 * layout.width, 0);
    for (size_t t = 0; t < tables.size(); ++t) {
      for (size_t r = 0; r < rows; ++r) {
        layout.offsets[r * 2 * layout.width + t] = tables[t][r].low;
        layout.offsets[r * 2 * layout.width + layout.width + t] = tables[t][r].high;
      }
    }
    layout.usable = true;
  }
}

void BlobStages::FillSpansByRows(BlobSpanCache& entry) const {
  if (!entry.extents.has_points) return;
  for (int32_t axis = 0; axis < 2; ++axis) {
    const SpanRows& layout = span_rows_[axis];
    const std::vector<RowExtent>& rows = entry.extents.rows[axis];
    if (!layout.usable || rows.empty()) continue;
    // Every row on every table of the axis, and the blob's positions in range.
    if (rows.front().row < 0 || static_cast<size_t>(rows.back().row) >= layout.rows) continue;
    bool in_range = true;
    for (const RowExtent& row : rows) {
      in_range = in_range && row.lo >= -kRowOffsetLimit && row.hi < kRowOffsetLimit;
    }
    if (!in_range) continue;
    // As SpanFromRowExtents, per table: the smallest lo - low and the largest
    // hi - high over the rows, from 32767 and -32768. Each difference lies within
    // (-32768, 32767), so 16 bits hold it exactly, and eight tables go side by side.
    using Lanes = int16_t __attribute__((vector_size(16)));
    const size_t width = layout.width;
    std::array<int16_t, kMaxRowTables> first;
    std::array<int16_t, kMaxRowTables> second;
    // Sixteen tables (two vectors) per walk over the rows, then eight.
    auto lanes = [&](size_t block, auto vectors) {
      constexpr size_t kVectors = decltype(vectors)::value;
      constexpr int16_t kLeast = INT16_MIN;
      constexpr int16_t kMost = INT16_MAX;
      Lanes low_most[kVectors];
      Lanes high_most[kVectors];
      for (size_t v = 0; v < kVectors; ++v) {
        low_most[v] = Lanes{kMost, kMost, kMost, kMost, kMost, kMost, kMost, kMost};
        high_most[v] = Lanes{kLeast, kLeast, kLeast, kLeast, kLeast, kLeast, kLeast, kLeast};
      }
      for (const RowExtent& row : rows) {
        const int16_t* at =
            layout.offsets.data() + static_cast<size_t>(row.row) * 2 * width + block;
        const auto lo = static_cast<int16_t>(row.lo);
        const auto hi = static_cast<int16_t>(row.hi);
        for (size_t v = 0; v < kVectors; ++v) {
          Lanes low;
          Lanes high;
          std::memcpy(&low, at + 8 * v, sizeof(Lanes));
          std::memcpy(&high, at + width + 8 * v, sizeof(Lanes));
          const Lanes a = lo - low;
          const Lanes b = hi - high;
          low_most[v] = a < low_most[v] ? a : low_most[v];
          high_most[v] = b > high_most[v] ? b : high_most[v];
        }
      }
      for (size_t v = 0; v < kVectors; ++v) {
        std::memcpy(first.data() + block + 8 * v, &low_most[v], sizeof(Lanes));
        std::memcpy(second.data() + block + 8 * v, &high_most[v], sizeof(Lanes));
      }
    };
    size_t block = 0;
    for (; block + 16 <= width; block += 16) lanes(block, std::integral_constant<size_t, 2>{});
    if (block < width) lanes(block, std::integral_constant<size_t, 1>{});
    const size_t base = axis == 0 ? 0 : spans_.x.size();
    for (size_t t = 0; t < layout.tables; ++t) {
      // No span (second < first) reads as none as it is.
      CachedSpan& cached = entry.spans[base + t];
      cached.stamp = entry.stamp;
      cached.span[0] = first[t];
      cached.span[1] = second[t];
    }
  }
}

template <typename Sink>
bool BlobStages::VisitCountKey(const BlobList& blobs, bool by_points, const AxisList& axes_x,
                               const AxisList& axes_y, const BeamList& beams,
                               Sink&& sink) const {
  auto pack = RunKeyWord;
  if (!sink(by_points ? 1 : 0) || !sink(static_cast<int64_t>(blobs.size()))) return false;
  // The centre is all a span by centre reads (and a span by points without points).
  for (const CBlob& b : blobs) {
    if (!sink(static_cast<int64_t>((uint64_t{std::bit_cast<uint32_t>(b.centroid_x)} << 32) |
                                   std::bit_cast<uint32_t>(b.centroid_y)))) {
      return false;
    }
  }
  for (const AxisList* list : {&axes_x, &axes_y}) {
    if (!sink(static_cast<int64_t>(list->size()))) return false;
    for (const ImageAxisData& record : *list) {
      if (!sink(AxisTableId(record)) || !sink(static_cast<int64_t>(record.runs.size()))) {
        return false;
      }
      for (const AxisRun& run : record.runs) {
        if (!sink(pack(run.start, run.end, run.flag))) return false;
      }
    }
  }
  if (!sink(static_cast<int64_t>(beams.size()))) return false;
  for (const XYBeam& beam : beams) {
    if (!sink(static_cast<int64_t>(reinterpret_cast<intptr_t>(BeamTable(beam)))) ||
        !sink(pack(beam.start, beam.end, beam.flag))) {
      return false;
    }
  }
  return true;
}

bool BlobStages::CountKeyIs(const BlobList& blobs, bool by_points, const AxisList& axes_x,
                            const AxisList& axes_y, const BeamList& beams,
                            const std::vector<int64_t>& key) const {
  // Word by word against the key, without building the new one: most counts differ
  // from the last early (in a blob's centre).
  const int64_t* at = key.data();
  const int64_t* const end = at + key.size();
  return VisitCountKey(blobs, by_points, axes_x, axes_y, beams,
                       [&at, end](int64_t word) { return at != end && *at++ == word; }) &&
         at == end;
}

bool BlobStages::ListsHoldKeptCount(const BlobList& blobs, const AxisList& axes_x,
                                    const AxisList& axes_y, const BeamList& beams) {
  if (!kept_count_.valid) return false;
  // The count would be given the kept result: the same points at each place (as
  // CountBeamsPerBlob checks through TakeSpanCache) and the same key.
  const bool by_points = span_hook_ == &BlobStages::GetBlobAxisSpan;
  if (by_points) {
    if (span_cache_.size() < blobs.size()) return false;
    for (size_t i = 0; i < blobs.size(); ++i) {
      if (!span_cache_[i].valid || !SamePoints(span_cache_[i], blobs[i])) return false;
    }
  }
  // The same key (laid out as VisitCountKey lays it out), and the lists hold its blob
  // lists already: both compared in one walk over the runs and beams. While the key
  // matches, the kept lists are laid out run by run as these runs are.
  const int64_t* key = kept_count_.key.data();
  const int64_t* const key_end = key + kept_count_.key.size();
  auto left = [&key, key_end](size_t n) { return static_cast<size_t>(key_end - key) >= n; };
  if (!left(2 + blobs.size()) || key[0] != (by_points ? 1 : 0) ||
      key[1] != static_cast<int64_t>(blobs.size())) {
    return false;
  }
  key += 2;
  for (const CBlob& b : blobs) {
    if (*key++ != static_cast<int64_t>((uint64_t{std::bit_cast<uint32_t>(b.centroid_x)} << 32) |
                                       std::bit_cast<uint32_t>(b.centroid_y))) {
      return false;
    }
  }
  const int32_t* at = kept_count_.hits.data();
  // A run's list mostly holds one blob: that one is compared without a loop.
  auto same_list = [&at](const std::vector<int32_t>& hits) {
    const size_t n = hits.size();
    if (static_cast<size_t>(*at++) != n) return false;
    if (n == 1) return hits[0] == *at++;
    for (int32_t k : hits) {
      if (k != *at++) return false;
    }
    return true;
  };
  for (const AxisList* list : {&axes_x, &axes_y}) {
    if (!left(1) || *key++ != static_cast<int64_t>(list->size())) return false;
    for (const ImageAxisData& record : *list) {
      const size_t runs = record.runs.size();
      if (!left(2 + runs) || key[0] != AxisTableId(record) ||
          key[1] != static_cast<int64_t>(runs)) {
        return false;
      }
      key += 2;
      for (const AxisRun& run : record.runs) {
        if (*key++ != RunKeyWord(run.start, run.end, run.flag) || !same_list(run.blob_hits)) {
          return false;
        }
      }
    }
  }
  if (!left(1 + 2 * beams.size()) || *key++ != static_cast<int64_t>(beams.size())) return false;
  for (const XYBeam& beam : beams) {
    if (key[0] != static_cast<int64_t>(reinterpret_cast<intptr_t>(BeamTable(beam))) ||
        key[1] != RunKeyWord(beam.start, beam.end, beam.flag) || !same_list(beam.blob_hits)) {
      return false;
    }
    key += 2;
  }
  return key == key_end;
}

const std::vector<LineSpan>* BlobStages::BeamTable(const XYBeam& beam) const {
  const auto it = spans_.extra.find({beam.axis, beam.slope});
  return it == spans_.extra.end() ? nullptr : &it->second;
}

void BlobStages::CountBeamsPerBlob(const BlobList& blobs, std::vector<int32_t>& count_a,
                                   std::vector<int32_t>& count_b, bool& any, AxisList& axes_x,
                                   AxisList& axes_y, BeamList& beams) {
  count_a.assign(blobs.size(), 0);
  count_b.assign(blobs.size(), 0);
  any = false;
  // The lists name the blobs of this count only: the records may come from an earlier
  // count of the frame (over another list of blobs).
  for (AxisList* list : {&axes_x, &axes_y}) {
    for (ImageAxisData& record : *list) {
      for (AxisRun& run : record.runs) run.blob_hits.clear();
    }
  }
  for (XYBeam& beam : beams) beam.blob_hits.clear();
  auto count = [&](int32_t flag, size_t i) { (flag == 2 ? count_b : count_a)[i] += 1; };
  // Spans from contour points are asked for every axis record: reduce each blob's
  // points once.
  const bool by_points = span_hook_ == &BlobStages::GetBlobAxisSpan;
  // Whether every blob has the points of the last count's blob at its place.
  bool same_points = true;
  if (by_points) {
    if (span_cache_next_.size() < blobs.size()) span_cache_next_.resize(blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) {
      same_points = TakeSpanCache(blobs[i], i, span_cache_next_[i]) && same_points;
    }
    for (size_t i = blobs.size(); i < span_cache_next_.size(); ++i) {
      span_cache_next_[i].valid = false;
    }
    span_cache_.swap(span_cache_next_);
  }
  // A count over what the last one read (blobs with the same spans, records and beams
  // with the same runs) has its result: it is given back without the walk.
  if (kept_count_.valid && same_points &&
      CountKeyIs(blobs, by_points, axes_x, axes_y, beams, kept_count_.key)) {
    const int32_t* at = kept_count_.hits.data();
    // The lists hold a blob or two: copied one by one, not through memmove.
    auto restore = [&at](std::vector<int32_t>& hits) {
      const auto length = static_cast<size_t>(*at++);
      hits.clear();
      for (size_t k = 0; k < length; ++k) hits.push_back(*at++);
    };
    for (AxisList* list : {&axes_x, &axes_y}) {
      for (ImageAxisData& record : *list) {
        for (AxisRun& run : record.runs) restore(run.blob_hits);
      }
    }
    for (XYBeam& beam : beams) restore(beam.blob_hits);
    count_a = kept_count_.count_a;
    count_b = kept_count_.count_b;
    any = kept_count_.any;
    return;
  }
  auto blob_span = [&](int32_t axis, size_t i, const std::vector<LineSpan>& table,
                       int16_t span[2]) {
    return by_points ? SpanFromRowExtents(axis, blobs[i], span_cache_[i].extents, table, span)
                     : (this->*span_hook_)(axis, blobs[i], table, span);
  };
  for (int32_t axis = 0; axis < 2; ++axis) {
    for (ImageAxisData& record : axis == 0 ? axes_x : axes_y) {
      const std::vector<LineSpan>* table = AxisTable(record);
      if (!blobs.empty()) any = true;
      // Without a table no blob has a span on the record.
      if (table == nullptr) continue;
      const int64_t table_id = AxisTableId(record);
      // Spans by points against a table go through the blobs' cached spans, which hold
      // each table's span along the table's own axis.
      const bool table_axis = record.kind == 1 || record.kind == 3;
      const bool cached_spans = by_points && table_id >= 0 && table_axis == (axis == 1);
      const size_t runs = record.runs.size();
      // The runs' bounds in visiting order, apart from the runs themselves: the walk
      // for each blob reads them without going back to the records. They are gathered
      // in the records' order while that order is found (by first LED), and turned
      // round when it is descending, so the walk always goes in ascending order when
      // there is one.
      std::vector<RunBounds>& bounds = run_bounds_;
      bounds.resize(runs);
      bool ascending = true;
      bool descending = true;
      for (size_t k = 0; k < runs; ++k) {
        const AxisRun& run = record.runs[k];
        bounds[k] = {run.start, run.end, static_cast<uint32_t>(k), run.flag == 2};
        if (k > 0) {
          ascending = ascending && bounds[k - 1].start <= run.start;
          descending = descending && bounds[k - 1].start >= run.start;
        }
      }
      if (!ascending && descending) std::reverse(bounds.begin(), bounds.end());
      const bool ordered = ascending || descending;
      for (size_t i = 0; i < blobs.size(); ++i) {
        int32_t lo = 0;
        int32_t hi = 0;
        BlobSpanCache* entry = cached_spans ? &span_cache_[i] : nullptr;
        if (entry != nullptr && entry->extents.has_points) {
          CachedSpan& cached = entry->spans[static_cast<size_t>(table_id)];
          if (cached.stamp != entry->stamp) {
            cached.stamp = entry->stamp;
            if (!SpanFromRowExtents(axis, blobs[i], entry->extents, *table, cached.span)) {
              cached.span[0] = 1;
              cached.span[1] = 0;
            }
          }
          lo = cached.span[0];
          hi = cached.span[1];
          if (hi < lo) continue;
        } else {
          int16_t span[2] = {0, 0};
          if (!blob_span(axis, i, *table, span)) continue;
          lo = std::min(span[0], span[1]);
          hi = std::max(span[0], span[1]);
        }
        // A run overlaps the span when first <= hi and last >= lo. In start order, the
        // runs after the first one to start past hi overlap nothing; each run's list
        // gets this blob whatever order the runs are visited in.
        for (const RunBounds& b : bounds) {
          if (b.start > hi) {
            if (ordered) break;
            continue;
          }
          if (b.end < lo) continue;
          record.runs[b.index].blob_hits.push_back(static_cast<int32_t>(i));
          (b.weak ? count_b : count_a)[i] += 1;
        }
      }
    }
  }
  for (XYBeam& beam : beams) {
    const std::vector<LineSpan>* table = BeamTable(beam);
    for (size_t i = 0; i < blobs.size(); ++i) {
      any = true;
      int16_t span[2] = {0, 0};
      if (table == nullptr || !blob_span(0, i, *table, span)) continue;
      if (!Overlaps(beam.start, beam.end, span)) continue;
      beam.blob_hits.push_back(static_cast<int32_t>(i));
      count(beam.flag, i);
    }
  }
  kept_count_.valid = true;
  // The walk wrote only the blob lists: the key reads the same records as the count.
  // The key (laid out as VisitCountKey lays it out) and the kept lists are written in
  // one walk over the runs, each sized first: the key a word per run and a few per
  // record, blob and beam; the lists a length per list and every blob of every list,
  // which is one count (A or B) each.
  size_t key_size = 2 + blobs.size() + 2 + 1 + 2 * beams.size();
  size_t kept_size = beams.size();
  for (const AxisList* list : {&axes_x, &axes_y}) {
    for (const ImageAxisData& record : *list) {
      key_size += 2 + record.runs.size();
      kept_size += record.runs.size();
    }
  }
  for (size_t i = 0; i < blobs.size(); ++i) {
    kept_size += static_cast<size_t>(count_a[i]) + static_cast<size_t>(count_b[i]);
  }
  kept_count_.key.resize(key_size);
  kept_count_.hits.resize(kept_size);
  int64_t* key_at = kept_count_.key.data();
  int32_t* kept_at = kept_count_.hits.data();
  // A run's list mostly holds one blob: that one is written without a loop.
  auto keep = [&kept_at](const std::vector<int32_t>& hits) {
    const size_t n = hits.size();
    *kept_at++ = static_cast<int32_t>(n);
    if (n == 1) {
      *kept_at++ = hits[0];
      return;
    }
    for (int32_t k : hits) *kept_at++ = k;
  };
  *key_at++ = by_points ? 1 : 0;
  *key_at++ = static_cast<int64_t>(blobs.size());
  for (const CBlob& b : blobs) {
    *key_at++ = static_cast<int64_t>((uint64_t{std::bit_cast<uint32_t>(b.centroid_x)} << 32) |
                                     std::bit_cast<uint32_t>(b.centroid_y));
  }
  for (const AxisList* list : {&axes_x, &axes_y}) {
    *key_at++ = static_cast<int64_t>(list->size());
    for (const ImageAxisData& record : *list) {
      *key_at++ = AxisTableId(record);
      *key_at++ = static_cast<int64_t>(record.runs.size());
      for (const AxisRun& run : record.runs) {
        *key_at++ = RunKeyWord(run.start, run.end, run.flag);
        keep(run.blob_hits);
      }
    }
  }
  *key_at++ = static_cast<int64_t>(beams.size());
  for (const XYBeam& beam : beams) {
    *key_at++ = static_cast<int64_t>(reinterpret_cast<intptr_t>(BeamTable(beam)));
    *key_at++ = RunKeyWord(beam.start, beam.end, beam.flag);
    keep(beam.blob_hits);
  }
  kept_count_.count_a = count_a;
  kept_count_.count_b = count_b;
  kept_count_.any = any;
}

void BlobStages::VerifyBlobsWithAxes(AxisList& axes_x, AxisList& axes_y, BeamList& beams,
                                     BlobList& blobs) {
  bool any = false;
  CountBeamsPerBlob(blobs, verify_count_a_, verify_count_b_, any, axes_x, axes_y, beams);
  JudgeCountedBlobs(axes_x, axes_y, beams, verify_count_a_, verify_count_b_, any, blobs);
}

void BlobStages::JudgeCountedBlobs(const AxisList& axes_x, const AxisList& axes_y,
                                   const BeamList& beams, const std::vector<int32_t>& count_a,
                                   const std::vector<int32_t>& count_b, bool any,
                                   BlobList& blobs) {
  if (any) {
    for (size_t i = 0; i < blobs.size(); ++i) {
      if (count_a[i] < 1) blobs[i].state = 2;
    }
  }
  if (confirm_by_beams_) {
    // The confirmation marks the blobs of runs listing one blob on its own walk.
    ConfirmBlobsByBeams(axes_x, axes_y, beams, count_a, count_b, blobs);
  } else {
    for (const AxisList* list : {&axes_x, &axes_y}) {
      for (const ImageAxisData& record : *list) {
        for (const AxisRun& run : record.runs) {
          MarkSingleRun(run.flag, run.start, run.end, run.blob_hits, blobs);
        }
      }
    }
    if (use_xy_beams_ != 0) {
      for (const XYBeam& beam : beams) {
        MarkSingleRun(beam.flag, beam.start, beam.end, beam.blob_hits, blobs);
      }
    }
  }
  if (any || min_axis_count_ > 0) {
    for (size_t i = 0; i < blobs.size(); ++i) {
      CBlob& b = blobs[i];
      if (b.state == 1 || b.state == 3) continue;
      if (count_b[i] > 0 || count_a[i] + count_b[i] < min_axis_count_) b.state = 2;
    }
  }
  // A finger put down where two tracked touches' shadows cross is told from the
  // crossing by its blob (below): it is kept whatever the rules after this say.
  const bool crossing_fingers = confirm_by_beams_ && judging_for_tracker_ &&
                                expected_.size() == blobs.size() &&
                                own_runs_.size() == blobs.size() &&
                                crossed_runs_.size() == blobs.size() &&
                                MarkFingersAtTrackedCrossings(axes_x, axes_y, blobs, count_a);
  // A blob that crosses runs but was chosen for none of them, where every run it
  // crosses has a tracked touch as its real blob, lies only where the shadows of
  // tracked touches cross: the beams ask for no touch of its own there. It is not
  // kept unless a tracked touch is expected at it itself. (Blobs that appear together,
  // such as a grid of fingers put down at once, are all kept.)
  // A tracked touch stands for one blob: where a blob with beams of its own lies
  // within its reach, a blob near it whose every run is explained is a crossing of
  // shadows, not that touch.
  refused_.assign(blobs.size(), 0);
  if (confirm_by_beams_ && expected_.size() == blobs.size() &&
      explained_.size() == blobs.size() && own_runs_.size() == blobs.size()) {
    for (size_t i = 0; i < blobs.size(); ++i) {
      if (blobs[i].state != 0 || count_a[i] <= 0 || explained_[i] == 0) continue;
      if (crossing_fingers && finger_at_crossing_[i] != 0) continue;
      if (expected_[i] == 0 || ExpectedOnlyBesideOwnBeams(blobs, i)) {
        blobs[i].state = 2;
        refused_[i] = 1;
      }
    }
  }
  // A finger put down beside a tracked touch casts new shadows, and where they cross
  // the touch's own two new blobs appear: each lies in the touch's shadow on one axis
  // and in the new finger's on the other. Were a finger there, a beam through it alone
  // would be blocked (the slanted axes pass it at other angles); none is, so such a new
  // blob is no touch. Touches put down together with no tracked one among them are all
  // kept, as above.
  // A run that chose such a blob goes to the new finger it lists.
  if (confirm_by_beams_ && RefuseNewBlobsWhereTouchesCross(blobs, crossing_fingers)) {
    GiveRunsToNewFingers(blobs);
  }
  if (crossing_fingers) {
    for (size_t i = 0; i < blobs.size(); ++i) {
      if (finger_at_crossing_[i] != 0) blobs[i].state = 3;
    }
  }
  if (confirm_by_beams_ && judging_for_tracker_ && expected_.size() == blobs.size()) {
    RememberCrossingBlobs(blobs, crossing_fingers);
  }
  if (confirm_by_beams_ && own_runs_.size() == blobs.size() && expected_.size() == blobs.size()) {
    RefuseCrossingReadings(blobs);
    SettleSplitPair(blobs);
  }
  if (confirm_by_beams_ && judging_for_tracker_ && own_runs_.size() == blobs.size()) {
    ReadLandingCrowd(axes_x, axes_y, blobs);
  }
  if (confirm_by_beams_ && expected_.size() == blobs.size() && own_runs_.size() == blobs.size()) {
    KeepCrowdedFingers(blobs);
  }
  if (confirm_by_beams_ && judging_for_tracker_ && expected_.size() == blobs.size() &&
      own_runs_.size() == blobs.size() && refused_.size() == blobs.size()) {
    ReturnTouchesToFingers(axes_x, axes_y, blobs);
  }
  // A finger the ghost rules refused whose shadows show it comes down (below).
  if (confirm_by_beams_ && judging_for_tracker_ && expected_.size() == blobs.size() &&
      refused_.size() == blobs.size()) {
    AdmitFingersTheShadowsShow(axes_x, axes_y, blobs);
  }
  // A speck beside a touch that keeps its finger's blob is no new finger (below).
  if (confirm_by_beams_ && expected_.size() == blobs.size() && own_runs_.size() == blobs.size()) {
    DropSpecksBesideTouches(blobs);
  }
  if (confirm_by_beams_) HoldStillTouchesOnSharedShadows(blobs);
}

void BlobStages::MarkSingleRun(int32_t flag, int32_t first, int32_t last,
                               const std::vector<int32_t>& hits, BlobList& blobs) {
  if (flag == 2 || hits.size() != 1) return;
  const auto k = static_cast<size_t>(hits[0]);
  if (k >= blobs.size()) return;
  CBlob& b = blobs[k];
  b.state = 1;
  if (b.single_segment_count < UINT8_MAX) ++b.single_segment_count;
  if (flag == 1) b.segment_widths.push_back(last - first);
}

void BlobStages::ConfirmBlobsByBeams(const AxisList& axes_x, const AxisList& axes_y,
                                     const BeamList& beams, const std::vector<int32_t>& count_a,
                                     const std::vector<int32_t>& count_b, BlobList& blobs) {
  const size_t n = blobs.size();
  auto valid = [&](int32_t k) { return k >= 0 && static_cast<size_t>(k) < n; };
  // A run crossed by several blobs does not tell which of them is a touch: a touch and
  // a point where its shadows cross another touch's block the same beams. A blob
  // within a finger width of where a tracked touch is expected wins over one where
  // none is; between two such blobs, or two others, the rule below decides.
  expected_.assign(n, 0);
  // The tracked touches with an identity, their expected places copied (WithinReach
  // over them; the hold uses them too).
  reach_pool_.clear();
  const FingerList& fingers = tracker_.current_fingers();
  for (size_t k = 0; k < fingers.size(); ++k) {
    const CFinger& f = fingers[k];
    if (f.id >= 0 && f.id <= 127) {
      reach_pool_.push_back({f.predicted_x, f.predicted_y, static_cast<int32_t>(k), f.x, f.y});
    }
  }
  const float reach = static_cast<float>(min_width_);
  if (reach > 0) {
    const float reach2 = reach * reach;
    for (size_t i = 0; i < n; ++i) {
      const float x = blobs[i].x;
      const float y = blobs[i].y;
      for (const ReachTouch& t : reach_pool_) {
        const float dx = t.x - x;
        const float dy = t.y - y;
        if (dx * dx + dy * dy <= reach2) {
          expected_[i] = 1;
          break;
        }
      }
    }
  }
  // Whether every run a blob crosses has a tracked touch as its real blob.
  explained_.assign(n, 1);
  // The walks below read and write the per-blob bytes through plain pointers taken
  // once: through the vectors, each byte written would make the compiler load every
  // vector's bounds again (a byte may alias anything).
  auto explained_by = [&](bool tracked, const std::vector<int32_t>& hits) {
    if (tracked) return;
    uint8_t* explained = explained_.data();
    for (int32_t k : hits) {
      if (valid(k)) explained[static_cast<size_t>(k)] = 0;
    }
  };
  // Per blob, bit 0: it has state 1; bit 1: it has state 1 and is expected (made
  // after the walk below).
  std::vector<uint8_t>& single = single_marks_;
  // A run that a blob crossing it alone on some run (state 1) already accounts for;
  // the run's blobs get `bit` in crossed_runs_ on the way.
  // `mask` gets bit k % 64 of each blob k the run lists (the hold's sharing masks).
  auto settled_by_single = [&](const std::vector<int32_t>& hits, uint8_t bit, uint64_t& mask) {
    uint8_t* crossed = crossed_runs_.data();
    const uint8_t* marks = single.data();
    const int32_t* at = hits.data();
    const int32_t* const end = at + hits.size();
    uint8_t seen = 0;
    uint64_t blobs_in = 0;
    for (; at != end; ++at) {
      const int32_t k = *at;
      if (!valid(k)) continue;
      crossed[static_cast<size_t>(k)] |= bit;
      seen |= marks[static_cast<size_t>(k)];
      blobs_in |= uint64_t{1} << (k & 63);
    }
    mask |= blobs_in;
    const bool alone = (seen & 1) != 0;
    if (alone) explained_by((seen & 2) != 0, hits);
    return alone;
  };
  // Any other run picks one of its blobs (state 3).
  auto choose = [&](const std::vector<int32_t>& hits) {
    int32_t candidate = hits[0];
    if (!valid(candidate)) {
      explained_by(false, hits);
      return;
    }
    for (int32_t k : hits) {
      if (!valid(k)) continue;
      const CBlob& b = blobs[static_cast<size_t>(k)];
      const CBlob& c = blobs[static_cast<size_t>(candidate)];
      if (b.state == 2 || count_a[static_cast<size_t>(k)] + count_b[static_cast<size_t>(k)] <
                              min_axis_count_) {
        continue;
      }
      if (expected_[static_cast<size_t>(k)] != expected_[static_cast<size_t>(candidate)]) {
        if (expected_[static_cast<size_t>(k)] != 0) candidate = k;
        continue;
      }
      // Two blobs where the same tracked touch is expected: one with a run of its own
      // is that touch for certain; the other may be where shadows cross.
      const bool own_k = own_runs_[static_cast<size_t>(k)] != 0;
      if (expected_[static_cast<size_t>(k)] != 0 &&
          own_k != (own_runs_[static_cast<size_t>(candidate)] != 0) && ExpectedBySameTouch(b, c)) {
        if (own_k) candidate = k;
        continue;
      }
      const bool both_levels = b.threshold_level != 0 && c.threshold_level != 0;
      if (both_levels && b.threshold_level != c.threshold_level) {
        if (b.threshold_level > c.threshold_level) candidate = k;
      } else if (b.area > c.area) {
        candidate = k;
      }
    }
    blobs[static_cast<size_t>(candidate)].state = 3;
    explained_by(expected_[static_cast<size_t>(candidate)] != 0, hits);
  };
  // One walk over the runs marks the blob of each run listing one blob (state 1, as
  // MarkSingleRun), which settles that run, and gathers, per blob, the axes of its own
  // runs and of its runs (own_runs_, crossed_runs_: a run is a blob's own when it lists
  // that blob alone). The runs listing more blobs are settled after it, once every
  // blob's state 1 is known, in the order of the walk; those no blob with state 1
  // settles need every blob's own runs, so they are chosen last, in the same order.
  // That gives the same result as marking all runs first and then settling all runs in
  // order once the own runs are known: settling a run of the first kind only clears
  // marks of explained_, in any order alike, and a run of the second kind sets state 3
  // only on a blob without state 1, so no run's settling by a single-run blob changes.
  own_runs_.assign(n, 0);
  crossed_runs_.assign(n, 0);
  uint8_t* const own = own_runs_.data();
  uint8_t* const crossed = crossed_runs_.data();
  const uint8_t* const expected = expected_.data();
  uint8_t* const explained = explained_.data();
  for (int32_t axis = 0; axis < 2; ++axis) {
    const uint8_t bit = static_cast<uint8_t>(1u << axis);
    std::vector<const std::vector<int32_t>*>& shared = shared_runs_[axis];
    shared.clear();
    for (const ImageAxisData& record : axis == 0 ? axes_x : axes_y) {
      for (const AxisRun& run : record.runs) {
        if (run.flag == 2) continue;
        const std::vector<int32_t>& hits = run.blob_hits;
        if (hits.empty()) continue;
        if (hits.size() > 1) {
          shared.push_back(&hits);
          continue;
        }
        // A run listing only a blob outside the list marks and chooses none.
        const int32_t k = hits[0];
        if (!valid(k)) continue;
        CBlob& b = blobs[static_cast<size_t>(k)];
        b.state = 1;
        if (b.single_segment_count < UINT8_MAX) ++b.single_segment_count;
        if (run.flag == 1) b.segment_widths.push_back(run.end - run.start);
        own[static_cast<size_t>(k)] |= bit;
        crossed[static_cast<size_t>(k)] |= bit;
        // Settled by its own blob, now with state 1.
        if (expected[static_cast<size_t>(k)] == 0) explained[static_cast<size_t>(k)] = 0;
      }
    }
  }
  if (use_xy_beams_ != 0) {
    for (const XYBeam& beam : beams) {
      MarkSingleRun(beam.flag, beam.start, beam.end, beam.blob_hits, blobs);
    }
  }
  // No state changes while the runs listing more blobs are settled (the others are
  // chosen after).
  single.resize(n);
  for (size_t i = 0; i < n; ++i) {
    single[i] = blobs[i].state != 1 ? 0 : expected_[i] != 0 ? 3 : 1;
  }
  std::vector<const std::vector<int32_t>*>& pending = pending_runs_;
  pending.clear();
  for (int32_t axis = 0; axis < 2; ++axis) {
    const uint8_t bit = static_cast<uint8_t>(1u << axis);
    std::vector<uint64_t>& shared_masks = shared_masks_[axis];
    shared_masks.clear();
    for (const std::vector<int32_t>* hits : shared_runs_[axis]) {
      uint64_t mask = 0;
      if (!settled_by_single(*hits, bit, mask)) pending.push_back(hits);
      shared_masks.push_back(mask);
    }
  }
  if (use_xy_beams_ != 0) {
    for (const XYBeam& beam : beams) {
      if (beam.flag == 2 || beam.blob_hits.empty()) continue;
      uint64_t mask = 0;
      if (!settled_by_single(beam.blob_hits, 0, mask)) pending.push_back(&beam.blob_hits);
    }
  }
  for (const std::vector<int32_t>* hits : pending) choose(*hits);
}

bool BlobStages::GetBlobAxisSpanByCenter(int32_t axis, const CBlob& blob,
                                         const std::vector<LineSpan>& table, int16_t span[2]) {
  const int64_t cx = static_cast<int64_t>(blob.centroid_x);
  const int64_t cy = static_cast<int64_t>(blob.centroid_y);
  const int64_t index = axis == 0 ? cy : cx;
  const int64_t along = axis == 0 ? cx : cy;
  if (index < 0 || static_cast<uint64_t>(index) >= table.size()) return false;
  const LineSpan& entry = table[static_cast<size_t>(index)];
  if (entry.high < entry.low) return false;
  span[0] = static_cast<int16_t>(std::clamp<int64_t>(along - entry.low, INT16_MIN, INT16_MAX));
  span[1] = static_cast<int16_t>(std::clamp<int64_t>(along - entry.high, INT16_MIN, INT16_MAX));
  return true;
}

bool BlobStages::GetBlobAxisSpan(int32_t axis, const CBlob& blob,
                                 const std::vector<LineSpan>& table, int16_t span[2]) const {
  const auto& lists = tracker_.contour_points();
  bool has_points = false;
  int64_t first = 32767;
  int64_t second = -32768;
  for (int32_t index : blob.contour_indices) {
    if (index < 0 || static_cast<size_t>(index) >= lists.size()) continue;
    for (const IntPoint& p : lists[static_cast<size_t>(index)]) {
      has_points = true;
      const int64_t row = axis == 0 ? p.y : p.x;
      const int64_t c = axis == 0 ? p.x : p.y;
      if (row < 0 || static_cast<uint64_t>(row) >= table.size()) continue;
      const LineSpan& entry = table[static_cast<size_t>(row)];
      first = std::min(first, c - entry.low);
      second = std::max(second, c - entry.high);
    }
  }
  if (!has_points) return GetBlobAxisSpanByCenter(axis, blob, table, span);
  if (second < first) return false;
  span[0] = static_cast<int16_t>(std::clamp<int64_t>(first, INT16_MIN, INT16_MAX));
  span[1] = static_cast<int16_t>(std::clamp<int64_t>(second, INT16_MIN, INT16_MAX));
  return true;
}

void BlobStages::BuildRowExtents(const CBlob& blob, BlobRowExtents& out) {
  const auto& lists = tracker_.contour_points();
  out.has_points = false;
  // A blob is a few rows high: the extents of a short blob are gathered in a table
  // by row, which yields the rows in order with the same bounds as sorting the points.
  int64_t min_y = INT64_MAX, max_y = INT64_MIN, min_x = INT64_MAX, max_x = INT64_MIN;
  for (int32_t index : blob.contour_indices) {
    if (index < 0 || static_cast<size_t>(index) >= lists.size()) continue;
    for (const IntPoint& p : lists[static_cast<size_t>(index)]) {
      min_y = std::min<int64_t>(min_y, p.y);
      max_y = std::max<int64_t>(max_y, p.y);
      min_x = std::min<int64_t>(min_x, p.x);
      max_x = std::max<int64_t>(max_x, p.x);
    }
  }
  if (min_y > max_y) {
    out.rows[0].clear();
    out.rows[1].clear();
    return;
  }
  out.has_points = true;
  if (max_y - min_y < kDenseExtentRows && max_x - min_x < kDenseExtentRows) {
    // Both axes in one walk over the points: rows by y, and columns by x.
    // A contour keeps only its corners, so most rows between a blob's first and last
    // hold no point: a mask marks the rows that do. A row's bounds are set by its first
    // point and widened by the rest; the tables are not cleared, and only marked rows
    // are read, in row order.
    static_assert(kDenseExtentRows <= 32);
    struct Bounds {
      int32_t lo;
      int32_t hi;
    };
    std::array<Bounds, kDenseExtentRows> by_y;
    std::array<Bounds, kDenseExtentRows> by_x;
    uint32_t used_y = 0;
    uint32_t used_x = 0;
    auto add = [](std::array<Bounds, kDenseExtentRows>& table, uint32_t& used, int64_t row,
                  int32_t at) {
      const uint32_t bit = uint32_t{1} << row;
      Bounds& b = table[static_cast<size_t>(row)];
      if ((used & bit) == 0) {
        used |= bit;
        b = {at, at};
      } else {
        b.lo = std::min(b.lo, at);
        b.hi = std::max(b.hi, at);
      }
    };
    for (int32_t index : blob.contour_indices) {
      if (index < 0 || static_cast<size_t>(index) >= lists.size()) continue;
      for (const IntPoint& p : lists[static_cast<size_t>(index)]) {
        add(by_y, used_y, p.y - min_y, p.x);
        add(by_x, used_x, p.x - min_x, p.y);
      }
    }
    auto emit = [](const std::array<Bounds, kDenseExtentRows>& table, uint32_t used,
                   int64_t base, std::vector<RowExtent>& rows) {
      rows.clear();
      for (; used != 0; used &= used - 1) {
        const auto r = static_cast<size_t>(std::countr_zero(used));
        rows.push_back({static_cast<int32_t>(base + static_cast<int64_t>(r)), table[r].lo,
                        table[r].hi});
      }
    };
    emit(by_y, used_y, min_y, out.rows[0]);
    emit(by_x, used_x, min_x, out.rows[1]);
    return;
  }
  for (int32_t axis = 0; axis < 2; ++axis) {
    std::vector<RowExtent>& points = extent_points_;
    points.clear();
    for (int32_t index : blob.contour_indices) {
      if (index < 0 || static_cast<size_t>(index) >= lists.size()) continue;
      for (const IntPoint& p : lists[static_cast<size_t>(index)]) {
        const int32_t row = axis == 0 ? p.y : p.x;
        const int32_t c = axis == 0 ? p.x : p.y;
        points.push_back({row, c, c});
      }
    }
    if (!points.empty()) out.has_points = true;
    std::sort(points.begin(), points.end(),
              [](const RowExtent& a, const RowExtent& b) { return a.row < b.row; });
    std::vector<RowExtent>& rows = out.rows[axis];
    rows.clear();
    for (const RowExtent& p : points) {
      if (!rows.empty() && rows.back().row == p.row) {
        rows.back().lo = std::min(rows.back().lo, p.lo);
        rows.back().hi = std::max(rows.back().hi, p.hi);
      } else {
        rows.push_back(p);
      }
    }
  }
}

inline bool BlobStages::SpanFromRowExtents(int32_t axis, const CBlob& blob,
                                           const BlobRowExtents& extents,
                                           const std::vector<LineSpan>& table, int16_t span[2]) {
  if (!extents.has_points) return GetBlobAxisSpanByCenter(axis, blob, table, span);
  int64_t first = 32767;
  int64_t second = -32768;
  // The rows are in row order: those the table has are one stretch of them.
  const std::vector<RowExtent>& rows = extents.rows[axis];
  const RowExtent* row = rows.data();
  const RowExtent* end = row + rows.size();
  const LineSpan* entries = table.data();
  // Mostly every row is on the table: then the rows are not clipped one by one.
  if (row != end && (row->row < 0 || static_cast<size_t>((end - 1)->row) >= table.size())) {
    while (row != end && row->row < 0) ++row;
    while (row != end && static_cast<size_t>((end - 1)->row) >= table.size()) --end;
  }
  for (; row != end; ++row) {
    const LineSpan& entry = entries[static_cast<size_t>(row->row)];
    first = std::min<int64_t>(first, int64_t{row->lo} - entry.low);
    second = std::max<int64_t>(second, int64_t{row->hi} - entry.high);
  }
  if (second < first) return false;
  span[0] = static_cast<int16_t>(std::clamp<int64_t>(first, INT16_MIN, INT16_MAX));
  span[1] = static_cast<int16_t>(std::clamp<int64_t>(second, INT16_MIN, INT16_MAX));
  return true;
}

void BlobStages::Confirm(BlobList& blobs, int32_t blob_count, int32_t axis_hint, AxisList& axes_x,
                         AxisList& axes_y, BeamList& beams, bool keep_rest) {
  VerifyBlobsWithAxes(axes_x, axes_y, beams, blobs);
  GatherConfirmed(blobs, blob_count, axis_hint, keep_rest);
}

void BlobStages::GatherConfirmed(BlobList& blobs, int32_t blob_count, int32_t axis_hint,
                                 bool keep_rest) {
  // The lists are the stage's own, kept with their room from frame to frame.
  BlobList& confirmed = confirm_kept_;
  BlobList& rest = confirm_rest_;
  confirmed.clear();
  rest.clear();
  confirmed.reserve(blobs.size());
  for (CBlob& b : blobs) {
    if (b.state == 1 || b.state == 3) {
      confirmed.push_back(std::move(b));
    } else if (b.state != 2 && keep_rest) {
      rest.push_back(std::move(b));
    }
  }
  if (!keep_rest) {
    blobs.swap(confirmed);
    return;
  }
  FilterBySizeAndMargin(rest, blob_count, axis_hint);
  // The confirmed blobs in BlobOrder, ties in their order (a stable sort of their
  // indices moves each blob once), then the rest.
  std::vector<int32_t>& order = confirm_order_;
  order.resize(confirmed.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&confirmed](int32_t a, int32_t b) {
    return BlobOrder(confirmed[static_cast<size_t>(a)], confirmed[static_cast<size_t>(b)]);
  });
  blobs.clear();
  blobs.reserve(confirmed.size() + rest.size());
  for (int32_t i : order) blobs.push_back(std::move(confirmed[static_cast<size_t>(i)]));
  for (CBlob& b : rest) blobs.push_back(std::move(b));
}

void BlobStages::ConfirmAndFilterBlobs(BlobList& blobs, int32_t blob_count, int32_t axis_hint,
                                       AxisList& axes_x, AxisList& axes_y, BeamList& beams) {
  Confirm(blobs, blob_count, axis_hint, axes_x, axes_y, beams, true);
}

void BlobStages::KeepConfirmedBlobs(BlobList& blobs, int32_t blob_count, int32_t axis_hint,
                                    AxisList& axes_x, AxisList& axes_y, BeamList& beams) {
  Confirm(blobs, blob_count, axis_hint, axes_x, axes_y, beams, false);
}

BlobStages::BlobList BlobStages::MergeBrokenBlobs(const BlobList& blobs, float distance) {
  BlobList merged = MergeBlobGroups(blobs, distance);
  if (check_merged_) {
    const int32_t removed =
        RemoveBlobsIf(merged, [this](const CBlob& b) { return !PassesSizeTest(b); });
    merged.resize(merged.size() - static_cast<size_t>(removed));
  }
  return merged;
}

void BlobStages::MergeNearbyBlobs(double distance, BlobList& blobs, int32_t count) {
  BlobList list = palm_rejector_.Filter(blobs);
  std::erase_if(list, [](const CBlob& b) { return b.state != 1 && b.state != 3; });
  for (CBlob& b : list) {
    if (!(b.area < 1e-5f)) continue;
    if (b.box_right - b.box_left < 1e-5f) {
      b.box_left -= 0.5f;
      b.box_right += 0.5f;
    }
    if (b.box_bottom - b.box_top < 1e-5f) {
      b.box_top -= 0.5f;
      b.box_bottom += 0.5f;
    }
    b.area = (b.box_right - b.box_left) * (b.box_bottom - b.box_top);
  }
  if (list.size() > 1) {
    list = MergeCloseBlobs(list, static_cast<float>(distance));
    std::stable_sort(list.begin(), list.end(), BlobOrder);
  }
  blobs.clear();
  const size_t limit = count > 0 ? static_cast<size_t>(count) : 0;
  for (auto it = list.rbegin(); it != list.rend() && blobs.size() < limit; ++it) {
    blobs.push_back(std::move(*it));
  }
}

}  // namespace touchlib
