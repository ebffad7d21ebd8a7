// Switches processing options per application: asks the host which application owns
// a touch position, looks its lower-cased name up in the strategy table and hands a
// changed strategy to the parser's apply callback. Parser thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "records/ParserConfigBlocks.h"

namespace touchlib {

class AppStrategySelector {
 public:
  // (x, y, user value) -> application name; empty when there is none.
  using QueryCallback = std::function<std::string(uint32_t x, uint32_t y, void* user)>;
  // (strategy, default strategy): the parser applies it.
  using ApplyCallback = std::function<void(const AppStrategy&, const AppStrategy&)>;

  explicit AppStrategySelector(ApplyCallback apply) : apply_(std::move(apply)) {}

  // Stores everything, forgets the last application and makes the default strategy
  // the one in force (the apply callback is not called).
  void Configure(uint8_t enabled, QueryCallback query, void* user, const AppStrategyConfig& table);
  void SelectForPoint(float x, float y);

  const AppStrategy& current() const { return current_; }
  const std::string& last_application() const { return last_name_; }

 private:
  ApplyCallback apply_;
  uint8_t enabled_ = 0;
  QueryCallback query_;
  void* user_ = nullptr;
  AppStrategyConfig table_;
  std::string last_name_;
  AppStrategy current_;
};

}  // namespace touchlib
