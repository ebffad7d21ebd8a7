#include "tracking/PointQueue.h"

#include <algorithm>
#include <utility>

void PointQueue::Enqueue(const FramePointList& list) { Enqueue(FramePointList(list)); }

void PointQueue::Enqueue(FramePointList&& list) {
  if (list.empty()) return;
  longest_ = std::max(longest_, static_cast<int32_t>(list.size()));
  if (list.size() > 1) {
    multi_.push_back(std::move(list));
  } else {
    singles_.push_back(list.front());
  }
}

void PointQueue::Drain(FramePointRows& rows) {
  if (longest_ > 1) {
    FramePointList first;
    first.reserve(multi_.size() + singles_.size());
    for (const FramePointList& list : multi_) first.push_back(list.front());
    FramePointList held;  // the single points as they stand in the later rows
    for (const FramePoint& point : singles_) {
      first.push_back(point);
      if (point.kind != kTouchUp) {
        held.push_back(point);
        held.back().kind = kTouchMove;
      }
    }
    rows.push_back(std::move(first));
    for (int32_t r = 1; r < longest_; ++r) {
      FramePointList row;
      row.reserve(multi_.size() + held.size());
      for (const FramePointList& list : multi_) {
        if (static_cast<size_t>(r) < list.size()) {
          row.push_back(list[static_cast<size_t>(r)]);
        } else if (list.back().kind != kTouchUp) {
          row.push_back(list.back());
          row.back().kind = kTouchMove;
        }
      }
      row.insert(row.end(), held.begin(), held.end());
      rows.push_back(std::move(row));
    }
  } else if (!singles_.empty()) {
    rows.push_back(std::move(singles_));
  }
  longest_ = 0;
  multi_.clear();
  singles_.clear();
}

FramePointRows PointQueue::Drain() {
  FramePointRows rows;
  Drain(rows);
  return rows;
}
