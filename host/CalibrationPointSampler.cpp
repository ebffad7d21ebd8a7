#include "host/CalibrationPointSampler.h"

#include <algorithm>
#include <vector>

namespace host {
namespace {

// Fewer samples than this only count in the plain mean.
constexpr int64_t kFirstQueued = 8;
// The newest samples a cluster mean leaves out.
constexpr size_t kDroppedNewest = 8;

double AsUnsigned(int32_t v) { return static_cast<double>(static_cast<uint32_t>(v)); }

}  // namespace

CalibrationPointSampler::CalibrationPointSampler(const platform::Clock& clock, int32_t window_ms,
                                                 int32_t settle_ms, int32_t extra, double tolerance_x,
                                                 double tolerance_y)
    : clock_(clock),
      window_ms_(window_ms),
      settle_ms_(settle_ms),
      extra_(extra),
      tolerance_x_(tolerance_x),
      tolerance_y_(tolerance_y) {}

void CalibrationPointSampler::AddSample(int32_t x, int32_t y) {
  const uint32_t now = clock_.NowMs();
  if (count_ == 0) start_time_ = now;
  ++count_;
  sum_x_ += AsUnsigned(x);
  sum_y_ += AsUnsigned(y);
  if (platform::DiffMs(now, start_time_) <= settle_ms_ || count_ < kFirstQueued) return;
  queue_.push_back({x, y, now});

  // Trim samples older than window + settle from the front, keeping at least
  // extra + 9; of the old ones the newest stays. The clock is monotonic, so the old
  // samples are a prefix of the queue: p is the last of that prefix.
  const int64_t keep = int64_t{extra_} + 9;
  const int64_t size = static_cast<int64_t>(queue_.size());
  if (size < keep) return;
  const int64_t span = int64_t{window_ms_} + settle_ms_;
  int64_t p = -1;
  for (int64_t i = 0; i <= size - keep && i < size; ++i) {
    if (int64_t{platform::DiffMs(now, queue_[static_cast<size_t>(i)].time)} <= span) break;
    p = i;
  }
  if (p > 0) queue_.erase(queue_.begin(), queue_.begin() + p);
}

bool CalibrationPointSampler::IsReady() const {
  if (queue_.empty() || static_cast<int64_t>(queue_.size()) < int64_t{extra_} + 8) return false;
  return int64_t{platform::DiffMs(queue_.back().time, queue_.front().time)} >=
         int64_t{window_ms_} + settle_ms_;
}

double CalibrationPointSampler::ResultX() const { return Result(false); }
double CalibrationPointSampler::ResultY() const { return Result(true); }

double CalibrationPointSampler::Result(bool y_axis) const {
  if (count_ <= 0) return 0;
  if (!IsReady()) return (y_axis ? sum_y_ : sum_x_) / static_cast<double>(count_);
  return ClusterMean(y_axis);
}

double CalibrationPointSampler::ClusterMean(bool y_axis) const {
  size_t n = queue_.size();
  if (n == 0) return 0;
  const uint32_t reference = queue_.back().time;
  if (n > kDroppedNewest) n -= kDroppedNewest;
  // The samples of the lift-off: the last settle milliseconds before the newest.
  while (n > 0 && int64_t{platform::DiffMs(reference, queue_[n - 1].time)} < settle_ms_) --n;
  if (n == 0) return 0;

  std::vector<double> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = AsUnsigned(y_axis ? queue_[i].y : queue_[i].x);
  std::sort(values.begin(), values.end());
  const double tolerance = y_axis ? tolerance_y_ : tolerance_x_;
  size_t best_first = 0;
  size_t best_length = 1;
  size_t first = 0;
  for (size_t i = 1; i < n; ++i) {
    while (values[i] - values[first] > tolerance && first < i) ++first;
    const size_t length = i - first + 1;
    if (length > best_length) {
      best_length = length;
      best_first = first;
    }
  }
  double sum = 0;
  for (size_t i = best_first; i < best_first + best_length; ++i) sum += values[i];
  return sum / static_cast<double>(best_length);
}

}  // namespace host
