#include "tracking/PointQueue.h"

#include <algorithm>
#include <utility>

FramePointList& ReuseRow(FramePointRows& rows, size_t at) {
  if (at == rows.size()) rows.emplace_back();
  FramePointList& row = rows[at];
  row.clear();
  return row;
}

void PointQueue::Enqueue(const FramePointList& list) {
  if (list.size() == 1) {
    EnqueueOne(list.front());
    return;
  }
  Enqueue(FramePointList(list));
}

void PointQueue::Enqueue(FramePointList&& list) {
  if (list.empty()) return;
  if (list.size() == 1) {
    EnqueueOne(list.front());
    return;
  }
  longest_ = std::max(longest_, static_cast<int32_t>(list.size()));
  multi_.push_back(std::move(list));
}

void PointQueue::EnqueueOne(const FramePoint& point) {
  longest_ = std::max(longest_, 1);
  singles_.push_back(point);
}

size_t PointQueue::DrainAt(FramePointRows& rows, size_t at) {
  if (longest_ > 1) {
    // Each row is finished before the next is taken: taking one may move the rows.
    FramePointList& first = ReuseRow(rows, at++);
    first.reserve(multi_.size() + singles_.size());
    for (const FramePointList& list : multi_) first.push_back(list.front());
    held_.clear();  // the single points as they stand in the later rows
    for (const FramePoint& point : singles_) {
      first.push_back(point);
      if (point.kind != kTouchUp) {
        held_.push_back(point);
        held_.back().kind = kTouchMove;
      }
    }
    for (int32_t r = 1; r < longest_; ++r) {
      FramePointList& row = ReuseRow(rows, at++);
      row.reserve(multi_.size() + held_.size());
      for (const FramePointList& list : multi_) {
        if (static_cast<size_t>(r) < list.size()) {
          row.push_back(list[static_cast<size_t>(r)]);
        } else if (list.back().kind != kTouchUp) {
          row.push_back(list.back());
          row.back().kind = kTouchMove;
        }
      }
      row.insert(row.end(), held_.begin(), held_.end());
    }
  } else if (!singles_.empty()) {
    // The row takes the points by swapping storage with them; the queue keeps the
    // row's emptied storage for the next frame.
    ReuseRow(rows, at++).swap(singles_);
  }
  longest_ = 0;
  multi_.clear();
  singles_.clear();
  return at;
}

void PointQueue::Drain(FramePointRows& rows) { DrainAt(rows, rows.size()); }

FramePointRows PointQueue::Drain() {
  FramePointRows rows;
  Drain(rows);
  return rows;
}

size_t PointQueue::DrainInto(FramePointRows& rows) { return DrainAt(rows, 0); }
