/*
 * Turns a touch position into an application's processing options and reports them through the
 * apply callback only when a change calls for it. Configure replaces the query and the table;
 * SelectForPoint then compares the lower-cased name with the last one before it searches the
 * table, so repeated touches in one application cost just the query.
 */
#include "tracking/AppStrategySelector.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace touchlib {

namespace {

bool SameStrategy(const AppStrategy& a, const AppStrategy& b) {
  return a.smooth_algorithm == b.smooth_algorithm &&
         a.smooth_algorithm_for_4K == b.smooth_algorithm_for_4K &&
         a.click_optimize == b.click_optimize && a.is_barrel_eraser == b.is_barrel_eraser &&
         a.enter_mulitipoints_4k == b.enter_mulitipoints_4k &&
         a.enter_hftable_mode == b.enter_hftable_mode && a.enter_hc_mode == b.enter_hc_mode;
}

// NaN and values not above 0 give 0. The upper bound is tested before the cast because converting
// a float outside the range of uint32_t is undefined.
uint32_t ToUnsigned(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace

void AppStrategySelector::Configure(uint8_t enabled, QueryCallback query, void* user,
                                    const AppStrategyConfig& table) {
  enabled_ = enabled;
  query_ = std::move(query);
  user_ = user;
  table_ = table;
  last_name_.clear();
  current_ = table_.default_strategy;
}

void AppStrategySelector::SelectForPoint(float x, float y) {
  if (enabled_ == 0 || !query_) return;
  std::string name = query_(ToUnsigned(x), ToUnsigned(y), user_);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == last_name_) return;
  const auto it = table_.applications.find(name);
  const AppStrategy& strategy = it == table_.applications.end() ? table_.default_strategy : it->second;
  // Configure leaves the last name empty, so the first named application is applied even if its
  // strategy equals the default.
  if (last_name_.empty() || !SameStrategy(strategy, current_)) {
    if (apply_) apply_(strategy, table_.default_strategy);
    current_ = strategy;
  }
  last_name_ = name;
}

}  // namespace touchlib
