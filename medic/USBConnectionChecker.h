// The USB connection check's screen and its rule.
//
// USBConnectionChecker is a plain screen that counts what the device layer tells it:
// good and failed bulk reads, normal and low power reports. The check reads the
// counters every ten seconds and judges the interval since the last evaluation with
// EvaluateUsbCounters, a pure function of the counters (so the rule is tested without
// a frame or a clock).
//
// Threads: the overrides run on the device layer's bulk reader and processing threads
// and touch only the counters, under the checker's mutex (a leaf: nothing else is
// taken while it is held); Counters() reads them under the same mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "device/screen/UsbKVScreen.h"

namespace JY_ANE {

struct UsbCounters {
  int32_t good_reads = 0;
  int32_t failed_reads = 0;
  int32_t normal_power = 0;
  int32_t low_power = 0;

  bool operator==(const UsbCounters&) const = default;
};

class USBConnectionChecker : public CUsbKVScreen {
 public:
  // A read with `ok` set counts as good, any other as failed.
  void OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error) override;
  // State 0 counts a normal power report, 1 and 2 a low one; others are ignored.
  void OnDataRateState(int state) override;

  UsbCounters Counters() const;

 private:
  mutable std::mutex mutex_;
  UsbCounters counters_;
};

enum class UsbRuleVerdict {
  kGoOn,          // nothing wrong (or not an evaluation second)
  kNoData,        // fewer than 10 good reads in all after more than 60 s
  kReadsFailing,  // no reads in the interval, or too many of them failed
  kPowerLow,      // too many low power reports in the interval
};

struct UsbRuleOutcome {
  UsbRuleVerdict verdict = UsbRuleVerdict::kGoOn;
  // For a failure: the advice and the report line (the counters of this evaluation).
  std::string advice;
  std::string report_line;
  // The reference counts for the next evaluation.
  UsbCounters reference;
};

// One second of the check: at `seconds` a multiple of 10 (0 included), judges `now`
// against `reference` (the counts of the last evaluation that passed) with the two
// percentages (integer division); other seconds go on with the reference unchanged.
UsbRuleOutcome EvaluateUsbCounters(const UsbCounters& now, const UsbCounters& reference,
                                   int seconds, int read_fail_percent, int power_fail_percent);

}  // namespace JY_ANE
