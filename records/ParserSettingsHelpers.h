// Small helpers through which the screen hands converted settings to its stages.
#pragma once

#include <cstdint>

// The width and height history's settings (block `width_height_smooth`): the switch
// and the window size, stored as given, for the screen to hand on to the tracker's
// width/height smoother.
class ForceHistory {
 public:
  static constexpr int32_t kDefaultAverageCount = 20;

  // Stores both values unchanged.
  void Configure(bool use, int32_t average_count);

  bool use() const { return use_; }
  int32_t average_count() const { return average_count_; }

 private:
  bool use_ = false;
  int32_t average_count_ = kDefaultAverageCount;
};

// The value divided by 100 in single precision.
float HundredthOf(float value);

// The value divided by the single-precision value of 0.01, in double precision (so
// PerHundredth(1.0) is 100.0000022..., not 100).
double PerHundredth(double value);
