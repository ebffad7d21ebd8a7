/*
 * Keeps one pair of smoothing settings and scales numbers by a hundredth, with no range checks.
 */
#include "records/ParserSettingsHelpers.h"

void ForceHistory::Configure(bool use, int32_t average_count) {
  use_ = use;
  average_count_ = average_count;
}

float HundredthOf(float value) { return value / 100.0f; }

double PerHundredth(double value) { return value / static_cast<double>(0.01f); }
