/*
 * Collects the points of a frame per touch and draws one curve for each touch when the output is
 * taken. AddPoint stores accepted points and tracks the longest path in span_; TakeOutput turns
 * that into one segment count for all touches, so their lists line up as rows, and then resets the
 * frame state. A track is cleared only once its up has been output, so TakeOutput has to run
 * before the same id can come down again.
 */
#include "tracking/BCPointSmootherImpl.h"

#include <algorithm>
#include <cmath>

#include "foundation/ErrorLogImpl.h"
#include "tracking/CurvePoints.h"

namespace {

double SmootherDistance(const FramePoint& a, const FramePoint& b) {
  const double dx = static_cast<double>(a.x) - b.x;
  const double dy = static_cast<double>(a.y) - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Copies everything but the position, so the kind of the result is that of the record passed in.
FramePoint At(const FramePoint& record, float x, float y) {
  FramePoint p = record;
  p.x = x;
  p.y = y;
  return p;
}

}  // namespace

void BCPointSmootherImpl::Configure(const SmoothConfig& config) {
  wait_distance_ = config.wait_distance;
  curve_segment_length_ = config.curve_segment_length;
  max_segment_count_ = config.max_segment_count;
}

void BCPointSmootherImpl::AddPoint(const FramePoint& point) {
  if (!SmoothingIdInRange(point.id, kIdCount, bad_id_log_)) return;
  Track& track = tracks_[static_cast<size_t>(point.id)];
  switch (point.kind) {
    case kTouchDown:
      if (!track.points.empty()) {
        if (down_log_.Take()) {
          ErrorLogImpl::Instance().Write("[ERROR]:");
          ErrorLogImpl::Instance().Write(" *** point with id %d has already touched down.\n",
                                         point.id);
        }
      } else {
        // A down is taken only by an empty track. From here on, gaps holds one entry fewer than
        // points.
        track.points.assign(1, point);
        track.gaps.clear();
        track.still = 0;
      }
      break;
    case kTouchMove:
      if (track.points.empty()) {
        if (move_log_.Take()) {
          ErrorLogImpl::Instance().Write("[ERROR]:");
          ErrorLogImpl::Instance().Write(" *** moving point doesn't exist.\n");
        }
      } else if (SmootherDistance(track.points.back(), point) >= wait_distance_) {
        AcceptPoint(track, point);
        track.still = 0;
      } else if (track.still <= 5) {
        ++track.still;
      } else {
        AcceptPoint(track, point);
        track.still = 0;
      }
      break;
    case kTouchUp:
      if (track.points.empty()) {
        if (up_log_.Take()) {
          ErrorLogImpl::Instance().Write("[ERROR]:");
          ErrorLogImpl::Instance().Write(" *** mouse-up points %d doesn't exist.\n", point.id);
        }
      } else {
        // An up is accepted at any distance, because the track is released only through it.
        AcceptPoint(track, point);
        track.still = 0;
      }
      break;
    default:
      break;
  }
  // A touch is output once per frame, however many of its points came in.
  if (!in_frame_.test(static_cast<size_t>(point.id))) {
    in_frame_.set(static_cast<size_t>(point.id));
    frame_ids_.push_back(point.id);
  }
}

void BCPointSmootherImpl::AcceptPoint(Track& track, const FramePoint& point) {
  // The curve needs three points at most; an older one still stored (two points of a
  // touch in one frame) is dropped so the list never grows.
  if (track.points.size() >= 3) {
    track.points.erase(track.points.begin());
    track.gaps.erase(track.gaps.begin());
  }
  track.gaps.push_back(SmootherDistance(track.points.back(), point));
  track.points.push_back(point);
  // Only a path of three points counts, so a frame with nothing but shorter tracks has a span of 0
  // and one output point per touch.
  if (track.points.size() == 3) span_ = std::max(span_, track.gaps[0] + track.gaps[1]);
}

int32_t BCPointSmootherImpl::CountFor(double span) const {
  // A segment length of 0 or less gives no inner points; the quotient is bounded before
  // it becomes an integer.
  if (!(curve_segment_length_ > 0) || !(span > 0)) return 0;
  const double quotient = span / curve_segment_length_;
  // A span of 10 and a segment length of 0.5 give 20, which a maximum of 5 reduces to 5. A maximum
  // of 0 or less leaves only the fixed bound.
  int32_t count = quotient >= kMaxCurveCount ? kMaxCurveCount : static_cast<int32_t>(quotient);
  if (max_segment_count_ > 0 && max_segment_count_ < count) count = max_segment_count_;
  return count;
}

void BCPointSmootherImpl::TakeOutput(FramePointRows& rows) {
  if (frame_ids_.empty()) return;
  // The longest path decides for every touch: spans of 10 and 4 at a segment length of 2 both get
  // 5 inner points.
  const int32_t count = CountFor(span_);
  FramePointRows lists;
  lists.reserve(frame_ids_.size());
  for (const int32_t id : frame_ids_) {
    Track& track = tracks_[static_cast<size_t>(id)];
    FramePointList list = CurvePoints(track, count);
    // A touch whose points were all refused has an empty track and adds nothing to the rows.
    if (list.empty()) continue;
    if (list.back().kind == kTouchUp) {
      track.points.clear();
      track.gaps.clear();
    }
    lists.push_back(std::move(list));
  }
  // Every list holds count + 1 points; the rows still hold whatever a shorter or longer
  // list has, so no point is read beyond its list.
  size_t row_count = 0;
  for (const FramePointList& list : lists) row_count = std::max(row_count, list.size());
  // Turns lists per touch into rows per step: row r holds the r-th point of every touch that has
  // one.
  for (size_t r = 0; r < row_count; ++r) {
    FramePointList row;
    row.reserve(lists.size());
    for (const FramePointList& list : lists) {
      if (r < list.size()) row.push_back(list[r]);
    }
    rows.push_back(std::move(row));
  }
  frame_ids_.clear();
  in_frame_.reset();
  // Without this reset one fast frame would keep the count high for all later ones.
  span_ = 0;
}

FramePointList BCPointSmootherImpl::CurvePoints(Track& track, int32_t count) {
  FramePointList out;
  std::vector<FramePoint>& points = track.points;
  if (points.size() == 1) {
    out.assign(static_cast<size_t>(count) + 1, points[0]);
    // Only the first copy keeps the down. The stored point becomes a move too, so a later frame
    // does not repeat the down.
    for (size_t i = 1; i < out.size(); ++i) out[i].kind = kTouchMove;
    points[0].kind = kTouchMove;
  } else if (points.size() == 2) {
    const FramePoint a = points[0];
    const FramePoint& b = points[1];
    // A touch that stops closes half of the remaining gap per output: with a gap of 8 and a wait
    // distance of 3 it moves on at 8 and at 4, then rests at 2. An up is drawn whatever the gap.
    if (track.gaps[0] >= wait_distance_ || b.kind == kTouchUp) {
      const FramePoint m = At(b, (a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
      for (int32_t g = 1; g <= count; ++g) {
        const float h = static_cast<float>(g) / static_cast<float>(count + 1);
        FramePoint p = At(a, a.x * (1 - h) + m.x * h, a.y * (1 - h) + m.y * h);
        p.kind = kTouchMove;
        out.push_back(p);
      }
      if (b.kind == kTouchUp && !out.empty()) {
        // The last inner point moves onto the end, so the touch arrives there as a move before the
        // up at the same place.
        out.back() = m;
        out.back().kind = kTouchMove;
      }
      out.push_back(m);
      points[0] = m;
      track.gaps[0] *= 0.5;
    } else {
      out.assign(static_cast<size_t>(count) + 1, a);
    }
  } else if (points.size() == 3) {
    const FramePoint a = points[0];
    const FramePoint b = points[1];
    const FramePoint c = points[2];
    const FramePoint m = At(c, (b.x + c.x) * 0.5f, (b.y + c.y) * 0.5f);
    for (int32_t g = 1; g <= count; ++g) {
      const float h = static_cast<float>(g) / static_cast<float>(count + 1);
      const float k = 1 - h;
      // Quadratic curve from a to m with b as control. For x values 0, 10 and 20, m is 15, and a
      // count of 1 gives 8.75 at h 0.5, followed by 15.
      out.push_back(At(b, k * k * a.x + 2 * k * h * b.x + h * h * m.x,
                       k * k * a.y + 2 * k * h * b.y + h * h * m.y));
    }
    if (c.kind == kTouchUp && !out.empty()) {
      out.back() = m;
      out.back().kind = kTouchMove;
    }
    out.push_back(m);
    // The end of this curve is stored as the start of the next, which keeps the line unbroken.
    points.assign({m, c});
    track.gaps.assign(1, SmootherDistance(m, c));
  } else {
    // AcceptPoint limits a track to three points, so this is reached only by an empty one, and the
    // returned list is empty.
    if (count_log_.Take()) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(" ***Points number error in Bezier Curve.\n");
    }
    out = points;
  }
  return out;
}
