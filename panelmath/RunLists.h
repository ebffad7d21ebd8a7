// The run lists the axis scan fills every frame: fixed capacity, allocated once,
// with a group table over consecutive entries of one channel.
#pragma once

#include <cstdint>
#include <memory>

namespace panelmath {

enum class Axis : int32_t { kX = 0, kY = 1 };

// A blocked stretch of one channel: [start, end) along the axis in library units,
// the channel's shift (how far along the axis the far end of its beams lies), and a
// fourth word (0 from the scan).
struct ShadowRun {
  int32_t start;
  int32_t end;
  int32_t shift;
  int32_t tag;
};
static_assert(sizeof(ShadowRun) == 16);

// A lit stretch of a slanted channel.
struct LitRun {
  int32_t start;
  int32_t end;
  int32_t shift;
  int32_t axis;  // 0 X, 1 Y
};
static_assert(sizeof(LitRun) == 16);

struct RunGroup {
  int32_t first;  // index of the group's first run
  int32_t count;
};

// Runs with a group table; a run whose group key equals the last run's key grows the
// last group, any other opens a new one. A full list (or a full group table when a
// new group would open) drops the run.
template <typename Run>
class GroupedRunList {
 public:
  GroupedRunList(int capacity, int group_capacity)
      : runs_(new Run[capacity]()),
        groups_(new RunGroup[group_capacity]()),
        capacity_(capacity),
        group_capacity_(group_capacity) {}

  void Clear() { size_ = group_count_ = 0; }

  // `same_group(last, run)` says whether `run` continues the last run's group.
  template <typename SameGroup>
  bool Append(const Run& run, SameGroup same_group) {
    if (size_ >= capacity_) return false;
    if (size_ > 0 && same_group(runs_[size_ - 1], run)) {
      ++groups_[group_count_ - 1].count;
    } else {
      if (group_count_ >= group_capacity_) return false;
      groups_[group_count_++] = RunGroup{size_, 1};
    }
    runs_[size_++] = run;
    return true;
  }

  // Keeps the runs for which `keep(run)` holds, in order, and rebuilds the groups.
  template <typename Keep, typename SameGroup>
  void Retain(Keep keep, SameGroup same_group) {
    const int old = size_;
    size_ = group_count_ = 0;
    for (int i = 0; i < old; ++i)
      if (keep(runs_[i])) Append(runs_[i], same_group);
  }
  Run* Data() { return runs_.get(); }

  int Size() const { return size_; }
  int Capacity() const { return capacity_; }
  const Run& operator[](int i) const { return runs_[i]; }
  const Run* begin() const { return runs_.get(); }
  const Run* end() const { return runs_.get() + size_; }
  int GroupCount() const { return group_count_; }
  const RunGroup& Group(int g) const { return groups_[g]; }

 private:
  std::unique_ptr<Run[]> runs_;
  std::unique_ptr<RunGroup[]> groups_;
  int capacity_;
  int group_capacity_;
  int size_ = 0;
  int group_count_ = 0;
};

// A plain list of fixed capacity; appends beyond it are dropped.
template <typename Item>
class FixedList {
 public:
  explicit FixedList(int capacity) : items_(new Item[capacity]()), capacity_(capacity) {}
  void Clear() { size_ = 0; }
  bool Append(const Item& item) {
    if (size_ >= capacity_) return false;
    items_[size_++] = item;
    return true;
  }
  int Size() const { return size_; }
  int Capacity() const { return capacity_; }
  const Item& operator[](int i) const { return items_[i]; }
  Item& operator[](int i) { return items_[i]; }
  const Item* begin() const { return items_.get(); }
  const Item* end() const { return items_.get() + size_; }
  Item* begin() { return items_.get(); }
  Item* end() { return items_.get() + size_; }
  void Truncate(int size) {
    if (size < size_) size_ = size;
  }

 private:
  std::unique_ptr<Item[]> items_;
  int capacity_;
  int size_ = 0;
};

}  // namespace panelmath
