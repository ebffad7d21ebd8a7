// Cursor and blob ids of a TUIO sender or receiver: small numbers, reused.
//
// Ids 0..highest are covered by the items in use and the free list (removed items
// whose ids can be given again). A new item gets the next number when every id up
// to the highest is in use, otherwise the id of the free item nearest to its
// position (the earlier one on equal distances).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>

#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"

namespace TUIO {

inline int32_t ItemId(const TuioCursor& cursor) { return cursor.GetCursorId(); }
inline int32_t ItemId(const TuioBlob& blob) { return blob.GetBlobId(); }

template <typename Item>
class TuioIdPool {
 public:
  using ItemList = std::list<std::unique_ptr<Item>>;

  // The id for a new item at (x, y) while `in_use` items exist.
  int32_t Choose(size_t in_use, float x, float y) {
    const int32_t count = static_cast<int32_t>(in_use);
    if (count > highest_ || free_.empty()) {
      highest_ = count > highest_ ? count : highest_ + 1;
      return highest_;
    }
    auto nearest = free_.begin();
    float best = (*nearest)->GetDistance(x, y);
    for (auto it = std::next(free_.begin()); it != free_.end(); ++it) {
      const float d = (*it)->GetDistance(x, y);
      if (d < best) {
        best = d;
        nearest = it;
      }
    }
    const int32_t id = ItemId(**nearest);
    free_.erase(nearest);
    return id;
  }

  // Books the removal of `item`, already taken out of `remaining`.
  void Release(std::unique_ptr<Item> item, const ItemList& remaining) {
    const int32_t id = ItemId(*item);
    if (id < highest_) {
      free_.push_back(std::move(item));
      return;
    }
    highest_ = -1;
    item.reset();
    if (remaining.empty()) {
      free_.clear();
      return;
    }
    for (const auto& held : remaining) highest_ = std::max(highest_, ItemId(*held));
    free_.remove_if([this](const std::unique_ptr<Item>& f) { return ItemId(*f) > highest_; });
  }

  void Clear() {
    free_.clear();
    highest_ = -1;
  }

  int32_t Highest() const { return highest_; }
  const ItemList& Free() const { return free_; }

 private:
  ItemList free_;
  int32_t highest_ = -1;
};

}  // namespace TUIO
