/*
 * Counts USB reads and power reports as they arrive, and judges a copy of the counts by a rule
 * that keeps no state of its own. The caller passes in the previous reference and must carry the
 * returned one into the next evaluation. Reads are judged before power, so a read failure hides a
 * power failure of the same interval.
 */
#include "medic/USBConnectionChecker.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/UIStringImpl.h"

namespace JY_ANE {

namespace {

const char* CheckText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

std::string CheckPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string CheckPrintf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

void USBConnectionChecker::OnBulkReadResult(bool ok, const uint8_t*, int, int) {
  std::lock_guard lock(mutex_);
  if (ok) {
    ++counters_.good_reads;
  } else {
    ++counters_.failed_reads;
  }
}

void USBConnectionChecker::OnDataRateState(int state) {
  std::lock_guard lock(mutex_);
  if (state == 0) {
    ++counters_.normal_power;
  } else if (state == 1 || state == 2) {
    ++counters_.low_power;
  }
}

UsbCounters USBConnectionChecker::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

UsbRuleOutcome EvaluateUsbCounters(const UsbCounters& now, const UsbCounters& reference,
                                   int seconds, int read_fail_percent, int power_fail_percent) {
  UsbRuleOutcome out;
  out.reference = reference;
  if (seconds % 10 != 0) return out;
  const int64_t g = now.good_reads, f = now.failed_reads;
  // Fewer than 10 good reads go on for the first minute with the reference unmoved; 60 is still
  // accepted, and 70 is the first evaluation that can report no data.
  if (g < 10) {
    if (seconds > 60) {
      out.verdict = UsbRuleVerdict::kNoData;
      out.advice = CheckText(154);
      out.report_line = CheckPrintf(
          " usb read data count: total success: %d, total failed: %d, in elapsed seconds: %d\n",
          now.good_reads, now.failed_reads, seconds);
    }
    return out;
  }
  const int64_t dg = g - reference.good_reads, df = f - reference.failed_reads, dt = dg + df;
  // The zero test comes first because it guards the division. With a limit of 10, 1 failure in 10
  // reads gives 10 and fails, while 1 in 11 gives 9 and passes.
  if (dt == 0 || df * 100 / dt >= read_fail_percent) {
    out.verdict = UsbRuleVerdict::kReadsFailing;
    out.advice = CheckPrintf("%s (%d in total %d). \n\n %s", CheckText(149), now.failed_reads,
                        now.failed_reads + now.good_reads, CheckText(150));
    out.report_line = CheckPrintf(
        " usb read data count: success: %d, failed: %d, total success: %d, total failed: %d, "
        "in elapsed seconds: %d\n",
        static_cast<int>(dg), static_cast<int>(df), now.good_reads, now.failed_reads, seconds);
    return out;
  }
  // The read counts move on as soon as the reads pass, so a power failure below returns new read
  // counts beside the old power counts.
  out.reference.good_reads = now.good_reads;
  out.reference.failed_reads = now.failed_reads;
  const int64_t n = now.normal_power, l = now.low_power;
  if (n + l >= 2) {
    const int64_t dn = n - reference.normal_power, dl = l - reference.low_power, dp = dn + dl;
    // An interval without power reports passes, since dp is then 0.
    if (dp > 0 && dl * 100 / dp >= power_fail_percent) {
      out.verdict = UsbRuleVerdict::kPowerLow;
      out.advice = CheckPrintf("%s (%d in total %d). \n\n %s", CheckText(152), now.low_power,
                          now.normal_power + now.low_power, CheckText(153));
      out.report_line = CheckPrintf(
          " USB power supply: normal: %d, failed: %d, total normal: %d, total failed: %d, "
          "in elapsed seconds: %d\n",
          static_cast<int>(dn), static_cast<int>(dl), now.normal_power, now.low_power, seconds);
      return out;
    }
  }
  out.reference.normal_power = now.normal_power;
  out.reference.low_power = now.low_power;
  return out;
}

}  // namespace JY_ANE
