// Inline members of BlobStages that more than one of its sources calls (BlobStages.cpp,
// BlobCrossingRules.cpp).
#pragma once

#include <cstddef>
#include <vector>

#include "records/AxisRecords.h"
#include "tracking/BlobStages.h"

namespace touchlib {

inline const std::vector<LineSpan>* BlobStages::AxisTable(const ImageAxisData& axis) const {
  const auto& tables = (axis.kind == 1 || axis.kind == 3) ? spans_.y : spans_.x;
  if (axis.slope_index < 0 || static_cast<size_t>(axis.slope_index) >= tables.size()) {
    return nullptr;
  }
  return &tables[static_cast<size_t>(axis.slope_index)];
}

}  // namespace touchlib
